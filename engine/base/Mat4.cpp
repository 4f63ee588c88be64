/*
 * Builds, combines, inverts and takes apart column-major 4 x 4 transforms. The products and the
 * inverse gather their results in locals before writing, so a destination may also be an input.
 * The determinant and the inverse share one expansion into 2 x 2 minors, and decompose() uses the
 * determinant's sign to detect mirroring. The projection and view builders assume a camera looking
 * down its negative z axis.
 */
#include "engine/base/Mat4.h"

#include <cmath>
#include <cstring>

#include "engine/base/Vec2.h"

namespace engine2d {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kPiOver2 = 1.57079632679489661923f;
constexpr float kDegreesToRadians = 0.017453292f;

// The default constructor gives the identity, so a zero matrix has to be cleared explicitly.
Mat4 MakeZero()
{
    Mat4 zero;
    zero.setZero();
    return zero;
}

}  // namespace

const Mat4 Mat4::IDENTITY;
const Mat4 Mat4::ZERO = MakeZero();

void Mat4::setIdentity() { std::memcpy(m, kIdentity, sizeof(m)); }
void Mat4::setZero() { std::memset(m, 0, sizeof(m)); }

void Mat4::multiply(const Mat4& other) { multiply(*this, other, this); }

// Element (row, column) is that row of m1 times that column of m2, so applied to a vector, m2 acts
// first. With m1 scaling by 2 and m2 translating x by 5, element 12 becomes 2 x 5 = 10: the
// translation is scaled too.
void Mat4::multiply(const Mat4& m1, const Mat4& m2, Mat4* dst)
{
    float product[16];
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m1.m[k * 4 + row] * m2.m[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    }
    // Copied only once all sixteen sums are done; the member multiply passes this as both m1 and
    // dst.
    std::memcpy(dst->m, product, sizeof(product));
}

void Mat4::multiply(float scalar)
{
    for (float& element : m)
        element *= scalar;
}

Mat4 Mat4::operator*(const Mat4& other) const
{
    Mat4 product;
    multiply(*this, other, &product);
    return product;
}

Mat4 Mat4::operator*(float scalar) const
{
    Mat4 product = *this;
    product.multiply(scalar);
    return product;
}

void Mat4::transpose()
{
    // Rows start just past the diagonal so that each pair is swapped once; visiting both halves
    // would swap everything back.
    for (int column = 0; column < 4; ++column)
        for (int row = column + 1; row < 4; ++row) {
            const float swapped = m[column * 4 + row];
            m[column * 4 + row] = m[row * 4 + column];
            m[row * 4 + column] = swapped;
        }
}

void Mat4::transformVector(Vec4* vector) const { transformVector(*vector, vector); }

void Mat4::transformVector(const Vec4& v, Vec4* dst) const
{
    // All four sums are finished before dst is written, because the in-place overload passes the
    // same vector as source and destination.
    const float x = v.x * m[0] + v.y * m[4] + v.z * m[8] + v.w * m[12];
    const float y = v.x * m[1] + v.y * m[5] + v.z * m[9] + v.w * m[13];
    const float z = v.x * m[2] + v.y * m[6] + v.z * m[10] + v.w * m[14];
    const float w = v.x * m[3] + v.y * m[7] + v.z * m[11] + v.w * m[15];
    dst->set(x, y, z, w);
}

// The resulting w is dropped and nothing is divided by it, so a perspective matrix gives undivided
// clip coordinates here.
void Mat4::transformVector(float x, float y, float z, float w, Vec3* dst) const
{
    dst->set(x * m[0] + y * m[4] + z * m[8] + w * m[12], x * m[1] + y * m[5] + z * m[9] + w * m[13],
             x * m[2] + y * m[6] + z * m[10] + w * m[14]);
}

