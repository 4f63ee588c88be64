/*
 * Keeps an input record per player and turns input changes into calls on a replaceable sink. The
 * joystick, coin, start, pause and mouse methods update the record under m_inputsLock and call the
 * sink once the lock is released; keys, raw records and stick positions go straight through
 * without being stored. With no sink attached the records still change, but nothing is sent. The
 * input set-up received earlier decides which mouse axes count and whether they are positions or
 * movements. The free functions at the end translate between stream keys and virtual keys, adjust
 * letters to the keyboard layout and read the current key state.
 */
#include "input/CCGInputBase.h"

#include <algorithm>
#include <thread>

#include "core/log/CGLog.h"
#include "input/CCGInputSink.h"
#include "input/ProcessKeyTable.h"

namespace {

// One row per control style, with three axis slots. A slot's axisId indexes both the player's
// stored axes and AxisCapabilityMasks, so it must stay within 0-8.
struct ControlStyleAxes {
    uint16_t style;
    bool enabled[3];
    bool relative[3];
    int axisId[3];
};

// Mouse axes of each control style; a style not listed has none.
const ControlStyleAxes ControlStyleAxisTable[] = {
    {3, {1, 1, 0}, {0, 0, 1}, {0, 1, 2}},
    {4, {1, 1, 0}, {1, 1, 1}, {0, 1, 2}},
    {5, {1, 0, 0}, {1, 0, 1}, {0, 1, 2}},
    {6, {1, 1, 1}, {1, 1, 1}, {0, 1, 2}},
    {10, {1, 1, 0}, {1, 1, 1}, {0, 1, 2}},
    {11, {1, 1, 0}, {1, 1, 1}, {0, 1, 2}},
};

// Capability-mask bits of axis ids 0-8 in the input set-up.
const uint16_t AxisCapabilityMasks[9] = {0x30, 0xC0, 0x300, 0x400, 0x800, 0x1000, 0x20, 0x80, 0x200};

// Indexed by stream key 0-107; 0 = no virtual key.
const uint8_t kStreamKeyToVirtualKey[STREAM_KEY_COUNT] = {
    0,   27,  19,  162, 163, 164, 165, 37,  39,  38,  40,   // 0-10: NONE, ESCAPE ... DOWN
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,        // 11-20: digits
    189, 187, 0,                                             // 21-23: MINUS, PLUS, EQUALS
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105,       // 24-33: NUMPAD0-9
    0,   0,                                                  // 34-35
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  // 36-48: A-M
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  // 49-61: N-Z
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123,      // 62-73: F1-F12
    0,   0,   0,                                             // 74-76: F13-F15
    46,  8,   9,   190, 188, 0,   220, 222, 0,   0,   0,    // 77-87
    160, 161, 20,  0,   0,   219, 221, 32,  0,              // 88-96
    33,  34,  36,  35,  45,  13,  0,   0,   0,   0,   0,    // 97-107
};

// Starts as the id of no thread, so IsInputThread answers false until SaveInputThreadId has run.
std::atomic<std::thread::id> g_inputThreadId{};
std::atomic<KeyStateSource*> g_keyStateSource{nullptr};
std::atomic<VirtualKeyToScanCodeFn> g_virtualKeyToScanCode{nullptr};

// Rejects -1 as well, so methods that accept -1 for player 0 must convert it before calling this.
bool IsValidPlayer(int player, const char* operation)
{
    if (player >= 0 && player < INPUT_PLAYER_COUNT)
        return true;
    CGLog(CGLOG_ERROR, "CCGInputBase::%s: player %d out of range", operation, player);
    return false;
}

// Takes 64 bits so that a stored position plus a movement cannot overflow before it is limited:
// 32000 + 1000 gives 32767.
int32_t ClampInt16(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, -32768, 32767));
}

}  // namespace

