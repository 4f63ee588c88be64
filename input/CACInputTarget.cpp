/*
 * Turns keyboard, touch, pointer, virtual stick and controller input into calls on the game's
 * input sink. Input takes one of two ways: with a mapper text it goes through InputMapper and
 * comes back as a list of signals that PerformMapped carries out, and once a raw set-up has
 * arrived it leaves as stamped raw records. Events from the front end act at once or leave state
 * behind, and Poll gathers that state with the keyboard and the pads, runs the timers and maps the
 * result. Each player has a record holding its map, signals, delays and mouse, with a separate
 * lock for the signals, the delays and the mouse, while the polling lock keeps set-up changes and
 * polls apart. ResetMapper has to parse a map before mapped input has anything to act on.
 */
#include "input/CACInputTarget.h"
#include "input/ControlStyles.h"
#include "input/RawInputEncoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/log/CGLog.h"
#include "core/text/PlatformCache.h"
#include "input/InputMapParser.h"
#include "input/InputMapper.h"
#include "input/OSAKeyboard.h"
#include "input/PlatformController.h"
#include "input/SignalCode.h"

namespace QuorvellaConnection {
namespace {

using namespace ButtonLayout;

// Pointer positions and boosts come from outside (the front end, the mapping
// text): a product past the int32 range saturates, a NaN sends 0.
int32_t SaturatedInt32(float value)
{
    // A NaN compares false with both limits below and would reach the cast, whose result is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    // The next float up is 2^31 itself, which no longer fits. The limit value is sent as INT32_MAX
    // too, 127 more than its exact value.
    if (value >= 2147483520.0f)  // the largest float below 2^31
        return INT32_MAX;
    // -2^31 is exact as a float and equals INT32_MIN, so this end loses nothing.
    if (value <= -2147483648.0f)
        return INT32_MIN;
    // The cast cuts toward zero: 1.9 gives 1 and -1.9 gives -1.
    return static_cast<int32_t>(value);
}

// Key code of a keyboard event from the application shell -> stream key.
struct KeyCodeRow {
    uint32_t keyCode;
    uint32_t streamKey;
};
// The constructor fills both lookup directions from these rows and the runs below, so a key code
// or stream key may appear once only; a repeat would silently replace the earlier entry. Stream
// keys must fit in a uint8_t, and 0 is taken, since TranslateKeyCode returns it for an unknown
// key.
constexpr KeyCodeRow kInputKeyCodeTable[] = {
    {8, 78},    {9, 79},    {13, 102},  {27, 1},    {32, 95},   {39, 84},   {44, 81},   {45, 21},
    {46, 80},   {47, 82},   {59, 87},   {61, 23},   {91, 93},   {92, 83},   {93, 94},   {96, 85},
    {127, 77},  {140, 107}, {141, 90},  {142, 88},  {143, 89},  {144, 3},   {145, 4},   {146, 5},
    {147, 6},   {148, 7},   {149, 8},   {150, 9},   {151, 10},  {187, 22},
};

// Runs of consecutive key codes: the letters, the digits and F1-F12.
struct KeyCodeRun {
    uint32_t firstKeyCode;
    // The last code belongs to the run; the constructor loops up to and including it.
    uint32_t lastKeyCode;
    uint32_t firstStreamKey;
};
// A key's stream key is the first one plus its distance into the run: 'C' is two past 'A' and
// gives 38, '9' gives 20, and 139 gives 73.
constexpr KeyCodeRun kKeyCodeRuns[] = {{'A', 'Z', 36}, {'0', '9', 11}, {128, 139, 62}};
// The shell reports a right-hand SHIFT, CONTROL or ALT with the left key's
// code and location 2; the right key's code is the next one.
constexpr int kKeyLocationRight = 2;
// The right key is 143, so SHIFT gives stream key 88 on the left and 89 on the right.
constexpr int kLeftShiftKeyCode = 142;
constexpr int kLeftControlKeyCode = 144;
// 146 and 147 become stream keys 5 and 6, the two that ScanKeyboard tests beside the keyboard
// toggle key.
constexpr int kLeftAltKeyCode = 146;

// Pointer classes: the kind in bits 0-6 (0 touch, 1 mouse, 2 pen), a flag in bit 7.
constexpr int kPointerKindMask = 0x7F;
// The bit is masked off before kinds are compared: class 0x81 is a mouse with the flag set, 0x01
// the same mouse without it.
constexpr int kPointerFlag = 0x80;
constexpr int kPointerKindTouch = 0;
constexpr int kPointerKindPen = 2;
// A stage that is neither up nor down is handled as movement of a pointer already known.
constexpr int kStageUp = -1;
constexpr int kStageDown = 1;
// Distances are fractions of the screen. A touch that ends within the tap
// distance is a tap; one between it and the slop is a tap when it was short.
constexpr float kTapDistance = 0.01f;
// Between the two distances time decides: a touch ending 0.015 from its start is a tap after 80 ms
// and none after 100 ms.
constexpr float kTapSlop = 0.02f;
constexpr uint32_t kShortTapMs = 100;
// tapandswipe: an up within this distance of its start is a tap.
constexpr float kSwipeTapDistance = 0.1f;
// tapandhold / tapandswipe: a tap clicks the tracked mouse's button 1, anything else button 2.
constexpr uint32_t kTapButton = WordButton(0);
constexpr uint32_t kHoldButton = WordButton(1);

// The poll hands dt in seconds, capped so a stall does not make tracked movement jump.
constexpr float kMaxPollSeconds = 0.1f;

}  // namespace

// Each field is stored on its own, so a reader on another thread gets whole values but may see
// fields of two successive states side by side. Nothing may rely on buttons and axes coming from
// the same call.
void PublishedControllerState::Store(const ControllerState& state)
{
    m_buttons.store(state.buttons, std::memory_order_relaxed);
    m_leftTrigger.store(state.leftTrigger, std::memory_order_relaxed);
    m_rightTrigger.store(state.rightTrigger, std::memory_order_relaxed);
    // The slots are left X, left Y, right X, right Y, and Load must read them in the same order.
    m_axes[0].store(state.leftX, std::memory_order_relaxed);
    m_axes[1].store(state.leftY, std::memory_order_relaxed);
    m_axes[2].store(state.rightX, std::memory_order_relaxed);
    m_axes[3].store(state.rightY, std::memory_order_relaxed);
}

ControllerState PublishedControllerState::Load() const
{
    ControllerState s;
    s.buttons = m_buttons.load(std::memory_order_relaxed);
    s.leftTrigger = m_leftTrigger.load(std::memory_order_relaxed);
    s.rightTrigger = m_rightTrigger.load(std::memory_order_relaxed);
    s.leftX = m_axes[0].load(std::memory_order_relaxed);
    s.leftY = m_axes[1].load(std::memory_order_relaxed);
    s.rightX = m_axes[2].load(std::memory_order_relaxed);
    s.rightY = m_axes[3].load(std::memory_order_relaxed);
    return s;
}

// FNV-1a over the key's four bytes. Shifting takes the low byte first whatever the machine's byte
// order, so a key hashes alike on every platform.
size_t CACInputTarget::Fnv1aHash::operator()(uint32_t key) const
{
    uint32_t hash = 0x811C9DC5u;
    for (int i = 0; i < 4; ++i) {
        // The byte goes in before the multiplication; the other order would be FNV-1, with
        // different results.
        hash ^= (key >> (8 * i)) & 0xFF;
        hash *= 16777619u;
    }
    return hash;
}

// Builds the key tables, reserves the buffers used while input runs and then subscribes to
// controller changes. The controllers pointer may be null: the uses here test it first, and input
// then comes from the keyboard, pointers and on-screen controls alone.
CACInputTarget::CACInputTarget(CCGInputSink* sink, int gameStyle, PlatformController* controllers,
                               int recoveryChoice)
    : CCGInputBase(sink),
      m_controllers(controllers),
      m_recoveryChoice(recoveryChoice),
      m_gameStyle(gameStyle),
      m_keyCodeToStreamKey(8),
      m_streamKeyToKeyCode(8)
{
    m_keyCodeToStreamKey.max_load_factor(1.0f);
    m_streamKeyToKeyCode.max_load_factor(1.0f);
    // Writes both directions together, so a stream key from the tables can be turned back into the
    // shell's key code for a raw record.
    auto add = [this](uint32_t keyCode, uint32_t streamKey) {
        m_keyCodeToStreamKey[keyCode] = static_cast<uint8_t>(streamKey);
        m_streamKeyToKeyCode[streamKey] = keyCode;
    };
    for (const KeyCodeRun& run : kKeyCodeRuns)
        for (uint32_t c = run.firstKeyCode; c <= run.lastKeyCode; ++c)
            add(c, run.firstStreamKey + (c - run.firstKeyCode));
    for (const KeyCodeRow& row : kInputKeyCodeTable)
        add(row.keyCode, row.streamKey);
    // Both vectors get the room because RunInputFunctions swaps them, and each in turn serves as
    // the queue.
    m_functions.reserve(64);
    m_runningFunctions.reserve(64);
    for (PlayerTargetRecord& record : m_players) {
        record.delays.reserve(kMaxPendingDelays);
        // Room for a busy poll's signals (every switch of both words, the
        // sticks, the mouse), so mapping does not allocate as it warms up.
        record.mapped.reserve(kMappedSignalsReserve);
    }
    // Subscribing comes last: from here on the pump may deliver changes, and the buffers and
    // tables are ready by then.
    if (m_controllers)
        m_controllers->AddChangeSink(&m_controllerChanges);
}

// The order matters: the polling thread ends first, then the change inbox is unsubscribed, and
// only then may the members go.
CACInputTarget::~CACInputTarget()
{
    // The session stops the polling thread first; this only finds it stopped.
    if (m_pollingRunning.load()) {
        CGLog(CGLOG_ERROR, "CACInputTarget destroyed with its polling thread running; stopping it now");
        // The thread must be gone before the members are destroyed, as its polls use the records
        // and the locks.
        StopPollingThread();
    }
    // After this no pump update reaches the inbox, which goes with the target.
    if (m_controllers)
        m_controllers->RemoveChangeSink(&m_controllerChanges);
    // Taking the lock waits for a holder that is still inside. It is a local of this body, so it
    // is released before the lock member itself is destroyed.
    CWriteLock lock(m_pollingLock);
}

// Guards the indexing of m_players. The operation is the caller's name for the log, and a caller
// that gets false must return without touching a record. -1 is refused as well, so
// ReceiveStartButton turns it into 0 first.
bool CACInputTarget::ValidPlayer(int player, const char* operation)
{
    if (player >= 0 && player < INPUT_PLAYER_COUNT)
        return true;
    CGLog(CGLOG_ERROR, "CACInputTarget::%s: player %d out of range", operation, player);
    return false;
}

// ---- Set-up and map --------------------------------------------------------

bool CACInputTarget::ReceiveInputSetup(const InputSetup& setup)
{
    // Polls run under the same lock, so a poll works with the old set-up or the new one and never
    // with a mixture.
    CWriteLock lock(m_pollingLock);
    m_inputSetup = setup;
    // Tracks carry start points and swipe state gathered under the former control style; under the
    // new one they could end as a false tap or swipe.
    m_touchTracks.clear();
    return CCGInputBase::ReceiveInputSetup(setup);
}

// Takes the same way as a set-up received from the server, so the touch tracks are cleared and the
// base class is told as well.
void CACInputTarget::ApplyDefaultInputSetup()
{
    static const uint8_t kDefault[InputSetup::SIZE] = {0xff, 0xff, 0x08, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                       0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,
                                                       0x00, 0x00, 0xff, 0xff, 0x04, 0x00, 0x01, 0x00};
    ReceiveInputSetup(InputSetup::FromBytes(kDefault, sizeof(kDefault)));
}

bool CACInputTarget::ReceiveRawInputSetup(const RawInputSetup& setup)
{
    CWriteLock lock(m_pollingLock);
    // A server may send the same set-up many times a second: said on a change only.
    if (!m_rawMode.load() || m_rawInputSetup.bytes != setup.bytes)
        CGLog(CGLOG_IMPORTANT, "Received raw input setup packet. Sending raw input from here on.");
    // Stored only after the comparison above, which needs the previous bytes to tell a repeat from
    // a change.
    m_rawInputSetup = setup;
    m_touchTracks.clear();
    // Raw records are stamped with the time since this base and the frames counted since this
    // point, so both restart with each set-up, a repeated one included.
    m_rawTimeBase.store(NowMs());
    m_rawFrameCounter.store(0);
    // Raised after the set-up, the base time and the counter are in place, so code that first sees
    // raw mode on finds them filled.
    m_rawMode.exchange(true);
    // One used key among the 256 is enough to turn on the toggle key and the keyboard stick; with
    // none, both are set to 0, which means there is none.
    bool anyKey = false;
    for (unsigned k = 0; k < 256 && !anyKey; ++k)
        anyKey = setup.UsesKey(k);
    m_keyboardToggleKey = anyKey ? kKeyboardToggleKey : 0;
    m_keyboardStickMask = anyKey ? kPadRightStickPress : 0;
    m_usesKeyboard.store(anyKey);
    return CCGInputBase::ReceiveRawInputSetup(setup);
}

uint8_t CACInputTarget::GetMouseMode()
{
    return m_rawMode.load() ? m_rawInputSetup.MouseMode() : m_inputSetup.MouseMode();
}

// Suspend and resume both return the state from before the call, so a caller can tell whether it
// made the change and has to undo it.
bool CACInputTarget::SuspendInput() { return m_inputSuspended.exchange(true); }
bool CACInputTarget::ResumeInput() { return m_inputSuspended.exchange(false); }

// The mode decides how GetPlayerGamepads deals out the pads. The player matters in a one-player
// game, where a known host is the only one whose pads are read.
void CACInputTarget::SetHostMode(int mode, int player)
{
    m_hostMode.store(mode);
    m_hostPlayer.store(player);
    CGLog(CGLOG_V_IMPORTANT, "Set Player Host Mode to: %d player %d ", mode, player);
}

// Forgets what a player holds without sending releases; PerformClear is the way that sends them.
// The two locks are taken one after the other and never together.
void CACInputTarget::ClearRuntimeState(PlayerTargetRecord& record)
{
    {
        CCritSectLock lock(record.cycleLock);
        record.signals.ClearSignals();
    }
    {
        CCritSectLock lock(record.mouseLock);
        record.mouse = MouseData();
    }
    // The cleared state becomes the one to compare with, so the next raw reading that differs from
    // it goes out even if it equals the last one sent.
    record.rawLastSent[0].Clear();
    record.rawLastSent[1].Clear();
}

void CACInputTarget::UpdateKeyboardToggles(bool usesKeyboard)
{
    m_usesKeyboard.store(usesKeyboard);
    if (usesKeyboard) {
        m_keyboardToggleKey = kKeyboardToggleKey;
        // That stick has no stick presses: its BACK button holds the keyboard stick.
        m_keyboardStickMask = PlatformCache::GetInstance().HasNeoLegendsStick() ? kPadBack : kPadRightStickPress;
    } else {
        // With the toggle key and the mask at 0, neither a key nor a stick press is kept back from
        // the game as a keyboard switch.
        m_keyboardToggleKey = 0;
        m_keyboardStickMask = 0;
    }
}

// Sends the new text to the server, drops the state that belonged to the old map and parses the
// text once per player. Returns an empty string when every player's parse succeeded, else the
// error of the last player whose parse failed.
std::u16string CACInputTarget::ResetMapper(const std::u16string& text)
{
    // Styles 1 to 3 go out as they are, and 0 or a number outside that range as 0.
    const int styleByte = (m_gameStyle >= 1 && m_gameStyle <= 3) ? m_gameStyle : 0;
    // Sent before the polling lock is taken, so a poll does not wait for the sink here.
    SendInputMap(text, styleByte);

    CWriteLock lock(m_pollingLock);
    m_mapText = text;
    ResumeInput();
    // With the mode unknown, the next input decides it: a key or touch picks the keyboard mode
    // with player 0, a pad in use picks the gamepad mode with its player.
    SetHostMode(HOST_MODE_UNKNOWN, NO_HOST_PLAYER);
    CGLogTopic(0, "ResetMapper(): Player host mode set to Unknown");
    // All records are cleared before the first parse, so no player keeps signals of the old map
    // while another already has the new one.
    for (PlayerTargetRecord& record : m_players)
        ClearRuntimeState(record);
    m_virtualJoystick.Clear();
    m_onScreen.Clear();
    for (auto& position : m_vjPositions)
        position.store(0.0f);
    m_pointerDirections = 0;
    m_newFrame.store(false);
    m_parseSucceeded = true;
    m_parseError.clear();

    for (int p = 0; p < INPUT_PLAYER_COUNT; ++p) {
        PlayerTargetRecord& record = m_players[p];
        std::u16string error;
        const bool ok = ParseInputMap(text, record.map, error, m_recoveryChoice == 1, p);
        // A later failing player overwrites the error of an earlier one.
        if (!ok)
            m_parseError = error;
        // Stays false after the first failure, whatever the players after it give.
        m_parseSucceeded = m_parseSucceeded && ok;
        {
            // Pending delays name targets of the old map and must not fire into the new one.
            CCritSectLock delayLock(record.delayLock);
            record.delays.clear();
        }
        CCritSectLock cycleLock(record.cycleLock);
        std::map<int, std::vector<uint32_t>>& positions = record.signals.cyclePositions;
        positions.clear();
        // Tests the result so far and not this player's alone: if player 1 fails, player 2 gets no
        // positions even when its own parse succeeded, while player 0 keeps its own.
        if (m_parseSucceeded) {
            // One position per cycle of this map, each at its first step. The sizes must match the
            // map just parsed, since a position is found by the cycle's number.
            positions[MAPPER_MODE_GAME].assign(record.map.cycles.size(), 0);
            positions[MAPPER_MODE_TYPING].assign(record.map.keyboardCycles.size(), 0);
        }
    }
    // Must follow the parse: outside raw mode the answer comes from player 0's new keyboard map.
    UpdateKeyboardToggles(UsesKeyboardLocked());
    return m_parseSucceeded ? std::u16string() : m_parseError;
}

// Switches between game and typing use of the input. Another number is accepted and stored too,
// with a log line that says so.
void CACInputTarget::SetMapperMode(int mode)
{
    // The record goes out before the test for a change, so in raw mode a repeated mode is still
    // sent.
    if (m_rawMode.load()) {
        SendRawRecord(RawInputEncoder::MapperMode(mode));
    }
    if (mode == m_mapperMode.load())
        return;
    const char* name = mode == MAPPER_MODE_GAME ? "Game" : mode == MAPPER_MODE_TYPING ? "Typing"
                                                                                     : "Unknown (behaves as normal)";
    CGLog(CGLOG_IMPORTANT, "Switched input mapper mode to %s", name);
    // On the input thread the clear runs while the old mode is still in force, so held input is
    // released under the mode that pressed it. From another thread it is only queued and runs in
    // the next poll.
    ClearInput(ALL_INPUT_FORM_BITS);
    m_mapperMode.store(mode);
}

// Releases held input in one of three ways: a single record in raw mode, at once on the input
// thread, or as a request that the next poll carries out.
void CACInputTarget::ClearInput(uint16_t formBits)
{
    if (m_rawMode.load()) {
        SendRawRecord(RawInputEncoder::Clear());
        return;
    }
    // The records and the key state belong to the input thread, so other threads only leave their
    // form bits. Requests add up: one for the keyboard and one for gamepads before the same poll
    // become a single clear of both.
    if (!IsInputThread()) {
        CCritSectLock lock(m_clearRequestLock);
        m_pendingClearForms |= formBits;
        return;
    }
    PerformClear(formBits);
}

// Lets go of the named forms by feeding neutral input through the normal paths, so the game
// receives the releases. Outside ClearInput it is called by Poll, for requests left by other
// threads.
void CACInputTarget::PerformClear(uint16_t formBits)
{
    if (formBits & INPUT_FORM_BITS_KEYBOARD) {
        OSAKeyboard::ReleaseAllKeys();
        // Reset before the scan, which in raw mode would turn a waiting Enter tap into a press.
        m_enterTapRequested = m_enterTapActive = false;
        m_rawStartState = false;
        // A scan with all keys up reports each key that was down as released.
        ScanKeyboard(StreamKeyState());
        m_previousKeys.reset();
    }
    if (formBits & INPUT_FORM_BITS_GAMEPAD) {
        for (int p = 0; p < INPUT_PLAYER_COUNT; ++p) {
            // With the remembered state at 0, a START still held at the next poll counts as a new
            // press.
            m_players[p].previousStart = 0;
            // A neutral state with transmit on lets the mapper undo what was held, without waiting
            // for the next frame. It runs for every record, also those beyond the current player
            // count.
            MapControllerState(p, ControllerState(), 0.0f, true);
            m_players[p].startHeld = false;
            m_players[p].startPulseActive = false;
        }
        m_typingButtons = 0;
        // A tap that was requested but not yet played must not reach the game after the clear.
        m_startTapRequested.store(false);
        m_startTapActive = false;
    }
    // The three forms share the same tracks and on-screen state, so any one of them clears it all.
    if (formBits & (INPUT_FORM_BITS_TOUCH | INPUT_FORM_BITS_MOUSE | INPUT_FORM_BITS_PEN)) {
        m_virtualJoystick.Clear();
        m_onScreen.Clear();
        m_touchTracks.clear();
    }
}

// ---- Queries ----------------------------------------------------------------

int CACInputTarget::GetPlayerCount()
{
    switch (m_gameStyle) {
    case 0:
        // The count comes from the server: more players than records would index past them.
        return std::clamp(GetSinkPlayerCount(), 0, INPUT_PLAYER_COUNT);
    case 1:
    case 2:
        return 1;
    // With no players GetPlayerGamepads gives an empty list, and PlayerCountForPoll ends the poll
    // for the same style.
    case 3:
        return 0;
    default:
        CGLog(CGLOG_ERROR, "Unrecognised game style: Assuming 1 player");
        return 1;
    }
}

int CACInputTarget::GetVirtualJoystickCount()
{
    // Only two stick records exist, whatever the map or the server asks for.
    constexpr int kMaxSticks = 2;
    if (m_rawMode.load())
        return std::min<int>(m_rawInputSetup.VirtualJoystickCount(), kMaxSticks);
    // A control style without sticks wins over the map: a map asking for two still gives 0.
    if (!ControlStyles::HasVirtualJoysticks(m_inputSetup.ControlStyle()))
        return 0;
    // Player 0's map speaks for the whole screen, as the virtual sticks feed that player only.
    return std::clamp<int>(m_players[0].map.count, 0, kMaxSticks);
}

bool CACInputTarget::UsesKeyboardLocked()
{
    if (m_rawMode.load()) {
        for (unsigned k = 0; k < 256; ++k)
            if (m_rawInputSetup.UsesKey(k))
                return true;
        return false;
    }
    return !m_players[0].map.keyboardMap.empty();
}

bool CACInputTarget::UsesKeyboard() { return UsesKeyboardLocked(); }

// Answers for the key code as given: with location 0 nothing is moved to the right-hand key, so
// the right SHIFT is asked for as 143. A code outside the tables counts as unused.
bool CACInputTarget::IsKeyUsed(int keyCode)
{
    const int streamKey = TranslateKeyCode(keyCode, 0);
    if (streamKey == 0)
        return false;
    // The raw key map is numbered by stream key, like the compiled maps.
    if (m_rawMode.load())
        return m_rawInputSetup.UsesKey(static_cast<unsigned>(streamKey));
    const SignalMap& keys = m_players[0].map.keyboardMap;
    const auto it = keys.find(SignalCode::Key(static_cast<uint32_t>(streamKey)));
    // A key may stand in the map and still do nothing: an empty target list, or a first target of
    // key 0, counts as unused.
    return it != keys.end() && !it->second.empty() && it->second.front() != SignalCode::Key(0);
}

bool CACInputTarget::GetShiftToggles()
{
    return m_rawMode.load() ? (m_rawInputSetup.Flags() & RawInputSetup::FLAG_SHIFT_TOGGLES) != 0
                            : m_players[0].map.shifttoggles;
}

bool CACInputTarget::GetInitialStart()
{
    return m_rawMode.load() ? (m_rawInputSetup.Flags() & RawInputSetup::FLAG_INITIAL_START) != 0
                            : m_players[0].map.initialstart;
}

// The stored mode counts only where several players can share the devices. Styles 1 and 2, and
// style 0 with one player, report the gamepad mode whatever is stored.
int CACInputTarget::GetHostMode()
{
    switch (m_gameStyle) {
    case 1:
    case 2:
        return HOST_MODE_GAMEPAD;
    case 0:
        return GetSinkPlayerCount() == 1 ? HOST_MODE_GAMEPAD : m_hostMode.load();
    case 3:
        return m_hostMode.load();
    default:
        CGLog(CGLOG_ERROR, "Unrecognised game style: Assuming 1 player");
        return HOST_MODE_GAMEPAD;
    }
}

// Lists the controller ids a player reads, which makes it the one place that decides whose pad is
// whose. ReadPlayerControllers merges all ids in the list into one state.
GamepadIdList CACInputTarget::GetPlayerGamepads(int player)
{
    GamepadIdList list;
    if (!ValidPlayer(player, "GetPlayerGamepads"))
        return list;
    const int n = GetPlayerCount();
    // Also keeps the modulo below from dividing by zero.
    if (n == 0)
        return list;
    // A lone player may use any pad. Until a host is known each index gets the full list;
    // afterwards only the host's index does.
    if (n == 1 && !m_rawMode.load()) {
        const int host = m_hostPlayer.load();
        if (host != NO_HOST_PLAYER && host != player)
            return list;
        for (int id : kControllerIds)
            list.Add(id);
        return list;
    }
    if (player == 0)
        list.Add(-1);
    const int mode = GetHostMode();
    switch (mode) {
    case HOST_MODE_UNKNOWN:
    case HOST_MODE_GAMEPAD:
        list.Add(player);
        break;
    case HOST_MODE_KEYBOARD_OR_TOUCH:
        // Player 0 is on the keyboard or touch screen, so the pads shift by one. With three
        // players, player 1 gets pad 0, player 2 gets pad 1, and player 0 gets the one left over,
        // pad 2.
        list.Add((player + n - 1) % n);
        break;
    default:
        CGLog(CGLOG_ERROR, "GetPlayerGamepads: Unknown host mode %d", mode);
        break;
    }
    return list;
}

HotkeyStates CACInputTarget::GetHotkeyStates()
{
    // Without a polling thread nobody else refreshes the flags, so the caller runs the poll
    // itself, under the same lock a threaded poll takes.
    if (!m_threadStarted.load()) {
        CWriteLock lock(m_pollingLock);
        Poll();
    }
    HotkeyStates states;
    states.back = m_backFlag.load();
    bool startHeld = false;
    // A START that came through the map is held in the records and does not show in the pad's
    // flag, so both are asked.
    for (const PlayerTargetRecord& record : m_players)
        startHeld = startHeld || record.startHeld;
    states.start = m_gamepadStartFlag.load() || startHeld;
    // The stick flag is updated only while the keyboard is in use and otherwise keeps its last
    // value, hence the second test.
    states.keyboardStick = m_keyboardStickFlag.load() && m_usesKeyboard.load();
    states.keyboardToggleKey = m_keyboardToggleFlag.load();
    states.debugStats = m_debugStatsFlag.load();
    return states;
}

void CACInputTarget::OnFrameDisplayed()
{
    // Atomics rather than "PollingCriticalSection": the main thread calls this
    // every frame and must not wait while a poll talks to the sink.
    m_rawFrameCounter.fetch_add(1);
    // Poll takes the flag with an exchange, so three frames shown between two polls count as one
    // new frame, while the counter above advances by three.
    m_newFrame.store(true);
}

void CACInputTarget::SetScreenDimensions(unsigned width, unsigned height, float pixelAspect)
{
    m_screenWidth.store(width);
    m_screenHeight.store(height);
    // The shape of the picture as seen: 1920 by 1080 with a pixel aspect of 1 gives about 1.78.
    // SwipeStep receives it with each digital pointer event.
    const float denominator = static_cast<float>(height) * pixelAspect;
    // Before the first frame the sizes can still be 0: keep the old ratio rather than NaN.
    if (denominator > 0.0f && std::isfinite(denominator))
        m_screenRatio.store(static_cast<float>(width) / denominator);
}

// ---- Events -----------------------------------------------------------------

void CACInputTarget::QueueInputFunction(InputFunction function)
{
    {
        // When the queue is full the new function is dropped and the waiting ones stay, so the
        // order of what does run is kept.
        CCritSectLock lock(m_functionsLock);
        if (m_functions.size() < kMaxQueuedInputFunctions) {
            m_functions.push_back(std::move(function));
            return;
        }
        m_droppedFunctions.fetch_add(1);
    }
    // Said outside the queue's lock: a log destination never runs under it.
    static const std::string kName = "input functions (queue full)";
    static const std::string kText = "Input function queue full: dropping input";
    m_functionDrops.LogDrop(0, kName, CGLOG_WARNING, kText, TimeProvider().GetTimeMs());
}

void CACInputTarget::RunInputFunctions()
{
    {
        // The lock covers the swap only. A function may therefore queue another one, which then
        // waits for the next run. A queued function must not call this method, as that would swap
        // the vector being walked.
        CCritSectLock lock(m_functionsLock);
        if (m_functions.empty())
            return;
        std::swap(m_functions, m_runningFunctions);
    }
    for (InputFunction& function : m_runningFunctions)
        function(*this);
    // Emptied after the run, so the next swap hands the queue an empty vector that still has its
    // capacity.
    m_runningFunctions.clear();
}

// Returns 0 for a code that has no stream key, and callers treat 0 as no key.
int CACInputTarget::TranslateKeyCode(int keyCode, int location) const
{
    // Left CONTROL with location 2 becomes 145 and so stream key 4 instead of 3. Other keys ignore
    // the location.
    if (location == kKeyLocationRight &&
        (keyCode == kLeftShiftKeyCode || keyCode == kLeftControlKeyCode || keyCode == kLeftAltKeyCode))
        ++keyCode;
    // A negative code would turn into a large unsigned number in the lookup.
    if (keyCode < 0)
        return 0;
    const auto it = m_keyCodeToStreamKey.find(static_cast<uint32_t>(keyCode));
    return it == m_keyCodeToStreamKey.end() ? 0 : it->second;
}

void CACInputTarget::ReceiveKeyboardEvent(int keyCode, int location, bool pressed)
{
    if (m_hostMode.load() == HOST_MODE_UNKNOWN)
        SetHostMode(HOST_MODE_KEYBOARD_OR_TOUCH, 0);
    // Raw records carry the shell's own key code, not the stream key. ScanKeyboard translates its
    // keys back for the same reason.
    if (m_rawMode.load()) {
        SendRawKey(keyCode, pressed);
        return;
    }
    Dispatch(0, SignalCode::Key(static_cast<uint32_t>(TranslateKeyCode(keyCode, location))), pressed ? 1.0f : 0.0f,
             true);
}

void CACInputTarget::ReceiveStartButton(int player, bool pressed)
{
    // -1 means player 0 here and must be replaced before ValidPlayer, which would refuse it.
    if (player == -1)
        player = 0;
    if (!ValidPlayer(player, "ReceiveStartButton"))
        return;
    if (m_rawMode.load()) {
        SendRawButton(player, RawInputEncoder::BUTTON_START, pressed);
        return;
    }
    Dispatch(player, SignalCode::START, pressed ? 1.0f : 0.0f, true);
}

void CACInputTarget::ReceiveTouchButtonEvent(int buttonCode, bool pressed)
{
    // Codes outside the button range that are not one of the two triggers are ignored.
    const bool button = buttonCode >= kOnScreenFirstButton && buttonCode <= kOnScreenLastButton;
    const bool trigger = buttonCode == kOnScreenLeftTrigger || buttonCode == kOnScreenRightTrigger;
    if (!button && !trigger)
        return;
    if (m_rawMode.load()) {
        if (pressed && m_hostMode.load() == HOST_MODE_UNKNOWN)
            SetHostMode(HOST_MODE_KEYBOARD_OR_TOUCH, 0);
        SendRawRecord(RawInputEncoder::OnScreenButton(buttonCode, pressed));
        return;
    }
    if (button) {
        if (pressed && m_hostMode.load() == HOST_MODE_UNKNOWN)
            SetHostMode(HOST_MODE_KEYBOARD_OR_TOUCH, 0);
        // Nothing is sent from here: ReadPlayerControllers merges the on-screen state into player
        // 0's pad at the next poll.
        m_onScreen.SetButtons(OnScreenButtonBits(buttonCode), pressed);
    } else if (buttonCode == kOnScreenLeftTrigger) {
        // A trigger on the screen has no travel, so a press counts as fully pulled.
        m_onScreen.SetLeftTrigger(pressed ? 255 : 0);
    } else {
        m_onScreen.SetRightTrigger(pressed ? 255 : 0);
    }
}

// Changes bits of a joystick word from outside the mapper and sends the whole resulting word as a
// raw gamepad state.
void CACInputTarget::InjectJoystickButtons(int player, int joystick, uint32_t bits, bool set)
{
    if (!ValidPlayer(player, "InjectJoystickButtons"))
        return;
    if (joystick < 0 || joystick > 1) {
        CGLog(CGLOG_ERROR, "CACInputTarget::InjectJoystickButtons: joystick %d out of range", joystick);
        return;
    }
    PlayerTargetRecord& record = m_players[player];
    ControllerReading reading;
    {
        // The word is changed and copied under the lock, and the record is sent after its release,
        // so the sink is not called with the lock held.
        CCritSectLock lock(record.cycleLock);
        uint32_t& word = record.signals.joystick[joystick];
        // With a word of 0101 and bits 0110, setting gives 0111 and clearing gives 0001.
        word = set ? (word | bits) : (word & ~bits);
        reading.state.buttons = word;
    }
    SendRawGamepadState(player, reading, RawInputEncoder::SLOT_GAMEPAD);
}

// ---- Virtual joystick and pointers -----------------------------------------------

void CACInputTarget::ReceiveVirtualJoystickEvent(int stick, float x, float y)
{
    if (stick < 0 || stick > 1) {
        CGLog(CGLOG_ERROR, "ReceiveVirtualJoystickEvent() received event for stick %d but only knows 0-%d", stick, 1);
        return;
    }
    if (m_hostMode.load() == HOST_MODE_UNKNOWN)
        SetHostMode(HOST_MODE_KEYBOARD_OR_TOUCH, 0);
    if (m_rawMode.load()) {
        SendRawRecord(RawInputEncoder::VirtualJoystick(stick, x, y));
        return;
    }
    // Two slots per stick, X before Y: stick 1 uses slots 2 and 3.
    m_vjPositions[2 * stick].store(x);
    m_vjPositions[2 * stick + 1].store(y);
    // The map settings are read on the main thread without the polling lock, as
    // the map changes only under ResetMapper.
    const VirtualJoystickOutput output = InputMapper::MapVirtualJoystick(m_players[0].map, stick, x, y);
    // The map may turn the movement into a stick position, directional buttons, both or neither.
    // Either result waits in m_virtualJoystick until the next poll merges it.
    if (output.setStick)
        m_virtualJoystick.SetStick(stick, output.x, output.y);
    if (output.setDpad)
        m_virtualJoystick.SetDpad(output.dpad);
}

void CACInputTarget::SendRawPointer(int pointerClass, int stage, float x, float y, uint32_t buttons)
{
    SendRawRecord(RawInputEncoder::Pointer(pointerClass, stage, x, y, buttons));
}

void CACInputTarget::DropStaleTouchTracks(uint32_t now)
{
    // Unsigned subtraction gives the right age even when the millisecond clock has wrapped: 5
    // minus 4294967291 is 10.
    std::erase_if(m_touchTracks, [now](const auto& entry) {
        return now - entry.second->lastEventMs > kStaleTouchTrackMs;
    });
}

// Decides by distance first and by time only between the two limits. Distances are fractions of
// the screen, measured from where the gesture started.
bool CACInputTarget::IsTap(const TouchTrack& track, float x, float y)
{
    const float distance = std::hypot(x - track.startX, y - track.startY);
    if (distance < kTapDistance)
        return true;
    if (distance > kTapSlop)
        return false;
    return NowMs() - track.downMs < kShortTapMs;
}

// Moves the tracked mouse and updates its buttons, but sends nothing: newData tells MouseStep that
// there is something to send. The position arrives as fractions of the screen and is kept in
// pixels.
void CACInputTarget::TrackMousePointer(int player, uint32_t press, uint32_t release, int kind, float x, float y,
                                       const TouchTrack& track, int stage)
{
    PlayerTargetRecord& record = m_players[player];
    const PlayerInputMap& map = record.map;
    CCritSectLock lock(record.mouseLock);
    MouseData& mouse = record.mouse;
    if (map.onlyifpressed && ((mouse.lastButtons | press) & ~release) == 0)
        return;
    const float width = static_cast<float>(m_screenWidth.load());
    const float height = static_cast<float>(m_screenHeight.load());
    float movedX = x * width;
    float movedY = y * height;
    if (kind == kPointerKindTouch) {
        movedX *= map.touchscaling;
        movedY *= map.touchscaling;
        // A finger has no buttons, so the way it lifts chooses one: a tap gives button 1, anything
        // else button 2. With both map settings on, the tapandswipe test decides.
        if (stage == kStageUp && (map.tapandhold || map.tapandswipe)) {
            bool tap = false;
            if (map.tapandhold)
                tap = IsTap(track, x, y);
            if (map.tapandswipe)
                tap = std::hypot(x - track.startX, y - track.startY) <= kSwipeTapDistance;
            // A one-shot is pressed by one MouseStep and released by the next, so it needs no
            // later event to end it.
            mouse.oneShotButtons |= tap ? kTapButton : kHoldButton;
            press = release = 0;
        }
    }
    mouse.buttons = (mouse.buttons | press) & ~release;
    // Once the mouse itself holds no button while the sticks hold one, the mouse gives up its
    // claim on the buttons.
    if (mouse.buttonsOwned && mouse.buttons == 0 && mouse.trackedButtons != 0) {
        CGLogTopic(0, "Tracked mouse controls buttons");
        mouse.buttonsOwned = false;
    }
    mouse.x = mouse.offsetX + movedX;
    mouse.y = mouse.offsetY + movedY;
    mouse.newData = true;
    // A new touch starts a new movement. Without this, lifting at pixel 100 and touching again at
    // 700 would send a jump of 600 in a relative style.
    if (stage == kStageDown) {
        mouse.lastSentX = mouse.x;
        mouse.lastSentY = mouse.y;
    }
}

// Keeps one track per pointer and hands the event to whichever of the analogue, tracked and
// digital handlings the control style asks for; they are tested one by one. Raw mode sends the
// pointer as a record and needs no track.
void CACInputTarget::ReceivePointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int stage)
{
    // NaN and infinity would spread into the tracks and the mouse position and stay there.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        CGLog(CGLOG_WARNING, "Pointer %d event without a position: dropped", pointerId);
        return;
    }
    const PlayerInputMap& map = m_players[0].map;
    CGLogTopic(0, "Received pointer %d (class %d) at %f,%f btns %d stage %d forceAnalogue %d", pointerId, pointerClass,
               double(x), double(y), int(buttons), stage, map.forceanalogue);
    const bool touchOrPen = pointerClass == kPointerKindTouch || pointerClass == kPointerKindPen;
    if (touchOrPen && m_hostMode.load() == HOST_MODE_UNKNOWN)
        SetHostMode(HOST_MODE_KEYBOARD_OR_TOUCH, 0);
    if (m_rawMode.load()) {
        SendRawPointer(pointerClass, stage, x, y, buttons);
        return;
    }
    const int s = m_inputSetup.ControlStyle();
    const bool tracked = ControlStyles::TracksPointer(s);
    const bool analogue = ControlStyles::PointerIsAnalogue(s, map.forceanalogue);
    const bool digital = ControlStyles::PointerIsDigital(s, map.forceanalogue);
    const int kind = pointerClass & kPointerKindMask;
    const bool flagged = (pointerClass & kPointerFlag) != 0;
    const uint32_t now = NowMs();

    // Tracks whose "up" never came are dropped once stale, and at the cap the
    // quietest one makes room, so lost pointers cannot pile up.
    DropStaleTouchTracks(now);
    auto found = m_touchTracks.find(pointerId);
    if (found == m_touchTracks.end()) {
        if (m_touchTracks.size() >= kMaxTouchTracks) {
            // Ages are compared, not times, so the search still finds the quietest track after the
            // clock has wrapped.
            auto oldest = m_touchTracks.begin();
            for (auto it = m_touchTracks.begin(); it != m_touchTracks.end(); ++it)
                if (now - it->second->lastEventMs > now - oldest->second->lastEventMs)
                    oldest = it;
            m_touchTracks.erase(oldest);
        }
        auto track = std::make_shared<TouchTrack>();
        track->x = track->startX = x;
        track->y = track->startY = y;
        track->buttons = buttons;
        track->downMs = now;
        found = m_touchTracks.emplace(pointerId, std::move(track)).first;
    }
    // A reference of its own keeps the track alive for the rest of the event, whatever happens to
    // the map entry.
    const std::shared_ptr<TouchTrack> track = found->second;
    track->lastEventMs = now;
    // Another set of buttons starts the gesture afresh from this point and time. An up is left
    // out, because the tap test still needs the original start.
    if (stage != kStageUp && buttons != track->buttons) {
        track->buttons = buttons;
        track->startX = x;
        track->startY = y;
        track->swipeLatched = false;
        track->swipeBits = 0;
        track->swipeTimerMs = 0;
        track->downMs = now;
    }

    // A touch moves the analogue position only while it reports a button; a mouse or pen also
    // moves it while hovering.
    if (analogue && flagged && (kind != kPointerKindTouch || buttons != 0)) {
        // Maps 0 to 1 onto the full signed range: 0 gives -32768, 0.5 gives 0 and 1 gives 32767.
        // The clamp must come before the cast, since a pointer outside the screen would otherwise
        // leave the range.
        int32_t ax = static_cast<int32_t>(std::clamp(x * 65535.0f - 32768.0f, -32768.0f, 32767.0f));
        int32_t ay = static_cast<int32_t>(std::clamp(y * 65535.0f - 32768.0f, -32768.0f, 32767.0f));
        SendAnalogue(0, 0, ax, ay);
        // The pointer's three buttons are word 1's buttons 1-3.
        const uint32_t word = (buttons & kPointerButtonsMask) << kWordTrackedButtonsShift;
        PlayerTargetRecord& record = m_players[0];
        uint32_t previous;
        {
            // The lock is released before SetJoystickBits is called below.
            CCritSectLock lock(record.cycleLock);
            uint32_t& controllerWord = record.signals.previousControllerWord[0];
            previous = controllerWord & kWordPointerButtons;
            // Replaces only the pointer's bits, so buttons held on a controller stay in the word.
            controllerWord = (controllerWord & ~kWordPointerButtons) | word;
        }
        // Only changes go out: if button 1 was down and now button 2 is, button 2 is set here and
        // button 1 cleared below.
        if (word & ~previous)
            SetJoystickBits(0, 0, static_cast<uint16_t>(word & ~previous), true);
        if (previous & ~word)
            SetJoystickBits(0, 0, static_cast<uint16_t>(previous & ~word), false);
    }
    if (tracked) {
        const uint32_t b = (buttons & kPointerButtonsMask) << kWordTrackedButtonsShift;
        // Touch passes no buttons on, since its taps become one-shots. For a mouse or pen the
        // stage decides whether the reported buttons are pressed or released.
        const uint32_t press = (kind != kPointerKindTouch && stage != kStageUp) ? b : 0;
        const uint32_t release = (kind != kPointerKindTouch && stage == kStageUp) ? b : 0;
        TrackMousePointer(0, press, release, kind, x, y, *track, stage);
    }
    if (digital) {
        uint32_t directions = 0;
        // Any other event leaves the directions at 0, which releases below whatever the last swipe
        // held.
        if (flagged && stage != kStageUp && buttons != 0) {
            directions = InputMapper::SwipeStep(*track, x, y, now, m_screenRatio.load(), map.diagonals,
                                                m_pointerDirections);
        } else if (stage == kStageUp) {
            (void)IsTap(*track, x, y);
        }
        // With 0001 held and 0110 wanted, 0110 is set and 0001 cleared; a direction present in
        // both is not sent again.
        const uint32_t set = directions & ~m_pointerDirections;
        const uint32_t cleared = m_pointerDirections & ~directions;
        if (set)
            SetJoystickBits(0, 0, static_cast<uint16_t>(set), true);
        if (cleared)
            SetJoystickBits(0, 0, static_cast<uint16_t>(cleared), false);
        m_pointerDirections = directions;
    }
    // A flagged pointer going up ends all tracks, another one only its own.
    if (stage == kStageUp) {
        if (flagged)
            m_touchTracks.clear();
        else
            m_touchTracks.erase(pointerId);
    } else {
        // Updated last, so the handling above still had the previous position in the track.
        track->x = x;
        track->y = y;
    }
}

