/*
 * Checks how a sprite gets its texture (given, from a file, from base64 text or as the shared
 * white fallback) and how rect, content size, flipping, frames, polygons and colour shape the
 * vertices it draws. Setting a texture also resets the program state, so a program of one's own
 * has to be set after the texture. The texture cache and the loader are hooks shared by all
 * sprites, and tests that install one take it out again before they end. Several tests cover
 * failure: names that cannot be resolved must give null or leave the sprite as it was.
 */
#include "engine/2d/Sprite.h"

#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFromBase64.h"
#include "engine/image/TextureCache.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "tests/engine/2d/SpriteTestSupport.h"

#include <cmath>
#include <cstring>

using engine2d::BlendFunc;
using engine2d::GLProgramState;
using engine2d::Mat4;
using engine2d::Rect;
using engine2d::Size;
using engine2d::Sprite;
using engine2d::SpriteFrame;
using engine2d::Texture2D;
using engine2d::TexturedQuad;
using engine2d::TexturedVertex;
using engine2d::Vec2;
using spritetest::makeTexture;

namespace {

using SpriteTest = spritetest::SpriteTest;

// The corner's name goes into the trace, so a failure tells which of several similar calls it came
// from.
void expectPosition(const TexturedVertex& v, float x, float y, const char* corner)
{
    SCOPED_TRACE(corner);
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
}

// The second coordinate is called t because v already names the vertex.
void expectUV(const TexturedVertex& v, float u, float t, const char* corner)
{
    SCOPED_TRACE(corner);
    EXPECT_FLOAT_EQ(v.u, u);
    EXPECT_FLOAT_EQ(v.v, t);
}

// The state a sprite has after its texture is set. Asking again for the same name returns the same
// object, which lets the tests compare pointers.
GLProgramState* noMvpState()
{
    return GLProgramState::getOrCreateForProgramName("ShaderPositionTextureColor_noMVP");
}

TEST_F(SpriteTest, NullTextureFallsBackToOneSharedWhiteTexture)
{
    Sprite* a = Sprite::create();
    Sprite* b = Sprite::createWithTexture(nullptr);
    ASSERT_NE(a->getTexture(), nullptr);
    // Equal pointers show that the fallback is made once and shared, however the missing texture
    // came about.
    EXPECT_EQ(a->getTexture(), b->getTexture());
    EXPECT_EQ(a->getTexture()->getPixelsWide(), 2);
    EXPECT_EQ(a->getTexture()->getPixelsHigh(), 2);
    EXPECT_EQ(a->getBlendFunc(), (BlendFunc{770, 771}));
    EXPECT_FALSE(a->isOpacityModifyRGB());
    EXPECT_EQ(a->getGLProgramState(), noMvpState());
    // The sprite takes no size from the 2 x 2 fallback, so it covers no area until it is given a
    // rect.
    EXPECT_TRUE(a->getContentSize().equals(Size(0, 0)));
}

TEST_F(SpriteTest, WithACacheTheWhiteTextureIsKeptUnderItsKey)
{
    auto* cache = new engine2d::TextureCache();
    // Installed before the first sprite is made, so the white texture is looked up and stored
    // there.
    engine2d::SpriteTextures::setTextureCache(cache);
    Sprite* a = Sprite::create();
    Sprite* b = Sprite::create();
    Texture2D* white = cache->getTextureForKey("/cc_2x2_white_image");
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(a->getTexture(), white);
    EXPECT_EQ(b->getTexture(), white);
    EXPECT_EQ(Sprite::createWithFile("/nonexistent/none.png"), nullptr) << "file names go through the cache";
    // The order matters: the hook is taken out first so that nothing reaches the cache any more,
    // then the pool lets go of the sprites, and the reference from new is given up last.
    engine2d::SpriteTextures::setTextureCache(nullptr);
    scenetest::clearPool();
    cache->release();
}

// A 3 x 2 opaque red PNG.
const char kRedPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAYAAACddGYaAAAAEUlEQVR4nGP4z8DwH4YZkDkAm34L9XKwuTwAAAAASUVORK5CYII=";

TEST_F(SpriteTest, Base64ImagesAreDecodedOnceIntoTheCacheUnderTheirKey)
{
    auto* cache = new engine2d::TextureCache();
    engine2d::SpriteTextures::setTextureCache(cache);
    Sprite* first = engine2d::EngineUtils::cachedSpriteFromBase64(kRedPng, "/__red");
    ASSERT_NE(first, nullptr);
    Texture2D* texture = cache->getTextureForKey("/__red");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(first->getTexture(), texture);
    EXPECT_FLOAT_EQ(texture->getContentSizeInPixels().width, 3);
    EXPECT_FLOAT_EQ(texture->getContentSizeInPixels().height, 2);
    // The text is no image, so getting a sprite at all proves that the key is looked up before the
    // text is read.
    Sprite* second = engine2d::EngineUtils::cachedSpriteFromBase64("not read again", "/__red");
    ASSERT_NE(second, nullptr) << "a cached key is not decoded again";
    EXPECT_EQ(second->getTexture(), texture);

    struct Case {
        const char* text;
        const char* why;
    };
    // Failures at different stages: nothing to decode, decoded bytes that are no image, and text
    // that cannot be decoded because one symbol carries six bits, less than a byte.
    const Case refused[] = {
        {"", "empty text"},
        {"QUJD", "decodes, but to no image"},
        {"Q", "a lone symbol"},
    };
    for (const Case& c : refused) {
        // Each case has a key of its own, so an entry left behind by one could not affect the
        // next.
        EXPECT_EQ(engine2d::EngineUtils::cachedSpriteFromBase64(c.text, std::string("/__bad_") + c.why), nullptr)
            << c.why;
        // A failed decode must not leave an entry, since later calls with the key would take it
        // from the cache without decoding.
        EXPECT_EQ(cache->getTextureForKey(std::string("/__bad_") + c.why), nullptr) << c.why;
    }
    EXPECT_EQ(engine2d::EngineUtils::cachedSpriteFromBase64(nullptr, "/__none"), nullptr);
    engine2d::SpriteTextures::setTextureCache(nullptr);
    scenetest::clearPool();
    cache->release();
}

TEST_F(SpriteTest, Base64ImagesWithoutACacheStillMakeASprite)
{
    // No cache is installed here, so the key cannot be found or stored and the decoded texture
    // goes directly to the sprite.
    Sprite* sprite = engine2d::EngineUtils::cachedSpriteFromBase64(kRedPng, "/__red");
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->getTexture(), nullptr);
    EXPECT_FLOAT_EQ(sprite->getTexture()->getContentSizeInPixels().width, 3);
}

