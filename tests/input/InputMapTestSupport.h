#pragma once
// Helpers shared by the input-map tests: signal code shorthands and access to
// a compiled map's settings by their names in the language.
#include <cstdint>
#include <string_view>

#include "input/PlayerInputMap.h"
#include "input/SignalCode.h"

namespace inputtest {

constexpr uint32_t K(uint32_t key) { return SignalCode::Key(key); }
constexpr uint32_t J(uint32_t joystick, uint32_t value) { return SignalCode::Joystick(joystick, value); }
constexpr uint32_t J1(uint32_t value) { return SignalCode::Joystick(1, value); }

// Key codes used by the tests.
enum : uint32_t {
    KEY_NONE = 0, KEY_ESC = 1, KEY_LEFT = 7, KEY_RIGHT = 8, KEY_UP = 9, KEY_DOWN = 10,
    KEY_1 = 12, KEY_2 = 13, KEY_A = 36, KEY_B = 37, KEY_C = 38, KEY_D = 39, KEY_M = 48, KEY_N = 49,
    KEY_Q = 52, KEY_S = 54, KEY_V = 57, KEY_W = 58, KEY_X = 59, KEY_Z = 61, KEY_F1 = 62, KEY_F10 = 71,
    KEY_COMMA = 81, KEY_SPACE = 95, KEY_PRTSCR = 107,
};

// The value of a setting field by its language name: booleans as 0/1,
// integers and floats as they are.
double SettingValue(const PlayerInputMap& map, std::string_view name);

}  // namespace inputtest