// ---- Signal dispatch ----------------------------------------------------------

void CACInputTarget::Dispatch(int player, uint32_t code, float level, bool digital)
{
    if (!ValidPlayer(player, "Dispatch"))
        return;
    // The pattern shared by the dispatch methods: under the cycle lock the mapper only writes what
    // should happen into record.mapped, and PerformMapped does it after the release. Performing
    // takes the mouse and delay locks and calls the sink, which must not happen inside the cycle
    // lock.
    PlayerTargetRecord& record = m_players[player];
    {
        CCritSectLock lock(record.cycleLock);
        InputMapper::Dispatch(Context(), record.map, record.signals, player, code, level, digital, record.mapped);
    }
    PerformMapped(player, record);
}

void CACInputTarget::DispatchButton(int player, uint32_t code, bool pressed)
{
    Dispatch(player, code, pressed ? 1.0f : 0.0f, true);
}

// Enters the mapper with a target instead of an input; TickDelays uses it for the targets of
// delays that have run out.
void CACInputTarget::DispatchSignal(int player, uint32_t code, float level, bool digital)
{
    if (!ValidPlayer(player, "DispatchSignal"))
        return;
    PlayerTargetRecord& record = m_players[player];
    {
        CCritSectLock lock(record.cycleLock);
        InputMapper::DispatchSignal(Context(), record.map, record.signals, player, code, level, digital,
                                    record.mapped);
    }
    PerformMapped(player, record);
}

