#pragma once
// Small numeric helpers shared across the engine.
#include <cstdint>

namespace engine2d {

namespace EngineUtils {
// Like the C library's atof, but only the first seven digits after the first
// "." count (so stored settings read back the same on every platform); null gives 0.
double atof(const char* text);
// Smallest power of two not below x; 0 gives 0.
unsigned int nextPowerOfTwo(unsigned int x);
// Milliseconds of the wall clock, in 64 bits.
int64_t timeInMilliseconds();
// Truncation toward zero that stays defined for NaN (0) and for magnitudes
// beyond int (clamped), which a plain cast would leave undefined.
int truncateToInt(double value);
}  // namespace EngineUtils

// The engine's version text, as the configuration and the debug console show it.
const char* engineVersion();

}  // namespace engine2d