// Has to end with the {0, 0} row, because ReadKeyboardState stops at virtual key 0 and knows no
// length. Rows must agree with kStreamKeyToVirtualKey: {65, 36} here matches the 65 at index 36
// there.
const VirtualKeyStreamKey VirtualKeyToStreamKeyTable[] = {
    {27, 1},   {19, 2},   {162, 3},  {163, 4},  {164, 5},  {165, 6},  {37, 7},   {39, 8},   {38, 9},   {40, 10},
    {48, 11},  {49, 12},  {50, 13},  {51, 14},  {52, 15},  {53, 16},  {54, 17},  {55, 18},  {56, 19},  {57, 20},
    {189, 21}, {189, 21}, {187, 22}, {96, 24},  {97, 25},  {98, 26},  {99, 27},  {100, 28}, {101, 29}, {102, 30},
    {103, 31}, {104, 32}, {105, 33}, {65, 36},  {66, 37},  {67, 38},  {68, 39},  {69, 40},  {70, 41},  {71, 42},
    {72, 43},  {73, 44},  {74, 45},  {75, 46},  {76, 47},  {77, 48},  {78, 49},  {79, 50},  {80, 51},  {81, 52},
    {82, 53},  {83, 54},  {84, 55},  {85, 56},  {86, 57},  {87, 58},  {88, 59},  {89, 60},  {90, 61},  {112, 62},
    {113, 63}, {114, 64}, {115, 65}, {116, 66}, {117, 67}, {118, 68}, {119, 69}, {120, 70}, {121, 71}, {122, 72},
    {123, 73}, {46, 77},  {8, 78},   {9, 79},   {190, 80}, {188, 81}, {220, 83}, {222, 84}, {160, 88}, {161, 89},
    {20, 90},  {219, 93}, {221, 94}, {32, 95},  {33, 97},  {34, 98},  {36, 99},  {35, 100}, {45, 101}, {13, 102},
    {0, 0},
};

CCGInputBase::CCGInputBase(CCGInputSink* sink) : m_sink(sink)
{
    CCritSectLock lock(m_inputsLock);
    for (auto& record : m_players)
        ResetPlayerInputState(record);
}

CCGInputBase::~CCGInputBase() = default;

bool CCGInputBase::ReceiveInputSetup(const InputSetup& setup)
{
    m_inputSetup = setup;
    return true;
}

bool CCGInputBase::ReceiveRawInputSetup(const RawInputSetup& setup)
{
    m_rawInputSetup = setup;
    return true;
}

uint8_t CCGInputBase::GetMouseMode()
{
    return m_inputSetup.MouseMode();
}

// The pause flag is set in the records of all players, whichever player is named; the number only
// selects what the sink is told. -1 stands for player 0.
void CCGInputBase::SetPaused(int player, bool paused)
{
    if (player == -1)
        player = 0;
    if (!IsValidPlayer(player, "SetPaused"))
        return;
    {
        // Held just for the record writes, so no thread waits for the lock while the sink is
        // working.
        CCritSectLock lock(m_inputsLock);
        for (auto& record : m_players)
            record.paused = paused ? 1 : 0;
    }
    if (CCGInputSink* sink = Sink())
        sink->SubmitPauseControl(player, paused ? 1 : 0);
}

bool CCGInputBase::IsInputTarget()
{
    return false;
}

void CCGInputBase::SetLinkedFlag(uint8_t flag)
{
    m_linkedFlag = flag;
}

// The release store makes what the caller wrote to the sink beforehand visible to a thread that
// loads the pointer with acquire. Null detaches the sink.
void CCGInputBase::SetSink(CCGInputSink* sink)
{
    m_sink.store(sink, std::memory_order_release);
}

// Sets or clears the given bits and leaves the others alone. With the word at 0x0005, setting
// 0x0006 gives 0x0007 and then clearing 0x0006 gives 0x0001.
void CCGInputBase::SetJoystickBits(int player, int stick, uint16_t bits, bool set)
{
    if (!IsValidPlayer(player, "SetJoystickBits"))
        return;
    if (stick < 0 || stick > 1) {
        CGLog(CGLOG_ERROR, "CCGInputBase::SetJoystickBits: joystick %d out of range", stick);
        return;
    }
    bool changed;
    {
        CCritSectLock lock(m_inputsLock);
        uint16_t& word = m_players[player].joystick[stick];
        const uint16_t updated = set ? (word | bits) : (word & ~bits);
        changed = updated != word;
        word = updated;
    }
    // A call that leaves the word as it was sends nothing. Otherwise the sink gets the bits as
    // passed, including those that already had the wanted value.
    if (changed)
        if (CCGInputSink* sink = Sink())
            sink->SubmitJoystickInput(player, stick, bits, set);
}

