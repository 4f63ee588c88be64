/*
 * Checks the 4 x 4 grid of vertices a sprite is drawn with once it has a centre rect. Grid points
 * run row by row from the bottom, so column c of row r is vertex r * 4 + c. The caps keep their
 * size while the middle takes up the remaining content size, and setting the whole rect as the
 * centre goes back to a plain quad. Tests change the sprite first and then read the grid through
 * its polygon info, where the counts are checked as well.
 */
#include "engine/2d/Sprite.h"

#include "tests/engine/2d/SpriteTestSupport.h"

#include <cmath>
#include <string>

using engine2d::Rect;
using engine2d::Size;
using engine2d::Sprite;
using engine2d::TexturedVertex;
using spritetest::makeTexture;

namespace {

using SpriteSlice9Test = spritetest::SpriteTest;

// A 30 x 30 sprite over the whole of a 30 x 30 texture.
Sprite* makeSprite()
{
    return Sprite::createWithTexture(makeTexture(30, 30));
}

// Checks the counts before handing out the vertices, since in quad mode there are just four and
// reading up to index 15 would run past them. The pointer refers to the sprite's current geometry,
// so it should be fetched after a change of mode.
const TexturedVertex* grid(const Sprite* sprite)
{
    EXPECT_EQ(sprite->getPolygonInfo().vertexCount, Sprite::kSlice9Vertices);
    EXPECT_EQ(sprite->getPolygonInfo().indexCount, Sprite::kSlice9Indices);
    return sprite->getPolygonInfo().vertices;
}

TEST_F(SpriteSlice9Test, CentreRectSwitchesModesAndRoundTrips)
{
    Sprite* sprite = makeSprite();
    sprite->setCenterRectNormalized(Rect(0, 0, 1, 1));
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::QUAD) << "the whole rect on a quad sprite changes nothing";

    struct Case {
        Rect in;
    };
    // The second rect differs between the axes, so exchanged axes or a y that is not turned round
    // would show; the first one is symmetric and would hide both.
    const Case kCases[] = {{Rect(0.25f, 0.25f, 0.5f, 0.5f)}, {Rect(0.1f, 0.2f, 0.5f, 0.3f)}};
    for (const Case& c : kCases) {
        sprite->setCenterRectNormalized(c.in);
        EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::SLICE9);
        Rect back = sprite->getCenterRectNormalized();
        EXPECT_NEAR(back.origin.x, c.in.origin.x, 1e-6);
        EXPECT_NEAR(back.origin.y, c.in.origin.y, 1e-6);
        EXPECT_NEAR(back.size.width, c.in.size.width, 1e-6);
        EXPECT_NEAR(back.size.height, c.in.size.height, 1e-6);
    }
    // (0.1, 0.2, 0.5, 0.3) is kept with y from the bottom, 0.5: the middle
    // row of the grid starts at 0.5 x 30 = 15.
    EXPECT_FLOAT_EQ(grid(sprite)[4].y, 15);
    // In points, 0.1 x 30 = 3 and 0.2 x 30 = 6: the getter turns y back, so it counts from the top
    // again, as it was set.
    Rect points = sprite->getCenterRect();
    EXPECT_NEAR(points.origin.x, 3, 1e-5);
    EXPECT_NEAR(points.origin.y, 6, 1e-5);

    // The same rect that changed nothing at the start now ends the slicing, and the geometry
    // points at the sprite's own quad again rather than at a grid.
    sprite->setCenterRectNormalized(Rect(0, 0, 1, 1));
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::QUAD);
    EXPECT_EQ(sprite->getPolygonInfo().vertexCount, 4);
    EXPECT_EQ(sprite->getPolygonInfo().vertices, &sprite->getQuad().tl);
}

TEST_F(SpriteSlice9Test, TheSixteenGridPositionsAndTheirTextureCoordinates)
{
    Sprite* sprite = makeSprite();
    sprite->setCenterRect(Rect(10, 10, 10, 10));
    sprite->setContentSize(Size(60, 90));
    // The caps take 10 + 10 in both directions. What is left is shared by a centre of 10: (60 -
    // 20) / 10 = 4 and (90 - 20) / 10 = 7. The inner grid lines follow from this, at 10 + 40 = 50
    // and 10 + 70 = 80.
    EXPECT_FLOAT_EQ(sprite->getStretchFactor().x, 4);
    EXPECT_FLOAT_EQ(sprite->getStretchFactor().y, 7);
    const TexturedVertex* g = grid(sprite);
    const float xs[4] = {0, 10, 50, 60};
    const float ys[4] = {0, 10, 80, 90};
    const float us[4] = {0, 1 / 3.0f, 2 / 3.0f, 1};
    const float vs[4] = {1, 2 / 3.0f, 1 / 3.0f, 0}; // rows from the bottom: texture y grows downwards
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            SCOPED_TRACE("grid " + std::to_string(row * 4 + col));
            const TexturedVertex& v = g[row * 4 + col];
            EXPECT_FLOAT_EQ(v.x, xs[col]);
            EXPECT_FLOAT_EQ(v.y, ys[row]);
            EXPECT_NEAR(v.u, us[col], 1e-6);
            EXPECT_NEAR(v.v, vs[row], 1e-6);
        }
    // Indices: six a quad, quad k from grid point floor(4k / 3).
    const uint16_t* idx = sprite->getPolygonInfo().indices;
    // The rounding skips grid points 3 and 7, which end a row and cannot start a quad: k = 2
    // starts at 2, k = 3 at 4, and k = 8 at 10. The last quad's indices begin at 8 x 6 = 48.
    const uint16_t firstQuad[6] = {4, 0, 5, 1, 5, 0};
    const uint16_t lastQuad[6] = {14, 10, 15, 11, 15, 10};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(idx[i], firstQuad[i]);
        EXPECT_EQ(idx[48 + i], lastQuad[i]);
    }
}

