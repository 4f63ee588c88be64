/*
 * Turns one player's pad state, switch codes and pointer swipes into signals and direction words.
 * A source code enters through Dispatch, which looks it up in the map of the current mode and
 * hands its targets to DispatchSignal; that either appends a signal at once or only changes the
 * joystick words and axis levels in PlayerSignalState. MapControllerState reduces the pad to
 * switch edges and axis levels, sends them down the same path, and ends by transmitting what
 * differs from the words last sent. Joystick and axis targets dispatched between its calls
 * therefore wait for the next one. The typing, virtual-joystick and swipe functions stand apart
 * and work without PlayerSignalState.
 */
#include "input/InputMapper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/log/CGLog.h"
#include "input/CCGInputBase.h"
#include "input/ControlStyles.h"
#include "input/SignalCode.h"

namespace QuorvellaConnection {
namespace {

using namespace ButtonLayout;

// Half level or more is a press. Negative levels and NaN compare false, so an axis at -1.0 counts
// as released.
bool Pressed(float level) { return level >= 0.5f; }

// The six analogue axes: left x, left y, right x, right y, left trigger, right trigger.
constexpr uint32_t kAxisCount = 6;
constexpr uint32_t kFirstTriggerAxis = 4;

// Joystick 1's own switch codes (low 16 bits): "lstick" and "rstick"
// directions in the order left, right, up, down, and the separated triggers.
constexpr uint32_t kLeftStickCodes[4] = {0x12, 0x13, 0x14, 0x15};
constexpr uint32_t kRightStickCodes[4] = {0x16, 0x17, 0x18, 0x19};
constexpr uint32_t kLeftTriggerCode = 0x10;
constexpr uint32_t kRightTriggerCode = 0x11;

// With Ajoy alone a d-pad direction is a full deflection of the left stick at
// scale 1.0: span x scale + base, over 32767.
constexpr float kDpadDeflectionSpan = 24918.0f;
constexpr float kDpadDeflectionBase = 7849.0f;
// Keeps a held d-pad direction at exactly 1.0 when the scale is 1.0. A scale of 0.5 gives (12459 +
// 7849) / 32767, about 0.62.
static_assert(kDpadDeflectionSpan + kDpadDeflectionBase == 32767.0f);

// A tracked pointer moves half the tracking speed per held direction.
constexpr float kTrackedDirectionSpeed = 0.5f;

// Clamps before converting, because casting an out-of-range float to int16_t is undefined. Exactly
// -1.0 gives -32767; only a level below it gives -32768.
int16_t ToInt16Level(float level)
{
    if (level > 1.0f)
        return 32767;
    if (level < -1.0f)
        return -32768;
    // NaN fails both comparisons above, so it reaches this test.
    if (std::isnan(level))
        return 0;  // no deflection rather than an undefined conversion
    return static_cast<int16_t>(level * 32767.0f);
}

// One stick axis in -1..1 with the dead zone cut out.
float StickValue(int16_t v, int16_t deadZone, float scale)
{
    // Held as int so that -k cannot overflow and the subtraction below is not done in 16 bits.
    const int k = deadZone;
    if (-k < v && v < k)
        return 0.0f;
    // Only the part beyond the dead zone is scaled, then the zone is added back, so output starts
    // at the zone's edge instead of at 0. With zone 12000 and scale 2, v = 20000 gives 8000 * 2 +
    // 12000 = 28000, about 0.85. The cap also brings -32768 to exactly -1.0.
    const float magnitude = std::min(32767.0f, (std::abs(static_cast<float>(v)) - k) * scale + k);
    return (v < 0 ? -magnitude : magnitude) / 32767.0f;
}

// The setting is a multiple of the standard zone: 0.5 gives 6000, while 3.0 gives 36000 and is
// clamped to 32767. The clamp must come before the cast, which is undefined for values int16_t
// cannot hold.
int16_t DeadZoneOf(float setting)
{
    const float zone = std::trunc(setting * static_cast<float>(InputMapper::kStickDeadZone));
    return static_cast<int16_t>(std::clamp(zone, -32768.0f, 32767.0f));
}

// A swipe direction latches after this much movement (a fraction of the
// screen), and stays latched this long before a turn (or a rest) takes over.
constexpr float kSwipeMoveDistance = 0.02f;
constexpr uint32_t kSwipeLatchMs = 200;

bool TypingMode(const MapperContext& context) { return context.mapperMode == MAPPER_MODE_TYPING; }

}  // namespace

// Finds the stick's angle and picks the sector it falls in, with positive y meaning up. The dead
// zone is a circle around the centre, so (10000, 10000), about 14142 long, passes a zone of 12000
// although neither axis does alone. A length equal to the zone still gives no direction.
StickDirections AnalogueToDirections(int16_t x, int16_t y, int deadZone, bool diagonals)
{
    StickDirections d;
    // Squared as double: two full deflections would sum to 2^31, one more than int can hold.
    const double length = std::sqrt(double(x) * x + double(y) * y);
    if (length <= deadZone)
        return d;
    // The angle in units of pi, moved into 0 to 2 below: 0 is right, 0.5 up, 1 left and 1.5 down.
    double f = std::atan2(double(y), double(x)) / std::numbers::pi;
    if (f < 0)
        f += 2.0;
    if (diagonals) {
        // Eight sectors, each 0.25 wide and centred on its direction. Right straddles 0, so it
        // takes both the first and the last branch.
        if (f < 0.125) d.right = true;
        else if (f < 0.375) d.up = d.right = true;
        else if (f < 0.625) d.up = true;
        else if (f < 0.875) d.up = d.left = true;
        else if (f < 1.125) d.left = true;
        else if (f < 1.375) d.down = d.left = true;
        else if (f < 1.625) d.down = true;
        else if (f < 1.875) d.down = d.right = true;
        else d.right = true;
    } else {
        // Four sectors, each 0.5 wide. The comparisons are strict, so an exact diagonal falls to
        // the next sector anticlockwise: 0.25 is up, not right.
        if (f < 0.25) d.right = true;
        else if (f < 0.75) d.up = true;
        else if (f < 1.25) d.left = true;
        else if (f < 1.75) d.down = true;
        else d.right = true;
    }
    return d;
}

uint32_t AnalogueToDirectionBits(int16_t x, int16_t y, int deadZone, bool diagonals)
{
    const StickDirections d = AnalogueToDirections(x, y, deadZone, diagonals);
    return DirectionBits(d.up, d.down, d.left, d.right);
}

// Like the other factories, sets only the fields its kind uses and leaves the rest at their
// defaults, so two signals built from the same arguments compare equal.
MappedSignal MappedSignal::JoystickBits(int joystick, uint32_t bits, bool set)
{
    MappedSignal s;
    s.kind = JOYSTICK_BITS;
    s.index = joystick;
    s.bits = bits;
    s.on = set;
    return s;
}

MappedSignal MappedSignal::Analogue(int stick, int32_t x, int32_t y)
{
    MappedSignal s;
    s.kind = ANALOGUE;
    s.index = stick;
    s.x = x;
    s.y = y;
    return s;
}

MappedSignal MappedSignal::Key(int key, bool pressed)
{
    MappedSignal s;
    s.kind = KEY;
    s.index = key;
    s.on = pressed;
    return s;
}

MappedSignal MappedSignal::Start(bool pressed)
{
    MappedSignal s;
    s.kind = START;
    s.on = pressed;
    return s;
}

MappedSignal MappedSignal::Coin(bool pressed)
{
    MappedSignal s;
    s.kind = COIN;
    s.on = pressed;
    return s;
}

// The entry is copied into the signal, so the signal does not depend on the map's list staying as
// it is.
MappedSignal MappedSignal::Delay(const InputDelayEntry& entry, uint32_t index, float level, bool digital)
{
    MappedSignal s;
    s.kind = DELAY;
    s.index = static_cast<int>(index);
    s.entry = entry;
    s.level = level;
    s.digital = digital;
    return s;
}

MappedSignal MappedSignal::MouseTrack(float dx, float dy, uint32_t tracked)
{
    MappedSignal s;
    s.kind = MOUSE_TRACK;
    s.dx = dx;
    s.dy = dy;
    s.bits = tracked;
    return s;
}

MappedSignal MappedSignal::MouseButtons(uint32_t now, uint32_t previous)
{
    MappedSignal s;
    s.kind = MOUSE_BUTTONS;
    s.bits = now;
    s.previousBits = previous;
    return s;
}

// Leaves sentJoystick alone on purpose of the diff: bits already sent and now cleared go out as
// releases at the next MapControllerState. previousControllerWord stays too, so a button held
// across the clear makes no new press edge until it is let go. Damping history and cycle positions
// also survive.
void PlayerSignalState::ClearSignals()
{
    std::fill(std::begin(joystick), std::end(joystick), 0u);
    std::fill(std::begin(axes), std::end(axes), 0.0f);
    std::fill(std::begin(latch), std::end(latch), uint8_t{0});
}

namespace InputMapper {

// Targets go straight to DispatchSignal and are not looked up again, so a map that swaps two codes
// cannot loop. A code mapped to an empty list does nothing, unlike an unmapped one, which performs
// itself.
void Dispatch(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state, int player,
              uint32_t code, float level, bool digital, MappedSignals& out)
{
    const SignalMap& signals = TypingMode(context) ? map.keyboardMap : map.signalMap;
    const auto it = signals.find(code);
    if (it == signals.end()) {
        CGLogTopic(0, "ControlLog: Dispatch player %d unmapped 0x%08x level %f: %d", player, code, double(level),
                   digital);
        // Only an unmapped code is thresholded: 0.7 arrives as 1.0 and 0.3 as 0. Mapped targets
        // below receive the level unchanged.
        DispatchSignal(context, map, state, player, code, Pressed(level) ? 1.0f : 0.0f, digital, out);
        return;
    }
    for (uint32_t target : it->second) {
        CGLogTopic(0, "ControlLog: Dispatch player %d mapped 0x%08x level %f: %d", player, target, double(level),
                   digital);
        DispatchSignal(context, map, state, player, target, level, digital, out);
    }
}

void DispatchButton(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state, int player,
                    uint32_t code, bool pressed, MappedSignals& out)
{
    Dispatch(context, map, state, player, code, pressed ? 1.0f : 0.0f, true, out);
}

// The kind in the code decides the effect. Special, key and delay targets append to out; joystick
// and analogue targets only update state, which MapControllerState transmits later; a cycle calls
// this function again with its current entry. Codes out of range are ignored.
void DispatchSignal(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state, int player,
                    uint32_t code, float level, bool digital, MappedSignals& out)
{
    const bool pressed = Pressed(level);
    switch (SignalCode::KindOf(code)) {
    case SignalCode::KIND_SPECIAL: {
        // Start and coin act in game style 0 only.
        if (context.gameStyle != 0)
            return;
        const uint32_t special = code & 0x00FFFFFF;
        if (special == SignalCode::START)
            out.push_back(MappedSignal::Start(pressed));
        else if (special == SignalCode::COIN)
            out.push_back(MappedSignal::Coin(pressed));
        return;
    }
    case SignalCode::KIND_KEY: {
        const int key = static_cast<int>(code & 0x00FFFFFF);
        // Key 0 makes no signal.
        if (key != 0)
            out.push_back(MappedSignal::Key(key, pressed));
        return;
    }
    case SignalCode::KIND_JOYSTICK: {
        const uint32_t joystick = (code >> 16) & 0xFF;
        const uint32_t item = (code >> 8) & 0xFF;
        const uint32_t n = code & 0xFF;
        if (joystick > 1)
            return;
        // Item 0 is button n+1; items 1-4 are up, down, left, right.
        uint32_t bit = 0;
        if (item == 0)
            bit = WordButton(n);
        else if (item >= 1 && item <= 4)
            bit = 1u << (item - 1);
        // Covers item values above 4 as well as buttons for which WordButton gives no bit.
        if (bit == 0)
            return;
        // The word holds one bit per button, not a count of sources: when two codes drive the same
        // bit, the latest press or release decides. A bit set and cleared again before the next
        // transmission leaves no difference to send.
        uint32_t& word = state.joystick[joystick];
        word = pressed ? (word | bit) : (word & ~bit);
        return;
    }
    case SignalCode::KIND_VISUAL:
        return;
    case SignalCode::KIND_ANALOGUE: {
        const uint32_t axis = (code >> 16) & 0xFF;
        if (axis >= kAxisCount)
            return;
        // The low 16 bits are read as signed, so a target can reverse an axis as well as scale it.
        const float scale = static_cast<float>(static_cast<int16_t>(code & 0xFFFF)) /
                            static_cast<float>(SignalCode::ANALOGUE_UNIT_SCALE);
        // A digital press owns the axis until its release. Without this, the analogue levels that
        // MapControllerState dispatches on each analogue poll would overwrite the pressed level at
        // once.
        if (state.latch[axis] && !digital)
            return;
        // A zero scale is ignored for triggers, but on a stick axis it goes through and writes 0.
        if (axis >= kFirstTriggerAxis && scale == 0.0f)
            return;
        // A digital release comes with level 0, so it centres the axis here and then drops the
        // latch below.
        state.axes[axis] = scale * level;
        if (digital)
            state.latch[axis] = pressed ? 1 : 0;
        return;
    }
    case SignalCode::KIND_DELAY: {
        const uint32_t index = code & SignalCode::MAX_DELAY_INDEX;
        const std::vector<InputDelayEntry>& list = TypingMode(context) ? map.keyboardDelays : map.delays;
        if (index >= list.size())
            return;
        const InputDelayEntry& entry = list[index];
        // An entry with a pulse length acts on the press alone, so its digital release is dropped.
        // Entries without one pass on both press and release.
        if (entry.pulseMs != 0 && digital && !pressed)
            return;
        out.push_back(MappedSignal::Delay(entry, index, level, digital));
        return;
    }
    case SignalCode::KIND_CYCLE: {
        const uint32_t index = code & SignalCode::MAX_CYCLE_INDEX;
        const uint32_t direction = (code >> 16) & 0xFF;
        const int mode = TypingMode(context) ? MAPPER_MODE_TYPING : MAPPER_MODE_GAME;
        const CycleList& cycles = mode == MAPPER_MODE_TYPING ? map.keyboardCycles : map.cycles;
        // The mode's positions must already exist with a slot for this index. They are not created
        // here, and without them the cycle does nothing.
        auto positions = state.cyclePositions.find(mode);
        if (positions == state.cyclePositions.end() || index >= positions->second.size() || index >= cycles.size() ||
            cycles[index].empty())
            return;
        uint32_t& position = positions->second[index];
        const uint32_t size = static_cast<uint32_t>(cycles[index].size());
        // The stored position may be left from a longer list, so it is brought back into range
        // before use.
        if (position >= size)
            position = 0;
        // Only a press moves the position, and it does so before the entry is performed. The
        // release then reaches the same entry the press did, so nothing is left held. With three
        // entries, forward from 2 wraps to 0 and back from 0 wraps to 2. Any other direction value
        // repeats the current entry.
        if (pressed) {
            if (direction == 0)
                position = (position + 1) % size;
            else if (direction == 1)
                position = position == 0 ? size - 1 : position - 1;
        }
        DispatchSignal(context, map, state, player, cycles[index][position], level, digital, out);
        return;
    }
    default:
        return;
    }
}

void DispatchJoystickSwitches(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state,
                              int player, int joystick, uint32_t mask, bool pressed, MappedSignals& out)
{
    if (mask == 0)
        return;
    CGLogTopic(0, "Dispatching player %d joystick switch %d state %d", player, mask, pressed);
    // The words are indexed from 0, but switch codes number joysticks from 1.
    const uint32_t stick = static_cast<uint32_t>(joystick) + 1;
    static constexpr uint32_t kDirectionCodes[4] = {SignalCode::JOY_UP, SignalCode::JOY_DOWN, SignalCode::JOY_LEFT,
                                                    SignalCode::JOY_RIGHT};
    // Bits 0 to 3 are up, down, left, right, and kDirectionCodes must keep that order.
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i))
            DispatchButton(context, map, state, player, SignalCode::Joystick(stick, kDirectionCodes[i]), pressed, out);
    for (uint32_t n = 0; n < kWordSwitchButtons; ++n)
        if (mask & WordButton(n))
            DispatchButton(context, map, state, player, SignalCode::Joystick(stick, n), pressed, out);
}

