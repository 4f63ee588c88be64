/*
 * Checks a node that gathers triangles and lines as vertex arrays and hands them to the renderer.
 * Geometry tests read those arrays right after the draw calls, without rendering. Drawing tests go
 * through the fixture's render(), which clears the recording device's log, queues the node and
 * runs the pass, so the counted calls belong to that pass alone. TearDown clears the pool after
 * each test.
 */
#include "engine/2d/DrawNode.h"

#include "tests/engine/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using engine2d::Color4F;
using engine2d::DrawNode;
using engine2d::Mat4;
using engine2d::Vec2;

namespace {

const Color4F kRed(1, 0, 0, 1);
const Color4F kBlue(0, 0, 1, 1);

class DrawNodeTest : public ::testing::Test {
protected:
    void SetUp() override { device = scenetest::recordingDevice(); }
    void TearDown() override { scenetest::clearPool(); }

    // Queues the node's commands and runs the renderer's pass.
    void render(DrawNode* node)
    {
        auto* renderer = scenetest::director()->getRenderer();
        device->ClearLog();
        node->draw(renderer, Mat4::IDENTITY, 0);
        renderer->render();
    }

    // Borrowed from the test support in SetUp; the fixture does not delete it.
    gfx::RecordingDevice* device = nullptr;
};

// A polygon of n points becomes a fan of n - 2 triangles, and a visible outline adds six vertices
// per edge. The triangle gives 3 + 3 * 6 = 21, the square 6 + 4 * 6 = 30. A border of zero width
// or zero alpha adds nothing, and refused input leaves the node empty.
TEST_F(DrawNodeTest, PolygonVertexCountsFollowFanAndOutline)
{
    const Vec2 tri[] = {{0, 0}, {10, 0}, {0, 10}};
    const Vec2 square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    struct Case {
        const char* name;
        const Vec2* points;
        int count;
        float borderWidth;
        float borderAlpha;
        bool ok;
        int vertices;
    };
    const Case kCases[] = {
        {"triangle, no outline", tri, 3, 0, 1, true, 3},
        {"triangle, outline", tri, 3, 1, 1, true, 21},
        {"triangle, transparent border", tri, 3, 2, 0, true, 3},
        {"triangle, zero border width", tri, 3, 0, 1, true, 3},
        {"square, outline", square, 4, 1, 1, true, 30},
        {"two points", tri, 2, 1, 1, false, 0},
        {"no points", tri, 0, 1, 1, false, 0},
        {"null points", nullptr, 3, 1, 1, false, 0},
        {"negative count", tri, -3, 1, 1, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DrawNode* node = DrawNode::create();
        EXPECT_EQ(node->drawPolygon(c.points, c.count, kRed, c.borderWidth, Color4F(0, 0, 1, c.borderAlpha)), c.ok);
        EXPECT_EQ(node->getTriangleVertexCount(), c.vertices);
    }
}

// Casting NaN or an out-of-range float to an integer is undefined in C++, so the clamp must come
// first: 1.5 ends as 255, -0.25 and NaN as 0. The cast cuts and does not round, so 0.5 * 255 =
// 127.5 gives 127.
TEST_F(DrawNodeTest, ColoursAreClampedBeforeTheByteCast)
{
    DrawNode* node = DrawNode::create();
    node->drawLine(Vec2(0, 0), Vec2(1, 1), Color4F(1.5f, -0.25f, std::numeric_limits<float>::quiet_NaN(), 0.5f));
    const engine2d::Vertex2D& v = node->getLineVertices()[0];
    EXPECT_EQ(v.r, 255);
    EXPECT_EQ(v.g, 0);
    EXPECT_EQ(v.b, 0);
    EXPECT_EQ(v.a, 127);
}

// A zero-length edge has no direction to normalise, and the normals of two opposite edges cancel
// out, so careless outline arithmetic ends in infinity or NaN. Such shapes are still accepted.
TEST_F(DrawNodeTest, DegenerateOutlinesStayFinite)
{
    struct Case {
        const char* name;
        std::vector<Vec2> points;
    };
    const Case kCases[] = {
        {"repeated point", {{0, 0}, {10, 0}, {10, 0}, {0, 10}}},
        {"all points equal", {{5, 5}, {5, 5}, {5, 5}}},
        {"edge turning back (antiparallel)", {{0, 0}, {10, 0}, {0, 0}}},
        {"collinear", {{0, 0}, {5, 0}, {10, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DrawNode* node = DrawNode::create();
        ASSERT_TRUE(node->drawPolygon(c.points.data(), static_cast<int>(c.points.size()), kRed, 2, kBlue));
        for (int i = 0; i < node->getTriangleVertexCount(); ++i) {
            const engine2d::Vertex2D& v = node->getTriangleVertices()[i];
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u) && std::isfinite(v.v))
                << "vertex " << i;
        }
    }
}

TEST_F(DrawNodeTest, ClearKeepsCapacityAndDrawsNothingUntilNewPrimitives)
{
    DrawNode* node = DrawNode::create(3.0f);
    for (int i = 0; i < 500; ++i)
        node->drawLine(Vec2(0, 0), Vec2(1, 1), kRed);
    node->setLineWidth(7.0f);
    int capacity = node->getLineCapacity();
    // Two vertices per line, so 500 lines need room for 1000.
    EXPECT_GE(capacity, 1000);
    node->clear();
    EXPECT_EQ(node->getLineVertexCount(), 0);
    EXPECT_EQ(node->getLineCapacity(), capacity);
    // clear() brings back the width given to create(), not the 7 set later.
    EXPECT_FLOAT_EQ(node->getLineWidth(), 3.0f);
    render(node);
    EXPECT_EQ(device->Count(gfx::Op::Draw), 0u);
}

TEST_F(DrawNodeTest, EachKindIsOneUploadAndOneDrawWithTheOpacityAsConstantAlpha)
{
    DrawNode* node = DrawNode::create();
    render(node);
    EXPECT_EQ(device->Count(gfx::Op::Draw), 0u) << "no primitives, no command";

    const Vec2 tri[] = {{0, 0}, {10, 0}, {0, 10}};
    node->drawPolygon(tri, 3, kRed, 0, kBlue);
    node->drawPolygon(tri, 3, kRed, 0, kBlue);
    node->drawLine(Vec2(0, 0), Vec2(5, 5), kBlue);
    node->setOpacity(128);
    render(node);
    ASSERT_EQ(device->Count(gfx::Op::Draw), 2u);
    EXPECT_EQ(device->Count(gfx::Op::UploadVertices), 2u);
    std::vector<gfx::Call> draws;
    for (const gfx::Call& call : device->calls)
        if (call.op == gfx::Op::Draw)
            draws.push_back(call);
    // For a draw, b is the vertex count: both polygons share one draw of 3 + 3 = 6 vertices.
    EXPECT_EQ(draws[0].b, 6) << "triangles first";
    EXPECT_EQ(draws[1].b, 2);
    EXPECT_EQ(device->CurrentProgram(), 2);
    EXPECT_FLOAT_EQ(device->Colour()[3], 128 / 255.0f);
}

TEST_F(DrawNodeTest, MoreLinesThanOneUploadAreDrawnInPieces)
{
    DrawNode* node = DrawNode::create();
    const int pairs = 35000; // 70000 vertices, past the 65536 of one upload
    for (int i = 0; i < pairs; ++i)
        node->drawLine(Vec2(0, 0), Vec2(1, 1), kRed);
    render(node);
    std::vector<int64_t> counts;
    for (const gfx::Call& call : device->calls)
        if (call.op == gfx::Op::Draw)
            counts.push_back(call.b);
    // 65536 is even, so the cut falls between two lines and not inside one. The second piece has
    // 4464 vertices.
    EXPECT_EQ(counts, (std::vector<int64_t>{65536, 70000 - 65536}));
    EXPECT_EQ(device->refused, 0u);
}

} // namespace
