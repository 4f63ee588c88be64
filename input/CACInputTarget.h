#pragma once
// The session's input target: the polling shell around the input mapper. It
// gathers keys, gamepads, on-screen buttons and injected input for up to four
// players, has the pure mapper (input/InputMapper.h) turn them into the game's
// signals under each player's compiled input map, and hands what changed to
// the engine client's sink through the input base; it runs the start pulses,
// the pending delays and the mouse. In raw input mode it sends what the
// player physically does as raw records instead.
//
// Threading: Poll, the dispatchers, MapControllerState, ScanKeyboard and the
// queued input functions run on the input polling thread (or, before that
// thread has been started, on the thread that asks for the hot keys). The main
// thread calls the event receivers, OnFrameDisplayed, GetHotkeyStates and the
// queries. State the main thread writes (on-screen buttons, virtual-joystick
// output, host mode, mapper mode) and state it reads every frame (hot keys,
// frame counter) is atomic, so the main thread never waits for
// "PollingCriticalSection" while a poll is talking to the sink.
// "PollingCriticalSection" is taken exclusively by a poll and by map and
// set-up changes; the sink is called with it held only from the polling
// thread's own work. A player's "InputCycleList" is held only while the
// mapper runs for that player; its signals are carried out (sink, start
// pulse, "InputDelayList", "MouseData") after it is released. The controller
// source and the sink must outlive the target.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log/CGLogDropSummary.h"
#include "core/sync/CCritSect.h"
#include "core/os/CEvent.h"
#include "core/sync/CThread.h"
#include "core/os/ThreadSafety.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/os/osa_time.h"
#include "input/CCGInputBase.h"
#include "input/ControllerChanges.h"
#include "input/ControlStyles.h"
#include "input/ControllerState.h"
#include "input/InputMapper.h"
#include "input/PlayerInputMap.h"
#include "input/RawInputRecord.h"

class PlatformController;

namespace QuorvellaConnection {

enum PlayerHostMode : int { HOST_MODE_UNKNOWN = 0, HOST_MODE_GAMEPAD = 1, HOST_MODE_KEYBOARD_OR_TOUCH = 2 };

constexpr int NO_HOST_PLAYER = -2;
// INPUT_FORM bits of a clear request.
constexpr uint16_t INPUT_FORM_BITS_TOUCH = 0x02;
constexpr uint16_t INPUT_FORM_BITS_KEYBOARD = 0x04;
constexpr uint16_t INPUT_FORM_BITS_GAMEPAD = 0x08;
constexpr uint16_t INPUT_FORM_BITS_MOUSE = 0x20;
constexpr uint16_t INPUT_FORM_BITS_PEN = 0x40;
constexpr uint16_t ALL_INPUT_FORM_BITS = 0x7E;

// A player's controller ids, lowest-priority order as the poll reads them
// (at most the five ids -1..3); a fixed array so a poll does not allocate.
struct GamepadIdList {
    std::array<int, 5> ids{};
    int count = 0;

