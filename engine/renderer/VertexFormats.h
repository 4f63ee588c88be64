#pragma once
// The renderer's two vertex layouts, byte for byte what the dynamic vertex
// buffer holds. Colours are four bytes r, g, b, a read as normalised values.
#include <cstdint>

namespace engine2d {

struct TexturedVertex {
    float x = 0, y = 0, z = 0;
    uint8_t r = 255, g = 255, b = 255, a = 255;
    float u = 0, v = 0;
};
static_assert(sizeof(TexturedVertex) == 24, "programs 0, 1, 3 and 4 read 24-byte vertices");

struct Vertex2D {
    float x = 0, y = 0;
    uint8_t r = 255, g = 255, b = 255, a = 255;
    float u = 0, v = 0;
};
static_assert(sizeof(Vertex2D) == 20, "program 2 reads 20-byte vertices");

} // namespace engine2d