// The comparison uses the whole byte while the sink gets only zero or non-zero, so going from 1 to
// 2 counts as a change and submits true again.
void CCGInputBase::SetCoinState(int player, uint8_t state)
{
    if (!IsValidPlayer(player, "SetCoinState"))
        return;
    bool changed;
    {
        CCritSectLock lock(m_inputsLock);
        changed = m_players[player].coin != state;
        m_players[player].coin = state;
    }
    if (changed)
        if (CCGInputSink* sink = Sink())
            sink->SubmitCoin(player, state != 0);
}

void CCGInputBase::SetStartState(int player, uint8_t state)
{
    if (!IsValidPlayer(player, "SetStartState"))
        return;
    bool changed;
    {
        CCritSectLock lock(m_inputsLock);
        changed = m_players[player].start != state;
        m_players[player].start = state;
    }
    if (changed)
        if (CCGInputSink* sink = Sink())
            sink->SubmitStart(player, state != 0);
}

// Sends on each valid call, without comparing with or updating the stored axes.
void CCGInputBase::SendAnalogue(int player, int stick, int32_t x, int32_t y)
{
    if (!IsValidPlayer(player, "SendAnalogue"))
        return;
    if (stick < 0 || stick > 2) {
        CGLog(CGLOG_ERROR, "CCGInputBase::SendAnalogue: stick %d out of range", stick);
        return;
    }
    // Axis pairs 0-1, 2-3 and 4-5.
    static const uint16_t kStickMasks[3] = {0x300, 0xC00, 0x3000};
    // The mask names two axes, so the third value is only padding.
    const int32_t values[3] = {ClampInt16(x), ClampInt16(y), 0};
    if (CCGInputSink* sink = Sink())
        sink->SubmitAnalogue(player, kStickMasks[stick], 0, 0, values);
}

// An axis is enabled when the style's row allows it and the set-up's capability mask has at least
// one of that axis's bits. Style 5, for instance, enables only axis 0, and only if the
// capabilities contain 0x10 or 0x20.
void CCGInputBase::GetStyleAxes(bool enabled[3], bool relative[3], int axisId[3]) const
{
    const uint16_t style = m_inputSetup.ControlStyle();
    const uint16_t capabilities = m_inputSetup.CapabilityMask();
    // Defaults come first, so a style without a row ends with no axis enabled.
    for (int j = 0; j < 3; ++j) {
        enabled[j] = false;
        relative[j] = false;
        axisId[j] = 0;
    }
    for (const auto& row : ControlStyleAxisTable) {
        if (row.style != style)
            continue;
        for (int j = 0; j < 3; ++j) {
            axisId[j] = row.axisId[j];
            relative[j] = row.relative[j];
            enabled[j] = row.enabled[j] && (capabilities & AxisCapabilityMasks[row.axisId[j]]) != 0;
        }
        break;
    }
}

