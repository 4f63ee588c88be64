#pragma once
// The mappings a parse starts from and adds: every source a player can produce
// first maps to itself, and the "auto" settings of a map block add the usual
// keyboard conveniences (cursor keys and W, A, S, D as the joystick, Z, X, C ...
// as fire buttons, the 1 key as coin-and-start). Plus the clean-up pass that
// runs after a successful parse. Reading a missing entry creates it empty.
#include <cstdint>

#include "input/PlayerInputMap.h"

// The 152 default sources, in this order: keys 0-107, joysticks 1-3 (four
// directions, then buttons 1-8), analogue axes 0-5 at scale 1.0, start, coin.
// Each gets target appended to its list, or itself when target is 255.
void AddDefaultMappings(SignalMap& map, uint32_t target);
void AddDefaultJoysticks(SignalMap& map, uint32_t target);
void AddDefaultAnalogue(SignalMap& map, uint32_t target);

// Empties the map, then gives every default source the targets in list order.
void MapAllSources(SignalMap& map, const SignalTargetList& targets);

// Every key 1-107 without an entry maps to key 0 ("NONE"); key 0 is left alone.
void FillKeyboardMapGaps(SignalMap& keyboardMap);

// Runs at the end of every map block with the settings just stored in map.
void ApplyAutoSettings(PlayerInputMap& map);

// In every list of two or more codes: drops "none" (0) and every later repeat
// of a code already kept. A one-code list is left alone.
void NormaliseTargetLists(SignalMap& map);
