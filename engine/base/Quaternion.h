#pragma once
// A rotation quaternion (x, y, z, w). The same four-float layout serves as a
// 4-vector for Mat4::transformVector, under the name Vec4.
namespace engine2d {

class Quaternion {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Quaternion() = default;  // the identity rotation
    constexpr Quaternion(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}

    void set(float xx, float yy, float zz, float ww)
    {
        x = xx;
        y = yy;
        z = zz;
        w = ww;
    }
    // Scales to unit length; a unit quaternion and one shorter than 1e-6 stay untouched.
    void normalize();

    static const Quaternion IDENTITY;
};

using Vec4 = Quaternion;

}  // namespace engine2d
