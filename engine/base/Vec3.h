#pragma once
// A 3-vector of floats.
namespace engine2d {

class Vec3 {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}

    void set(float xx, float yy, float zz)
    {
        x = xx;
        y = yy;
        z = zz;
    }
    void setZero() { x = y = z = 0.0f; }

    Vec3 operator+(const Vec3& other) const { return Vec3(x + other.x, y + other.y, z + other.z); }
    Vec3 operator-(const Vec3& other) const { return Vec3(x - other.x, y - other.y, z - other.z); }
    Vec3 operator*(float scale) const { return Vec3(x * scale, y * scale, z * scale); }

    float dot(const Vec3& other) const { return dot(*this, other); }
    static float dot(const Vec3& p, const Vec3& q) { return p.x * q.x + p.y * q.y + p.z * q.z; }
    // Replaces this vector by this x q.
    void cross(const Vec3& q);
    static void cross(const Vec3& p, const Vec3& q, Vec3* dst);
    static void subtract(const Vec3& p, const Vec3& q, Vec3* dst);

    float length() const;
    // As Vec2::normalize: unit and (nearly) zero vectors stay untouched.
    void normalize();
};

}  // namespace engine2d
