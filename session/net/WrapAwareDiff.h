#pragma once
// Differences of counters that wrap: 16-bit AV time stamps, 16-bit frame
// numbers (which skip 0) and 32-bit millisecond clock readings.
#include <cstdint>

// Signed difference of the low 16 bits of b and a. The wrap adjustment is half
// the range (32768), not the whole: callers only use results below a small
// bound, so a pair of readings across the 16-bit wrap falls outside it.
int32_t SequenceDiff16(uint32_t a, uint32_t b);

// last - first of two millisecond clock readings, as a signed 32-bit number;
// readings taken close together give their plain difference, also across the
// 32-bit wrap of the clock.
int32_t TimeDiffMs(uint32_t first, uint32_t last);

// Forward distance from frame number a to b in a sequence 1..65535 that
// skips 0, so one step past 65535 is 1.
uint32_t FrameDistance16(uint32_t a, uint32_t b);
