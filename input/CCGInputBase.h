#pragma once
// The base of every input target. It sits between input translation and the
// engine client's input sink: it keeps, per player, the last state handed to
// the sink, so the sink hears only about changes; it keeps copies of the two
// input set-up payloads; and it owns the small shared vocabulary of input (the
// stream's keyboard numbering and the mouse axes of each control style).
//
// Threading: the setters run on the input polling thread and on threads that
// dispatch input directly; SetPaused may come from any thread. The four player
// records are guarded by "CCGInputBaseInputs", which is never held while the
// sink is called. The set-up copies are written without that lock: the input
// target serialises them under its own lock. The sink must outlive the base or
// be detached (SetSink(nullptr)) before it goes away.
#include <atomic>
#include <bitset>
#include <cstdint>
#include <string>

#include "core/sync/CCritSect.h"
#include "input/InputSetup.h"
#include "input/PlayerInputState.h"
#include "input/RawInputSetup.h"

class CCGInputSink;
class KeyStateSource;
struct RawInputRecord;

constexpr int INPUT_PLAYER_COUNT = 4;

// Stream keys are the key codes 0-107 of the mapping language; the set is 128
// bits wide so a key code indexes it directly.
using StreamKeyState = std::bitset<128>;
constexpr int STREAM_KEY_COUNT = 108;

class CCGInputBase {
public:
    // sink may be null.
    explicit CCGInputBase(CCGInputSink* sink);
    virtual ~CCGInputBase();
    CCGInputBase(const CCGInputBase&) = delete;
    CCGInputBase& operator=(const CCGInputBase&) = delete;

    virtual bool ReceiveInputSetup(const InputSetup& setup);
    virtual bool ReceiveRawInputSetup(const RawInputSetup& setup);
    virtual uint8_t GetMouseMode();
    // player -1 is told to the sink as player 0; every record is marked.
    virtual void SetPaused(int player, bool paused);
    virtual bool IsInputTarget();
    virtual void SetLinkedFlag(uint8_t flag);
    // code: a signal code; level 1.0 fully on, pressed from 0.5; digital for keys and buttons.
    virtual void Dispatch(int player, uint32_t code, float level, bool digital) = 0;
    virtual void DispatchButton(int player, uint32_t code, bool pressed) = 0;
    virtual void DispatchSignal(int player, uint32_t code, float level, bool digital) = 0;

    // Replaces the sink; null detaches it.
    void SetSink(CCGInputSink* sink);

    // Players are 0-3 and sticks 0-1; anything else is refused and changes nothing.
    void SetJoystickBits(int player, int stick, uint16_t bits, bool set);
    void SetCoinState(int player, uint8_t state);
    void SetStartState(int player, uint8_t state);
    // stick 0-2 (axis pairs 0-1, 2-3, 4-5); values are clamped to 16 bits.
    void SendAnalogue(int player, int stick, int32_t x, int32_t y);
    void SubmitMouseAxes(int player, uint16_t setButtons, uint16_t clearButtons, const int32_t values[3],
                         const bool relative[3]);
    // The mouse axes of the current control style, each enabled flag cleared when
    // the set-up's capability mask lacks that axis; all zero for a style without axes.
    void GetStyleAxes(bool enabled[3], bool relative[3], int axisId[3]) const;
    // False when the player is out of range (nothing is sent).
    bool SendKey(int player, int key, bool pressed);
    // player -1 reads player 0; other players outside 0-3 read false.
    bool IsPaused(int player);
    bool RequestLocalPlayerSlot(int player);
    void SendInputMap(const std::u16string& text, int style);
    void SendRaw(const RawInputRecord* record);
    void Tick(uint32_t now);
    int GetSinkPlayerCount();

    // True on the thread that last called SaveInputThreadId.
    static bool IsInputThread();

    const InputSetup& GetInputSetup() const { return m_inputSetup; }
    const RawInputSetup& GetRawInputSetup() const { return m_rawInputSetup; }
    // A copy of a player's record taken under the lock (diagnostics and tests);
    // a zero record for a player out of range.
    PlayerInputState GetPlayerInputState(int player);

private:
    CCGInputSink* Sink() const { return m_sink.load(std::memory_order_acquire); }

    uint8_t m_linkedFlag = 0;  // nothing in this program reads it
    InputSetup m_inputSetup;
    RawInputSetup m_rawInputSetup;
    CCritSect m_inputsLock{"CCGInputBaseInputs"};
    PlayerInputState m_players[INPUT_PLAYER_COUNT] = {};
    std::atomic<CCGInputSink*> m_sink;
};

// ((value - min) / (max - min)) x 65535 - 32768 in single precision, truncated,
// when min differs from max; then, in every case, clamped to -32768..32767.
void ScaleToInt16(int32_t& value, int32_t min, int32_t max);

// Records the calling thread as the input thread (one process-wide value).
void SaveInputThreadId();

// The Windows virtual key of a stream key, 0 when it has none.
uint8_t StreamKeyToVirtualKey(int key);

struct VirtualKeyStreamKey {
    uint8_t virtualKey;
    uint8_t streamKey;
};
// The pairs of StreamKeyToVirtualKey the other way round, closed by a zero row.
extern const VirtualKeyStreamKey VirtualKeyToStreamKeyTable[];

// For A, Q, W, Y and Z: the key at the same physical position on a US layout,
// so keys follow their position on AZERTY and QWERTZ keyboards.
int AdjustKeyForLayout(int key);

// When the application has the focus, sets or clears the bit of every stream
// key in the virtual-key table from the key source; unfocused, leaves the set alone.
void ReadKeyboardState(StreamKeyState& set);

// Platform seams. Null restores the default: the process-wide ProcessKeyTable,
// and a scan-code function that returns the virtual key unchanged (no layout
// adjustment). Set them at start-up or in tests, not while input is polled.
void SetKeyStateSource(KeyStateSource* source);
using VirtualKeyToScanCodeFn = unsigned (*)(unsigned virtualKey);
void SetVirtualKeyToScanCode(VirtualKeyToScanCodeFn function);
