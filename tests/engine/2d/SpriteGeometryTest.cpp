/*
 * Checks who owns the arrays of a sprite's geometry: setQuad and setTriangles only point at the
 * caller's data, while copying makes arrays of its own. A view therefore depends on the life of
 * its quad, and a copy does not.
 */
#include "engine/2d/SpriteGeometry.h"

#include <gtest/gtest.h>

using engine2d::SpriteGeometry;
using engine2d::TexturedQuad;

namespace {

TEST(SpriteGeometryTest, CopyOfAQuadViewOwnsFourVerticesAndSixIndices)
{
    TexturedQuad quad;
    quad.br.x = 42;
    SpriteGeometry view;
    view.setQuad(&quad);
    view.fileName = "a.png";
    EXPECT_FALSE(view.ownsArrays);
    EXPECT_EQ(view.vertices, &quad.tl);

    SpriteGeometry copy;
    copy = view;
    EXPECT_TRUE(copy.ownsArrays);
    ASSERT_EQ(copy.vertexCount, 4);
    ASSERT_EQ(copy.indexCount, 6);
    EXPECT_NE(copy.vertices, &quad.tl);
    // A quad is read as four vertices in a row beginning at tl, so br is vertex 3.
    EXPECT_EQ(copy.vertices[3].x, 42);
    // Two triangles that share the edge between vertices 1 and 2.
    const uint16_t want[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(copy.indices[i], want[i]) << i;
    EXPECT_EQ(copy.fileName, "a.png");

    // The copy is independent of the quad it came from.
    quad.br.x = 7;
    EXPECT_EQ(copy.vertices[3].x, 42);
    const SpriteGeometry& same = copy;
    // Freeing the old arrays before reading the source would destroy the very data to be copied.
    copy = same; // self-assignment keeps it
    EXPECT_EQ(copy.vertexCount, 4);
    SpriteGeometry again(copy);
    EXPECT_EQ(again.vertices[3].x, 42);
}

TEST(SpriteGeometryTest, PointingElsewhereFreesOwnedArrays)
{
    TexturedQuad quad;
    SpriteGeometry view;
    view.setQuad(&quad);
    SpriteGeometry owned(view);
    engine2d::TexturedVertex verts[3];
    uint16_t indices[3] = {0, 1, 2};
    owned.setTriangles(verts, indices, 3, 3); // the leak checker sees the old arrays freed
    EXPECT_FALSE(owned.ownsArrays);
    EXPECT_EQ(owned.vertexCount, 3);
    SpriteGeometry empty;
    // Copying an empty geometry gives null and a count of 0.
    SpriteGeometry copy(empty);
    EXPECT_EQ(copy.vertices, nullptr);
    EXPECT_EQ(copy.vertexCount, 0);
}

} // namespace
