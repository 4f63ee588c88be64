#pragma once
// Payloads of the media benchmarks, made on the spot: a 640 x 480 RGBA game
// picture and a 256 KB byte stream. Their wire forms (deflate, LZ4 and
// Zstandard frames, move-to-front) come from the media test kit, so the
// benchmarks measure exactly what the tests check.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/mediatestkit/MediaTestHelpers.h"

namespace media_bench {

inline uint32_t NextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Flat blocks, gradients and a little noise, as in a game's picture.
inline Bytes Picture(uint32_t seed = 1)
{
    constexpr int kWidth = 640, kHeight = 480;
    Bytes pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    uint32_t state = seed;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            if ((x / 64 + y / 48) % 3 == 0) {
                p[0] = 40;
                p[1] = 90;
                p[2] = 160;
            } else {
                p[0] = static_cast<uint8_t>(x + seed);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>((x + y) / 2 + (NextRandom(state) & 7));
            }
            p[3] = 255;
        }
    }
    return pixels;
}

// Text-like bytes with repeats and some noise: the tests' byte stream.
inline Bytes ByteStream(size_t size = 256 * 1024, uint32_t seed = 2)
{
    return MakeByteStream(size, seed);
}

}  // namespace media_bench
