// Textures made from decoded files and updated in place, drawn for real on
// Mesa's llvmpipe through the process's renderer over a headless GL context.
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"

#include "ImageFixtures.h"
#include "engine/renderer/DXRenderer.h"
#include "platform/gfx/GlDevice.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using engine2d::DXRenderer;
using engine2d::Image;
using engine2d::Mat4;
using engine2d::Size;
using engine2d::Texture2D;
using engine2d::TexturedVertex;
using PF = Texture2D::PixelFormat;
using namespace imagefixtures;

// Edge of the square frame in pixels. A texel of a 2 x 2 texture covers 64 / 2 = 32 pixels, one of
// a 4 x 4 texture 16, and the probe positions rely on this.
constexpr int kSize = 64;

// The colour expected at one pixel of the frame, in channel values from 0 to 255.
struct Probe {
    int x, y; // top-left origin, as read back
    int r, g, b, a;
};

class Texture2DPixels : public ::testing::Test {
protected:
    // The raw device pointer is taken before the move, because the renderer owns the device from
    // init on and Check still needs it for reading back. The frame begun here stays open for the
    // test's own draw.
    void SetUp() override
    {
        QV_REQUIRE_GL();
        auto device = gfx::CreateGlDevice();
        device_ = device.get();
        renderer_ = DXRenderer::getInstance();
        ASSERT_TRUE(renderer_->init(kSize, kSize, nullptr, std::move(device)));
        renderer_->setFrameSize(kSize, kSize);
        renderer_->createGeometryBuffers(DXRenderer::kVertexBufferBytes, DXRenderer::kMaxIndices);
        const float black[4] = {0, 0, 0, 1};
        renderer_->beginFrame(false, black);
    }
    void TearDown() override
    {
        // googletest calls TearDown even when SetUp was skipped or failed, and then renderer_ may
        // still be null.
        if (renderer_)
            renderer_->shutdown();
    }

    // The texture over the whole frame, its first row at the top.
    void Draw(const Texture2D& texture)
    {
        TexturedVertex v[4];
        const float xs[4] = {0, kSize, 0, kSize}, ys[4] = {0, 0, kSize, kSize};
        // v runs from 1 at the top edge to 0 at the bottom; with this mapping the probes expect
        // the texture's first row at the top of the frame.
        const float us[4] = {0, 1, 0, 1}, vs[4] = {1, 1, 0, 0};
        for (int i = 0; i < 4; ++i) {
            v[i].x = xs[i], v[i].y = ys[i], v[i].z = 0, v[i].u = us[i], v[i].v = vs[i];
            // White vertices, and the white constant below, leave the texel colours as they are,
            // so probes can name them directly.
            v[i].r = v[i].g = v[i].b = v[i].a = 255;
        }
        // Two triangles that share the edge between corners 1 and 2.
        const uint16_t idx[6] = {0, 1, 2, 1, 3, 2};
        renderer_->uploadGeometry(v, idx, 4, 6, sizeof(TexturedVertex));
        renderer_->useShader(0);
        const Mat4 identity;
        const float white[4] = {1, 1, 1, 1};
        renderer_->setConstants(identity, identity, white);
        renderer_->bindTexture(static_cast<int>(texture.getName()));
        renderer_->drawIndexed(6, 0);
    }

    // Reads the frame back and compares each probe within 2 per channel, which leaves room for
    // rounding.
    void Check(const std::vector<Probe>& probes)
    {
        std::vector<uint8_t> px;
        ASSERT_TRUE(device_->ReadBack(px));
        for (const Probe& p : probes) {
            // Rows are tightly packed RGBA: the probe at (48, 16) reads from byte (16 x 64 + 48) x
            // 4 = 4288.
            const uint8_t* got = &px[static_cast<size_t>(p.y * kSize + p.x) * 4];
            SCOPED_TRACE(::testing::Message() << "at " << p.x << "," << p.y);
            EXPECT_NEAR(got[0], p.r, 2);
            EXPECT_NEAR(got[1], p.g, 2);
            EXPECT_NEAR(got[2], p.b, 2);
            EXPECT_NEAR(got[3], p.a, 2);
        }
    }

    DXRenderer* renderer_ = nullptr;
    gfx::RenderDevice* device_ = nullptr;
};

TEST_F(Texture2DPixels, PngBecomesATextureWithItsFirstRowOnTop)
{
    // An RGB PNG: red, green on the first row; blue, white on the second.
    const Bytes png = EncodePng(PngSpec{2, 2, 2, 8, false, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, {}, {}});
    auto* image = new Image;
    ASSERT_TRUE(image->initWithData(png.data(), static_cast<ssize_t>(png.size())));
    auto* texture = new Texture2D;
    ASSERT_TRUE(texture->initWithImage(image, PF::AUTO));
    // The image can go before the draw, since the texture no longer needs it once it is made.
    image->release();
    EXPECT_EQ(texture->getPixelFormat(), PF::RGBA8888) << "RGB pixels are widened for the renderer";
    Draw(*texture);
    // One probe near the middle of each 32-pixel block, away from the borders between texels.
    Check({{16, 16, 255, 0, 0, 255}, {48, 16, 0, 255, 0, 255}, {16, 48, 0, 0, 255, 255}, {48, 48, 255, 255, 255, 255}});
    texture->release();
}

TEST_F(Texture2DPixels, BandUpdateReplacesOnlyItsRows)
{
    // 4 x 4 opaque grey, then rows 2 and 3 of a red frame.
    auto* texture = new Texture2D;
    std::vector<uint8_t> grey(4 * 4 * 4, 128);
    // Sets the alpha bytes alone, at 3, 7, 11 and so on, to opaque.
    for (size_t i = 3; i < grey.size(); i += 4)
        grey[i] = 255;
    ASSERT_TRUE(texture->initWithData(grey.data(), static_cast<ssize_t>(grey.size()), PF::RGBA8888, 4, 4, Size(4, 4)));
    std::vector<uint8_t> red(4 * 4 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4)
        red[i] = red[i + 3] = 255;
    // The source is a whole frame, so the band is read from its own row 2, at byte 2 x 16 = 32,
    // and not from the start of the buffer.
    ASSERT_TRUE(texture->updateWithData(red.data(), 0, 2, 4, 2, red.size()));
    // Rows 3 and 4 are asked for, but the last row is 3.
    EXPECT_FALSE(texture->updateWithData(red.data(), 0, 3, 4, 2, red.size())) << "runs past the last row";
    Draw(*texture);
    // Rows 0 and 1 fill y 0 to 31 and must stay grey; rows 2 and 3 fill y 32 to 63 and must be
    // red.
    Check({{8, 8, 128, 128, 128, 255}, {56, 24, 128, 128, 128, 255}, {8, 40, 255, 0, 0, 255}, {56, 56, 255, 0, 0, 255}});
    texture->release();
}

} // namespace