    void Add(int id) { if (count < static_cast<int>(ids.size())) ids[count++] = id; }
    const int* begin() const { return ids.data(); }
    const int* end() const { return ids.data() + count; }
    bool operator==(const GamepadIdList& other) const
    {
        return count == other.count && std::equal(begin(), end(), other.begin());
    }
};

struct HotkeyStates {
    bool back = false;
    bool start = false;
    bool keyboardStick = false;
    bool keyboardToggleKey = false;
    bool debugStats = false;
};

// A controller state written by one thread and read by another, field by field
// without a lock: the on-screen buttons and the virtual joystick's output.
class PublishedControllerState {
public:
    // Replaces the d-pad bits and keeps the other buttons.
    void SetDpad(uint32_t bits)
    {
        constexpr uint32_t kDpad = ButtonLayout::kPadDirections;
        uint32_t old = m_buttons.load(std::memory_order_relaxed);
        while (!m_buttons.compare_exchange_weak(old, (old & ~kDpad) | (bits & kDpad), std::memory_order_relaxed)) {
        }
    }
    void SetStick(int stick, int16_t x, int16_t y)
    {
        m_axes[stick == 0 ? 0 : 2].store(x, std::memory_order_relaxed);
        m_axes[stick == 0 ? 1 : 3].store(y, std::memory_order_relaxed);
    }
    void SetButtons(uint32_t bits, bool set)
    {
        if (set)
            m_buttons.fetch_or(bits, std::memory_order_relaxed);
        else
            m_buttons.fetch_and(~bits, std::memory_order_relaxed);
    }
    void SetLeftTrigger(uint8_t value) { m_leftTrigger.store(value, std::memory_order_relaxed); }
    void SetRightTrigger(uint8_t value) { m_rightTrigger.store(value, std::memory_order_relaxed); }
    void Store(const ControllerState& state);
    ControllerState Load() const;
    void Clear() { Store(ControllerState()); }

private:
    std::atomic<uint32_t> m_buttons{0};
    std::atomic<uint8_t> m_leftTrigger{0};
    std::atomic<uint8_t> m_rightTrigger{0};
    std::array<std::atomic<int16_t>, 4> m_axes{};
};

class CACInputTarget : public CCGInputBase {
public:
    using InputFunction = std::function<void(CACInputTarget&)>;
    // Queued functions beyond this are dropped (and counted): the scene queues a
    // few per frame, so a full queue means the polling thread has stalled.
    static constexpr size_t kMaxQueuedInputFunctions = 1024;
    // A map's delays can be long; presses beyond this many waiting entries per
    // player are dropped rather than growing the list without bound.
    static constexpr size_t kMaxPendingDelays = 256;
    static constexpr size_t kMappedSignalsReserve = 64;
    static constexpr uint32_t kStartPulseMs = 50;
    static constexpr uint32_t kStartTapMs = 100;
    static constexpr uint32_t kEnterTapMs = 101;
    static constexpr uint32_t kLongPressMs = 1000;
    static constexpr int kKeyboardToggleKey = 79;  // TAB
    static constexpr int kDebugStatsKey = 100;     // END
    static constexpr int kEnterKey = 102;

    // sink and controllers may be null; both are not owned.
    CACInputTarget(CCGInputSink* sink, int gameStyle, PlatformController* controllers, int recoveryChoice);
    ~CACInputTarget() override;

    // Tests drive the clock through this.
    OSAOverridableTimeProvider& TimeProvider() { return m_timeProvider; }

    // CCGInputBase
    bool ReceiveInputSetup(const InputSetup& setup) override;
    bool ReceiveRawInputSetup(const RawInputSetup& setup) override;
    uint8_t GetMouseMode() override;
    bool IsInputTarget() override { return true; }
    void Dispatch(int player, uint32_t code, float level, bool digital) override;
    void DispatchButton(int player, uint32_t code, bool pressed) override;
    void DispatchSignal(int player, uint32_t code, float level, bool digital) override;

    void ApplyDefaultInputSetup();
    // The polling thread's owner calls this once the thread polls; until then
    // GetHotkeyStates runs a poll itself.
    void NotePollingThreadStarted() { m_threadStarted.store(true); }

    // ---- The "InputPollingThread" (owner's thread) -----------------------------
    // Starts the thread that polls about once a millisecond (once per
    // displayed frame in raw mode), runs the queued functions and ticks the
    // sink. False when it could not start (or already runs).
    bool StartPollingThread();
    // Sets the stop flag, wakes the thread and joins it; no lock is held
    // while joining, so a poll in progress finishes first. Safe to repeat.
    // The owner calls it before destroying the target or its sink.
    void StopPollingThread();
    bool IsPollingThreadRunning() const { return m_pollingRunning.load(); }
    // Cuts the thread's wait short (key changes, new frames, stop).
    void WakePollingThread() { m_pollEvent.Set(); }
    // What the OSAKeyboard back callback does while the thread runs (the
    // scene's back action); set before the thread starts.
    void SetBackAction(std::function<void()> action) { m_backAction = std::move(action); }
    // The back action of every target without its own: the application's
    // scene back action, set while its scene exists (null clears it). A
    // thread that starts afterwards registers it for its run.
    static void SetSceneBackAction(std::function<void()> action);
    // The on-screen start button was released (any thread): the next poll
    // presses start and releases it on the first poll more than kStartTapMs
    // later, as a short press of a pad's start does.
    void RequestStartTap()
    {
        m_startTapRequested.store(true);
        WakePollingThread();
    }
    bool IsStartTapRequested() const { return m_startTapRequested.load(); }
    // How many polls the thread has run (tests wait on it).
    uint32_t GetPollCount() const { return m_pollCount.load(); }
    // Whether controller changes wait for a poll (tests).
    bool HasQueuedControllerChanges() { return m_controllerChanges.HasAny(); }
    // Controller changes lost because the poll fell too far behind.
    uint64_t DroppedControllerChanges() { return m_controllerChanges.Dropped(); }
    bool SuspendInput();
    bool ResumeInput();
    bool IsInputSuspended() const { return m_inputSuspended.load(); }
    bool IsRawMode() const { return m_rawMode.load(); }