void CACInputTarget::DispatchJoystickSwitches(int player, int joystick, uint32_t mask, bool pressed)
{
    if (!ValidPlayer(player, "DispatchJoystickSwitches") || joystick < 0 || joystick > 1)
        return;
    PlayerTargetRecord& record = m_players[player];
    {
        CCritSectLock lock(record.cycleLock);
        InputMapper::DispatchJoystickSwitches(Context(), record.map, record.signals, player, joystick, mask, pressed,
                                              record.mapped);
    }
    PerformMapped(player, record);
}

void CACInputTarget::DispatchStickDirections(int player, int16_t x, int16_t y, int deadZone, bool diagonals,
                                             uint8_t* remembered[4], const uint32_t codes[4])
{
    if (!ValidPlayer(player, "DispatchStickDirections"))
        return;
    PlayerTargetRecord& record = m_players[player];
    {
        CCritSectLock lock(record.cycleLock);
        InputMapper::DispatchStickDirections(Context(), record.map, record.signals, player, x, y, deadZone,
                                             diagonals, remembered, codes, record.mapped);
    }
    PerformMapped(player, record);
}

// Carries out the mapped signals in the order the mapper listed them. No case may dispatch for the
// same record again, as that would change the list being walked.
void CACInputTarget::PerformMapped(int player, PlayerTargetRecord& record)
{
    for (const MappedSignal& signal : record.mapped) {
        switch (signal.kind) {
        case MappedSignal::JOYSTICK_BITS:
            SetJoystickBits(player, signal.index, static_cast<uint16_t>(signal.bits), signal.on);
            break;
        case MappedSignal::ANALOGUE:
            SendAnalogue(player, signal.index, signal.x, signal.y);
            break;
        case MappedSignal::KEY:
            SendKey(player, signal.index, signal.on);
            break;
        case MappedSignal::START:
            PerformStart(player, record, signal.on);
            break;
        case MappedSignal::COIN:
            SetCoinState(0, signal.on ? 1 : 0);
            break;
        case MappedSignal::DELAY:
            PushDelayEntry(player, record, signal.entry, static_cast<uint32_t>(signal.index), signal.level,
                           signal.digital);
            break;
        case MappedSignal::MOUSE_TRACK:
            TrackMouseFromSticks(player, record, signal.dx, signal.dy, signal.bits);
            break;
        case MappedSignal::MOUSE_BUTTONS:
            DriveMouseButtons(record, signal.bits, signal.previousBits);
            break;
        }
    }
    // Clearing keeps the reserved capacity, and the next dispatch starts from an empty list.
    record.mapped.clear();
}

