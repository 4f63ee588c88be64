#pragma once
// A 4 x 4 matrix of floats, column-major: element 4 c + r is row r of column c,
// elements 12, 13 and 14 hold the translation, and a vector is transformed as
// M x v.
#include "engine/base/Quaternion.h"
#include "engine/base/Vec3.h"

namespace engine2d {

class Mat4 {
public:
    float m[16];

    Mat4() { setIdentity(); }  // the identity

    void setIdentity();
    void setZero();

    // this = this x other.
    void multiply(const Mat4& other);
    // dst = m1 x m2; dst may be either input.
    static void multiply(const Mat4& m1, const Mat4& m2, Mat4* dst);
    // Every element times the scalar.
    void multiply(float scalar);
    Mat4 operator*(const Mat4& other) const;
    Mat4 operator*(float scalar) const;

    void transpose();

    void transformVector(Vec4* vector) const;
    void transformVector(const Vec4& vector, Vec4* dst) const;
    // The first three rows of M x (x, y, z, w).
    void transformVector(float x, float y, float z, float w, Vec3* dst) const;
    // A point has w = 1.
    void transformPoint(Vec3* point) const { transformVector(point->x, point->y, point->z, 1.0f, point); }
    void transformPoint(const Vec3& point, Vec3* dst) const { transformVector(point.x, point.y, point.z, 1.0f, dst); }

    float determinant() const;
    // False, and the matrix unchanged, when it is singular.
    bool inverse();
    Mat4 getInversed() const;

    // Each output may be null. The rotation fails (false) on a zero scale.
    bool decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const;
    bool getRotation(Quaternion* rotation) const { return decompose(nullptr, rotation, nullptr); }

    static void createTranslation(float x, float y, float z, Mat4* dst);
    // The rotation of a unit quaternion.
    static void createRotation(const Quaternion& q, Mat4* dst);
    static void createOrthographicOffCenter(float left, float right, float bottom, float top, float zNear,
                                            float zFar, Mat4* dst);
    // Leaves dst untouched when the half angle is a multiple of 90 degrees
    // (no finite projection exists).
    static void createPerspective(float fieldOfViewDegrees, float aspectRatio, float zNear, float zFar,
                                  Mat4* dst);
    static void createLookAt(const Vec3& eye, const Vec3& target, const Vec3& up, Mat4* dst);

    static const Mat4 IDENTITY;
    static const Mat4 ZERO;
};

}  // namespace engine2d
