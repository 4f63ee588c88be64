#pragma once
// The direction-transition table of the pointer and virtual-joystick
// handling: a move between two perpendicular single directions reports the
// diagonal between them, so a thumb rolling from up to right does not pass
// through a frame of "nothing". Directions are 4-bit sets: 1 and 2 one axis,
// 4 and 8 the other, 5, 6, 9 and 10 the diagonals. Read-only after static
// initialisation; any thread.
#include <cstdint>
#include <map>

// Key: the previous direction shifted left by 8 bits, combined with the new one.
constexpr uint32_t DirectionTransitionKey(uint32_t previous, uint32_t next) { return (previous << 8) | next; }

// The 64 entries, one per pair of the eight directions.
const std::map<uint32_t, uint32_t>& DirectionTransitionTable();

// The direction to report for a move; a pair outside the table (a previous
// direction of 0, say) reports the new direction unchanged.
uint32_t TransitionDirection(uint32_t previous, uint32_t next);