    // Compiles the map text for the four players; empty when every parse
    // succeeded, else the last error text.
    std::u16string ResetMapper(const std::u16string& text);
    void SetMapperMode(int mode);
    int GetMapperMode() const { return m_mapperMode.load(); }
    // Off the polling thread the request is kept for the next poll.
    void ClearInput(uint16_t formBits);

    int GetPlayerCount();
    int GetVirtualJoystickCount();
    bool UsesKeyboard();
    bool IsKeyUsed(int keyCode);
    bool GetShiftToggles();
    bool GetInitialStart();
    int GetHostMode();
    int GetHostPlayer() const { return m_hostPlayer.load(); }
    GamepadIdList GetPlayerGamepads(int player);
    HotkeyStates GetHotkeyStates();
    void OnFrameDisplayed();
    void SetScreenDimensions(unsigned width, unsigned height, float pixelAspect);

    // Events. All but the touch buttons are meant to be queued with QueueInputFunction.
    void QueueInputFunction(InputFunction function);
    // Takes the queued functions out under "InputFunctions" and runs them with
    // no lock held, so a function may queue another (it runs next time).
    void RunInputFunctions();
    size_t DroppedInputFunctions() const { return m_droppedFunctions.load(); }
    void ReceiveKeyboardEvent(int keyCode, int location, bool pressed);
    int TranslateKeyCode(int keyCode, int location) const;
    void ReceiveStartButton(int player, bool pressed);
    // On the caller's thread.
    void ReceiveTouchButtonEvent(int buttonCode, bool pressed);
    void InjectJoystickButtons(int player, int joystick, uint32_t bits, bool set);
    // The virtual joystick's merged output, written by its tracking on the main thread.
    void PublishVirtualJoystickOutput(const ControllerState& state) { m_virtualJoystick.Store(state); }
    // On the main thread: a virtual-joystick stick vector (x, y in -1..1).
    void ReceiveVirtualJoystickEvent(int stick, float x, float y);
    // On the polling thread: x, y fractions of the screen; class: kind in bits 0-6
    // (0 touch, 1 mouse, 2 pen) and a flag in bit 7; stage -1 up, 1 down.
    void ReceivePointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int stage);
    size_t GetTouchTrackCount() const { return m_touchTracks.size(); }
    // Pointers are tracked until their "up"; one lost without it is dropped after
    // this long without events, and no more than this many are kept (ten fingers,
    // a mouse and a pen, with room to spare).
    static constexpr uint32_t kStaleTouchTrackMs = 10000;
    static constexpr size_t kMaxTouchTracks = 16;

    // One poll; the caller holds "PollingCriticalSection" exclusively (or no
    // other thread polls yet).
    void Poll();
    void PollLocked();
    // The mapper's step for a player, its signals carried out, then the mouse.
    void MapControllerState(int player, const ControllerState& state, float dt, bool transmit);
    void ScanKeyboard(const StreamKeyState& state);
    void DispatchJoystickSwitches(int player, int joystick, uint32_t mask, bool pressed);
    void DispatchStickDirections(int player, int16_t x, int16_t y, int deadZone, bool diagonals,
                                 uint8_t* remembered[4], const uint32_t codes[4]);

    // Inspection for diagnostics and tests; players outside 0-3 read zeros.
    uint32_t GetJoystickWord(int player, int joystick);
    float GetAxisLevel(int player, int axis);
    size_t GetPendingDelayCount(int player);
    std::vector<uint32_t> GetCyclePositions(int player, int mode);
    ControllerState GetOnScreenController() const { return m_onScreen.Load(); }
    ControllerState GetVirtualJoystickOutput() const { return m_virtualJoystick.Load(); }
    uint32_t GetTypingButtons() const { return m_typingButtons; }
    // The tracked pointer position of a player (zeros out of range).
    void GetPointerPosition(int player, float& x, float& y);
    float GetScreenRatio() const { return m_screenRatio.load(); }

private:
    struct TouchTrack : SwipeTrack {
        uint32_t buttons = 0;
        uint32_t lastEventMs = 0;
    };
    struct PendingDelay {
        int32_t remainingMs;
        uint32_t target;
        float level;
        bool digital;
        int32_t pulseMs;
    };
    struct MouseData {
        float x = 0, y = 0;
        float lastSentX = -100000.0f, lastSentY = -100000.0f;
        float baseX = 0, baseY = 0;
        float offsetX = 0, offsetY = 0;
        uint32_t buttons = 0;
        uint32_t trackedButtons = 0;
        uint32_t oneShotButtons = 0;
        uint32_t lastButtons = 0;
        int32_t wheel = 0;
        bool newData = false;
        bool buttonsOwned = true;
        uint32_t lastTracked = 0;
    };
    struct PlayerTargetRecord {
        PlayerInputMap map;
        // The mapper's output for this player, its storage reused from call to
        // call; filled and carried out by whoever drives the player (the
        // polling thread).
        MappedSignals mapped;
        // Poll button memory.
        uint8_t previousStart = 0;
        uint8_t previousSelect = 0;
        bool controllerSeen = false;
        bool logNextButtons = true;
        uint32_t delayTick = 0;
        // Start is kept per player, so one player's start can neither be lost in
        // nor credited to another player's pulse.
        std::atomic<bool> startHeld{false};  // read by the main thread for the hot keys
        bool startPulseActive = false;
        uint32_t startPulseBegan = 0;