// Laplace expansion by column pairs: a0 to a5 are the 2 x 2 minors of the first two columns, b0 to
// b5 those of the last two, and each product joins minors from complementary rows. For a diagonal
// of 2, 3, 4, 1 only a0 = 6 and b5 = 4 are non-zero, giving 24.
float Mat4::determinant() const
{
    const float a0 = m[0] * m[5] - m[1] * m[4];
    const float a1 = m[0] * m[6] - m[2] * m[4];
    const float a2 = m[0] * m[7] - m[3] * m[4];
    const float a3 = m[1] * m[6] - m[2] * m[5];
    const float a4 = m[1] * m[7] - m[3] * m[5];
    const float a5 = m[2] * m[7] - m[3] * m[6];
    const float b0 = m[8] * m[13] - m[9] * m[12];
    const float b1 = m[8] * m[14] - m[10] * m[12];
    const float b2 = m[8] * m[15] - m[11] * m[12];
    const float b3 = m[9] * m[14] - m[10] * m[13];
    const float b4 = m[9] * m[15] - m[11] * m[13];
    const float b5 = m[10] * m[15] - m[11] * m[14];
    return a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
}

// The inverse is the adjugate divided by the determinant, both built from the same minors as in
// determinant(). For a diagonal of 2, 3, 4, 1, adjugate[0] is 3 x 4 = 12 and 12 / 24 gives 0.5.
bool Mat4::inverse()
{
    const float a0 = m[0] * m[5] - m[1] * m[4];
    const float a1 = m[0] * m[6] - m[2] * m[4];
    const float a2 = m[0] * m[7] - m[3] * m[4];
    const float a3 = m[1] * m[6] - m[2] * m[5];
    const float a4 = m[1] * m[7] - m[3] * m[5];
    const float a5 = m[2] * m[7] - m[3] * m[6];
    const float b0 = m[8] * m[13] - m[9] * m[12];
    const float b1 = m[8] * m[14] - m[10] * m[12];
    const float b2 = m[8] * m[15] - m[11] * m[12];
    const float b3 = m[9] * m[14] - m[10] * m[13];
    const float b4 = m[9] * m[15] - m[11] * m[13];
    const float b5 = m[10] * m[15] - m[11] * m[14];
    const float det = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
    // The test is on the determinant itself, which shrinks with the cube of a uniform scale: 0.01
    // on three axes already gives 0.000001.
    if (std::fabs(det) <= kMathTolerance)
        return false;

    // Kept apart from m, since every cofactor still reads the original elements.
    float adjugate[16];
    adjugate[0] = m[5] * b5 - m[6] * b4 + m[7] * b3;
    adjugate[1] = -m[1] * b5 + m[2] * b4 - m[3] * b3;
    adjugate[2] = m[13] * a5 - m[14] * a4 + m[15] * a3;
    adjugate[3] = -m[9] * a5 + m[10] * a4 - m[11] * a3;
    adjugate[4] = -m[4] * b5 + m[6] * b2 - m[7] * b1;
    adjugate[5] = m[0] * b5 - m[2] * b2 + m[3] * b1;
    adjugate[6] = -m[12] * a5 + m[14] * a2 - m[15] * a1;
    adjugate[7] = m[8] * a5 - m[10] * a2 + m[11] * a1;
    adjugate[8] = m[4] * b4 - m[5] * b2 + m[7] * b0;
    adjugate[9] = -m[0] * b4 + m[1] * b2 - m[3] * b0;
    adjugate[10] = m[12] * a4 - m[13] * a2 + m[15] * a0;
    adjugate[11] = -m[8] * a4 + m[9] * a2 - m[11] * a0;
    adjugate[12] = -m[4] * b3 + m[5] * b1 - m[6] * b0;
    adjugate[13] = m[0] * b3 - m[1] * b1 + m[2] * b0;
    adjugate[14] = -m[12] * a3 + m[13] * a1 - m[14] * a0;
    adjugate[15] = m[8] * a3 - m[9] * a1 + m[10] * a0;

    const float scale = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        m[i] = adjugate[i] * scale;
    return true;
}

// A singular matrix comes back as an unchanged copy, because the result of inverse() is not passed
// on; call inverse() directly where the difference matters.
Mat4 Mat4::getInversed() const
{
    Mat4 inverted = *this;
    inverted.inverse();
    return inverted;
}