// Merges a mouse event into the player's record, then sends what changed: 0x80 in the mask for
// buttons and 0x100 << id for each axis.
void CCGInputBase::SubmitMouseAxes(int player, uint16_t setButtons, uint16_t clearButtons, const int32_t values[3],
                                   const bool relative[3])
{
    if (!IsValidPlayer(player, "SubmitMouseAxes"))
        return;
    bool enabled[3];
    bool styleRelative[3];
    int axisId[3];
    GetStyleAxes(enabled, styleRelative, axisId);
    // The first slot decides for the whole event: when it is disabled, button changes are neither
    // recorded nor sent.
    if (!enabled[0])
        return;

    uint16_t mask = 0;
    bool changed[3] = {false, false, false};
    int32_t newValues[3];
    {
        CCritSectLock lock(m_inputsLock);
        PlayerInputState& record = m_players[player];
        const uint16_t oldButtons = record.analogueButtons;
        // Clearing is applied last, so a button present in both masks ends up released.
        record.analogueButtons = static_cast<uint16_t>((oldButtons | setButtons) & ~clearButtons);
        for (int j = 0; j < 3; ++j) {
            int32_t& stored = record.axes[axisId[j]];
            int64_t value;
            // A position axis adds movements to the stored value (100 and a movement of 5 give
            // 105) and takes positions as they are. A movement axis passes movements on and turns
            // a position into 0, since a position says nothing about distance moved.
            if (!styleRelative[j])
                value = relative[j] ? int64_t{stored} + values[j] : values[j];
            else
                value = relative[j] ? values[j] : 0;
            newValues[j] = ClampInt16(value);
            // A disabled axis is never stored or flagged, but its computed value can still fill a
            // spare place in the array.
            if (enabled[j]) {
                changed[j] = stored != newValues[j];
                stored = newValues[j];
            }
        }
        if ((setButtons | clearButtons) != 0 && record.analogueButtons != oldButtons)
            mask |= 0x80;
    }

    int32_t ordered[3];
    if (changed[0] || changed[1] || changed[2]) {
        // Changed axes first, in ascending axis id, as the sink reads one value per mask bit.
        int count = 0;
        // Marks the values already placed, so the rest can fill the remaining places. If only axis
        // 1 changed and the values are {10, 20, 0}, the mask gets 0x200 and the order becomes {20,
        // 10, 0}.
        bool used[3] = {false, false, false};
        for (int id = 0; id < 9; ++id)
            for (int j = 0; j < 3; ++j)
                if (changed[j] && axisId[j] == id) {
                    ordered[count++] = newValues[j];
                    used[j] = true;
                    mask |= static_cast<uint16_t>(0x100 << id);
                }
        for (int j = 0; j < 3; ++j)
            if (!used[j])
                ordered[count++] = newValues[j];
        // With flag bit 0 set, movement alone is not sent: 0x300 becomes 0, while 0x380 goes out
        // because a button changed too. The stored axes have been updated by then in both cases.
        if ((m_inputSetup.Flags() & 1) && !(mask & 0x80))
            mask = 0;
    } else {
        // No axis changed here, so the mask is either 0 or 0x80 and slot order will do.
        std::copy(newValues, newValues + 3, ordered);
    }
    if (mask != 0)
        if (CCGInputSink* sink = Sink())
            sink->SubmitAnalogue(player, mask, setButtons, clearButtons, ordered);
}

// The result only tells whether the player number was valid; it is true even with no sink to
// receive the key. Repeated presses are passed on, as no key state is kept here.
bool CCGInputBase::SendKey(int player, int key, bool pressed)
{
    if (!IsValidPlayer(player, "SendKey"))
        return false;
    if (CCGInputSink* sink = Sink()) {
        CGLogTopic(g_logLevelKeyboardInput, "Sending Key: '%d', %s", key, pressed ? "pressed" : "released");
        sink->SubmitKeyboard(player, key, pressed);
    }
    return true;
}

bool CCGInputBase::IsPaused(int player)
{
    if (player == -1)
        player = 0;
    if (!IsValidPlayer(player, "IsPaused"))
        return false;
    CCritSectLock lock(m_inputsLock);
    return m_players[player].paused != 0;
}

// True means the request was handed to a sink, not that the slot was granted.
bool CCGInputBase::RequestLocalPlayerSlot(int player)
{
    if (!IsValidPlayer(player, "RequestLocalPlayerSlot"))
        return false;
    CCGInputSink* sink = Sink();
    if (!sink)
        return false;
    sink->RequestLocalPlayerSlot(player);
    return true;
}

void CCGInputBase::SendInputMap(const std::u16string& text, int style)
{
    if (CCGInputSink* sink = Sink())
        sink->SubmitInputMap(text, style);
}

void CCGInputBase::SendRaw(const RawInputRecord* record)
{
    if (CCGInputSink* sink = Sink())
        sink->SubmitRaw(record);
}

void CCGInputBase::Tick(uint32_t now)
{
    if (CCGInputSink* sink = Sink())
        sink->Tick(now);
}

int CCGInputBase::GetSinkPlayerCount()
{
    CCGInputSink* sink = Sink();
    return sink ? sink->GetPlayerCount() : 0;
}

bool CCGInputBase::IsInputThread()
{
    return g_inputThreadId.load() == std::this_thread::get_id();
}

