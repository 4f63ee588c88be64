/*
 * Builds and rewrites signal maps, which give each source code a list of target codes. The default
 * builders add to the lists through Append, so calling them again for a further target lengthens
 * the lists instead of replacing them, and MapAllSources depends on that. ApplyAutoSettings edits
 * a map that already holds a block's own mappings; its steps run in a fixed order because later
 * ones read what earlier ones wrote. FillKeyboardMapGaps and NormaliseTargetLists are passes over
 * a map that is otherwise complete.
 */
#include "input/DefaultMappings.h"

#include <algorithm>
#include <unordered_set>

#include "core/log/CGLog.h"
#include "input/SignalCode.h"

namespace {

constexpr uint32_t kKeyOne = 12;
constexpr uint32_t kKeyUp = 9, kKeyDown = 10, kKeyLeft = 7, kKeyRight = 8;
constexpr uint32_t kKeyW = 58, kKeyS = 54, kKeyA = 36, kKeyD = 39;
constexpr int kKeyCount = 108;
// Fire buttons 1-8 of "automapfire": Z X C V B N M COMMA.
constexpr uint32_t kFireKeys[8] = {61, 59, 38, 57, 37, 49, 48, 81};
// "autocoinstart": coin at once, start this much later.
constexpr int32_t kCoinStartDelayMs = 500;

void Append(SignalMap& map, uint32_t source, uint32_t target)
{
    // The marker is resolved here, per source, so one call over many sources can map each of them
    // to itself.
    map[source].push_back(target == SignalCode::ALL_MARKER ? source : target);
}

}  // namespace

void AddDefaultJoysticks(SignalMap& map, uint32_t target)
{
    for (uint32_t joystick = 1; joystick <= 3; ++joystick) {
        for (uint32_t direction : {SignalCode::JOY_UP, SignalCode::JOY_DOWN, SignalCode::JOY_LEFT, SignalCode::JOY_RIGHT})
            Append(map, SignalCode::Joystick(joystick, direction), target);
        for (uint32_t button = 0; button < 8; ++button)
            Append(map, SignalCode::Joystick(joystick, button), target);
    }
}

void AddDefaultAnalogue(SignalMap& map, uint32_t target)
{
    for (uint32_t axis = 0; axis < 6; ++axis)
        Append(map, SignalCode::Analogue(axis, SignalCode::ANALOGUE_UNIT_SCALE), target);
}

void AddDefaultMappings(SignalMap& map, uint32_t target)
{
    for (int key = 0; key < kKeyCount; ++key)
        Append(map, SignalCode::Key(key), target);
    AddDefaultJoysticks(map, target);
    AddDefaultAnalogue(map, target);
    Append(map, SignalCode::START, target);
    Append(map, SignalCode::COIN, target);
}

void MapAllSources(SignalMap& map, const SignalTargetList& targets)
{
    map.clear();
    // Each pass appends one target to all the default sources: targets {A, B} leave every list as
    // A, B, and an empty target list leaves the map empty.
    for (uint32_t target : targets)
        AddDefaultMappings(map, target);
}

void FillKeyboardMapGaps(SignalMap& keyboardMap)
{
    // try_emplace keeps an existing entry even when its list is empty, so a key deliberately
    // mapped to nothing is not turned into NONE.
    for (int key = 1; key < kKeyCount; ++key)
        keyboardMap.try_emplace(SignalCode::Key(key), SignalTargetList{SignalCode::Key(0)});
}

