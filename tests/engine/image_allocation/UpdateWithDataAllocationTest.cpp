// The game picture is replaced every frame through updateWithData: that path
// must not allocate. Counts operator new, so it is a binary of its own.
#include "support/CountingAllocator.h"

#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"
#include "platform/gfx/GlDevice.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(UpdateWithDataAllocation, AFrameUpdateAllocatesNothing)
{
    QV_REQUIRE_GL();
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    ASSERT_TRUE(renderer->init(64, 64, nullptr, gfx::CreateGlDevice()));
    constexpr int kW = 320, kH = 180;
    std::vector<uint8_t> frame(size_t(kW) * kH * 4, 9);
    auto* texture = new engine2d::Texture2D;
    ASSERT_TRUE(texture->initWithData(nullptr, 0, engine2d::Texture2D::PixelFormat::RGBA8888, kW, kH,
                                      engine2d::Size(kW, kH)));
    ASSERT_TRUE(texture->updateWithData(frame.data(), 0, 0, kW, kH, frame.size())); // first use warms the driver
    t_allocations = 0;
    t_counting = true;
    bool ok = true;
    for (int i = 0; i < 50; ++i) {
        frame[0] = uint8_t(i);
        ok = texture->updateWithData(frame.data(), 0, 0, kW, kH, frame.size()) && ok;
        ok = texture->updateWithData(frame.data(), 0, 90, kW, 90, frame.size()) && ok; // a band
    }
    t_counting = false;
    EXPECT_TRUE(ok);
    EXPECT_EQ(t_allocations, 0u);
    texture->release();
    renderer->shutdown();
}

} // namespace