// Returns a copy taken under the lock, so the caller can read it without locking. An out-of-range
// player yields an empty record and, unlike in the other methods, no log entry.
PlayerInputState CCGInputBase::GetPlayerInputState(int player)
{
    PlayerInputState copy = {};
    if (player < 0 || player >= INPUT_PLAYER_COUNT)
        return copy;
    CCritSectLock lock(m_inputsLock);
    copy = m_players[player];
    return copy;
}

// Maps min..max linearly onto -32768..32767. For 0..100, 0 gives -32768, 100 gives 32767, and 50
// gives -0.5, which truncates to 0. When min equals max there is no range to divide by, so the
// value is only clamped.
void ScaleToInt16(int32_t& value, int32_t min, int32_t max)
{
    float scaled = static_cast<float>(value);
    if (min != max) {
        // Subtracted in 64 bits, because max - min can exceed 32 bits when the limits lie far
        // apart.
        const float range = static_cast<float>(int64_t{max} - min);
        scaled = static_cast<float>(int64_t{value} - min) / range * 65535.0f - 32768.0f;
    }
    // Clamp before converting: a value far outside min..max must not reach an
    // out-of-range float-to-int conversion. Truncation then clamping gives the same.
    value = static_cast<int32_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Must run on the input thread itself, as it records the caller. A later call from another thread
// replaces the id.
void SaveInputThreadId()
{
    g_inputThreadId.store(std::this_thread::get_id());
}

// Returns 0 both for a key outside the table and for one without a virtual key, such as 23.
uint8_t StreamKeyToVirtualKey(int key)
{
    return (key >= 0 && key < STREAM_KEY_COUNT) ? kStreamKeyToVirtualKey[key] : 0;
}

// Finds where the letter sits on the current keyboard and returns the US letter of that position.
// If Q (52, virtual key 81) is reported at scan code 30, as on AZERTY, the result is A (36).
int AdjustKeyForLayout(int key)
{
    // The letters that swap places on AZERTY (A/Q, W/Z) and QWERTZ (Y/Z) keyboards.
    if (key != 36 && key != 52 && key != 58 && key != 60 && key != 61)
        return key;
    const VirtualKeyToScanCodeFn function = g_virtualKeyToScanCode.load();
    const unsigned virtualKey = StreamKeyToVirtualKey(key);
    // Without a function the virtual key stands in for the scan code. The five letters give 65,
    // 81, 87, 89 and 90, which match no case below, so the key comes back unchanged.
    const unsigned scanCode = function ? function(virtualKey) : virtualKey;
    switch (scanCode) {  // US-layout scan codes of those letters
    case 16: return 52;  // Q
    case 17: return 58;  // W
    case 21: return 60;  // Y
    case 30: return 36;  // A
    case 44: return 61;  // Z
    default: return key;
    }
}

// Without the focus the set is left untouched, and stream keys that have no table row are never
// written, so the caller must supply a set with suitable starting values.
void ReadKeyboardState(StreamKeyState& set)
{
    KeyStateSource* source = g_keyStateSource.load();
    if (!source)
        source = &ProcessKeyTable::GetInstance();
    const bool focused = source->IsAppFocused();
    for (const VirtualKeyStreamKey* row = VirtualKeyToStreamKeyTable; row->virtualKey != 0; ++row) {
        // Taken even without the focus, so a tap made before it was lost is
        // not replayed when it returns.
        const bool tapped = source->TakeVirtualKeyPressed(row->virtualKey);
        // The tap is combined with the current state so that a key pressed and released between
        // two reads can still be reported as down.
        if (focused)
            set.set(row->streamKey, tapped || source->IsVirtualKeyDown(row->virtualKey));
    }
}

// Null returns to the process key table. The source is not owned here and must outlive any
// ReadKeyboardState call that has already loaded it.
void SetKeyStateSource(KeyStateSource* source)
{
    g_keyStateSource.store(source);
}

// Null makes AdjustKeyForLayout return keys unchanged.
void SetVirtualKeyToScanCode(VirtualKeyToScanCodeFn function)
{
    g_virtualKeyToScanCode.store(function);
}