// Reads the first three columns as scaled axes: their lengths are the scale, and the normalised
// axes give the rotation. Translation and scale are written before the zero-scale check, so they
// are set even when the rotation fails; the rotation is then left untouched.
bool Mat4::decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const
{
    if (translation)
        translation->set(m[12], m[13], m[14]);
    if (!scale && !rotation)
        return true;

    // A mirror in x, scale (-1, 1, 1), comes out as scale (1, 1, -1) with a half turn about y: the
    // product is the same, but the signs sit on other axes.
    Vec3 xaxis(m[0], m[1], m[2]);
    Vec3 yaxis(m[4], m[5], m[6]);
    Vec3 zaxis(m[8], m[9], m[10]);
    const float scaleX = xaxis.length();
    const float scaleY = yaxis.length();
    float scaleZ = zaxis.length();
    // A mirrored matrix: the third axis carries the reflection.
    if (determinant() < 0.0f)
        scaleZ = -scaleZ;
    if (scale)
        scale->set(scaleX, scaleY, scaleZ);
    if (!rotation)
        return true;

    if (std::fabs(scaleX) < kMathTolerance || std::fabs(scaleY) < kMathTolerance ||
        std::fabs(scaleZ) < kMathTolerance)
        return false;
    xaxis = xaxis * (1.0f / scaleX);
    yaxis = yaxis * (1.0f / scaleY);
    zaxis = zaxis * (1.0f / scaleZ);

    // For a rotation this sum equals 4w², so s is 1 / (4w) and the differences of mirrored
    // elements yield x, y and z. A quarter turn about z gives 2, hence w and z of about 0.7071.
    const float trace = xaxis.x + yaxis.y + zaxis.z + 1.0f;
    if (trace > 1e-6f) {
        const float s = 0.5f / std::sqrt(trace);
        rotation->w = 0.25f / s;
        rotation->x = (yaxis.z - zaxis.y) * s;
        rotation->y = (zaxis.x - xaxis.z) * s;
        rotation->z = (xaxis.y - yaxis.x) * s;
    } else if (xaxis.x > yaxis.y && xaxis.x > zaxis.z) {
        // Near a half turn the trace is no use; the largest diagonal element is
        // the best-conditioned start (ties go to the later axis).
        const float s = 0.5f / std::sqrt(1.0f + xaxis.x - yaxis.y - zaxis.z);
        rotation->w = (yaxis.z - zaxis.y) * s;
        rotation->x = 0.25f / s;
        rotation->y = (yaxis.x + xaxis.y) * s;
        rotation->z = (zaxis.x + xaxis.z) * s;
    } else if (yaxis.y > zaxis.z) {
        // A half turn about y has the diagonal -1, 1, -1: s is 0.5 / 2 = 0.25 and y becomes 1.
        const float s = 0.5f / std::sqrt(1.0f + yaxis.y - xaxis.x - zaxis.z);
        rotation->w = (zaxis.x - xaxis.z) * s;
        rotation->x = (yaxis.x + xaxis.y) * s;
        rotation->y = 0.25f / s;
        rotation->z = (zaxis.y + yaxis.z) * s;
    } else {
        const float s = 0.5f / std::sqrt(1.0f + zaxis.z - xaxis.x - yaxis.y);
        rotation->w = (xaxis.y - yaxis.x) * s;
        rotation->x = (zaxis.x + xaxis.z) * s;
        rotation->y = (zaxis.y + yaxis.z) * s;
        rotation->z = 0.25f / s;
    }
    return true;
}

void Mat4::createTranslation(float x, float y, float z, Mat4* dst)
{
    dst->setIdentity();
    dst->m[12] = x;
    dst->m[13] = y;
    dst->m[14] = z;
}