void CACInputTarget::PerformStart(int player, PlayerTargetRecord& record, bool pressed)
{
    // Start goes out as a pulse on its release; the poll ends the pulse.
    if (record.startPulseActive)
        return;
    // A press is only remembered. If it comes while a pulse is running it is not even that, so its
    // later release finds startHeld false and sends nothing.
    if (pressed) {
        record.startHeld = true;
    } else if (record.startHeld) {
        record.startHeld = false;
        record.startPulseActive = true;
        record.startPulseBegan = NowMs();
        SetStartState(player, 1);
    }
}

void CACInputTarget::PushDelayEntry(int player, PlayerTargetRecord& record, const InputDelayEntry& entry,
                                    uint32_t index, float level, bool digital)
{
    CCritSectLock lock(record.delayLock);
    // At the limit the new delay is lost and the pending ones stay.
    if (record.delays.size() >= kMaxPendingDelays) {
        CGLog(CGLOG_WARNING, "Player %d has %zu pending delays: dropping delay %u", player, record.delays.size(),
              index);
        return;
    }
    // The full delay is what remains at the start; TickDelays counts it down, so a delay of 0 is
    // performed at the next tick that is not paused. A pulse time makes the same entry fire once
    // more at level 0.
    record.delays.push_back({entry.delayMs, entry.target, level, digital, entry.pulseMs});
}