TEST_F(SpriteTest, SettingTheSameTextureStillResetsTheProgramState)
{
    Texture2D* texture = makeTexture(4, 4);
    Sprite* sprite = Sprite::createWithTexture(texture);
    GLProgramState* other = GLProgramState::getOrCreateForProgramName("ShaderUIGrayScale");
    ASSERT_NE(other, nullptr);
    sprite->setGLProgramState(other);
    // An early return for an unchanged texture would leave the other program in place; the reset
    // must happen even when the pointer is the same.
    sprite->setTexture(texture);
    EXPECT_EQ(sprite->getTexture(), texture);
    EXPECT_EQ(sprite->getGLProgramState(), noMvpState());
}

// The sprite keeps its program state in the node, so a caller holding it as
// a plain node sets what it draws with, and the state is held while in use.
TEST_F(SpriteTest, ProgramStateIsTheNodesRetainedAndBoundState)
{
    Sprite* sprite = Sprite::createWithTexture(makeTexture(4, 4));
    // After the pool is cleared, the test's own reference is the one that keeps the sprite alive,
    // so the release at the end really frees it.
    sprite->retain();
    scenetest::clearPool();
    GLProgramState* grey = GLProgramState::getOrCreateForProgramName("ShaderUIGrayScale");
    ASSERT_NE(grey, nullptr);
    // Taken before the state is assigned, so the sprite's own reference can be read off as the
    // difference.
    const int32_t held = grey->getReferenceCount();

    // Going through the base type would miss a second copy of the state kept in the sprite, and
    // the two would then disagree.
    engine2d::Node* asNode = sprite;
    asNode->setGLProgramState(grey);
    EXPECT_EQ(sprite->getGLProgramState(), grey);
    EXPECT_EQ(grey->getReferenceCount(), held + 1);
    EXPECT_EQ(grey->getNodeBinding(), sprite);

    // Replacing the state must give back the reference to the old one and bind the new one to this
    // sprite.
    sprite->setTexture(sprite->getTexture());
    EXPECT_EQ(asNode->getGLProgramState(), noMvpState());
    EXPECT_EQ(grey->getReferenceCount(), held);
    EXPECT_EQ(noMvpState()->getNodeBinding(), sprite);

    sprite->release();
    // The state is shared and outlives the sprite, so its pointer back to the node has to be
    // cleared on destruction or it would dangle.
    EXPECT_EQ(noMvpState()->getNodeBinding(), nullptr) << "a freed sprite stays bound";
}

