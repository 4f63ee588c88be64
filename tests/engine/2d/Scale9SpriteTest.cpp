/*
 * Checks how a nine-part sprite turns cap insets into the centre rect it is sliced by, and how
 * rendering type, state, nine-patch textures and the ways of creating, updating or copying a
 * sprite act on the result. The tests that depend on geometry start from a texture of known size,
 * so the expected centre can be worked out by hand. They then read back the centre rect, render
 * mode, insets or program state. Rects are compared with a small tolerance because they come back
 * from float arithmetic.
 */
#include "engine/2d/Scale9Sprite.h"

#include "engine/2d/SpriteBatchNode.h"
#include "engine/renderer/GLProgramState.h"
#include "tests/engine/2d/SpriteTestSupport.h"

using engine2d::GLProgramState;
using engine2d::Rect;
using engine2d::Size;
using engine2d::Sprite;
using engine2d::Texture2D;
using engine2d::Vec2;
using engine2d::ui::Scale9Sprite;
using spritetest::makeTexture;

namespace {

using Scale9SpriteTest = spritetest::SpriteTest;

// Passes an empty rect as the texture area, which makes init use the whole texture: with 90 x 60
// and no insets the centre comes out as thirds of the full image. A failing init is recorded but
// does not stop the test, since the ASSERT macros cannot be used in a function that returns a
// value.
Scale9Sprite* makeScale9(Texture2D* texture, const Rect& insets)
{
    Scale9Sprite* sprite = Scale9Sprite::create();
    EXPECT_TRUE(sprite->init(Sprite::createWithTexture(texture), Rect(), insets));
    return sprite;
}

void expectRect(const Rect& got, const Rect& want)
{
    EXPECT_NEAR(got.origin.x, want.origin.x, 1e-4);
    EXPECT_NEAR(got.origin.y, want.origin.y, 1e-4);
    EXPECT_NEAR(got.size.width, want.size.width, 1e-4);
    EXPECT_NEAR(got.size.height, want.size.height, 1e-4);
}

TEST_F(Scale9SpriteTest, CapInsetsBecomeTheCentreRect)
{
    struct Case {
        const char* name;
        Rect insets;
        Rect centre;
    };
    // The image is 90 x 60, so thirds are 30 and 20. An inset that reaches past the edge (10 + 100
    // > 90) drops to size 1 instead of being cut to the 80 that would fit, and an origin past the
    // edge (95 > 90) goes back to 0 while its width is kept.
    const Case kCases[] = {
        {"zero insets: thirds", Rect(), Rect(30, 20, 30, 20)},
        {"plain", Rect(10, 5, 70, 50), Rect(10, 5, 70, 50)},
        {"wider than the image: x kept, width 1", Rect(10, 10, 100, 10), Rect(10, 10, 1, 10)},
        {"x beyond the image: 0", Rect(95, 10, 10, 10), Rect(0, 10, 10, 10)},
        {"taller than the image: height 1", Rect(10, 10, 10, 70), Rect(10, 10, 10, 1)},
    };
    Texture2D* texture = makeTexture(90, 60);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scale9Sprite* sprite = makeScale9(texture, c.insets);
        EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::SLICE9);
        expectRect(sprite->getCenterRect(), c.centre);
        // Both caps and the centre must add up to the image width for corrected insets too: with x
        // 10 and width 1, the right cap takes the remaining 79.
        EXPECT_NEAR(sprite->getInsetLeft() + sprite->getInsetRight() + c.centre.size.width, 90, 1e-4);
    }
}

TEST_F(Scale9SpriteTest, SimpleRenderingStretchesWholeAndSliceRestoresTheInsets)
{
    Scale9Sprite* sprite = makeScale9(makeTexture(90, 60), Rect(10, 5, 70, 50));
    sprite->setRenderingType(Scale9Sprite::RenderingType::SIMPLE);
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::QUAD);
    // Twice the image width: in SIMPLE mode the single quad reaches the full 180, with no caps
    // held back.
    sprite->setContentSize(Size(180, 60));
    EXPECT_FLOAT_EQ(sprite->getQuad().tr.x, 180);
    // The insets have to survive both the SIMPLE phase and the new content size, because the
    // centre rect is measured on the unstretched image.
    sprite->setRenderingType(Scale9Sprite::RenderingType::SLICE);
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::SLICE9);
    expectRect(sprite->getCenterRect(), Rect(10, 5, 70, 50));

    sprite->setScale9Enabled(false);
    EXPECT_FALSE(sprite->isStretchEnabled());
    EXPECT_EQ(sprite->getRenderMode(), Sprite::RenderMode::QUAD);
}