// Adds a stick's movement to the mouse offset and follows the stick-driven buttons. Like
// TrackMousePointer it only marks new data for MouseStep.
void CACInputTarget::TrackMouseFromSticks(int player, PlayerTargetRecord& record, float dx, float dy,
                                          uint32_t tracked)
{
    CCritSectLock lock(record.mouseLock);
    MouseData& mouse = record.mouse;
    mouse.offsetX += dx;
    mouse.offsetY += dy;
    CGLogTopic(0, "Received player %d tracked mouse input offset %f,%f btns %d", player, double(mouse.offsetX),
               double(mouse.offsetY), int(tracked));
    // Only changes since the last call count: a button newly in the tracked word is added here,
    // and one that has left it is removed on the next line.
    mouse.trackedButtons |= tracked & ~mouse.lastTracked;
    mouse.trackedButtons &= ~(mouse.lastTracked & ~tracked);
    // The physical mouse takes the buttons back when the sticks hold none and the mouse holds one.
    if (!mouse.buttonsOwned && mouse.trackedButtons == 0 && mouse.buttons != 0) {
        CGLogTopic(0, "Physical mouse controls buttons");
        mouse.buttonsOwned = true;
    }
    mouse.x = mouse.baseX + mouse.offsetX;
    mouse.y = mouse.baseY + mouse.offsetY;
    mouse.newData = true;
    mouse.lastTracked = tracked;
}