TEST_F(SpriteTest, ContentSizeStretchesOrCentresTheRect)
{
    Sprite* sprite = Sprite::createWithTexture(makeTexture(32, 32));
    sprite->setTextureRect(Rect(0, 0, 10, 20));
    EXPECT_TRUE(sprite->getContentSize().equals(Size(10, 20)));
    EXPECT_TRUE(sprite->getUntrimmedSize().equals(Size(10, 20)));
    // Content size over untrimmed size gives the stretch: 20 / 10 = 2 and 60 / 20 = 3.
    sprite->setContentSize(Size(20, 60));
    EXPECT_FLOAT_EQ(sprite->getStretchFactor().x, 2);
    EXPECT_FLOAT_EQ(sprite->getStretchFactor().y, 3);
    expectPosition(sprite->getQuad().bl, 0, 0, "stretched bottom-left");
    expectPosition(sprite->getQuad().tr, 20, 60, "stretched top-right");

    // Without stretching, the 10 x 20 rect keeps its size and is centred in the 20 x 60 content:
    // (20 - 10) / 2 = 5 and (60 - 20) / 2 = 20.
    sprite->setStretchEnabled(false);
    expectPosition(sprite->getQuad().bl, 5, 20, "centred bottom-left");
    expectPosition(sprite->getQuad().tr, 15, 40, "centred top-right");

    // A zero untrimmed size gives an undefined quotient: 0, not NaN.
    sprite->setStretchEnabled(true);
    sprite->setTextureRect(Rect(0, 0, 0, 0));
    sprite->setContentSize(Size(10, 10));
    EXPECT_EQ(sprite->getStretchFactor().x, 0);
    EXPECT_EQ(sprite->getStretchFactor().y, 0);
}

TEST_F(SpriteTest, TextureCoordinatesForRotatedAndFlippedRects)
{
    // 64 x 32 texture; rect (8, 4, 16, 8): left 1/8, top 1/8, and with the
    // rect's own size right 3/8, bottom 3/8; rotated, its width and height
    // swap in the texture: right 1/4, bottom 5/8.
    struct Case {
        const char* name;
        bool rotated;
        bool flipped;
        float bl[2], br[2], tl[2], tr[2];
    };
    const float l = 8 / 64.0f, t = 4 / 32.0f;
    const float r = 24 / 64.0f, b = 12 / 32.0f;
    const float rr = 16 / 64.0f, rb = 20 / 32.0f;
    // In the plain case, moving right on the sprite raises the texture's x. When rotated it raises
    // the texture's y instead, which is why the flip exchanges t and rb there rather than the left
    // and right edges.
    const Case kCases[] = {
        {"plain", false, false, {l, b}, {r, b}, {l, t}, {r, t}},
        {"flipped", false, true, {r, b}, {l, b}, {r, t}, {l, t}},
        {"rotated", true, false, {l, t}, {l, rb}, {rr, t}, {rr, rb}},
        {"rotated and flipped", true, true, {l, rb}, {l, t}, {rr, rb}, {rr, t}},
    };
    Texture2D* texture = makeTexture(64, 32);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sprite* sprite = Sprite::createWithTexture(texture);
        sprite->setFlippedX(c.flipped);
        sprite->setTextureRect(Rect(8, 4, 16, 8), c.rotated, Size(16, 8));
        const TexturedQuad& q = sprite->getQuad();
        expectUV(q.bl, c.bl[0], c.bl[1], "bottom-left");
        expectUV(q.br, c.br[0], c.br[1], "bottom-right");
        expectUV(q.tl, c.tl[0], c.tl[1], "top-left");
        expectUV(q.tr, c.tr[0], c.tr[1], "top-right");
    }
}

