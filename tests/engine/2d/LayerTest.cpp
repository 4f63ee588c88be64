#include "engine/2d/Layer.h"

#include "engine/renderer/GLStateCache.h"
#include "engine/scene/EventDispatcher.h"
#include "tests/engine/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

using engine2d::Color3B;
using engine2d::Color4B;
using engine2d::Color4F;
using engine2d::Layer;
using engine2d::LayerColor;
using engine2d::LayerGradient;
using engine2d::Mat4;
using engine2d::Size;
using engine2d::Vec2;

namespace {

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = scenetest::recordingDevice();
        scenetest::director()->setWinSize(Size(480, 320));
    }
    void TearDown() override { scenetest::clearPool(); }

    gfx::RecordingDevice* device = nullptr;
};

void expectColour(const Color4F& got, const Color4F& want, const char* corner)
{
    SCOPED_TRACE(corner);
    EXPECT_NEAR(got.r, want.r, 1e-5);
    EXPECT_NEAR(got.g, want.g, 1e-5);
    EXPECT_NEAR(got.b, want.b, 1e-5);
    EXPECT_NEAR(got.a, want.a, 1e-5);
}

TEST_F(LayerTest, LayersAreWindowSizedAndDescribeThemselves)
{
    Layer* layer = Layer::create();
    EXPECT_TRUE(layer->getContentSize().equals(Size(480, 320)));
    EXPECT_TRUE(layer->isIgnoreAnchorPointForPosition());
    layer->setTag(4);
    EXPECT_EQ(layer->getDescription(), "<Layer | Tag = 4>");
    LayerColor* colour = LayerColor::create();
    colour->setTag(5);
    EXPECT_EQ(colour->getDescription(), "<LayerColor | Tag = 5>");
    LayerGradient* gradient = LayerGradient::create();
    gradient->setTag(6);
    EXPECT_EQ(gradient->getDescription(), "<LayerGradient | Tag = 6>");
}

TEST_F(LayerTest, KeyboardListenerIsRegisteredOnceAndRemovedWhenDisabled)
{
    Layer* layer = Layer::create();
    auto* dispatcher = scenetest::director()->getEventDispatcher();
    size_t before = dispatcher->getListenerCount("__cc_keyboard");
    layer->setKeyboardEnabled(true);
    layer->setKeyboardEnabled(true);
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), before + 1);
    EXPECT_NE(layer->getKeyboardListener(), nullptr);
    layer->setKeypadEnabled(false);
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), before);
    EXPECT_EQ(layer->getKeyboardListener(), nullptr);
}

TEST_F(LayerTest, ColourLayerCornersFollowContentSizeAndColour)
{
    LayerColor* layer = LayerColor::create(Color4B(255, 0, 51, 102), 100, 50);
    EXPECT_EQ(layer->getBlendFunc(), (engine2d::BlendFunc{770, 771}));
    EXPECT_EQ(layer->getDisplayedOpacity(), 102);
    expectColour(layer->getCornerColours()[3], Color4F(1, 0, 0.2f, 0.4f), "top-right");
    layer->setContentSize(Size(200, 60));
    const Vec2* c = layer->getCorners();
    EXPECT_TRUE(c[0].equals(Vec2(0, 0)));
    EXPECT_TRUE(c[1].equals(Vec2(200, 0)));
    EXPECT_TRUE(c[2].equals(Vec2(0, 60)));
    EXPECT_TRUE(c[3].equals(Vec2(200, 60)));
}

TEST_F(LayerTest, GradientShadesAlongItsDirection)
{
    const Color4F start(1, 0, 0, 1);
    const Color4F end(0, 0, 1, 1);
    struct Case {
        const char* name;
        Vec2 direction;
        Color4F bl, br, tl, tr;
    };
    const Case kCases[] = {
        // Default: start along the top, end along the bottom.
        {"down", Vec2(0, -1), end, end, start, start},
        {"right", Vec2(1, 0), start, end, start, end},
        // No direction keeps the node's flat colour.
        {"none", Vec2(0, 0), start, start, start, start},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LayerGradient* layer = LayerGradient::create(Color4B(255, 0, 0, 255), Color4B(0, 0, 255, 255), c.direction);
        const Color4F* got = layer->getCornerColours();
        expectColour(got[0], c.bl, "bottom-left");
        expectColour(got[1], c.br, "bottom-right");
        expectColour(got[2], c.tl, "top-left");
        expectColour(got[3], c.tr, "top-right");
    }
}

TEST_F(LayerTest, ColourLayerDrawStepRecordsStateAndReachesNoDevice)
{
    LayerColor* layer = LayerColor::create(Color4B(10, 20, 30, 255), 100, 50);
    layer->setPosition(5, 6);
    auto* renderer = scenetest::director()->getRenderer();
    scenetest::setDrawn(true);
    renderer->clearDrawStats();
    engine2d::GLStateCache::setBlendFunc(-1, -1);
    device->ClearLog();
    layer->visit(renderer, Mat4::IDENTITY, 0);
    renderer->render();
    EXPECT_EQ(device->Count(gfx::Op::Draw), 0u);
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 0u);
    EXPECT_EQ(renderer->getDrawnBatches(), 1);
    EXPECT_EQ(renderer->getDrawnVertices(), 4);
    EXPECT_EQ(engine2d::GLStateCache::blendSource(), 770);
    EXPECT_EQ(engine2d::GLStateCache::blendDestination(), 771);
    const engine2d::Vec3& topRight = layer->getTransformedCorners()[3];
    EXPECT_FLOAT_EQ(topRight.x, 105);
    EXPECT_FLOAT_EQ(topRight.y, 56);
    scenetest::setDrawn(false);
}

} // namespace