// Sets the mouse buttons from the mapper's words. While the physical mouse owns the buttons an
// unchanged word leaves it in charge, and the first change takes them over.
void CACInputTarget::DriveMouseButtons(PlayerTargetRecord& record, uint32_t buttonsNow, uint32_t previous)
{
    CCritSectLock lock(record.mouseLock);
    MouseData& mouse = record.mouse;
    if (mouse.buttonsOwned) {
        if (buttonsNow == previous)
            return;
        CGLogTopic(0, "Mapper taking over mouse buttons");
        mouse.buttonsOwned = false;
    }
    const uint32_t newly = buttonsNow & ~previous;
    const uint32_t released = previous & ~buttonsNow;
    if ((newly | released) != 0) {
        // With no movement waiting, the button goes out at the position last sent, so a click does
        // not move the pointer.
        if (!mouse.newData) {
            mouse.x = mouse.lastSentX;
            mouse.y = mouse.lastSentY;
            mouse.newData = true;
        }
        mouse.buttons = (mouse.buttons | newly) & ~released;
    }
}

// Compares the keyboard with the last scan and passes on only the keys that changed, to the mapper
// or as raw records.
void CACInputTarget::ScanKeyboard(const StreamKeyState& given)
{
    // A copy, because the Enter key's state is rewritten below in raw mode.
    StreamKeyState state = given;
    const bool raw = m_rawMode.load();
    // Key 0 stands for no key and is skipped.
    for (int key = 1; key < STREAM_KEY_COUNT; ++key) {
        bool pressed = state.test(static_cast<size_t>(key));
        // In raw mode Enter doubles as START. Its real state goes to m_rawStartState, and the game
        // sees an Enter press only when TrackStartAndSelect found the press short and asked for a
        // tap.
        if (raw && key == kEnterKey) {
            m_rawStartState = pressed;
            const uint32_t now = NowMs();
            if (m_enterTapRequested) {
                m_enterTapRequested = false;
                m_enterTapActive = true;
                m_enterTapBegan = now;
            }
            // A tap begun in this scan has an age of 0, so it is reported as pressed at least
            // once.
            if (m_enterTapActive && now - m_enterTapBegan >= kEnterTapMs)
                m_enterTapActive = false;
            pressed = m_enterTapActive;
            // Written back so that m_previousKeys remembers what was reported; with the physical
            // state the tap's release would be missed.
            state.set(static_cast<size_t>(key), pressed);
        }
        if (pressed == m_previousKeys.test(static_cast<size_t>(key)))
            continue;
        const int adjusted = AdjustKeyForLayout(key);
        CGLogTopic(0, "Input.Noticed : keycode %02d : keystate %02d", adjusted, pressed);
        // Keys 5 and 6 are the two ALT keys. With either held at the last scan, the toggle key
        // goes on to the game like any other key.
        if (adjusted == m_keyboardToggleKey && !m_previousKeys.test(5) && !m_previousKeys.test(6)) {
            m_keyboardToggleFlag.store(pressed);
            continue;
        }
        if (m_hostMode.load() == HOST_MODE_UNKNOWN)
            SetHostMode(HOST_MODE_KEYBOARD_OR_TOUCH, 0);
        if (!raw) {
            Dispatch(0, SignalCode::Key(static_cast<uint32_t>(adjusted)), pressed ? 1.0f : 0.0f, true);
        } else {
            // A stream key without a shell code is sent as 0.
            const auto it = m_streamKeyToKeyCode.find(static_cast<uint32_t>(adjusted));
            SendRawKey(it == m_streamKeyToKeyCode.end() ? 0 : static_cast<int>(it->second), pressed);
        }
    }
    m_previousKeys = state;
}

// Counts a player's delays down by the time since the last tick and performs those that have run
// out.
void CACInputTarget::TickDelays(int player, uint32_t now)
{
    PlayerTargetRecord& record = m_players[player];
    // The tick moves on while the entries stand still, so time spent paused does not count against
    // a delay.
    if (IsPaused(player)) {
        record.delayTick = now == 0 ? 1 : now;
        return;
    }
    // While input is suspended delays still run out, but their targets are not performed.
    const bool suspended = m_inputSuspended.load();
    // Due entries are collected first and performed after "InputDelayList" is
    // released: a performed target may itself queue a delay.
    struct Due {
        uint32_t target;
        float level;
        bool digital;
    };
    constexpr int kMaxDue = 16;  // more than this in one tick wait for the next one
    Due due[kMaxDue];
    int dueCount = 0;
    {
        CCritSectLock lock(record.delayLock);
        // The first tick takes nothing off, as there is no earlier time to measure from.
        const int32_t elapsed = record.delayTick == 0 ? 0 : static_cast<int32_t>(now - record.delayTick);
        for (PendingDelay& entry : record.delays) {
            entry.remainingMs -= elapsed;
            if (entry.remainingMs > 0)
                continue;
            // Entry 17 of one tick is kept with 1 ms left, so it falls due again at a later tick
            // instead of being lost.
            if (!suspended && dueCount == kMaxDue) {
                entry.remainingMs = 1;
                continue;
            }
            entry.remainingMs = 0;
            if (!suspended)
                due[dueCount++] = {entry.target, entry.level, entry.digital};
            // The entry is reused for its own release: with a delay of 200 ms and a pulse of 50,
            // the target is performed at its level after 200 ms and at level 0 some 50 ms later.
            if (entry.pulseMs != 0) {
                entry.level = 0.0f;
                entry.remainingMs = entry.pulseMs;
                entry.pulseMs = 0;
            }
        }
        // An entry turned into a pulse has time left again and survives; what stands at 0 is
        // finished.
        std::erase_if(record.delays, [](const PendingDelay& entry) { return entry.remainingMs == 0; });
    }
    // 0 is reserved for no tick yet, so a clock that reads 0 is stored as 1.
    record.delayTick = now == 0 ? 1 : now;
    for (int i = 0; i < dueCount; ++i)
        DispatchSignal(player, due[i].target, due[i].level, due[i].digital);
}

// ---- Raw records ------------------------------------------------------------

void CACInputTarget::SendRawRecord(RawInputRecord record)
{
    // The raw records sent here all pass this point, so each carries the frame count and the time
    // since the raw set-up.
    record.Stamp(m_rawFrameCounter.load(), NowMs() - m_rawTimeBase.load());
    SendRaw(&record);
}

