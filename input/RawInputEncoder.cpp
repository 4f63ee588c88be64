/*
 * Builds the raw input records, one function per kind of input. Each passes Begin the kind and the
 * total length, then writes its fields at fixed byte offsets from 16 on, so a length is the end of
 * the last field: a 16-bit value at 16 gives 18, and Clear, without fields, gives 16. Adding or
 * resizing a field means changing the later offsets and the length together.
 */
#include "input/RawInputEncoder.h"

#include "input/ControlStyles.h"

namespace RawInputEncoder {

RawInputRecord MapperMode(int mode)
{
    RawInputRecord record;
    record.Begin(RawInputRecord::KIND_MAPPER_MODE, 18);
    // Any non-zero mode is sent as 1.
    record.PutU16(16, mode != 0 ? 1 : 0);
    return record;
}

RawInputRecord Clear()
{
    RawInputRecord record;
    record.Begin(RawInputRecord::KIND_CLEAR, 16);
    return record;
}

RawInputRecord Key(int keyCode, bool pressed)
{
    RawInputRecord record;
    record.Begin(RawInputRecord::KIND_KEY, 18);
    // Only the low eight bits of the key code are kept.
    record.PutU8(16, static_cast<uint8_t>(keyCode));
    record.PutU8(17, pressed ? 1 : 0);
    return record;
}

RawInputRecord Button(int player, uint8_t code, bool pressed)
{
    RawInputRecord record;
    record.Begin(RawInputRecord::KIND_BUTTON, 19);
    record.PutU8(16, static_cast<uint8_t>(player));
    record.PutU8(17, code);
    record.PutU8(18, pressed ? 1 : 0);
    return record;
}

RawInputRecord OnScreenButton(int buttonCode, bool pressed)
{
    // The raw button codes keep the on-screen controls apart from a pad's buttons.
    constexpr uint8_t kOnScreenButtonBase = 0x80;
    // Triggers are numbered from their own base: kFirstTrigger gives 0x91 and the code after it
    // 0x92, while lower codes count up from 0x80. The record is always for player 0.
    constexpr uint8_t kOnScreenTriggerBase = 0x91;
    constexpr int kFirstTrigger = QuorvellaConnection::ButtonLayout::kOnScreenLeftTrigger;
    const uint8_t code = buttonCode >= kFirstTrigger
                             ? static_cast<uint8_t>(kOnScreenTriggerBase + buttonCode - kFirstTrigger)
                             : static_cast<uint8_t>(kOnScreenButtonBase + buttonCode);
    return Button(0, code, pressed);
}

RawInputRecord Gamepad(int player, const ControllerState& s, int slot)
{
    RawInputRecord record;
    record.Begin(RawInputRecord::KIND_GAMEPAD, 34);
    record.PutU16(16, static_cast<uint16_t>(player));
    record.PutU32(18, s.buttons);
    record.PutU8(22, s.leftTrigger);
    record.PutU8(23, s.rightTrigger);
    // The casts keep the bit pattern of the signed axes, so -1 is written as 0xFFFF.
    record.PutU16(24, static_cast<uint16_t>(s.leftX));
    record.PutU16(26, static_cast<uint16_t>(s.leftY));
    record.PutU16(28, static_cast<uint16_t>(s.rightX));
    record.PutU16(30, static_cast<uint16_t>(s.rightY));
    record.PutU16(32, static_cast<uint16_t>(slot));
    return record;
}

RawInputRecord VirtualJoystick(int stick, float x, float y)
{
    RawInputRecord record;
    record.Begin(RawInputRecord::KIND_VIRTUAL_JOYSTICK, 26);
    record.PutU8(16, static_cast<uint8_t>(stick));
    record.PutU8(17, 1);
    record.PutF32(18, x);
    record.PutF32(22, y);
    return record;
}

RawInputRecord Pointer(int pointerClass, int stage, float x, float y, uint32_t buttons)
{
    const int kind = pointerClass & 0x7F;
    // Keeps bit 7 as a flag beside a kind of 0 to 2: 0x82 stays 0x82, but 0x83 has kind 3 and
    // becomes 0, losing the flag too.
    const uint8_t classByte =
        (kind <= 2) ? static_cast<uint8_t>((((pointerClass >> 7) & 1) << 7) | kind) : uint8_t{0};
    // Stages other than -1 and 1 are written as 0.
    const uint8_t stageByte = stage == -1 ? 0xFF : stage == 1 ? 1 : 0;
    RawInputRecord record;
    record.Begin(RawInputRecord::KIND_POINTER, 34);
    record.PutU32(16, 0);
    record.PutU8(20, classByte);
    record.PutU8(21, stageByte);
    record.PutF32(22, x);
    record.PutF32(26, y);
    // Only the three lowest button bits are passed on.
    record.PutU32(30, buttons & 7);
    return record;
}

}  // namespace RawInputEncoder