        CCritSect mouseLock{"MouseData"};
        MouseData mouse;
        // The mapper keeps the cycle positions with the rest of the player's
        // signal state, so "InputCycleList" guards all of it; it is held only
        // while the mapper runs, never while its signals are carried out.
        CCritSect cycleLock{"InputCycleList"};
        PlayerSignalState signals GUARDED_BY(cycleLock);
        CCritSect delayLock{"InputDelayList"};
        std::vector<PendingDelay> delays;

        ControllerState rawLastSent[2];  // gamepad slot, remote slot
    };

    uint32_t NowMs() { return static_cast<uint32_t>(m_timeProvider.GetTimeMs()); }
    MapperContext Context() const { return {m_gameStyle, m_inputSetup.ControlStyle(), m_mapperMode.load()}; }
    // Carries out (and empties) the mapper's signals of a player, in order.
    void PerformMapped(int player, PlayerTargetRecord& record);
    void PerformStart(int player, PlayerTargetRecord& record, bool pressed);
    void PushDelayEntry(int player, PlayerTargetRecord& record, const InputDelayEntry& entry, uint32_t index,
                        float level, bool digital);
    void TrackMouseFromSticks(int player, PlayerTargetRecord& record, float dx, float dy, uint32_t tracked);
    void DriveMouseButtons(PlayerTargetRecord& record, uint32_t buttonsNow, uint32_t previous);
    // The steps of a poll: start pulses and taps that run out or begin; a
    // player's controllers merged (player 0's with the on-screen and
    // virtual-joystick controls); player 0's hot-key buttons and typing word;
    // the start and select edges.
    void RunStartTimers(uint32_t now, bool raw);
    ControllerState ReadPlayerControllers(int i, int p, bool raw, PlayerTargetRecord& record, InputFormSet& forms);
    void UpdatePlayerZeroHotkeys(ControllerState& merged);
    void TrackStartAndSelect(int p, PlayerTargetRecord& record, const ControllerState& merged, bool start,
                             bool select, bool raw, uint32_t now);
    static bool ValidPlayer(int player, const char* operation);
    int PlayerCountForPoll(bool& stop);
    void SetHostMode(int mode, int player);
    void ClearRuntimeState(PlayerTargetRecord& record);
    void PerformClear(uint16_t formBits);
    void TickDelays(int player, uint32_t now);
    // Stamps the record with the raw frame count and time and hands it to the sink.
    void SendRawRecord(RawInputRecord record);
    void SendRawButton(int player, uint8_t code, bool pressed);
    void SendRawKey(int keyCode, bool pressed);
    void SendRawGamepadState(int player, const ControllerReading& reading, int slot);
    void UpdateKeyboardToggles(bool usesKeyboard);
    bool UsesKeyboardLocked();
    void MouseStep(int player, PlayerTargetRecord& record, bool transmit);
    void TrackMousePointer(int player, uint32_t press, uint32_t release, int kind, float x, float y,
                           const TouchTrack& track, int stage);
    bool IsTap(const TouchTrack& track, float x, float y);
    void SendRawPointer(int pointerClass, int stage, float x, float y, uint32_t buttons);
    void DropStaleTouchTracks(uint32_t now);

    struct Fnv1aHash {
        size_t operator()(uint32_t key) const;
    };

    OSAOverridableTimeProvider m_timeProvider;
    static void* InputPollingThreadEntry(void* argument);
    void InputPollingLoop();

