// Fuzzes the input target with a map text and the server's set-ups (outside
// input) followed by a stream of events. Layout: byte 0 game style, byte 1
// control style, byte 2 bit 0 raw mode, then the map text up to a NUL byte,
// then events of four bytes {operation, a, b, c}. Beyond not crashing it checks
// that every analogue value reaching the sink is a 16-bit value and that no
// axis level becomes NaN.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "input/CACInputTarget.h"
#include "input/CCGInputSink.h"
#include "input/RawInputRecord.h"
#include "input/SignalCode.h"

namespace {

// Aborts in every build type, unlike assert, which NDEBUG removes. The fuzzer records the abort as
// a crash and keeps the input, and the message tells which rule broke.
void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "input_target fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Receives whatever the target sends out and checks the ranges on the spot, so a bad value aborts
// with the call that produced it still on the stack.
class CheckingSink final : public CCGInputSink {
public:
    int players = 2;
    void SubmitJoystickInput(unsigned player, unsigned stick, uint16_t, bool) override
    {
        // The parameters are unsigned, so a negative player wraps to a huge number and fails the
        // same test; the signed overloads below need their own check against 0.
        Check(player < 4 && stick < 2, "joystick player or stick out of range");
    }
    void SubmitAnalogueJoystick(unsigned player, uint16_t, bool) override { Check(player < 4, "player"); }
    void SubmitAnalogue(unsigned player, uint16_t, uint16_t, uint16_t, std::span<const int32_t> values) override
    {
        Check(player < 4, "analogue player out of range");
        // The span carries 32-bit integers, so a value that left the 16-bit range arrives whole
        // and can be caught here instead of being cut to fit.
        for (int32_t v : values)
            Check(v >= -32768 && v <= 32767, "analogue value outside 16 bits");
    }
    void SubmitPauseControl(int, uint8_t) override {}
    void SubmitCoin(int player, bool) override { Check(player >= 0 && player < 4, "coin player"); }
    void SubmitStart(int player, bool) override { Check(player >= 0 && player < 4, "start player"); }
    void SubmitKeyboard(int player, int key, bool) override
    {
        Check(player >= 0 && player < 4 && key > 0 && key < 0x1000000, "key player or code");
    }
    void RequestLocalPlayerSlot(int player) override { Check(player >= 0 && player < 4, "slot player"); }
    int GetPlayerCount() override { return players; }
    void Tick(uint32_t) override {}
    void SubmitRaw(const RawInputRecord* record) override
    {
        // The null test comes first, so a missing record fails the check instead of being
        // dereferenced.
        Check(record && record->Length() >= RawInputRecord::HEADER_SIZE && record->Length() <= RawInputRecord::MAX_SIZE,
              "raw record length");
    }
    void SubmitInputMap(const std::u16string&, int) override {}
};

// Time moves only when operation 3 adds to it, so an input replays the same way however fast the
// machine runs.
class StepClock final : public OSATimeProvider {
public:
    uint64_t now = 1000;
    uint64_t GetTimeMs() override { return now; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The sink and the clock are declared before the target, which is given their addresses, so
    // they are destroyed after it.
    CheckingSink sink;
    // Bit 0 is shifted out because it selects raw mode below. The count runs from -64 to 63: a
    // byte of 0x81 is -127, which gives -64 players with raw mode on.
    sink.players = static_cast<int8_t>(data[2]) >> 1;  // any count, negative and huge included
    StepClock clock;
    QuorvellaConnection::CACInputTarget target(&sink, data[0] % 5, nullptr, 1);
    target.TimeProvider().Override(&clock);
    target.NotePollingThreadStarted();
    SaveInputThreadId();
    InputSetup setup;
    setup.bytes.fill(0xFF);
    setup.bytes[2] = data[1] % 12;
    setup.bytes[3] = 0;
    target.ReceiveInputSetup(setup);

    size_t at = 3;
    std::u16string text;
    while (at < size && data[at] != 0 && text.size() < 4096)
        text.push_back(data[at++]);
    // Steps over the NUL. If the data ran out first, this leaves the offset one past the size, and
    // the event loop's bound then stops it before any read.
    ++at;
    target.ResetMapper(text);
    if (data[2] & 1) {
        RawInputSetup raw;
        // Spreads the whole input over the set-up, wrapping round when it is short: with 10 bytes,
        // entry 2 takes byte 14 % 10 = 4. The size is at least 3 here, so the modulo is valid.
        for (size_t i = 0; i < RawInputSetup::SIZE; ++i)
            raw.bytes[i] = static_cast<uint8_t>(data[(i * 7) % size]);
        target.ReceiveRawInputSetup(raw);
    }

    for (; at + 4 <= size; at += 4) {
        const uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
        const int player = static_cast<int8_t>(a) % 6;  // -5..5: out-of-range players too
        // The low four bits of b appear twice, at the top and within the lowest byte: a = 2, b =
        // 0x41, c = 3 give 0x01030241.
        const uint32_t code = (uint32_t(b & 0x0F) << 24) | (uint32_t(c) << 16) | (uint32_t(a) << 8) | b;
        switch (op % 14) {
        // The level runs from -0.5 to about 1.49, so values below 0 and above 1 are both tried.
        case 0: target.Dispatch(player, code, float(c) / 128.0f - 0.5f, (b & 0x80) != 0); break;
        case 1: target.DispatchButton(player, SignalCode::Key(b), c & 1); break;
        case 2: {
            ControllerState s;
            s.buttons = uint32_t(b) << (c % 24);
            s.leftX = static_cast<int16_t>((a << 8) | b);
            s.leftY = static_cast<int16_t>((c << 8) | a);
            // Multiplying by 257 repeats the byte in both halves, so one byte spans the signed
            // range: 0x80 becomes 0x8080, or -32640, and 0xFF becomes -1.
            s.rightX = static_cast<int16_t>(b * 257);
            s.leftTrigger = c;
            s.rightTrigger = a;
            target.MapControllerState(player, s, float(c) / 100.0f, b & 1);
            break;
        }
        case 3: clock.now += c; target.PollLocked(); break;
        case 4: target.ReceiveTouchButtonEvent(b % 20, c & 1); break;
        case 5: target.SetMapperMode(b % 3); break;
        case 6: target.ClearInput(b); target.PollLocked(); break;
        case 7: target.InjectJoystickButtons(player, static_cast<int8_t>(b) % 3, c, a & 1); break;
        case 8: target.ReceiveStartButton(player, c & 1); break;
        case 9: target.OnFrameDisplayed(); break;
        case 10: target.SetScreenDimensions(b, c, float(a) / 16.0f); break;
        case 11: target.ReceiveKeyboardEvent(b, c % 3, a & 1); break;
        case 12: target.ReceivePointerEvent(a % 24, b, float(c) / 200.0f, float(a) / 200.0f, c, int(b % 3) - 1); break;
        default: target.ReceiveVirtualJoystickEvent(static_cast<int8_t>(a) % 3, float(b) / 64.0f - 2.0f, float(c) / 64.0f - 2.0f); break;
        }
        // Runs after every event, so a NaN is reported at the event that caused it, even if that
        // level is never sent to the sink.
        for (int p = 0; p < 4; ++p)
            for (int axis = 0; axis < 6; ++axis)
                Check(!std::isnan(target.GetAxisLevel(p, axis)), "axis level is NaN");
    }
    (void)target.GetHotkeyStates();
    (void)target.GetPlayerGamepads(0);
    return 0;
}