TEST_F(SpriteTest, FramesCarryPointsAndPixelsAtScaleFactorTwo)
{
    engine2d::ImageHooks::setContentScaleFactorSource([] { return 2.0f; });
    Texture2D* texture = makeTexture(64, 64);
    // The arguments are in pixels; the getters without InPixels halve them at this scale factor,
    // so (8, 16, 32, 24) reads as (4, 8, 16, 12).
    SpriteFrame* frame = SpriteFrame::createWithTexture(texture, Rect(8, 16, 32, 24), false, Vec2(4, 2), Size(40, 30));
    EXPECT_TRUE(frame->getRect().equals(Rect(4, 8, 16, 12)));
    EXPECT_TRUE(frame->getOffset().equals(Vec2(2, 1)));
    EXPECT_TRUE(frame->getOriginalSize().equals(Size(20, 15)));
    // These flags tell a sprite whether the frame has a say over its anchor, centre or geometry;
    // when they are unset the sprite keeps its own values.
    EXPECT_FALSE(frame->hasAnchorPoint());
    EXPECT_FALSE(frame->hasCenterRect());
    EXPECT_FALSE(frame->hasPolygonInfo());

    Sprite* sprite = Sprite::createWithSpriteFrame(frame);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getSpriteFrame(), frame);
    EXPECT_TRUE(sprite->isFrameDisplayed(frame));
    EXPECT_TRUE(sprite->getTextureRect().equals(Rect(4, 8, 16, 12)));
    EXPECT_TRUE(sprite->getAnchorPoint().equals(Vec2(0.5f, 0.5f))) << "a fresh frame imposes no anchor";
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::QUAD) << "nor a centre rect";
    // Texture coordinates use pixels: (8, 16) .. (40, 40) of 64 x 64.
    expectUV(sprite->getQuad().tl, 8 / 64.0f, 16 / 64.0f, "top-left");
    expectUV(sprite->getQuad().br, 40 / 64.0f, 40 / 64.0f, "bottom-right");

    // A sprite that never had a frame describes itself with a new one each time, in pixels.
    Sprite* plain = Sprite::createWithTextureRect(texture, Rect(1, 2, 3, 4));
    SpriteFrame* f1 = plain->getSpriteFrame();
    SpriteFrame* f2 = plain->getSpriteFrame();
    EXPECT_NE(f1, f2);
    EXPECT_TRUE(f1->getRectInPixels().equals(Rect(2, 4, 6, 8)));
    EXPECT_TRUE(f1->getOriginalSizeInPixels().equals(Size(6, 8)));
    EXPECT_TRUE(f1->getRect().equals(Rect(1, 2, 3, 4)));

    SpriteFrame* copy = frame->clone();
    EXPECT_TRUE(copy->getRectInPixels().equals(frame->getRectInPixels()));
    EXPECT_EQ(copy->getTexture(), texture);
}

TEST_F(SpriteTest, AFrameImposesItsAnchorCentreAndPolygon)
{
    Texture2D* texture = makeTexture(32, 32);
    SpriteFrame* frame = SpriteFrame::createWithTexture(texture, Rect(0, 0, 30, 30), false, Vec2(0, 0), Size(30, 30));
    // Both are set before the sprite is created, because it takes them over while it is being
    // initialised with the frame.
    frame->setAnchorPoint(Vec2(0, 1));
    frame->setCenterRectInPixels(Rect(10, 10, 10, 10));
    Sprite* sprite = Sprite::createWithSpriteFrame(frame);
    EXPECT_TRUE(sprite->getAnchorPoint().equals(Vec2(0, 1)));
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::SLICE9);
    const Rect centre = sprite->getCenterRect();
    EXPECT_NEAR(centre.origin.x, 10, 1e-4);
    EXPECT_NEAR(centre.origin.y, 10, 1e-4);
    EXPECT_NEAR(centre.size.width, 10, 1e-4);
    EXPECT_NEAR(centre.size.height, 10, 1e-4);

    SpriteFrame* polygonFrame = frame->clone();
    TexturedVertex verts[3];
    uint16_t indices[3] = {0, 1, 2};
    engine2d::SpriteGeometry triangle;
    // The triangle merely borrows the local arrays. The sprite made from the frame must end up
    // with arrays of its own, as checked below.
    triangle.setTriangles(verts, indices, 3, 3);
    polygonFrame->setPolygonInfo(triangle);
    EXPECT_TRUE(polygonFrame->hasPolygonInfo());
    EXPECT_FALSE(polygonFrame->hasAnchorPoint()) << "a clone carries no anchor";
    Sprite* polygon = Sprite::createWithSpriteFrame(polygonFrame);
    EXPECT_EQ(polygon->getRenderMode(), Sprite::RenderMode::POLYGON);
    EXPECT_EQ(polygon->getPolygonInfo().vertexCount, 3);
    EXPECT_TRUE(polygon->getPolygonInfo().ownsArrays);
}

