#pragma once
// The 32-bit signal code in which every input source and target is expressed.
// Bits 24-27 hold the kind, bits 28-31 are zero; the low 24 bits belong to the kind.
#include <cstdint>

namespace SignalCode {

enum Kind : uint32_t {
    KIND_SPECIAL = 0,
    KIND_KEY = 1,
    KIND_JOYSTICK = 2,
    KIND_VISUAL = 3,
    KIND_ANALOGUE = 4,
    KIND_DELAY = 5,
    KIND_CYCLE = 6,
};

constexpr uint32_t NONE = 0;
constexpr uint32_t START = 1;
constexpr uint32_t COIN = 2;
// "all" / "default": exists only while a text is compiled, never as a map key.
constexpr uint32_t ALL_MARKER = 255;

// Joystick signal values (low 16 bits of a joystick code).
constexpr uint32_t JOY_UP = 0x0100;
constexpr uint32_t JOY_DOWN = 0x0200;
constexpr uint32_t JOY_LEFT = 0x0300;
constexpr uint32_t JOY_RIGHT = 0x0400;

// Analogue scales are fixed point in units of 1/4096; 0x1000 is a scale of 1.0.
constexpr uint32_t ANALOGUE_UNIT_SCALE = 0x1000;

// Delay indexes have 24 bits, cycle indexes 16 (bits 16-23 carry the direction).
constexpr uint32_t MAX_DELAY_INDEX = 0x00FFFFFF;
constexpr uint32_t MAX_CYCLE_INDEX = 0x0000FFFF;

constexpr uint32_t KindOf(uint32_t code) { return (code >> 24) & 0xF; }
constexpr uint32_t Make(uint32_t kind, uint32_t low24) { return (kind << 24) | (low24 & 0x00FFFFFF); }
constexpr uint32_t Key(uint32_t keyCode) { return Make(KIND_KEY, keyCode); }
// joystick: 1-3 as written in the text; value: a direction or button value.
constexpr uint32_t Joystick(uint32_t joystick, uint32_t value) { return Make(KIND_JOYSTICK, ((joystick - 1) << 16) + value); }
constexpr uint32_t Visual(uint32_t bank, uint32_t button) { return Make(KIND_VISUAL, ((bank - 1) << 16) + (button - 1)); }
// axis 0-5, scaleBits the 16-bit fixed-point scale.
constexpr uint32_t Analogue(uint32_t axis, uint32_t scaleBits) { return Make(KIND_ANALOGUE, (axis << 16) + (scaleBits & 0xFFFF)); }
constexpr uint32_t Delay(uint32_t index) { return Make(KIND_DELAY, index); }
constexpr uint32_t CycleForward(uint32_t index) { return Make(KIND_CYCLE, index & 0xFFFF); }
constexpr uint32_t CycleBack(uint32_t index) { return Make(KIND_CYCLE, 0x10000 + (index & 0xFFFF)); }

}  // namespace SignalCode
