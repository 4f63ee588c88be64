#pragma once
// The compiler of the input-mapping language (version 5): the text that comes
// with a game and says how keys, gamepad buttons, sticks, triggers, on-screen
// buttons and analogue axes turn into the game's signals, with the settings of
// the virtual joystick, touch swipes, the gamepad mapping and the keyboard.
//
// The text comes from outside: any text compiles to a well-formed map or to an
// error report, and nothing in it can make the parser misbehave.
//
// Threading: the parser keeps no state between calls; the caller serialises a
// parse against the readers of the map it writes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "input/InputSetting.h"
#include "input/PlayerInputMap.h"

constexpr int INPUT_MAP_LANGUAGE_VERSION = 5;

// Compiles text for player 0-3 into map. Strict mode (recover false): true with
// errorText empty when the whole text read without error, else false with
// errorText set to the last report, " at position " and its 1-based position,
// with any details after it. Recovery mode: a failed directive is skipped to the
// next ";" or "}" and the result is always true with errorText empty. The text
// ends at its first NUL character, if any.
bool ParseInputMap(std::u16string_view text, PlayerInputMap& map, std::u16string& errorText, bool recover,
                   int player);

// The settings tables of the four blocks, in the order their names are tried.
std::span<const InputSetting> GetVjSettingsTable();
std::span<const InputSetting> GetSwipeSettingsTable();
std::span<const InputSetting> GetMapSettingsTable();
std::span<const InputSetting> GetVkeymapSettingsTable();

// The row of that name (case-insensitive), or null.
const InputSetting* GetSetting(std::span<const InputSetting> settings, std::u16string_view name);