void CACInputTarget::SendRawButton(int player, uint8_t code, bool pressed)
{
    SendRawRecord(RawInputEncoder::Button(player, code, pressed));
}

void CACInputTarget::SendRawKey(int keyCode, bool pressed)
{
    SendRawRecord(RawInputEncoder::Key(keyCode, pressed));
}

// Sends a pad's state only when it differs from the last one sent for this player and slot.
// Gamepad and TV remote have separate slots, so that alternating between them does not look like a
// change each time.
void CACInputTarget::SendRawGamepadState(int player, const ControllerReading& reading, int slot)
{
    if (!ValidPlayer(player, "SendRawGamepadState") || slot < 0 || slot > 1)
        return;
    ControllerState& last = m_players[player].rawLastSent[slot];
    if (last == reading.state)
        return;
    last = reading.state;
    SendRawRecord(RawInputEncoder::Gamepad(player, reading.state, slot));
}

// ---- Poll ---------------------------------------------------------------------

void CACInputTarget::PollLocked()
{
    CWriteLock lock(m_pollingLock);
    // ReadPlayerControllers sets a bit here for each id it reads, so the mask must start empty for
    // each poll.
    m_takenIds = 0;
    Poll();
    // Queued changes of ids this poll did not read (input suspended, the
    // game paused, another player's pad) are dropped: they are not replayed
    // later, and they cannot keep the polling thread from waiting.
    m_controllerChanges.DropAllBut(m_takenIds);
}

// Counts the players as GetPlayerCount does, and also tells the poll to end: for style 3, and for
// style 0 while the sink reports no players.
int CACInputTarget::PlayerCountForPoll(bool& stop)
{
    stop = false;
    switch (m_gameStyle) {
    case 0: {
        const int n = std::clamp(GetSinkPlayerCount(), 0, INPUT_PLAYER_COUNT);
        stop = n == 0;
        return n;
    }
    case 3:
        stop = true;
        return 0;
    case 1:
    case 2:
        return 1;
    default:
        CGLog(CGLOG_ERROR, "Unrecognised game style: Assuming 1 player");
        return 1;
    }
}

// One round of input, in a fixed order: queued clears, keyboard, START timers, then each player's
// delays, pads and mapping. The caller must hold the polling lock.
void CACInputTarget::Poll()
{
    const uint32_t now = NowMs();
    // 40 ms between polls gives 0.04, and a stall of two seconds gives the cap of 0.1.
    const float dt = std::min(static_cast<float>(now - m_previousPollMs) / 1000.0f, kMaxPollSeconds);
    m_previousPollMs = now;
    const bool raw = m_rawMode.load();

    uint16_t clearForms;
    {
        CCritSectLock lock(m_clearRequestLock);
        // Taking and emptying under one lock keeps a request that arrives a moment later for the
        // next poll.
        clearForms = std::exchange(m_pendingClearForms, uint16_t{0});
    }
    // Comes before the keyboard is scanned, so the scan compares against the cleared keys.
    if (clearForms != 0)
        PerformClear(clearForms);

    if (!m_inputSuspended.load()) {
        StreamKeyState keys;
        ReadKeyboardState(keys);
        ScanKeyboard(keys);
    }

    // Runs while input is suspended too, so a START pulse already sent is still ended.
    RunStartTimers(now, raw);
    bool back = false;

    bool stop = false;
    const int n = PlayerCountForPoll(stop);
    if (stop) {
        m_backFlag.store(false);
        return;
    }
    // Taken once for the whole poll, so all players map against the same answer.
    const bool newFrame = m_newFrame.exchange(false);
    const bool suspended = m_inputSuspended.load();
    // The controller pump updates the controllers; the poll reads what it
    // handed over. Raw mode sends the state once per frame, as it is then.
    if (raw)
        m_controllerChanges.DropAllBut();

    for (int i = 0; i < INPUT_PLAYER_COUNT; ++i) {
        int p;
        // A one-player game looks through every index but acts for player 0. With host 2 known,
        // only index 2 is read, and its pads drive player 0.
        if (n == 1) {
            const int host = m_hostPlayer.load();
            if (host != NO_HOST_PLAYER && host != i)
                continue;
            p = 0;
        } else {
            if (i >= n)
                break;
            p = i;
        }
        PlayerTargetRecord& record = m_players[i];
        if (!raw)
            TickDelays(p, now);
        // Delays have been counted down by now; the pads are not read while input is suspended.
        if (suspended)
            continue;

        InputFormSet forms = 0;
        ControllerState merged = ReadPlayerControllers(i, p, raw, record, forms);
        // In raw mode the set-up can turn BACK into a select button, and it is then not reported
        // to the front end as back.
        const bool backIsSelect = raw && (m_rawInputSetup.Flags() & RawInputSetup::FLAG_BACK_IS_SELECT);
        if (!backIsSelect)
            back = back || (merged.buttons & kPadBack) != 0;

        // Comes before START is read, because in typing mode it empties the merged state and the
        // game then sees no buttons.
        if (p == 0)
            UpdatePlayerZeroHotkeys(merged);

        bool start = (merged.buttons & kPadStart) != 0;
        if (raw && p == 0)
            start = start || m_rawStartState;
        const bool select = backIsSelect && (merged.buttons & kPadBack);
        if (p == 0)
            m_gamepadStartFlag.store((merged.buttons & kPadStart) != 0 || (raw && m_rawStartState));

        // The hotkeys and the START flag are already updated, so the front end still sees them
        // while the game is paused.
        if (p == 0 && IsPaused(0))
            break;

        TrackStartAndSelect(p, record, merged, start, select, raw, now);
        if (!raw) {
            CGLogTopic(0, "A: Controller %d/%d got: %d %d %d %d %d %d %d %d", i, p, int(forms), int(merged.buttons),
                       int(merged.leftTrigger), int(merged.rightTrigger), merged.leftX, merged.leftY, merged.rightX,
                       merged.rightY);
            MapControllerState(p, merged, dt, newFrame);
        }
    }
    // Stored once after the loop, since any player's pad may have BACK held.
    m_backFlag.store(back);
}

// Ends and begins the timed START presses, which no device event would otherwise end.
void CACInputTarget::RunStartTimers(uint32_t now, bool raw)
{
    for (int p = 0; p < INPUT_PLAYER_COUNT; ++p) {
        PlayerTargetRecord& record = m_players[p];
        if (record.startPulseActive && now - record.startPulseBegan > kStartPulseMs) {
            record.startPulseActive = false;
            if (!raw)
                SetStartState(p, 0);
            else
                SendRawButton(p, RawInputEncoder::BUTTON_START, false);
        }
    }
    // The end of a tap is checked before a new one begins, so a tap started in this poll stays
    // down until a later one.
    if (m_startTapActive && now - m_startTapBegan > kStartTapMs) {
        if (!raw)
            Dispatch(0, SignalCode::START, 0.0f, true);
        else
            SendRawButton(0, RawInputEncoder::BUTTON_START, false);
        m_startTapActive = false;
    }
    // TrackStartAndSelect sets the request further on in a poll, so the tap normally starts one
    // poll after the short press ended.
    if (m_startTapRequested.exchange(false)) {
        if (!raw)
            Dispatch(0, SignalCode::START, 1.0f, true);
        else
            SendRawButton(0, RawInputEncoder::BUTTON_START, true);
        m_startTapActive = true;
        m_startTapBegan = now;
    }
}

// Merges the pads of index i into one state and, in raw mode, sends each pad's reading on the way.
// For player 0 the virtual stick and the on-screen buttons are added, also without any
// controllers.
ControllerState CACInputTarget::ReadPlayerControllers(int i, int p, bool raw, PlayerTargetRecord& record,
                                                      InputFormSet& forms)
{
    ControllerState merged;
    forms = 0;
    bool gamepadSeen = false;
    bool remoteSeen = false;
    if (m_controllers) {
        for (int id : GetPlayerGamepads(i)) {
            // Oldest change first: one poll sends at most one change of a button.
            const GamepadIndex index(id);
            const ControllerReading reading =
                m_controllerChanges.Take(index).value_or(m_controllers->GetControllerReading(index));
            // Marks the id as read, which keeps its remaining queued changes for the next poll.
            m_takenIds |= ControllerChanges::IdBit(index);
            const InputFormSet idForms = m_controllers->GetControllerInputForms(index);
            if (idForms == 0) {
                // A pad gone: its queued changes are not replayed.
                m_takenIds &= ~ControllerChanges::IdBit(index);
                continue;
            }
            const ControllerState& s = reading.state;
            CGLogTopic(0, "A: Controller %d got: %d %d %d %d %d %d %d %d", id, int(reading.changeCount),
                       int(s.buttons), int(s.leftTrigger), int(s.rightTrigger), s.leftX, s.leftY, s.rightX,
                       s.rightY);
            forms |= idForms;
            merged.Merge(s);
            // Raw mode lets a neutral reading through, as it may be the release of what was sent
            // before; SendRawGamepadState drops it if nothing changed.
            if (!reading.IsZero() || raw) {
                // An id can carry both forms, and its reading then goes out in both slots.
                if (idForms & kInputFormsTvRemote) {
                    remoteSeen = true;
                    if (raw)
                        SendRawGamepadState(i, reading, RawInputEncoder::SLOT_TV_REMOTE);
                }
                if (idForms & kInputFormsGamepad) {
                    gamepadSeen = true;
                    if (raw)
                        SendRawGamepadState(i, reading, RawInputEncoder::SLOT_GAMEPAD);
                }
            }
        }
    }
    // A gamepad wins over a TV remote seen in the same poll. A remote alone counts as the keyboard
    // or touch mode.
    if (m_hostMode.load() == HOST_MODE_UNKNOWN && (gamepadSeen || remoteSeen))
        SetHostMode(gamepadSeen ? HOST_MODE_GAMEPAD : HOST_MODE_KEYBOARD_OR_TOUCH, i);
    if (forms != 0) {
        record.controllerSeen = true;
        if (record.logNextButtons) {
            CGLogTopic(0, "QVInput Changed: Buttons: %0x", merged.buttons);
            record.logNextButtons = false;
        }
    } else if (record.controllerSeen) {
        // Cleared at once, so the loss of a pad is handled a single time and not in each poll that
        // follows.
        record.controllerSeen = false;
        if (p != 0)
            RequestLocalPlayerSlot(i);
    }

    if (p == 0) {
        if (GetVirtualJoystickCount() > 0) {
            const ControllerState vj = m_virtualJoystick.Load();
            merged.Merge(vj);
            if (!m_controllers) {
                if (vj.buttons != 0)
                    CGLog(CGLOG_TRACE, "Polling virtual joystick : Up: %d, Left: %d, Down: %d, Right: %d",
                          vj.buttons & kUp, vj.buttons & kLeft, vj.buttons & kDown, vj.buttons & kRight);
            }
        } else if (!m_controllers) {
            CGLog(CGLOG_TRACE, "No gamepad or VJ active");
        }
        merged.Merge(m_onScreen.Load());
    }
    return merged;
}

