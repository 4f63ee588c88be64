#pragma once
// A point or offset of the scene: two floats, no ownership.
namespace engine2d {

// Equality tolerance of points, sizes and rectangles: the single-precision
// machine epsilon (2^-23), so values that differ only by rounding compare equal.
constexpr float kGeometryEpsilon = 1.1920929e-7f;
// Below this a length is treated as zero and a vector is left as it is.
constexpr float kMathTolerance = 2e-37f;

class Vec2 {
public:
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2() = default;
    constexpr Vec2(float xx, float yy) : x(xx), y(yy) {}

    void set(float xx, float yy)
    {
        x = xx;
        y = yy;
    }

    Vec2 operator+(const Vec2& other) const { return Vec2(x + other.x, y + other.y); }
    Vec2 operator-(const Vec2& other) const { return Vec2(x - other.x, y - other.y); }
    Vec2 operator*(float scale) const { return Vec2(x * scale, y * scale); }
    Vec2 operator/(float divisor) const { return Vec2(x / divisor, y / divisor); }
    Vec2& operator+=(const Vec2& other) { return *this = *this + other; }
    Vec2& operator-=(const Vec2& other) { return *this = *this - other; }

    // Both components within the tolerance (strictly).
    bool equals(const Vec2& other) const;
    float length() const;
    // Scales to unit length; a unit vector and a (nearly) zero one stay untouched.
    void normalize();

    static const Vec2 ZERO;
};

}  // namespace engine2d