// Dispatches only directions that differ from the remembered flags, then updates the flags, so a
// held stick makes no repeats. Changes go out in the order of codes, not releases first: flicking
// right to left presses left before it releases right.
void DispatchStickDirections(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state,
                             int player, int16_t x, int16_t y, int deadZone, bool diagonals, uint8_t* remembered[4],
                             const uint32_t codes[4], MappedSignals& out)
{
    const StickDirections d = AnalogueToDirections(x, y, deadZone, diagonals);
    const bool flags[4] = {d.left, d.right, d.up, d.down};
    for (int i = 0; i < 4; ++i) {
        if ((*remembered[i] != 0) == flags[i])
            continue;
        *remembered[i] = flags[i] ? 1 : 0;
        DispatchButton(context, map, state, player, SignalCode::Joystick(1, codes[i]), flags[i], out);
    }
}

// The order of the steps matters. The pad words are completed first, then axis levels and tracking
// are worked out from them, then switch edges are dispatched, and only then are sticks and
// joystick words transmitted, so that a button pressed in this poll goes out in this poll.
void MapControllerState(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state,
                        int player, const ControllerState& controller, float dt, bool transmit, MappedSignals& out)
{
    const int style = context.controlStyle;
    const bool forceAnalogue = map.forceanalogue;
    const ControlStyles::StyleClasses classes = ControlStyles::Classify(style, forceAnalogue);
    const bool ajoy = classes.analogue;
    const bool djoy = classes.digital;
    const bool joyTrack = classes.tracked;
    if (ajoy || djoy)
        CGLog(CGLOG_TRACE, "inputSetup.iControlStyle %d Ajoy: %c, Djoy: %c, JoyTrack: %c, forceAnalogue %d", style,
              ajoy ? 'Y' : 'N', djoy ? 'Y' : 'N', joyTrack ? 'Y' : 'N', forceAnalogue);

    uint32_t word1 = JoystickWordFromPad(controller.buttons);
    uint32_t word2 = 0;
    // With an analogue style, sticks and triggers travel as axis levels further down, so they
    // become switches only without it.
    if (!ajoy) {
        // Separated sticks dispatch their own codes and stay out of word1 and word2, so the map
        // can tell the left stick from the d-pad.
        if (map.separatedpad) {
            uint8_t* left[4] = {&state.stickFlags[0][0], &state.stickFlags[0][1], &state.stickFlags[0][2],
                                &state.stickFlags[0][3]};
            uint8_t* right[4] = {&state.stickFlags[1][0], &state.stickFlags[1][1], &state.stickFlags[1][2],
                                 &state.stickFlags[1][3]};
            DispatchStickDirections(context, map, state, player, controller.leftX, controller.leftY, kStickDeadZone,
                                    map.diagonals, left, kLeftStickCodes, out);
            DispatchStickDirections(context, map, state, player, controller.rightX, controller.rightY,
                                    kStickDeadZone, map.diagonals, right, kRightStickCodes, out);
        } else if (!joyTrack) {
            // The left stick shares the d-pad's bits, so either can hold a direction; the right
            // stick becomes the second joystick. While tracking, this is skipped because the stick
            // moves the pointer instead.
            word1 |= AnalogueToDirectionBits(controller.leftX, controller.leftY, kStickDeadZone, map.diagonals);
            word2 = AnalogueToDirectionBits(controller.rightX, controller.rightY, kStickDeadZone, map.diagonals);
        }
        const bool triggers[2] = {controller.leftTrigger > kTriggerSwitchLevel,
                                  controller.rightTrigger > kTriggerSwitchLevel};
        if (map.separatetriggers) {
            const uint32_t codes[2] = {kLeftTriggerCode, kRightTriggerCode};
            for (int t = 0; t < 2; ++t) {
                if ((state.triggerFlags[t] != 0) == triggers[t])
                    continue;
                state.triggerFlags[t] = triggers[t] ? 1 : 0;
                DispatchButton(context, map, state, player, SignalCode::Joystick(1, codes[t]), triggers[t], out);
            }
        } else {
            if (triggers[0])
                word1 |= kWordLeftTrigger;
            if (triggers[1])
                word1 |= kWordRightTrigger;
        }
    }
    // Needed even though the stick was already read without diagonals: d-pad up together with
    // stick right would still combine into one.
    if (!map.diagonals)
        word1 = WithoutDiagonals(word1);
    // With no direction held, the last one is carried over. The word is saved again below, so it
    // persists from poll to poll until another direction replaces it. This must come before the
    // edges are taken, or the release would be dispatched.
    if (map.stickykeys && (word1 & kDirections) == 0)
        word1 |= state.previousControllerWord[0] & kDirections;

    if (ajoy || joyTrack) {
        const int16_t leftZone = DeadZoneOf(map.analogueleftdeadzone);
        const int16_t rightZone = DeadZoneOf(map.analoguerightdeadzone);
        float values[kAxisCount];
        values[0] = StickValue(controller.leftX, leftZone, map.analoguexscale);
        values[1] = StickValue(controller.leftY, leftZone, map.analogueyscale);
        values[2] = StickValue(controller.rightX, rightZone, map.analoguexscale);
        values[3] = StickValue(controller.rightY, rightZone, map.analogueyscale);
        // Flipping affects the left stick alone; the right stick keeps its sign.
        if (map.flipanaloguex)
            values[0] = -values[0];
        if (map.flipanaloguey)
            values[1] = -values[1];
        // Copied into wider variables because ScaleToInt16 changes its argument in place.
        int32_t left = controller.leftTrigger;
        int32_t right = controller.rightTrigger;
        ScaleToInt16(left, 0, 255);
        ScaleToInt16(right, 0, 255);
        values[4] = static_cast<float>(left) / 32767.0f * map.analoguexscale;
        values[5] = static_cast<float>(right) / 32767.0f * map.analogueyscale;
        // In a purely analogue style a held d-pad direction replaces the stick's value on that
        // axis. The two axes are independent, so the d-pad can set x while the stick still sets y.
        if (ajoy && !djoy && !joyTrack) {
            const float v = (map.analoguexscale * kDpadDeflectionSpan + kDpadDeflectionBase) / 32767.0f;
            const float u = (map.analogueyscale * kDpadDeflectionSpan + kDpadDeflectionBase) / 32767.0f;
            const float xSign = map.flipanaloguex ? -1.0f : 1.0f;
            const float ySign = map.flipanaloguey ? -1.0f : 1.0f;
            if (word1 & kLeft)
                values[0] = -v * xSign;
            else if (word1 & kRight)
                values[0] = v * xSign;
            if (word1 & kUp)
                values[1] = u * ySign;
            else if (word1 & kDown)
                values[1] = -u * ySign;
        }
        // Going through Dispatch lets the map move, scale or reverse each axis, and respects
        // digital latches. Tracking without an analogue style writes the two left axes directly
        // and bypasses both.
        if (ajoy) {
            for (uint32_t axis = 0; axis < kAxisCount; ++axis)
                Dispatch(context, map, state, player, SignalCode::Analogue(axis, SignalCode::ANALOGUE_UNIT_SCALE),
                         values[axis], false, out);
        } else {
            state.axes[0] = values[0];
            state.axes[1] = values[1];
        }
    }

    if (joyTrack) {
        // Multiplying by dt keeps the pointer's speed independent of how often this runs.
        const float speed = map.mousetrackingspeed * dt;
        const bool useDirections = !djoy;
        const float up = useDirections && (word1 & kUp) ? 1.0f : 0.0f;
        const float down = useDirections && (word1 & kDown) ? 1.0f : 0.0f;
        const float leftF = useDirections && (word1 & kLeft) ? 1.0f : 0.0f;
        const float rightF = useDirections && (word1 & kRight) ? 1.0f : 0.0f;
        // Cubing keeps the sign and gives fine control near the centre: half deflection moves at
        // an eighth of the speed, full deflection at all of it.
        const float x3 = state.axes[0] * state.axes[0] * state.axes[0];
        const float y3 = state.axes[1] * state.axes[1] * state.axes[1];
        const uint32_t tracked = (word1 >> kWordTrackedButtonsShift) & kWordTrackedButtonsMask;
        // Pointer y grows downwards while stick y grows upwards, hence the subtracted y3.
        // Directions and stick add up, so holding right at full right deflection moves 1.5 times
        // the speed.
        out.push_back(MappedSignal::MouseTrack((rightF - leftF) * kTrackedDirectionSpeed * speed + x3 * speed,
                                               (down - up) * kTrackedDirectionSpeed * speed - y3 * speed, tracked));
    }

    const uint32_t words[2] = {word1, word2};
    for (int j = 0; j < 2; ++j) {
        const uint32_t previous = state.previousControllerWord[j];
        // Presses go out before releases. Going from word 0101 to 0110 dispatches a press of 0010
        // and then a release of 0001.
        DispatchJoystickSwitches(context, map, state, player, j, words[j] & ~previous, true, out);
        DispatchJoystickSwitches(context, map, state, player, j, previous & ~words[j], false, out);
        state.previousControllerWord[j] = words[j];
    }

    // Axes leave in pairs, so the two triggers make up stick 2. Sticks are sent on each
    // transmission, changed or not.
    if (ajoy && transmit) {
        for (int s = 0; s < 3; ++s) {
            int16_t values[2];
            for (int k = 0; k < 2; ++k) {
                const int axis = 2 * s + k;
                float level = state.axes[axis];
                const auto damping = map.damping.find(axis);
                // Blends the new level with the last one sent. With damping 0.75, a jump from 0 to
                // 1.0 goes out as 0.25, then about 0.44. The filter advances only when sticks are
                // transmitted, and state.axes keeps the undamped level.
                if (damping != map.damping.end())
                    level = (1.0f - damping->second) * level + damping->second * state.damped[axis];
                state.damped[axis] = level;
                values[k] = ToInt16Level(level);
            }
            CGLogTopic(0, "Submitting analogue stick %d (%ld,%ld).", s, long(values[0]), long(values[1]));
            out.push_back(MappedSignal::Analogue(s, values[0], values[1]));
        }
    }

    // With a digital joystick every bit goes out; otherwise the directions
    // stay behind and word 1's buttons also drive the mouse buttons. Unchanged
    // buttons drive nothing, so they make no signal (this runs every poll).
    const uint32_t mask = djoy ? 0u : kDirections;
    if (!djoy) {
        const uint32_t buttonsNow = state.joystick[0] & ~kDirections;
        if (buttonsNow != state.lastWord1Buttons)
            out.push_back(MappedSignal::MouseButtons(buttonsNow, state.lastWord1Buttons));
        // Updated only without a digital joystick, so the next comparison is against the last poll
        // that drove the mouse.
        state.lastWord1Buttons = buttonsNow;
    }
    for (int j = 0; j < 2; ++j) {
        const uint32_t now = state.joystick[j];
        const uint32_t before = state.sentJoystick[j];
        // Compares against the word last sent, so changes dispatched since the previous call are
        // included. Masked directions are left out of both the set and the cleared bits.
        const uint32_t set = now & ~before & ~mask;
        const uint32_t cleared = before & ~now & ~mask;
        if (set)
            out.push_back(MappedSignal::JoystickBits(j, set, true));
        if (cleared)
            out.push_back(MappedSignal::JoystickBits(j, cleared, false));
        // Stores the whole word, including directions the mask held back.
        state.sentJoystick[j] = now;
    }
}