    // Polling thread: started and stopped by the session.
    std::atomic<bool> m_threadStarted{false};
    CThread m_pollingThread;
    CEvent m_pollEvent;
    std::atomic<bool> m_stopPolling{false};
    std::atomic<bool> m_pollingRunning{false};
    std::atomic<uint32_t> m_pollCount{0};
    std::function<void()> m_backAction;
    CReadWriteCritSect m_pollingLock{"PollingCriticalSection"};

    // Hot keys: written by the poll, read by the main thread every frame.
    std::atomic<bool> m_backFlag{false};
    std::atomic<bool> m_gamepadStartFlag{false};
    std::atomic<bool> m_keyboardStickFlag{false};
    std::atomic<bool> m_keyboardToggleFlag{false};
    std::atomic<bool> m_debugStatsFlag{false};
    // Set by the main thread (the on-screen start button), taken by the poll.
    std::atomic<bool> m_startTapRequested{false};
    bool m_startTapActive = false;
    bool m_enterTapRequested = false;
    bool m_enterTapActive = false;
    bool m_rawStartState = false;  // physical ENTER in raw mode
    bool m_longPressFromStart = false;
    bool m_longPressFromEnter = false;
    std::atomic<bool> m_newFrame{false};
    uint32_t m_typingButtons = 0;
    uint32_t m_keyboardStickMask = 0;
    uint32_t m_debugStatsMask = ButtonLayout::kPadLeftStickPress;
    int m_keyboardToggleKey = 0;
    std::atomic<bool> m_usesKeyboard{false};  // kept for the main thread's per-frame hot keys
    int m_debugStatsKey = kDebugStatsKey;

    PublishedControllerState m_virtualJoystick;
    std::array<std::atomic<float>, 4> m_vjPositions{};  // stick 0 x, y; stick 1 x, y
    std::map<int, std::shared_ptr<TouchTrack>> m_touchTracks;  // polling thread only
    uint32_t m_pointerDirections = 0;  // player 0's swipe directions on joystick 1
    PublishedControllerState m_onScreen;
    std::atomic<unsigned> m_screenWidth{0};
    std::atomic<unsigned> m_screenHeight{0};
    std::atomic<float> m_screenRatio{0.0f};

    PlayerTargetRecord m_players[INPUT_PLAYER_COUNT];

    std::atomic<int> m_hostMode{HOST_MODE_UNKNOWN};
    std::atomic<int> m_hostPlayer{NO_HOST_PLAYER};
    PlatformController* m_controllers;

    bool m_parseSucceeded = false;
    std::u16string m_parseError;
    std::u16string m_mapText;
    int m_recoveryChoice;

    std::atomic<int> m_mapperMode{MAPPER_MODE_GAME};
    const int m_gameStyle;
    std::atomic<bool> m_inputSuspended{true};

    InputSetup m_inputSetup;
    RawInputSetup m_rawInputSetup;
    std::atomic<bool> m_rawMode{false};
    std::atomic<uint32_t> m_rawTimeBase{0};
    std::atomic<uint32_t> m_rawFrameCounter{0};
    uint32_t m_startTapBegan = 0;
    uint32_t m_enterTapBegan = 0;
    uint32_t m_longPressBegan = 0;
    uint32_t m_previousPollMs = 0;
    // Controller ids the current poll took readings of (ControllerChanges::IdBit);
    // written under "PollingCriticalSection".
    uint32_t m_takenIds = 0;
    // The controller pump's changes since the last poll; each one wakes the
    // polling thread at once.
    ControllerChanges m_controllerChanges{[this] { m_pollEvent.Set(); }};

    CCritSect m_clearRequestLock{"ClearInputRequestSection"};
    uint16_t m_pendingClearForms = 0;

    StreamKeyState m_previousKeys;

    CCritSect m_functionsLock{"InputFunctions"};
    std::vector<InputFunction> m_functions;
    std::vector<InputFunction> m_runningFunctions;  // kept to reuse its storage
    std::atomic<size_t> m_droppedFunctions{0};
    // The first drop is logged, the rest counted a second at a time.
    CGLogDropSummary m_functionDrops{"CACInputTarget", 0, [this] { return TimeProvider().GetTimeMs(); }};

    std::unordered_map<uint32_t, uint8_t, Fnv1aHash> m_keyCodeToStreamKey;
    std::unordered_map<uint32_t, uint32_t, Fnv1aHash> m_streamKeyToKeyCode;
};

}  // namespace QuorvellaConnection
