#pragma once
// The contract between input translation and the streaming engine: the input
// base and the input target report every change of a player's controls, and
// every request about input, through these operations; the engine client
// implements them and turns each into packets for the server.
//
// Threading: called on the input polling thread and on the threads from which
// the input target dispatches input directly; the implementation guards its own
// state. The input side holds a non-owning pointer and skips every call while it
// is null; the sink must stay alive until it has been detached.
#include <cstdint>
#include <span>
#include <string>

struct RawInputRecord;

class CCGInputSink {
public:
    virtual ~CCGInputSink() = default;

    // bits is the delta to set or clear on the stick's word, not the new word.
    virtual void SubmitJoystickInput(unsigned player, unsigned stick, uint16_t bits, bool pressed) = 0;
    virtual void SubmitAnalogueJoystick(unsigned player, uint16_t bits, bool set) = 0;
    // values holds one value per axis bit (0x100 << axis) of mask, in ascending axis order.
    virtual void SubmitAnalogue(unsigned player, uint16_t mask, uint16_t setButtons, uint16_t clearButtons,
                                std::span<const int32_t> values) = 0;
    virtual void SubmitPauseControl(int player, uint8_t value) = 0;
    virtual void SubmitCoin(int player, bool state) = 0;
    virtual void SubmitStart(int player, bool state) = 0;
    // key: a stream key code 0-107.
    virtual void SubmitKeyboard(int player, int key, bool pressed) = 0;
    virtual void RequestLocalPlayerSlot(int player) = 0;
    virtual int GetPlayerCount() = 0;
    // now: the caller's millisecond clock.
    virtual void Tick(uint32_t now) = 0;
    // record may be null (nothing to send).
    virtual void SubmitRaw(const RawInputRecord* record) = 0;
    virtual void SubmitInputMap(const std::u16string& text, int style) = 0;
};
