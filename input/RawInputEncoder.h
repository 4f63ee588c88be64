#pragma once
// The raw-input records, built from what the player did: one function per
// kind, each giving the record with its payload laid out and the header's
// stamp left for the sender (frames and ms since raw mode began).
#include <cstdint>

#include "input/ControllerState.h"
#include "input/RawInputRecord.h"

namespace RawInputEncoder {

RawInputRecord MapperMode(int mode);
RawInputRecord Clear();
RawInputRecord Key(int keyCode, bool pressed);
// Button codes of a player's start and select (coin).
inline constexpr uint8_t BUTTON_START = 0;
inline constexpr uint8_t BUTTON_SELECT = 1;
RawInputRecord Button(int player, uint8_t code, bool pressed);
// Player 0's on-screen button 1-8 as button code 0x81-0x88, trigger 17 or 18 as 0x91 or 0x92.
RawInputRecord OnScreenButton(int buttonCode, bool pressed);
// slot 0 the gamepad, 1 the TV remote.
inline constexpr int SLOT_GAMEPAD = 0;
inline constexpr int SLOT_TV_REMOTE = 1;
RawInputRecord Gamepad(int player, const ControllerState& state, int slot);
RawInputRecord VirtualJoystick(int stick, float x, float y);
// Pointer classes above 2 are sent as class 0; stage -1 (up) as 0xFF.
RawInputRecord Pointer(int pointerClass, int stage, float x, float y, uint32_t buttons);

}  // namespace RawInputEncoder