void ApplyAutoSettings(PlayerInputMap& map)
{
    SignalMap& signals = map.signalMap;
    // This appends, so a joystick source still mapped to itself now holds its own code twice until
    // NormaliseTargetLists runs, and a remapped one sends its own signal as well as the new
    // target.
    if (map.autojoystick)
        AddDefaultJoysticks(signals, SignalCode::ALL_MARKER);
    if (map.autoanalogue)
        AddDefaultAnalogue(signals, SignalCode::ALL_MARKER);
    if (map.autocoinstart) {
        // Taken before push_back, so it is the index of the entry about to be added: with three
        // delays present the new one is number 3.
        const size_t index = map.delays.size();
        if (index > SignalCode::MAX_DELAY_INDEX) {
            // A delay code carries 24 bits of index; a longer list cannot be referred to.
            CGLog(CGLOG_ERROR, "Input parser: delay list full, autocoinstart ignored");
        } else {
            map.delays.push_back({kCoinStartDelayMs, SignalCode::START, 0});
            const SignalTargetList coinThenStart{SignalCode::COIN, SignalCode::Delay(static_cast<uint32_t>(index))};
            // Assignment replaces whatever the block mapped to these two sources.
            signals[SignalCode::Key(kKeyOne)] = coinThenStart;
            signals[SignalCode::START] = coinThenStart;
        }
    }
    // The bound keeps b - 1 inside kFireKeys, and zero or less maps nothing. A value of 2 gives Z
    // button 1 and X button 2 of joystick 1.
    const int fireButtons = std::min(map.automapfire, 8);
    for (int b = 1; b <= fireButtons; ++b)
        signals[SignalCode::Key(kFireKeys[b - 1])] = {SignalCode::Joystick(1, static_cast<uint32_t>(b - 1))};
    if (map.autocursorjoy) {
        // The keys receive a copy of the joystick lists as they stand now, remappings included, in
        // place of their own lists.
        signals[SignalCode::Key(kKeyUp)] = signals[SignalCode::Joystick(1, SignalCode::JOY_UP)];
        signals[SignalCode::Key(kKeyDown)] = signals[SignalCode::Joystick(1, SignalCode::JOY_DOWN)];
        signals[SignalCode::Key(kKeyLeft)] = signals[SignalCode::Joystick(1, SignalCode::JOY_LEFT)];
        signals[SignalCode::Key(kKeyRight)] = signals[SignalCode::Joystick(1, SignalCode::JOY_RIGHT)];
    }
    if (map.autowsadcursor) {
        // Must follow the cursor step: with both settings on, W gets what the up key has just
        // taken from the joystick.
        signals[SignalCode::Key(kKeyW)] = signals[SignalCode::Key(kKeyUp)];
        signals[SignalCode::Key(kKeyS)] = signals[SignalCode::Key(kKeyDown)];
        signals[SignalCode::Key(kKeyA)] = signals[SignalCode::Key(kKeyLeft)];
        signals[SignalCode::Key(kKeyD)] = signals[SignalCode::Key(kKeyRight)];
    }
    if (map.autowsadjoy) {
        // Runs last, so it wins over autowsadcursor when both are set.
        signals[SignalCode::Key(kKeyW)] = signals[SignalCode::Joystick(1, SignalCode::JOY_UP)];
        signals[SignalCode::Key(kKeyS)] = signals[SignalCode::Joystick(1, SignalCode::JOY_DOWN)];
        signals[SignalCode::Key(kKeyA)] = signals[SignalCode::Joystick(1, SignalCode::JOY_LEFT)];
        signals[SignalCode::Key(kKeyD)] = signals[SignalCode::Joystick(1, SignalCode::JOY_RIGHT)];
    }
}

void NormaliseTargetLists(SignalMap& map)
{
    std::unordered_set<uint32_t> kept;
    for (auto& [source, list] : map) {
        if (list.size() < 2)
            continue;
        kept.clear();
        // A set keeps this linear: a hostile text can give one source thousands of targets.
        size_t out = 0;
        // Compacts in place. out never gets ahead of the element being read, so no unread code is
        // overwritten: {5, 0, 5, 9} becomes {5, 9}, and {0, 0} ends up empty.
        for (uint32_t code : list)
            if (code != SignalCode::NONE && kept.insert(code).second)
                list[out++] = code;
        list.resize(out);
    }
}