uint32_t TypingButtons(const ControllerState& controller)
{
    // The stick is always read four ways here, whatever the player's diagonals setting.
    return TypingWordFromPad(controller.buttons) |
           AnalogueToDirectionBits(controller.leftX, controller.leftY, kStickDeadZone, false);
}

// Stick 0 may drive the axes, the d-pad or both, as the map's settings say; stick 1 drives only
// its axes. The set flags tell the caller which parts to apply, so an unset part must not be read
// as a release.
VirtualJoystickOutput MapVirtualJoystick(const PlayerInputMap& map, int stick, float x, float y)
{
    VirtualJoystickOutput output;
    if (stick == 0 && !map.sendthumb0) {
        // The stick is not sent: its d-pad, when sent, is left released.
        output.setDpad = map.senddpad0;
        return output;
    }
    bool left, right, up, down;
    SplitAxisValue(x, left, right, output.x, false);
    SplitAxisValue(y, up, down, output.y, true);
    output.setStick = true;
    if (stick == 1 || !map.senddpad0)
        return output;
    uint32_t bits = DirectionBits(up, down, left, right);
    // Affects only the d-pad bits; the stick's x and y still carry the diagonal.
    if (!map.diagonals)
        bits = WithoutDiagonals(bits);
    output.setDpad = true;
    output.dpad = bits;
    return output;
}

