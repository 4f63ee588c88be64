// Sprites, a rotated frame, a slice-9 sprite and a draw-node polygon drawn for
// real on Mesa's llvmpipe through a headless GL context, 64 x 64, sampled at
// chosen pixels (read back top row first). The process's renderer draws on
// the GL device here, so these tests have a binary of their own.
#include "engine/2d/DrawNode.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "platform/gfx/GlDevice.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace engine2d;

constexpr int kSize = 64;

struct Rgba {
    int r, g, b, a;
};

struct Probe {
    int x, y; // top-left origin, as read back
    Rgba want;
};

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

gfx::RenderDevice* g_device = nullptr;

class SpritePixels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!SharedGlContextAvailable() || g_device)
            return;
        auto device = gfx::CreateGlDevice();
        g_device = device.get();
        DXRenderer* dx = DXRenderer::getInstance();
        if (!dx->init(kSize, kSize, nullptr, std::move(device))) {
            g_device = nullptr;
            return;
        }
        dx->setFrameSize(kSize, kSize);
        Director::getInstance()->getRenderer()->initGLView();
    }
    static void TearDownTestSuite()
    {
        AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        SpriteTextures::purge();
        GLProgramState::destroyCache();
        GLProgramCache::destroyInstance();
    }

    void SetUp() override
    {
        QV_REQUIRE_GL();
        ASSERT_NE(g_device, nullptr);
        Director* director = Director::getInstance();
        director->setDrawCountdown(-1);
        director->drawScene(); // takes the draw decision for the visits below
        const float black[4] = {0, 0, 0, 1};
        DXRenderer::getInstance()->beginFrame(false, black);
    }
    void TearDown() override
    {
        Director::getInstance()->setDrawCountdown(0);
        AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    }

    // An autoreleased texture of w x h RGBA pixels, rows top first.
    static Texture2D* texture(int w, int h, const std::vector<Rgba>& pixels)
    {
        std::vector<uint8_t> bytes;
        for (const Rgba& p : pixels)
            bytes.insert(bytes.end(), {uint8_t(p.r), uint8_t(p.g), uint8_t(p.b), uint8_t(p.a)});
        auto* t = new Texture2D();
        EXPECT_TRUE(t->initWithData(bytes.data(), static_cast<ssize_t>(bytes.size()), Texture2D::PixelFormat::RGBA8888,
                                    w, h, Size(float(w), float(h))));
        t->autorelease();
        return t;
    }

    static void render(Node* node)
    {
        Renderer* renderer = Director::getInstance()->getRenderer();
        node->visit(renderer, Mat4::IDENTITY, 0);
        renderer->render();
    }

    static void check(const std::vector<Probe>& probes, int tolerance = 2)
    {
        std::vector<uint8_t> px;
        ASSERT_TRUE(g_device->ReadBack(px));
        ASSERT_EQ(px.size(), size_t(kSize * kSize * 4));
        for (const Probe& p : probes) {
            const uint8_t* got = &px[size_t(p.y * kSize + p.x) * 4];
            SCOPED_TRACE(::testing::Message() << "at " << p.x << "," << p.y << " got " << int(got[0]) << " "
                                              << int(got[1]) << " " << int(got[2]) << " " << int(got[3]));
            EXPECT_NEAR(got[0], p.want.r, tolerance);
            EXPECT_NEAR(got[1], p.want.g, tolerance);
            EXPECT_NEAR(got[2], p.want.b, tolerance);
        }
    }
};

TEST_F(SpritePixels, SpriteStretchesItsTextureOverItsContentSize)
{
    // 2 x 1: red then blue.
    Sprite* sprite = Sprite::createWithTexture(texture(2, 1, {kRed, kBlue}));
    sprite->setAnchorPoint(Vec2(0, 0));
    sprite->setContentSize(Size(32, 32));
    render(sprite);
    // The sprite covers x 0..32, y 0..32 from the bottom: rows 32..63 read back.
    check({{8, 48, kRed}, {24, 48, kBlue}, {48, 48, kBlack}, {8, 16, kBlack}});
}

TEST_F(SpritePixels, RotatedFrameTurnsTheTextureRect)
{
    // 4 x 2: the top row red, the bottom row green. Stored rotated, the
    // frame's 2 x 4 picture shows the texture's top row down its left side.
    Texture2D* t = texture(4, 2, {kRed, kRed, kRed, kRed, kGreen, kGreen, kGreen, kGreen});
    SpriteFrame* frame = SpriteFrame::createWithTexture(t, Rect(0, 0, 2, 4), true, Vec2(0, 0), Size(2, 4));
    Sprite* sprite = Sprite::createWithSpriteFrame(frame);
    ASSERT_NE(sprite, nullptr);
    sprite->setAnchorPoint(Vec2(0, 0));
    sprite->setContentSize(Size(32, 64));
    render(sprite);
    check({{8, 10, kRed}, {8, 54, kRed}, {24, 10, kGreen}, {24, 54, kGreen}, {48, 32, kBlack}});
}

TEST_F(SpritePixels, SliceNineKeepsCornersAndStretchesTheCentre)
{
    // 3 x 3: red border, green centre; the centre rect is the middle pixel.
    Texture2D* t = texture(3, 3, {kRed, kRed, kRed, kRed, kGreen, kRed, kRed, kRed, kRed});
    Sprite* sprite = Sprite::createWithTexture(t);
    sprite->setAnchorPoint(Vec2(0, 0));
    sprite->setCenterRect(Rect(1, 1, 1, 1));
    sprite->setContentSize(Size(48, 48));
    render(sprite);
    // Caps stay 1 px wide: x 0 and 47 red, everything between green.
    check({{0, 40, kRed}, {47, 40, kRed}, {1, 40, kGreen}, {46, 40, kGreen}, {24, 63, kRed}, {24, 16, kRed},
           {24, 17, kGreen}, {24, 30, kGreen}, {56, 40, kBlack}});
}

TEST_F(SpritePixels, DrawNodePolygonFillsWithItsBorderOutside)
{
    DrawNode* node = DrawNode::create();
    const Vec2 square[] = {{16, 16}, {48, 16}, {48, 48}, {16, 48}};
    node->drawPolygon(square, 4, Color4F(1, 0, 0, 1), 4, Color4F(0, 0, 1, 1));
    render(node);
    // Fill inside 16..48 shrunk by the border's inner half; border 12..20 and 44..52.
    check({{32, 32, kRed}, {14, 32, kBlue}, {50, 32, kBlue}, {32, 50, kBlue}, {4, 4, kBlack}, {60, 60, kBlack}});
}

} // namespace
