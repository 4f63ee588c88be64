#pragma once
// Random numbers that a peer must not be able to predict (UUIDs, RTP hello
// numbers, SSRCs, initial sequence numbers): from the kernel's generator,
// never from a clock-seeded generator. Callable from any thread.
#include <cstddef>
#include <cstdint>

void SecureRandomFill(uint8_t* out, size_t length);
// 32 random bits.
uint32_t SecureRandomU32();
// A random number in 1..0x7FFFFFFF: never 0, and positive when printed as int.
uint32_t SecureRandomNonZero31();
