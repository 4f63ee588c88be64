// The lag graph drawn for real on Mesa's llvmpipe: after a sample with
// chosen stage durations, the newest column shows the stages stacked from
// the middle line in their colours, with the tick marks flipped.
#include <gtest/gtest.h>

#include <vector>

#include "app/debug/ProfilerPictures.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"
#include "platform/gfx/GlDevice.h"
#include "support/GlTestContext.h"

namespace {

using engine2d::DXRenderer;
using engine2d::Mat4;
using engine2d::Texture2D;
using engine2d::TexturedVertex;

class ProfilerLagGraphPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_GL();
        auto glDevice = gfx::CreateGlDevice();
        device = glDevice.get();
        renderer = DXRenderer::getInstance();
        ASSERT_TRUE(renderer->init(kLagWidth, kLagHeight, nullptr, std::move(glDevice)));
        renderer->setFrameSize(kLagWidth, kLagHeight);
        renderer->createGeometryBuffers(DXRenderer::kVertexBufferBytes, DXRenderer::kMaxIndices);
        const float black[4] = {0, 0, 0, 1};
        renderer->beginFrame(false, black);
    }
    void TearDown() override
    {
        if (renderer)
            renderer->shutdown();
    }

    // The texture over the whole frame, its first row at the top.
    void Draw(const Texture2D& texture)
    {
        TexturedVertex v[4];
        const float xs[4] = {0, kLagWidth, 0, kLagWidth}, ys[4] = {0, 0, kLagHeight, kLagHeight};
        const float us[4] = {0, 1, 0, 1}, vs[4] = {1, 1, 0, 0};
        for (int i = 0; i < 4; ++i) {
            v[i].x = xs[i], v[i].y = ys[i], v[i].z = 0, v[i].u = us[i], v[i].v = vs[i];
            v[i].r = v[i].g = v[i].b = v[i].a = 255;
        }
        const uint16_t idx[6] = {0, 1, 2, 1, 3, 2};
        renderer->uploadGeometry(v, idx, 4, 6, sizeof(TexturedVertex));
        renderer->useShader(0);
        const Mat4 identity;
        const float white[4] = {1, 1, 1, 1};
        renderer->setConstants(identity, identity, white);
        renderer->bindTexture(static_cast<int>(texture.getName()));
        renderer->drawIndexed(6, 0);
    }

    gfx::RenderDevice* device = nullptr;
    DXRenderer* renderer = nullptr;
};

}  // namespace

TEST_F(ProfilerLagGraphPixels, TheNewestColumnShowsTheStagesInTheirColours)
{
    std::vector<uint8_t> picture(size_t{kLagWidth} * kLagHeight * 4);
    for (int y = 0; y < kLagHeight; ++y)
        for (int x = 0; x < kLagWidth; ++x)
            PutPixel(picture.data(), kLagWidth, x, y, kLagBackground);
    auto* texture = new Texture2D();
    ASSERT_TRUE(texture->initWithData(picture.data(), static_cast<ssize_t>(picture.size()),
                                      Texture2D::PixelFormat::RGBA8888, kLagWidth, kLagHeight,
                                      engine2d::Size(kLagWidth, kLagHeight)));
    // Input stages 2 and 3 below the middle, video stages 4 and 7 above it.
    const int steps[15] = {0, 0, 6, 10, 8, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(DrawLagColumn(picture.data(), steps, 15));
    ASSERT_TRUE(texture->updateWithData(picture.data(), 0, 0, kLagWidth, kLagHeight, picture.size()));
    Draw(*texture);
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(device->ReadBack(pixels));
    ASSERT_EQ(pixels.size(), size_t{kLagWidth} * kLagHeight * 4);
    // What the frame shows is what the picture holds, row for row.
    const int rows[] = {127 - 60, 127 - 52, 127 - 40, 127 - 66, 127 - 80, 127 - 100, 111, 47};
    for (int row : rows) {
        const Rgba want = GetPixel(picture.data(), kLagWidth, 511, row);
        const Rgba got = GetPixel(pixels.data(), kLagWidth, 511, row);
        SCOPED_TRACE(::testing::Message() << "row " << row << " got " << int(got.r) << "," << int(got.g) << ","
                                          << int(got.b) << " want " << int(want.r) << "," << int(want.g) << ","
                                          << int(want.b) << "," << int(want.a));
        // Blended over black by the picture's alpha.
        EXPECT_NEAR(got.r, want.r * want.a / 255, 3);
        EXPECT_NEAR(got.g, want.g * want.a / 255, 3);
        EXPECT_NEAR(got.b, want.b * want.a / 255, 3);
    }
    EXPECT_TRUE(GetPixel(picture.data(), kLagWidth, 511, 127 - 60).r == kLagStageColours[3].r);
    EXPECT_TRUE(GetPixel(picture.data(), kLagWidth, 511, 127 - 80).r == kLagStageColours[7].r);
    texture->release();
}