uint32_t SwipeDirectionBits(float angleDegrees, bool diagonals)
{
    // Sectors centred on right, down, left, up (and the diagonals between).
    if (!diagonals) {
        static constexpr uint32_t kFour[4] = {kRight, kDown, kLeft, kUp};
        // Adding half a sector centres each one on its direction, and the modulo folds the top of
        // the circle back to right: 350 gives 395 / 90 = 4, then index 0. The angle must not be so
        // negative that the index is too, which is why SwipeStep adds 360 first.
        return kFour[static_cast<int>((angleDegrees + 45.0f) / 90.0f) % 4];
    }
    static constexpr uint32_t kEight[8] = {kRight,        kRight | kDown, kDown,       kLeft | kDown,
                                           kLeft,         kLeft | kUp,    kUp,         kRight | kUp};
    // The same with sectors of 45 degrees: 30 gives 52.5 / 45 = 1, right and down.
    return kEight[static_cast<int>((angleDegrees + 22.5f) / 45.0f) % 8];
}

// Whether the pointer is moving is judged from its last position, but the direction from where the
// swipe started, so small jitter cannot turn it. Without a new latch the directions passed in are
// returned unchanged.
uint32_t SwipeStep(SwipeTrack& track, float x, float y, uint32_t now, float screenRatio, bool diagonals,
                   uint32_t directions)
{
    const float moved = std::hypot(x - track.x, y - track.y);
    if (moved > kSwipeMoveDistance) {
        // x is multiplied by the picture's ratio because both coordinates are fractions of the
        // screen; on a wide picture an equal fraction is a longer way across than down.
        float angle = std::atan2(y - track.startY, (x - track.startX) * (screenRatio > 0 ? screenRatio : 1.0f)) *
                      180.0f / std::numbers::pi_v<float>;
        if (angle < 0)
            angle += 360.0f;
        const uint32_t fresh = SwipeDirectionBits(angle, diagonals);
        if (track.swipeLatched) {
            // A latched direction gives way to a turn only after a while.
            if (now - track.downMs >= kSwipeLatchMs && fresh != directions) {
                // This only opens the latch: the old directions are still returned, and the next
                // step that moves far enough takes the new one. Resetting downMs makes a further
                // turn wait its full time again. The unsigned subtraction stays right when the
                // clock wraps.
                track.swipeLatched = false;
                track.downMs = now;
            }
        } else {
            // Turning a right angle from the direction a swipe rested with makes a diagonal.
            const uint32_t previous = track.swipeBits;
            const auto isSingle = [](uint32_t bits) {
                return bits == kUp || bits == kDown || bits == kLeft || bits == kRight;
            };
            // Right followed by down qualifies. Right followed by left does not, since both are
            // horizontal, nor does anything following a diagonal, which is not a single direction.
            const bool perpendicular = isSingle(previous) && isSingle(fresh) &&
                                       ((previous & kVertical) != 0) != ((fresh & kVertical) != 0);
            directions = (diagonals && perpendicular) ? (previous | fresh) : fresh;
            track.swipeLatched = true;
            track.swipeTimerMs = 0;
        }
    } else if (track.swipeLatched) {
        // At rest long enough, the next swipe starts here.
        if (track.swipeTimerMs == 0)
            track.swipeTimerMs = now == 0 ? 1 : now;
        else if (now - track.swipeTimerMs >= kSwipeLatchMs) {
            // Moving the start makes the next angle count from the resting point. The directions
            // stay held and are remembered in swipeBits, so a following swipe at a right angle can
            // combine with them.
            track.startX = x;
            track.startY = y;
            track.swipeLatched = false;
            track.swipeBits = directions;
            track.swipeTimerMs = 0;
        }
    }
    return directions;
}

}  // namespace InputMapper
}  // namespace QuorvellaConnection