void CACInputTarget::UpdatePlayerZeroHotkeys(ControllerState& merged)
{
    if (m_usesKeyboard.load()) {
        if (m_keyboardStickMask != 0) {
            const bool held = (merged.buttons & m_keyboardStickMask) != 0;
            // Stored and logged on a change only, not in each poll while the button is held.
            if (held != m_keyboardStickFlag.load()) {
                m_keyboardStickFlag.store(held);
                CGLog(CGLOG_V_IMPORTANT, "Keyboard Stick %s", held ? "Down" : "Up");
            }
        }
        // The right stick press is kept from the game whenever the keyboard is in use, also when
        // another button is the keyboard stick.
        merged.buttons &= ~kPadRightStickPress;
    }
    if (m_debugStatsMask != 0) {
        const bool held = (merged.buttons & m_debugStatsMask) != 0;
        if (held != m_debugStatsFlag.load()) {
            m_debugStatsFlag.store(held);
            CGLog(CGLOG_V_IMPORTANT, "DebugStats Stick %s", held ? "Down" : "Up");
        }
    }
    if (m_mapperMode.load() != MAPPER_MODE_TYPING) {
        if (!m_debugStatsFlag.load())
            m_debugStatsFlag.store(m_previousKeys.test(static_cast<size_t>(m_debugStatsKey)));
        m_typingButtons = 0;
    } else {
        // The pad works the typing controls instead, and the state is emptied afterwards so that
        // the same buttons do not reach the game too.
        m_typingButtons = InputMapper::TypingButtons(merged);
        merged.Clear();
    }
}

// Acts on changes of START and select. For player 0 a press sends nothing yet, since only its
// length shows whether it was meant for the game.
void CACInputTarget::TrackStartAndSelect(int p, PlayerTargetRecord& record, const ControllerState& merged,
                                         bool start, bool select, bool raw, uint32_t now)
{
    if (start != (record.previousStart != 0)) {
        // Other players have no long press: their START follows the button directly.
        if (p != 0) {
            if (!raw)
                Dispatch(p, SignalCode::START, start ? 1.0f : 0.0f, true);
            else
                SendRawButton(p, RawInputEncoder::BUTTON_START, start);
        } else if (start) {
            m_longPressBegan = now;
            // The source is noted at the press, because at the release the button no longer shows
            // in the state.
            m_longPressFromStart = (merged.buttons & kPadStart) != 0;
            m_longPressFromEnter = raw && m_rawStartState;
        } else if (now - m_longPressBegan < kLongPressMs) {
            if (m_longPressFromStart)
                m_startTapRequested.store(true);
            if (m_longPressFromEnter)
                m_enterTapRequested = true;
        }
        record.previousStart = start ? 1 : 0;
    }
    if (select != (record.previousSelect != 0)) {
        if (raw)
            SendRawButton(p, RawInputEncoder::BUTTON_SELECT, select);
        else
            Dispatch(p, SignalCode::COIN, select ? 1.0f : 0.0f, true);
        record.previousSelect = select ? 1 : 0;
    }
}

// ---- Controller state mapping ---------------------------------------------------

void CACInputTarget::MapControllerState(int player, const ControllerState& state, float dt, bool transmit)
{
    if (!ValidPlayer(player, "MapControllerState"))
        return;
    PlayerTargetRecord& record = m_players[player];
    {
        CCritSectLock lock(record.cycleLock);
        InputMapper::MapControllerState(Context(), record.map, record.signals, player, state, dt, transmit,
                                        record.mapped);
    }
    // Performed before MouseStep, so movement and buttons the sticks just produced go out in the
    // same step.
    PerformMapped(player, record);
    if (transmit && ControlStyles::HasMouse(GetInputSetup().ControlStyle()))
        MouseStep(player, record, transmit);
}

// Sends the mouse state gathered since the last step in the form the control style wants. Does
// nothing when no new data waits.
void CACInputTarget::MouseStep(int player, PlayerTargetRecord& record, bool)
{
    CCritSectLock lock(record.mouseLock);
    MouseData& mouse = record.mouse;
    if (!mouse.newData)
        return;
    bool enabled[3];
    bool relative[3];
    int axisId[3];
    GetStyleAxes(enabled, relative, axisId);
    if (!enabled[0] && !enabled[1] && !enabled[2])
        return;
    // One conversion serves both axes, so a style that mixes relative and absolute is not sent.
    // The static flag logs it once for the whole process, not once per frame.
    if (relative[0] != relative[1]) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            CGLog(CGLOG_ERROR, "This mouse profile specifies different relative properties for X and Y! (ControlStyle = %d)",
                  int(GetInputSetup().ControlStyle()));
        return;
    }
    // The physical mouse, the sticks and the one-shots share one word, so a button stays down
    // until the last of them lets go.
    const uint32_t buttons = mouse.buttons | mouse.trackedButtons | mouse.oneShotButtons;
    int32_t values[3] = {0, 0, mouse.wheel};
    // Movement since the last step: 10 pixels with a scale of 1 and a boost of 2 send 20.
    if (relative[0]) {
        values[0] = SaturatedInt32((mouse.x - mouse.lastSentX) * m_inputSetup.MouseScaleX() * record.map.mouseboost);
        values[1] = SaturatedInt32((mouse.y - mouse.lastSentY) * m_inputSetup.MouseScaleY() * record.map.mouseboost);
    } else {
        const unsigned width = m_screenWidth.load();
        const unsigned height = m_screenHeight.load();
        // Before the first frame the screen size is 0: send the centre rather than a NaN.
        values[0] = width ? SaturatedInt32(mouse.x / static_cast<float>(width) * 65535.0f - 32768.0f) : 0;
        values[1] = height ? SaturatedInt32(mouse.y / static_cast<float>(height) * 65535.0f - 32768.0f) : 0;
    }
    SubmitMouseAxes(player, static_cast<uint16_t>(buttons & ~mouse.lastButtons),
                    static_cast<uint16_t>(mouse.lastButtons & ~buttons), values, relative);
    mouse.lastButtons = buttons;
    // The next relative step is measured from here, so each movement is counted once.
    mouse.lastSentX = mouse.x;
    mouse.lastSentY = mouse.y;
    // newData stays set after a one-shot, which makes the next step send its release. With a
    // one-shot of button 1 and nothing else held, this step presses it, the next finds it gone and
    // releases it, and only then does the data count as sent.
    if (mouse.oneShotButtons != 0)
        mouse.oneShotButtons = 0;
    else
        mouse.newData = false;
}

// ---- Inspection -----------------------------------------------------------------

uint32_t CACInputTarget::GetJoystickWord(int player, int joystick)
{
    // An index out of range gives 0 without a log line, unlike ValidPlayer.
    if (player < 0 || player >= INPUT_PLAYER_COUNT || joystick < 0 || joystick > 1)
        return 0;
    PlayerTargetRecord& record = m_players[player];
    CCritSectLock lock(record.cycleLock);
    return record.signals.joystick[joystick];
}

float CACInputTarget::GetAxisLevel(int player, int axis)
{
    // Valid axes are 0 to 5.
    if (player < 0 || player >= INPUT_PLAYER_COUNT || axis < 0 || axis >= 6)
        return 0.0f;
    PlayerTargetRecord& record = m_players[player];
    CCritSectLock lock(record.cycleLock);
    return record.signals.axes[axis];
}

size_t CACInputTarget::GetPendingDelayCount(int player)
{
    if (player < 0 || player >= INPUT_PLAYER_COUNT)
        return 0;
    CCritSectLock lock(m_players[player].delayLock);
    return m_players[player].delays.size();
}

void CACInputTarget::GetPointerPosition(int player, float& x, float& y)
{
    // Set first, so both outputs have a value even when the player is refused.
    x = y = 0.0f;
    if (player < 0 || player >= INPUT_PLAYER_COUNT)
        return;
    CCritSectLock lock(m_players[player].mouseLock);
    x = m_players[player].mouse.x;
    y = m_players[player].mouse.y;
}

// Returns a copy taken under the lock, so the caller can read it while polls go on. A player out
// of range or a mode without positions, as after a failed parse, gives an empty vector.
std::vector<uint32_t> CACInputTarget::GetCyclePositions(int player, int mode)
{
    if (player < 0 || player >= INPUT_PLAYER_COUNT)
        return {};
    PlayerTargetRecord& record = m_players[player];
    CCritSectLock lock(record.cycleLock);
    // find adds no entry for an unknown mode, which operator[] would do.
    const auto it = record.signals.cyclePositions.find(mode);
    return it == record.signals.cyclePositions.end() ? std::vector<uint32_t>() : it->second;
}

}  // namespace QuorvellaConnection
