#pragma once
// The process's DXRenderer over a RecordingDevice for the length of a test,
// so textures register, update and release against recorded device textures.
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLStateCache.h"
#include "platform/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

class RecordedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto d = std::make_unique<gfx::RecordingDevice>();
        device = d.get();
        ASSERT_TRUE(engine2d::DXRenderer::getInstance()->init(64, 64, nullptr, std::move(d)));
        engine2d::GLStateCache::invalidateStateCache();
        device->ClearLog();
    }
    void TearDown() override { engine2d::DXRenderer::getInstance()->shutdown(); }

    // The device texture behind a renderer index, or null.
    const gfx::RecordingDevice::Texture* deviceTexture(uint32_t name) const
    {
        const auto* entry = engine2d::DXRenderer::getInstance()->textureEntry(static_cast<int>(name));
        return entry && entry->texture ? device->TextureAt(entry->texture) : nullptr;
    }

    gfx::RecordingDevice* device = nullptr;
};

// w x h pixels of bpp bytes whose byte i is (seed + i) & 0xFF.
inline std::vector<uint8_t> Ramp(int w, int h, int bpp, uint8_t seed = 0)
{
    std::vector<uint8_t> v(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(seed + i);
    return v;
}
