#pragma once
// Shared pieces of the sprite tests: the Director over a recording device
// (from the scene tests), textures made by the test, and the clean-up of the
// caches sprites fill.
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/image/ImageHooks.h"
#include "engine/image/Texture2D.h"
#include "tests/engine/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace spritetest {

// An autoreleased w x h RGBA texture, every pixel the given colour.
inline engine2d::Texture2D* makeTexture(int w, int h, uint32_t rgba = 0xFFFFFFFF)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(rgba >> 24);
        px[i + 1] = static_cast<uint8_t>(rgba >> 16);
        px[i + 2] = static_cast<uint8_t>(rgba >> 8);
        px[i + 3] = static_cast<uint8_t>(rgba);
    }
    auto* t = new engine2d::Texture2D();
    EXPECT_TRUE(t->initWithData(px.data(), static_cast<ssize_t>(px.size()), engine2d::Texture2D::PixelFormat::RGBA8888,
                                w, h, engine2d::Size(static_cast<float>(w), static_cast<float>(h))));
    t->autorelease();
    return t;
}

class SpriteTest : public ::testing::Test {
protected:
    void SetUp() override { device = scenetest::recordingDevice(); }
    void TearDown() override
    {
        engine2d::ImageHooks::setContentScaleFactorSource(nullptr);
        engine2d::SpriteTextures::setTextureCache(nullptr);
        scenetest::clearPool();
        engine2d::SpriteTextures::purge();
        engine2d::SpriteFrameCache::destroyInstance();
        engine2d::AnimationCache::destroyInstance();
    }

    gfx::RecordingDevice* device = nullptr;
};

} // namespace spritetest