// The doubled products assume unit length; any other length distorts the axes. For a quarter turn
// about z, z and w are about 0.7071, so zz2 and wz2 are 1 and the x axis maps to (0, 1, 0).
void Mat4::createRotation(const Quaternion& q, Mat4* dst)
{
    const float x2 = q.x + q.x;
    const float y2 = q.y + q.y;
    const float z2 = q.z + q.z;
    const float xx2 = q.x * x2;
    const float yy2 = q.y * y2;
    const float zz2 = q.z * z2;
    const float xy2 = q.x * y2;
    const float xz2 = q.x * z2;
    const float yz2 = q.y * z2;
    const float wx2 = q.w * x2;
    const float wy2 = q.w * y2;
    const float wz2 = q.w * z2;
    float* m = dst->m;
    m[0] = 1.0f - yy2 - zz2;
    m[1] = xy2 + wz2;
    m[2] = xz2 - wy2;
    m[3] = 0.0f;
    m[4] = xy2 - wz2;
    m[5] = 1.0f - xx2 - zz2;
    m[6] = yz2 + wx2;
    m[7] = 0.0f;
    m[8] = xz2 + wy2;
    m[9] = yz2 - wx2;
    m[10] = 1.0f - xx2 - yy2;
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

// Maps the box to -1..1 on each axis, with z = -zNear going to -1 and z = -zFar to 1. For left 0
// and right 800, m[0] is 0.0025 and m[12] is -1, so x = 800 lands on 1. Opposite bounds must
// differ, as their differences are divisors.
void Mat4::createOrthographicOffCenter(float left, float right, float bottom, float top, float zNear, float zFar,
                                       Mat4* dst)
{
    dst->setZero();
    dst->m[0] = 2.0f / (right - left);
    dst->m[5] = 2.0f / (top - bottom);
    dst->m[10] = 2.0f / (zNear - zFar);
    dst->m[12] = (left + right) / (left - right);
    dst->m[13] = (bottom + top) / (bottom - top);
    dst->m[14] = (zNear + zFar) / (zNear - zFar);
    dst->m[15] = 1.0f;
}

void Mat4::createPerspective(float fieldOfViewDegrees, float aspectRatio, float zNear, float zFar, Mat4* dst)
{
    const float theta = fieldOfViewDegrees * kDegreesToRadians * 0.5f;
    // The tangent is 0 at a zero half angle and unbounded at 90 degrees, so f would be useless;
    // the check comes before anything is written.
    if (std::fabs(std::fmod(theta, kPiOver2)) < 1e-6f)
        return;
    // A 90 degree field of view has a half angle of 45 degrees and f = 1. The aspect ratio must
    // not be zero and zNear must differ from zFar.
    const float f = 1.0f / std::tan(theta);
    const float depth = zFar - zNear;
    dst->setZero();
    dst->m[0] = f / aspectRatio;
    dst->m[5] = f;
    dst->m[10] = -(zNear + zFar) / depth;
    // Puts -z into w, so the later division by w shrinks distant points; m[15] has to stay 0 for
    // that.
    dst->m[11] = -1.0f;
    dst->m[14] = -2.0f * zFar * zNear / depth;
}

// The z axis points from the target back to the eye. Eye and target must differ, and up must not
// be parallel to the line between them, or the cross product has no direction.
void Mat4::createLookAt(const Vec3& eye, const Vec3& target, const Vec3& up, Mat4* dst)
{
    Vec3 upNormal = up;
    upNormal.normalize();
    Vec3 zaxis;
    Vec3::subtract(eye, target, &zaxis);
    zaxis.normalize();
    Vec3 xaxis;
    Vec3::cross(upNormal, zaxis, &xaxis);
    xaxis.normalize();
    Vec3 yaxis;
    Vec3::cross(zaxis, xaxis, &yaxis);
    yaxis.normalize();

    // The camera axes fill the rows, which is the transpose and so the inverse of the camera's
    // rotation. The dot products then move the eye to the origin: from (0, 0, 10) looking at the
    // origin, m[14] is -10.
    float* m = dst->m;
    m[0] = xaxis.x;
    m[1] = yaxis.x;
    m[2] = zaxis.x;
    m[3] = 0.0f;
    m[4] = xaxis.y;
    m[5] = yaxis.y;
    m[6] = zaxis.y;
    m[7] = 0.0f;
    m[8] = xaxis.z;
    m[9] = yaxis.z;
    m[10] = zaxis.z;
    m[11] = 0.0f;
    m[12] = -Vec3::dot(xaxis, eye);
    m[13] = -Vec3::dot(yaxis, eye);
    m[14] = -Vec3::dot(zaxis, eye);
    m[15] = 1.0f;
}

}  // namespace engine2d
