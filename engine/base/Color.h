/*
 * Defines three plain colour values, two with 8-bit channels and one with float channels, and the
 * conversions between them. Conversions that take a lone colour of another kind are explicit, so a
 * change of precision shows at the call.
 */
#pragma once
// Byte and float colours. Mixed comparisons convert the right-hand side to the
// left-hand side's kind first.
#include <cstdint>

namespace engine2d {

// Declared ahead because the structs name each other in constructors and comparisons.
struct Color4B;
struct Color4F;

struct Color3B {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    constexpr Color3B() = default;
    constexpr Color3B(uint8_t rr, uint8_t gg, uint8_t bb) : r(rr), g(gg), b(bb) {}
    explicit Color3B(const Color4B& color);  // alpha dropped

    bool operator==(const Color3B& other) const { return r == other.r && g == other.g && b == other.b; }
    bool operator!=(const Color3B& other) const { return !(*this == other); }

    static const Color3B WHITE;
    static const Color3B BLACK;
};

// A default value is transparent black, since alpha starts at 0 as well.
struct Color4B {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    constexpr Color4B() = default;
    constexpr Color4B(uint8_t rr, uint8_t gg, uint8_t bb, uint8_t aa) : r(rr), g(gg), b(bb), a(aa) {}
    constexpr Color4B(const Color3B& color, uint8_t aa) : r(color.r), g(color.g), b(color.b), a(aa) {}
    // Each channel becomes the integer part of c x 255 kept in 8 bits: no
    // clamping, so channels above 1 wrap.
    explicit Color4B(const Color4F& color);

    bool operator==(const Color4B& other) const
    {
        return r == other.r && g == other.g && b == other.b && a == other.a;
    }
    bool operator!=(const Color4B& other) const { return !(*this == other); }
    // Compares bytes after cutting off fractions, so many float colours match one byte colour: 0.5
    // becomes 127.5 and then 127, equal to a byte of 127.
    bool operator==(const Color4F& other) const;
    bool operator!=(const Color4F& other) const { return !(*this == other); }
};

struct Color4F {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr Color4F() = default;
    constexpr Color4F(float rr, float gg, float bb, float aa) : r(rr), g(gg), b(bb), a(aa) {}
    // The colour channels are divided by 255, while aa is taken as it is, already on the float
    // scale.
    Color4F(const Color3B& color, float aa);
    explicit Color4F(const Color4B& color);

    // Exact comparison without tolerance; a NaN channel makes a colour unequal even to itself.
    bool operator==(const Color4F& other) const
    {
        return r == other.r && g == other.g && b == other.b && a == other.a;
    }
    bool operator!=(const Color4F& other) const { return !(*this == other); }
    // Compares floats, so swapping the operands can change the answer: 0.5 here meets 127 / 255,
    // about 0.498, and differs.
    bool operator==(const Color4B& other) const;
    bool operator!=(const Color4B& other) const { return !(*this == other); }
};

}  // namespace engine2d