TEST_F(SpriteSlice9Test, CapsShareTheContentWhenItIsTooSmall)
{
    struct Case {
        const char* name;
        float width;
        float xs[4];
        float stretch;
    };
    // The caps need 20. At width 15 both shrink by 15 / 20, from 10 to 7.5, and meet in the
    // middle; at 40 the centre gets (40 - 20) / 10 = 2.
    const Case kCases[] = {
        {"narrower than the caps", 15, {0, 7.5f, 7.5f, 15}, 0},
        {"exactly the caps", 20, {0, 10, 10, 20}, 0},
        {"wider", 40, {0, 10, 30, 40}, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sprite* sprite = makeSprite();
        sprite->setCenterRect(Rect(10, 10, 10, 10));
        sprite->setContentSize(Size(c.width, 30));
        // At width 15 the plain quotient would be (15 - 20) / 10 = -0.5, which would fold the
        // middle back over the caps.
        EXPECT_GE(sprite->getStretchFactor().x, 0) << "never negative";
        EXPECT_NEAR(sprite->getStretchFactor().x, c.stretch, 1e-5);
        const TexturedVertex* g = grid(sprite);
        for (int col = 0; col < 4; ++col)
            EXPECT_NEAR(g[col].x, c.xs[col], 1e-4) << "column " << col;
    }
}

TEST_F(SpriteSlice9Test, FlippingExchangesAndMirrorsTheCaps)
{
    Sprite* sprite = makeSprite();
    // Unequal caps are needed here: with equal ones, mirroring without exchanging their widths
    // would give the same positions.
    sprite->setCenterRect(Rect(5, 10, 10, 10)); // left cap 5, right cap 15
    sprite->setContentSize(Size(60, 30));
    sprite->setFlippedX(true);
    const TexturedVertex* g = grid(sprite);
    // The texture's right cap (u 2/3 .. 1) now spans x 0 .. 15, mirrored.
    EXPECT_FLOAT_EQ(g[0].x, 0);
    EXPECT_FLOAT_EQ(g[1].x, 15);
    // The outer edge shows the texture's right end, and the inner edge shows where the right cap
    // begins, at 15 / 30 = 0.5.
    EXPECT_NEAR(g[0].u, 1, 1e-6);
    EXPECT_NEAR(g[1].u, 0.5f, 1e-6);
    // The left cap (u 0 .. 1/6) spans x 55 .. 60, mirrored.
    EXPECT_FLOAT_EQ(g[2].x, 55);
    EXPECT_FLOAT_EQ(g[3].x, 60);
    // The left cap ends at 5 / 30 = 1/6 of the texture, and this edge now faces the middle.
    EXPECT_NEAR(g[2].u, 1 / 6.0f, 1e-6);
    EXPECT_NEAR(g[3].u, 0, 1e-6);
}

TEST_F(SpriteSlice9Test, ZeroSizesAreRefused)
{
    Sprite* sprite = Sprite::createWithTexture(makeTexture(30, 30));
    // The rect has no width but the untrimmed size is valid, which isolates the division by the
    // rect; the next case swaps the two.
    sprite->setTextureRect(Rect(0, 0, 0, 10), false, Size(10, 10));
    sprite->setCenterRect(Rect(1, 1, 1, 1)); // zero-width rect: no fractions
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::QUAD);
    sprite->setTextureRect(Rect(0, 0, 10, 10), false, Size(0, 0));
    sprite->setCenterRect(Rect(1, 1, 1, 1)); // zero untrimmed size
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::QUAD);

    // A centre without width makes the stretch quotient undefined: 0.
    sprite->setTextureRect(Rect(0, 0, 30, 30));
    // A centre of zero width is still accepted as slicing, unlike the sizes above, so the guard
    // has to sit in the stretch quotient itself.
    sprite->setCenterRectNormalized(Rect(0.5f, 0.25f, 0, 0.5f));
    ASSERT_EQ(sprite->getRenderMode(), Sprite::RenderMode::SLICE9);
    EXPECT_EQ(sprite->getStretchFactor().x, 0);
    // A NaN or infinity from that quotient would spread into the inner columns, so all sixteen
    // points are checked.
    for (int i = 0; i < Sprite::kSlice9Vertices; ++i)
        EXPECT_TRUE(std::isfinite(grid(sprite)[i].x)) << i;
}

} // namespace