TEST_F(SpriteTest, NamesTheCachesLackLeaveTheSpriteUnchanged)
{
    Texture2D* texture = makeTexture(8, 8);
    Sprite* sprite = Sprite::createWithTextureRect(texture, Rect(1, 1, 4, 4));
    // A copy by value, since a reference to the sprite's quad would change along with it and
    // always compare equal.
    const TexturedQuad before = sprite->getQuad();
    sprite->setSpriteFrame("missing.png");
    sprite->setSpriteFrame(std::string());
    sprite->setSpriteFrame(static_cast<SpriteFrame*>(nullptr));
    // An unknown animation is ignored for a negative index just as for a valid one.
    sprite->setDisplayFrameWithAnimationName("walk", 0);
    sprite->setDisplayFrameWithAnimationName("walk", -1);
    EXPECT_EQ(sprite->getTexture(), texture);
    EXPECT_TRUE(sprite->getTextureRect().equals(Rect(1, 1, 4, 4)));
    // Comparing the bytes covers positions, texture coordinates and colours at once.
    EXPECT_EQ(std::memcmp(&before, &sprite->getQuad(), sizeof before), 0);
    EXPECT_EQ(engine2d::SpriteFrameCache::getInstance()->getSpriteFrameByName("missing.png"), nullptr);

    struct Case {
        const char* name;
        Sprite* (*make)();
    };
    // Lambdas without captures convert to plain function pointers, which lets different factories
    // share one table.
    const Case kFailures[] = {
        {"frame name", [] { return engine2d::Sprite::createWithSpriteFrame(nullptr); }},
        {"empty file", [] { return engine2d::Sprite::createWithFile(""); }},
        {"missing file", [] { return engine2d::Sprite::createWithFile("/nonexistent/none.png"); }},
    };
    for (const Case& c : kFailures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make(), nullptr);
    }
}

TEST_F(SpriteTest, ColourIsPremultipliedOnlyWhenOpacityModifiesIt)
{
    Sprite* sprite = Sprite::createWithTexture(makeTexture(4, 4));
    sprite->setColor(engine2d::Color3B(200, 100, 50));
    sprite->setOpacity(128);
    EXPECT_EQ(sprite->getQuad().tl.r, 200) << "plain texture: colour as given";
    EXPECT_EQ(sprite->getQuad().tl.a, 128);
    // Turning the flag on must refresh the vertices by itself, with no new colour set. The
    // channels are scaled by 128 / 255: 200 becomes 100, 100 becomes 50 and 50 becomes 25.
    sprite->setOpacityModifyRGB(true);
    EXPECT_EQ(sprite->getQuad().tl.r, 100);
    EXPECT_EQ(sprite->getQuad().tl.g, 50);
    EXPECT_EQ(sprite->getQuad().br.b, 25);
}