TEST_F(Scale9SpriteTest, NinePatchTexturesSkipTheirBorderAndTheirInsetsWin)
{
    Texture2D* patch = makeTexture(32, 32);
    // The inset must be registered before the sprite is made, as init looks it up. Stored under a
    // null frame, it applies to a sprite built from the texture itself and beats the Rect(1, 1, 2,
    // 2) passed in.
    patch->addSpriteFrameCapInset(nullptr, Rect(4, 4, 20, 20));
    Scale9Sprite* sprite = makeScale9(patch, Rect(1, 1, 2, 2));
    EXPECT_TRUE(sprite->isNinePatch());
    // The border takes one pixel on each side, 32 - 2 = 30, and the origin is expected at 1.3
    // rather than 1.
    expectRect(sprite->getTextureRect(), Rect(1.3f, 1.3f, 30, 30));
    EXPECT_NEAR(sprite->getInsetLeft(), 4, 1e-5);
    EXPECT_NEAR(sprite->getInsetRight(), 6, 1e-5) << "30 - 4 - 20";

    // Two pixels or less: nothing inside the border, the rect stays whole.
    Texture2D* tiny = makeTexture(2, 2);
    tiny->addSpriteFrameCapInset(nullptr, Rect(0, 0, 1, 1));
    Scale9Sprite* small = makeScale9(tiny, Rect());
    EXPECT_FALSE(small->isNinePatch());
    expectRect(small->getTextureRect(), Rect(0, 0, 2, 2));
}

TEST_F(Scale9SpriteTest, StateSwitchesTheProgram)
{
    Texture2D* texture = makeTexture(8, 8);
    Scale9Sprite* sprite = makeScale9(texture, Rect());
    // One shared state exists per program name, so comparing pointers is enough to tell which
    // program the sprite uses.
    GLProgramState* normal = GLProgramState::getOrCreateForProgramName("ShaderPositionTextureColor_noMVP");
    GLProgramState* grey = GLProgramState::getOrCreateForProgramName("ShaderUIGrayScale");
    EXPECT_EQ(sprite->getGLProgramState(), normal);
    sprite->setState(Scale9Sprite::State::GRAY);
    EXPECT_EQ(sprite->getGLProgramState(), grey);
    sprite->setState(Scale9Sprite::State::NORMAL);
    EXPECT_EQ(sprite->getGLProgramState(), normal);
    // A value outside the known states leaves the sprite without a program state instead of
    // keeping the previous one.
    sprite->setState(static_cast<Scale9Sprite::State>(7));
    EXPECT_EQ(sprite->getGLProgramState(), nullptr);
}

TEST_F(Scale9SpriteTest, FactoriesAndCopies)
{
    EXPECT_EQ(Scale9Sprite::createWithSpriteFrameName("absent"), nullptr);
    EXPECT_EQ(Scale9Sprite::create("/nonexistent/button.png"), nullptr);
    Scale9Sprite* plain = Scale9Sprite::create();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getTexture()->getPixelsWide(), 2) << "the white stand-in";

    Texture2D* texture = makeTexture(90, 60);
    engine2d::SpriteBatchNode* batch = engine2d::SpriteBatchNode::create(texture);
    Scale9Sprite* fromBatch = Scale9Sprite::create();
    // The batch serves as the source of the texture here; without a batch the call reports false.
    ASSERT_TRUE(fromBatch->initWithBatchNode(batch, Rect(), Rect(10, 10, 70, 40)));
    EXPECT_EQ(fromBatch->getTexture(), texture);
    EXPECT_FALSE(fromBatch->initWithBatchNode(nullptr, Rect(), Rect()));

    // Size, position and state are all moved off their defaults, so a property that copyTo left
    // out would show in the copy.
    Scale9Sprite* source = makeScale9(texture, Rect(10, 5, 70, 50));
    source->setContentSize(Size(200, 100));
    source->setPosition(7, 8);
    source->setState(Scale9Sprite::State::GRAY);
    Scale9Sprite* copy = Scale9Sprite::create();
    source->copyTo(copy);
    EXPECT_EQ(copy->getTexture(), texture);
    expectRect(copy->getCenterRect(), Rect(10, 5, 70, 50));
    EXPECT_TRUE(copy->getContentSize().equals(Size(200, 100)));
    EXPECT_TRUE(copy->getPosition().equals(Vec2(7, 8)));
    EXPECT_EQ(copy->getState(), Scale9Sprite::State::GRAY);

    Scale9Sprite* updated = makeScale9(makeTexture(8, 8), Rect());
    EXPECT_TRUE(updated->updateWithSprite(Sprite::createWithTexture(texture), Rect(0, 0, 90, 60), false, Rect()));
    EXPECT_EQ(updated->getTexture(), texture);
    // Empty insets mean thirds of the new 90 x 60 rect, so the centre is worked out again and
    // nothing of the 8 x 8 texture remains.
    expectRect(updated->getCenterRect(), Rect(30, 20, 30, 20));
}

} // namespace
