/*
 * Checks the 2D and 3D maths types with values that can be worked out by hand: vectors, sizes,
 * rectangles, colours, 4x4 matrices, quaternions and 2D affine transforms. Matrices are stored
 * column by column, m[column * 4 + row], so a translation sits in m[12] to m[14]. Functions that
 * may have no answer, such as inverting a singular matrix, are checked for leaving their data
 * unchanged. Several operations write to one of their own inputs, and the result must be the same
 * as with a separate output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/base/Geometry.h"

using namespace engine2d;

namespace {

void ExpectMatrixNear(const Mat4& actual, const Mat4& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

// A matrix with rotation, scale, shear and translation: every element matters.
Mat4 GeneralMatrix()
{
    Mat4 matrix;
    // Four elements make one column, so 4, -2, 7 is the translation. The 3x3 part has determinant
    // 2 x 4.5 + 1.5 + 0.5 = 11, so the matrix has an inverse.
    const float elements[16] = {2, 1, 0, 0, -1, 3, 1, 0, 0.5f, 0, 1.5f, 0, 4, -2, 7, 1};
    std::memcpy(matrix.m, elements, sizeof(elements));
    return matrix;
}

}  // namespace

TEST(Vec2Test, NormalizeTable)
{
    struct Case {
        Vec2 in;
        Vec2 out;
    };
    const Case kCases[] = {
        {{3, 4}, {0.6f, 0.8f}},
        {{0, 0}, {0, 0}},          // zero length stays
        {{1, 0}, {1, 0}},          // already unit: untouched
        {{1e-38f, 0}, {1e-38f, 0}},  // below the tolerance: untouched
        {{0, -2}, {0, -1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y);
        Vec2 v = c.in;
        v.normalize();
        EXPECT_FLOAT_EQ(v.x, c.out.x);
        EXPECT_FLOAT_EQ(v.y, c.out.y);
    }
    Size s(3, 4);
    s.normalize();
    EXPECT_FLOAT_EQ(s.width, 0.6f);
    EXPECT_FLOAT_EQ(Size(3, 4).length(), 5.0f);
}

TEST(Vec2Test, EqualityUsesStrictMachineEpsilon)
{
    EXPECT_TRUE(Vec2(1, 2).equals(Vec2(1, 2)));
    EXPECT_TRUE(Vec2(0, 0).equals(Vec2(1e-7f, -1e-7f)));
    EXPECT_FALSE(Vec2(0, 0).equals(Vec2(kGeometryEpsilon, 0)));  // strictly less than
    EXPECT_FALSE(Size(1, 1).equals(Size(1, 1.001f)));
    EXPECT_TRUE((Vec2(1, 2) + Vec2(3, 4)).equals(Vec2(4, 6)));
    EXPECT_TRUE((Vec2(1, 2) - Vec2(3, 4)).equals(Vec2(-2, -2)));
    EXPECT_TRUE((Vec2(1, 2) * 2.0f).equals(Vec2(2, 4)));
    EXPECT_TRUE((Size(2, 4) / 2.0f).equals(Size(1, 2)));
}

TEST(RectTest, ContainsIntersectsMergeTable)
{
    // Edges belong to the rectangle, both for points and for rectangles that only touch.
    const Rect r(0, 0, 10, 10);
    struct PointCase {
        Vec2 point;
        bool inside;
    };
    const PointCase kPoints[] = {
        {{10, 10}, true}, {{0, 0}, true}, {{5, 5}, true}, {{10.01f, 5}, false}, {{5, -0.01f}, false},
    };
    for (const PointCase& c : kPoints) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        EXPECT_EQ(r.containsPoint(c.point), c.inside);
    }

    struct RectCase {
        Rect other;
        bool intersects;
    };
    const RectCase kRects[] = {
        {{10, 0, 5, 5}, true},    // touching edge
        {{10.5f, 0, 5, 5}, false},
        {{-5, -5, 5, 5}, true},   // touching corner
        {{2, 2, 1, 1}, true},     // inside
        {{0, 11, 10, 10}, false},
        {{-20, 0, 5, 5}, false},
    };
    for (const RectCase& c : kRects) {
        SCOPED_TRACE(testing::Message() << c.other.origin.x << "," << c.other.origin.y);
        EXPECT_EQ(r.intersectsRect(c.other), c.intersects);
        EXPECT_EQ(c.other.intersectsRect(r), c.intersects);
    }

    Rect merged(0, 0, 1, 1);
    merged.merge(Rect(2, 3, 1, 1));
    EXPECT_TRUE(merged.equals(Rect(0, 0, 3, 4)));
    // Here the origin has to move while the far corner (3, 4) stays. If x were set to 0 before the
    // old maximum was read, the maximum would come out as 0 + 1 = 1 instead of 3.
    Rect reversed(2, 3, 1, 1);
    reversed.merge(Rect(0, 0, 1, 1));
    EXPECT_TRUE(reversed.equals(Rect(0, 0, 3, 4)));

    EXPECT_FLOAT_EQ(Rect(1, 2, 3, 4).getMaxX(), 4.0f);
    EXPECT_FLOAT_EQ(Rect(1, 2, 3, 4).getMaxY(), 6.0f);
}

TEST(ColorTest, ConversionsAndMixedComparisons)
{
    // 0.5 x 255 = 127.5 is cut to 127, not rounded to 128.
    EXPECT_EQ(Color4B(Color4F(1, 0.5f, 0, 1)), Color4B(255, 127, 0, 255));
    // No clamping: 2 x 255 = 510 wraps to 254 in eight bits.
    EXPECT_EQ(Color4B(Color4F(2, 0, 0, 0)).r, 254);
    // Values with no integer form come out as 0 rather than undefined.
    EXPECT_EQ(Color4B(Color4F(NAN, 1e30f, -1e30f, 0)), Color4B(0, 0, 0, 0));

    EXPECT_EQ(Color3B(Color4B(1, 2, 3, 4)), Color3B(1, 2, 3));
    EXPECT_EQ(Color4B(Color3B(1, 2, 3), 9), Color4B(1, 2, 3, 9));
    const Color4F fromBytes(Color4B(255, 0, 51, 255));
    EXPECT_FLOAT_EQ(fromBytes.b, 0.2f);
    EXPECT_FLOAT_EQ(Color4F(Color3B::WHITE, 0.5f).a, 0.5f);
    EXPECT_EQ(Color3B::WHITE, Color3B(255, 255, 255));
    EXPECT_EQ(Color3B::BLACK, Color3B(0, 0, 0));

    // Mixed: the right side converts to the left side's kind.
    const Color4B bytes(255, 127, 0, 255);
    const Color4F floats(1, 0.5f, 0, 1);
    EXPECT_TRUE(bytes == floats);   // 0.5 -> 127 matches
    EXPECT_FALSE(floats == bytes);  // 127 / 255 != 0.5 exactly
    EXPECT_TRUE(floats != bytes);
}

TEST(Vec3Test, DotCrossSubtractNormalize)
{
    const Vec3 p(1, 2, 3), q(4, 5, 6);
    EXPECT_FLOAT_EQ(Vec3::dot(p, q), 32.0f);
    EXPECT_FLOAT_EQ(p.dot(q), 32.0f);
    Vec3 c;
    Vec3::cross(p, q, &c);
    EXPECT_FLOAT_EQ(c.x, -3);
    EXPECT_FLOAT_EQ(c.y, 6);
    EXPECT_FLOAT_EQ(c.z, -3);
    Vec3 self = p;
    // z is worked out from the old x and y. If x were overwritten first, z would use -3 in place
    // of 1.
    self.cross(q);  // aliasing the output with an input
    EXPECT_FLOAT_EQ(self.x, -3);
    EXPECT_FLOAT_EQ(self.z, -3);
    Vec3 d;
    Vec3::subtract(q, p, &d);
    EXPECT_FLOAT_EQ(d.x, 3);
    Vec3 n(0, 0, 5);
    n.normalize();
    EXPECT_FLOAT_EQ(n.z, 1);
    // A zero vector has no direction; it must stay zero rather than turn into NaN from 0 / 0.
    Vec3 zero;
    zero.normalize();
    EXPECT_EQ(zero.length(), 0.0f);

    Quaternion quat(0, 0, 0, 2);
    quat.normalize();
    EXPECT_FLOAT_EQ(quat.w, 1.0f);
    Quaternion tiny(1e-7f, 0, 0, 0);  // shorter than 1e-6: left alone
    tiny.normalize();
    EXPECT_FLOAT_EQ(tiny.x, 1e-7f);
}

TEST(Mat4Test, MultiplyIsColumnMajorAndMayAlias)
{
    Mat4 translate, scale;
    Mat4::createTranslation(1, 2, 3, &translate);
    scale.m[0] = 2;
    scale.m[5] = 2;
    scale.m[10] = 2;
    // Translate after scale: the point (1, 1, 1) goes to (3, 4, 5).
    Mat4 product;
    Mat4::multiply(translate, scale, &product);
    Vec3 point(1, 1, 1);
    product.transformPoint(&point);
    EXPECT_FLOAT_EQ(point.x, 3);
    EXPECT_FLOAT_EQ(point.y, 4);
    EXPECT_FLOAT_EQ(point.z, 5);

    Mat4 aliased = translate;
    // An element of the product needs a whole row of the left matrix, so writing the result
    // straight into it would spoil elements still to be read.
    Mat4::multiply(aliased, scale, &aliased);
    ExpectMatrixNear(aliased, product);
    Mat4 member = translate;
    member.multiply(scale);
    ExpectMatrixNear(member, product);
    ExpectMatrixNear(translate * scale, product);

    Mat4 doubled = Mat4::IDENTITY * 2.0f;
    EXPECT_FLOAT_EQ(doubled.m[0], 2.0f);
    EXPECT_FLOAT_EQ(doubled.m[1], 0.0f);

    // A direction (w = 0) ignores the translation.
    Vec4 direction(1, 0, 0, 0);
    translate.transformVector(&direction);
    EXPECT_FLOAT_EQ(direction.x, 1);
    EXPECT_FLOAT_EQ(direction.y, 0);
    EXPECT_FLOAT_EQ(direction.w, 0);

    Mat4 transposed = translate;
    transposed.transpose();
    // Transposing swaps row and column: the x translation moves from m[12] to m[3].
    EXPECT_FLOAT_EQ(transposed.m[3], 1);
    EXPECT_FLOAT_EQ(transposed.m[12], 0);
}

TEST(Mat4Test, InverseAndDeterminant)
{
    const Mat4 general = GeneralMatrix();
    Mat4 inverse = general;
    ASSERT_TRUE(inverse.inverse());
    ExpectMatrixNear(general * inverse, Mat4::IDENTITY);
    ExpectMatrixNear(general.getInversed(), inverse);
    EXPECT_NEAR(Mat4::IDENTITY.determinant(), 1.0f, 1e-6f);
    EXPECT_NEAR(general.determinant() * inverse.determinant(), 1.0f, 1e-5f);

    // Singular: a zero column. Unchanged, false.
    Mat4 singular = general;
    // Column 1 is zero, so every term of the determinant has a zero factor and the exact
    // comparison below holds.
    singular.m[4] = singular.m[5] = singular.m[6] = singular.m[7] = 0;
    const Mat4 before = singular;
    EXPECT_FALSE(singular.inverse());
    // Compared byte for byte, so a failed inversion may not leave a partial result behind.
    EXPECT_EQ(std::memcmp(singular.m, before.m, sizeof(before.m)), 0);
    EXPECT_EQ(singular.determinant(), 0.0f);
}

TEST(Mat4Test, ProjectionsAndLookAt)
{
    Mat4 ortho;
    Mat4::createOrthographicOffCenter(0, 200, 0, 100, -1, 1, &ortho);
    // x maps as 2x / 200 - 1 and y as 2y / 100 - 1, so the two corners land on 1 and -1.
    Vec3 corner(200, 100, 0);
    ortho.transformPoint(&corner);
    EXPECT_FLOAT_EQ(corner.x, 1);
    EXPECT_FLOAT_EQ(corner.y, 1);
    Vec3 origin(0, 0, 0);
    ortho.transformPoint(&origin);
    EXPECT_FLOAT_EQ(origin.x, -1);
    EXPECT_FLOAT_EQ(origin.y, -1);

    Mat4 perspective;
    Mat4::createPerspective(60, 2, 1, 100, &perspective);
    // Half of the 60-degree angle, in radians: f = 1 / tan(30 degrees), about 1.732. The aspect
    // ratio 2 halves it for x, and m[14] is -2 x 100 x 1 / (100 - 1).
    const float f = 1.0f / std::tan(30.0f * 0.017453292f);
    EXPECT_NEAR(perspective.m[5], f, 1e-5f);
    EXPECT_NEAR(perspective.m[0], f / 2, 1e-5f);
    EXPECT_FLOAT_EQ(perspective.m[11], -1);
    EXPECT_FLOAT_EQ(perspective.m[15], 0);
    EXPECT_NEAR(perspective.m[14], -200.0f / 99.0f, 1e-5f);

    // Half of 180 degrees is 90, where the tangent has no finite value, and half of 0 gives a
    // division by zero.
    for (float degenerate : {180.0f, 0.0f}) {
        SCOPED_TRACE(degenerate);
        Mat4 untouched = GeneralMatrix();
        Mat4::createPerspective(degenerate, 1, 1, 100, &untouched);
        ExpectMatrixNear(untouched, GeneralMatrix(), 0);
    }

    // Looking from +z at the origin: a view matrix that only moves z.
    Mat4 view;
    // The up vector has length 2, yet the expected matrix has no scale, so its length must not
    // matter.
    Mat4::createLookAt(Vec3(0, 0, 10), Vec3(0, 0, 0), Vec3(0, 2, 0), &view);
    Mat4 expected;
    Mat4::createTranslation(0, 0, -10, &expected);
    ExpectMatrixNear(view, expected);
}

TEST(Mat4Test, RotationRoundTripsThroughDecompose)
{
    const float s = std::sqrt(0.5f);
    // The identity, a quarter turn, and half turns that miss the trace branch.
    const Quaternion kRotations[] = {
        {0, 0, 0, 1}, {0, 0, s, s}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0.5f, 0.5f},
    };
    // For a unit quaternion the trace of the 3x3 part is 4w^2 - 1, which is -1 for the half turns
    // with w = 0.
    for (const Quaternion& q : kRotations) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z << " " << q.w);
        Mat4 rotation;
        Mat4::createRotation(q, &rotation);
        rotation.m[12] = 5;
        Quaternion back;
        ASSERT_TRUE(rotation.getRotation(&back));
        // q and -q are the same rotation.
        const float sign = (back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x * sign, q.x, 1e-5f);
        EXPECT_NEAR(back.y * sign, q.y, 1e-5f);
        EXPECT_NEAR(back.z * sign, q.z, 1e-5f);
        EXPECT_NEAR(back.w * sign, q.w, 1e-5f);
    }

    Mat4 scaled;
    scaled.m[0] = 2;
    scaled.m[5] = 3;
    scaled.m[10] = -4;  // a mirror: the negative determinant goes to z
    scaled.m[13] = 7;
    Vec3 scale, translation;
    Quaternion rotation;
    // A null output is skipped. The columns have lengths 2, 3 and 4 and the determinant is -24, so
    // one scale has to be negative.
    EXPECT_TRUE(scaled.decompose(&scale, nullptr, &translation));
    EXPECT_FLOAT_EQ(scale.x, 2);
    EXPECT_FLOAT_EQ(scale.y, 3);
    EXPECT_FLOAT_EQ(scale.z, -4);
    EXPECT_FLOAT_EQ(translation.y, 7);

    Mat4 flat;
    flat.m[5] = 0;  // a zero scale has no rotation
    // Getting the rotation would mean dividing a column by its zero length; with no rotation asked
    // for, the call below succeeds.
    EXPECT_FALSE(flat.decompose(nullptr, &rotation, nullptr));
    EXPECT_TRUE(flat.decompose(nullptr, nullptr, &translation));
}

TEST(AffineTransformTest, ConcatInvertAndBounds)
{
    const AffineTransform scale = AffineTransformMake(2, 0, 0, 3, 0, 0);
    const AffineTransform move = AffineTransformMake(1, 0, 0, 1, 10, 20);
    // Scale first, then move.
    const AffineTransform both = AffineTransformConcat(scale, move);
    // (1, 1) scales to (2, 3) and moves to (12, 23). The other order would give (22, 63).
    const Rect moved = RectApplyAffineTransform(Rect(1, 1, 1, 1), both);
    EXPECT_TRUE(moved.equals(Rect(12, 23, 2, 3)));

    const AffineTransform inverse = AffineTransformInvert(both);
    const Rect back = RectApplyAffineTransform(moved, inverse);
    EXPECT_TRUE(back.equals(Rect(1, 1, 1, 1)));

    // A quarter turn: the bounds of the turned corners.
    const AffineTransform turn = AffineTransformMake(0, 1, -1, 0, 0, 0);
    // (2, 0) goes to (0, 2) and (0, 1) to (-1, 0), so the bounds start at x = -1.
    EXPECT_TRUE(RectApplyAffineTransform(Rect(0, 0, 2, 1), turn).equals(Rect(-1, 0, 1, 2)));

    // No inverse: returned as it was, not filled with infinities.
    const AffineTransform flat = AffineTransformMake(1, 2, 2, 4, 5, 6);
    // The determinant is 1 x 4 - 2 x 2 = 0.
    const AffineTransform result = AffineTransformInvert(flat);
    EXPECT_EQ(result.a, 1);
    EXPECT_EQ(result.d, 4);
    EXPECT_EQ(result.tx, 5);

    Mat4 matrix;
    Mat4::createTranslation(10, 20, 30, &matrix);
    matrix.m[0] = 2;
    // x becomes 2 x 1 + 10 = 12 and the width doubles; y becomes 1 + 20 = 21. The z translation
    // has no effect on the result.
    EXPECT_TRUE(transformRectBounds(Rect(1, 1, 1, 1), matrix).equals(Rect(12, 21, 2, 1)));

    const Plane plane;
    EXPECT_EQ(plane.normal.z, 1.0f);
    EXPECT_EQ(plane.distance, 0.0f);
}