TEST_F(SpriteTest, DrawSubmitsOneCommandWithItsMaterial)
{
    Texture2D* texture = makeTexture(4, 4);
    Sprite* sprite = Sprite::createWithTexture(texture);
    sprite->setTag(3);
    EXPECT_EQ(sprite->getDescription(),
              "<Sprite | Tag = 3, TextureID = " + std::to_string(texture->getName()) + ">");
    auto* renderer = scenetest::director()->getRenderer();
    device->ClearLog();
    // The same sprite is submitted twice, which queues two commands of equal material; render can
    // then merge them into one indexed draw.
    sprite->draw(renderer, Mat4::IDENTITY, 0);
    sprite->draw(renderer, Mat4::IDENTITY, 0);
    renderer->render();
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 1u) << "two sprites of one material: one draw";
}

TEST_F(SpriteTest, FlippingAPolygonMirrorsAroundTheContentWidth)
{
    Texture2D* texture = makeTexture(16, 16);
    texture->setPath("poly.png");
    // The geometry names its texture by file, so initWithPolygon has to resolve the name; this
    // loader answers for that single name and returns null for others.
    engine2d::SpriteTextures::setLoader([texture](const std::string& name) {
        return name == "poly.png" ? texture : nullptr;
    });
    TexturedVertex verts[3];
    verts[0].x = 0, verts[1].x = 3, verts[2].x = 10;
    uint16_t indices[3] = {0, 1, 2};
    engine2d::SpriteGeometry geometry;
    geometry.setTriangles(verts, indices, 3, 3);
    geometry.fileName = "poly.png";
    geometry.rect = Rect(0, 0, 10, 10);
    Sprite* sprite = Sprite::create();
    ASSERT_TRUE(sprite->initWithPolygon(geometry));
    // The loader captures a texture of this test, and it is no longer needed once the sprite has
    // been initialised.
    engine2d::SpriteTextures::setLoader(nullptr);
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::POLYGON);
    ASSERT_EQ(sprite->getPolygonInfo().vertexCount, 3);
    EXPECT_NE(sprite->getPolygonInfo().vertices, verts) << "the geometry is copied";
    sprite->setFlippedX(true);
    // Mirroring maps x to 10 - x: 0 becomes 10, 3 becomes 7 and 10 becomes 0. Flipping back must
    // restore the first values instead of mirroring around something else.
    EXPECT_FLOAT_EQ(sprite->getPolygonInfo().vertices[0].x, 10);
    EXPECT_FLOAT_EQ(sprite->getPolygonInfo().vertices[1].x, 7);
    EXPECT_FLOAT_EQ(sprite->getPolygonInfo().vertices[2].x, 0);
    sprite->setFlippedX(false);
    EXPECT_FLOAT_EQ(sprite->getPolygonInfo().vertices[1].x, 3);
    // The centre rect is ignored in polygon mode.
    sprite->setCenterRectNormalized(Rect(0.25f, 0.25f, 0.5f, 0.5f));
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::POLYGON);
}

TEST_F(SpriteTest, GamePictureTakesANewTextureAndRectOnASizeChange)
{
    Texture2D* small = makeTexture(320, 240);
    Sprite* picture = Sprite::createWithTexture(small);
    picture->setName("GameTexture");
    // Set before the texture is exchanged, to show that the new texture replaces it.
    picture->setGLProgramState(GLProgramState::getOrCreateForProgramName("ShaderUIGrayScale"));

    Texture2D* large = makeTexture(640, 480);
    // Texture coordinates are the rect divided by the size of the current texture, so the larger
    // texture goes in first: 640 / 640 = 1, while against the 320 wide one the right edge would
    // land at 2.
    picture->setTexture(large);
    picture->setTextureRect(Rect(0, 0, 640, 480));
    EXPECT_EQ(picture->getTexture(), large);
    EXPECT_EQ(picture->getGLProgramState(), noMvpState()) << "the game view sets its own program after this";
    EXPECT_TRUE(picture->getContentSize().equals(Size(640, 480)));
    expectPosition(picture->getQuad().bl, 0, 0, "bottom-left");
    expectPosition(picture->getQuad().tr, 640, 480, "top-right");
    // The bottom of the sprite has coordinate 1 because texture y grows downwards.
    expectUV(picture->getQuad().bl, 0, 1, "bottom-left");
    expectUV(picture->getQuad().tr, 1, 0, "top-right");
    // The reference that remains is the one the texture was created with, so the sprite has given
    // up its own.
    EXPECT_EQ(small->getReferenceCount(), 1) << "the old texture is released";
}

} // namespace
