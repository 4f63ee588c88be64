/*
 * Exercises the quad storage of a texture atlas: its index list, editing of quads by position,
 * resizing, and what a draw hands to the device. Quads are given distinct x values, and reading
 * those values back up to the total shows both how many quads are held and in which order. The
 * fixture supplies the recording device for the drawing test and clears the autorelease pool
 * afterwards, which is why atlases and textures can be left autoreleased.
 */
#include "engine/2d/TextureAtlas.h"

#include "tests/engine/2d/SpriteTestSupport.h"

#include <cstring>

using engine2d::TextureAtlas;
using engine2d::TexturedQuad;

namespace {

using TextureAtlasTest = spritetest::SpriteTest;

// A quad whose four x positions are the marker, so quads can be told apart.
TexturedQuad marked(float marker)
{
    TexturedQuad q;
    q.tl.x = q.bl.x = q.tr.x = q.br.x = marker;
    return q;
}

TextureAtlas* makeAtlas(int capacity)
{
    auto* atlas = new TextureAtlas();
    EXPECT_TRUE(atlas->initWithTexture(spritetest::makeTexture(4, 4), capacity));
    atlas->autorelease();
    return atlas;
}

// Reads only up to the total, not the capacity, so comparing the result checks the number of quads
// as well as their order.
std::vector<float> markers(const TextureAtlas* atlas)
{
    std::vector<float> out;
    for (int i = 0; i < atlas->getTotalQuads(); ++i)
        out.push_back(atlas->getQuads()[i].tl.x);
    return out;
}

TEST_F(TextureAtlasTest, IndexListAndDescription)
{
    TextureAtlas* atlas = makeAtlas(3);
    // Quad n owns vertices 4n to 4n+3 and is drawn as triangles (4n, 4n+1, 4n+2) and (4n+3, 4n+2,
    // 4n+1); n = 1 gives 4, 5, 6, 7, 6, 5.
    const uint16_t want[12] = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(atlas->getIndices()[i], want[i]) << i;
    EXPECT_EQ(atlas->getDescription(), "<TextureAtlas | totalQuads = 0>");
}

TEST_F(TextureAtlasTest, UpdateInsertAndRemoveMoveTheRightQuads)
{
    TextureAtlas* atlas = makeAtlas(8);
    TexturedQuad a = marked(1), b = marked(2), c = marked(3);
    EXPECT_TRUE(atlas->updateQuad(&a, 0));
    EXPECT_TRUE(atlas->updateQuad(&c, 3)); // beyond the total: the total becomes 4
    EXPECT_EQ(markers(atlas), (std::vector<float>{1, 0, 0, 3}));
    EXPECT_TRUE(atlas->insertQuad(&b, 1));
    EXPECT_EQ(markers(atlas), (std::vector<float>{1, 2, 0, 0, 3}));
    EXPECT_TRUE(atlas->removeQuadAt(4)); // the last: nothing moves
    EXPECT_EQ(markers(atlas), (std::vector<float>{1, 2, 0, 0}));
    EXPECT_TRUE(atlas->removeQuadAt(0));
    EXPECT_EQ(markers(atlas), (std::vector<float>{2, 0, 0}));
}

TEST_F(TextureAtlasTest, IndicesOutsideTheRangeAreRefused)
{
    TextureAtlas* atlas = makeAtlas(4);
    TexturedQuad q = marked(9);
    atlas->updateQuad(&q, 0);
    atlas->updateQuad(&q, 1);
    struct Case {
        const char* name;
        bool (*op)(TextureAtlas*, const TexturedQuad*);
    };
    // All cases run in turn on one atlas with total 2 and capacity 4, so a refused call must leave
    // it untouched or the later cases fail too.
    const Case kCases[] = {
        {"update at -1 (a sprite without a quad)", [](TextureAtlas* a, const TexturedQuad* p) { return a->updateQuad(p, -1); }},
        {"update at the capacity", [](TextureAtlas* a, const TexturedQuad* p) { return a->updateQuad(p, 4); }},
        {"update far away (a stale letter index)", [](TextureAtlas* a, const TexturedQuad* p) { return a->updateQuad(p, 1 << 20); }},
        {"insert past the total", [](TextureAtlas* a, const TexturedQuad* p) { return a->insertQuad(p, 3); }},
        {"insert at -1", [](TextureAtlas* a, const TexturedQuad* p) { return a->insertQuad(p, -1); }},
        {"remove at -1", [](TextureAtlas* a, const TexturedQuad*) { return a->removeQuadAt(-1); }},
        {"remove at the total", [](TextureAtlas* a, const TexturedQuad*) { return a->removeQuadAt(2); }},
        {"null quad", [](TextureAtlas* a, const TexturedQuad*) { return a->updateQuad(nullptr, 0); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.op(atlas, &q));
        EXPECT_EQ(markers(atlas), (std::vector<float>{9, 9}));
    }
    // Full: insertion refused until the atlas grows.
    atlas->updateQuad(&q, 3);
    // Writing slot 3 raised the total to 4, equal to the capacity, so even a valid index has no
    // room.
    EXPECT_FALSE(atlas->insertQuad(&q, 0));
    EXPECT_EQ(atlas->getTotalQuads(), 4);
}

TEST_F(TextureAtlasTest, ResizeCutsGrowsAndStopsAtTheIndexLimit)
{
    TextureAtlas* atlas = makeAtlas(4);
    TexturedQuad q = marked(5);
    for (int i = 0; i < 4; ++i)
        atlas->updateQuad(&q, i);
    EXPECT_TRUE(atlas->resizeCapacity(4));
    EXPECT_EQ(atlas->getTotalQuads(), 4);
    // Shrinking below the total drops the quads at the end, and growing again later does not bring
    // them back.
    EXPECT_TRUE(atlas->resizeCapacity(2));
    EXPECT_EQ(atlas->getTotalQuads(), 2);
    EXPECT_EQ(atlas->getCapacity(), 2);
    EXPECT_TRUE(atlas->resizeCapacity(6));
    EXPECT_EQ(atlas->getQuads()[5].tl.x, 0) << "the added part is zeroed";
    // Growth must extend the index list as well: quad 5 starts at vertex 5 * 4 = 20.
    EXPECT_EQ(atlas->getIndices()[5 * 6], 20);
    EXPECT_TRUE(atlas->resizeCapacity(TextureAtlas::kMaxQuads));
    // The last index is 4n+1 for the last quad; 65533 means n = 16383, whose highest vertex,
    // 65535, is the largest a 16-bit index can hold.
    EXPECT_EQ(atlas->getIndices()[TextureAtlas::kMaxQuads * 6 - 1], 65533);
    EXPECT_FALSE(atlas->resizeCapacity(TextureAtlas::kMaxQuads + 1)) << "16-bit indices reach no further";
    EXPECT_FALSE(atlas->resizeCapacity(-1));
    EXPECT_EQ(atlas->getCapacity(), TextureAtlas::kMaxQuads);
    EXPECT_EQ(atlas->getTotalQuads(), 2);
    // Never autoreleased, so it is released by hand below.
    auto* big = new TextureAtlas();
    EXPECT_FALSE(big->initWithTexture(nullptr, TextureAtlas::kMaxQuads + 1));
    EXPECT_EQ(big->getCapacity(), 0);
    big->release();
}

TEST_F(TextureAtlasTest, DrawingARangeUploadsThatRangesIndices)
{
    TextureAtlas* atlas = makeAtlas(8);
    TexturedQuad q = marked(1);
    for (int i = 0; i < 5; ++i)
        atlas->updateQuad(&q, i);
    device->ClearLog();
    atlas->drawNumberOfQuads(2, 3);
    ASSERT_EQ(device->Count(gfx::Op::DrawIndexed), 1u);
    ASSERT_GE(device->Indices().size(), 12u);
    // Two quads starting at quad 3 give 12 indices, from 3 * 4 = 12 to 4 * 4 + 1 = 17.
    EXPECT_EQ(device->Indices()[0], 12) << "the first index of quad 3";
    EXPECT_EQ(device->Indices()[11], 17);
    // The vertices of all five quads are uploaded, not just the two drawn, so indices keep
    // counting from quad 0.
    EXPECT_EQ(device->Vertices().size(), 5u * 4 * sizeof(engine2d::TexturedVertex));
    EXPECT_EQ(device->CurrentProgram(), 1);
    EXPECT_EQ(device->refused, 0u);

    device->ClearLog();
    atlas->drawNumberOfQuads(0, 0);
    atlas->drawNumberOfQuads(2, 5); // nothing from the total onwards
    atlas->removeAllQuads();
    atlas->drawAllQuads();
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 0u);
}

} // namespace
