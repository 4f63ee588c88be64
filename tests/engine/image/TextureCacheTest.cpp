/*
 * Drives the texture cache with image files written to a temporary folder. The fixture points file
 * lookup at that folder, hands the cache a scheduler through a hook, and takes everything down in
 * dependency order. Synchronous tests compare returned pointers and reference counts, because the
 * cache owns one reference to a texture and callers borrow it. Asynchronous tests queue requests
 * and then run scheduler frames by hand, since finished loads reach their callbacks on the main
 * thread during an update.
 */
#include "engine/image/TextureCache.h"

#include "ImageFixtures.h"
#include "ImageTestSupport.h"
#include "engine/base/Scheduler.h"
#include "engine/image/Image.h"
#include "engine/image/ImageHooks.h"
#include "engine/platform/EngineTempDir.h"
#include "engine/platform/FileUtils.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using engine2d::FileUtils;
using engine2d::Image;
using engine2d::Rect;
using engine2d::Scheduler;
using engine2d::Texture2D;
using engine2d::TextureCache;
using namespace imagefixtures;

std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes smallPng(int w = 4, int h = 4) { return EncodePng(PngSpec{w, h, 6, 8, false, Gradient(w, h, 4), {}, {}}); }

Bytes etcFile()
{
    Bytes blocks;
    // An 8 x 8 picture is 2 x 2 blocks of 4 x 4 pixels, so four blocks of eight bytes are needed,
    // 32 bytes in all.
    for (int i = 0; i < 4; ++i)
        blocks.insert(blocks.end(), {0x88, 0x88, 0x88, 0, 0, 0, 0, 0});
    return Pkm(8, 8, blocks);
}

class TextureCacheTest : public RecordedDeviceTest {
protected:
    void SetUp() override
    {
        RecordedDeviceTest::SetUp();
        files = FileUtils::getInstance();
        files->setSearchPaths({temp.path() + "/"});
        scheduler = new Scheduler;
        // The lambda reads the member when it is called and captures the fixture, so the hook has
        // to be cleared before the fixture goes away.
        engine2d::ImageHooks::setSchedulerSource([this] { return scheduler; });
        cache = new TextureCache;
    }
    // The cache goes first, while its scheduler is still alive, because releasing it unschedules
    // its work. The hook is cleared before the scheduler is released so that it cannot hand out a
    // dangling pointer.
    void TearDown() override
    {
        cache->stopLoaderThread();
        cache->release();
        engine2d::ImageHooks::setSchedulerSource(nullptr);
        scheduler->release();
        FileUtils::destroyInstance();
        RecordedDeviceTest::TearDown();
    }

    // Runs frames until the cache has no pending loads (bounded).
    bool pumpUntilIdle()
    {
        // The update comes before the count is read: loads are completed inside it, so polling the
        // count alone would wait for nothing.
        return WaitUntil([&] {
            scheduler->update(0.016f);
            return cache->pendingAsyncLoads() == 0;
        });
    }

    // As a member it outlives TearDown, so the files are still there while the loader thread is
    // being stopped.
    EngineTempDir temp;
    FileUtils* files = nullptr;
    Scheduler* scheduler = nullptr;
    TextureCache* cache = nullptr;
};

TEST_F(TextureCacheTest, PathsThatResolveAlikeShareOneTexture)
{
    temp.write("ui/button.png", asString(smallPng()));
    // With both folders searched, "ui/button.png", "button.png" and the absolute path all lead to
    // one full path, which is what the cache uses as its key.
    files->setSearchPaths({temp.path() + "/", temp.path() + "/ui/"});
    Texture2D* a = cache->addImage("ui/button.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cache->addImage("button.png"), a) << "found through the second search path";
    EXPECT_EQ(cache->addImage(temp.file("ui/button.png")), a);
    EXPECT_EQ(a->getReferenceCount(), 1) << "the cache's own reference only";
    EXPECT_EQ(cache->getTextureForKey("ui/button.png"), a) << "a relative key finds the full-path entry";
    EXPECT_EQ(cache->getTextureForKey(temp.file("ui/button.png")), a);
    EXPECT_EQ(cache->getTextureForKey("missing.png"), nullptr);
    EXPECT_EQ(a->getPath(), temp.file("ui/button.png"));
    EXPECT_EQ(cache->getDescription(), "<TextureCache | Number of textures = 1>");
}

TEST_F(TextureCacheTest, FailuresStoreNothing)
{
    // The bytes begin with a valid PNG signature, so the file is recognised as a PNG and fails
    // only once its contents are decoded.
    temp.write("broken.png", "\x89PNG\r\n\x1a\n broken");
    temp.write("rgba4444.pvr", asString(Pvr3(0x0404040461626772ull, 2, 2, 1, Bytes(8, 0))));
    for (const char* name : {"missing.png", "broken.png", "rgba4444.pvr", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(cache->addImage(name), nullptr);
    }
    // A failed name leaves no empty entry behind.
    EXPECT_EQ(cache->getDescription(), "<TextureCache | Number of textures = 0>");
}

TEST_F(TextureCacheTest, KeyedImagesKeepTheFirstTexture)
{
    auto* first = new Image;
    const Bytes px = Gradient(2, 2, 4);
    ASSERT_TRUE(first->initWithRgbaPixels(px.data(), 16, 2, 2));
    Texture2D* t = cache->addImageForKey(first, "avatar");
    ASSERT_NE(t, nullptr);
    auto* second = new Image;
    // A different size from the first image, over the same pixels: the width of 2 checked below
    // then proves that the stored texture was neither replaced nor rebuilt.
    ASSERT_TRUE(second->initWithRgbaPixels(px.data(), 16, 1, 1));
    EXPECT_EQ(cache->addImageForKey(second, "avatar"), t);
    EXPECT_EQ(t->getPixelsWide(), 2);
    EXPECT_EQ(first->getReferenceCount(), 1) << "images are not retained";
    first->release();
    second->release();
    EXPECT_EQ(cache->addImageForKey(nullptr, "other"), nullptr);
}

TEST_F(TextureCacheTest, Etc1CompanionAlphaFile)
{
    temp.write("hero.pkm", asString(etcFile()));
    // The companion's name is the whole file name, extension included, with "@alpha" added.
    temp.write("hero.pkm@alpha", asString(etcFile()));
    temp.write("plain.pkm", asString(etcFile()));
    Texture2D* withAlpha = cache->addImage("hero.pkm");
    ASSERT_NE(withAlpha, nullptr);
    EXPECT_NE(withAlpha->getAlphaTextureName(), 0u);
    EXPECT_TRUE(withAlpha->hasPremultipliedAlpha());
    EXPECT_EQ(withAlpha->getAlphaTexture()->getReferenceCount(), 1) << "held by the colour texture alone";
    Texture2D* without = cache->addImage("plain.pkm");
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(without->getAlphaTextureName(), 0u);
}

TEST_F(TextureCacheTest, NinePatchFilesGetTheirInsets)
{
    Bytes px(5 * 5 * 4, 0);
    // Opaque marks in the top row: the alpha byte of pixel (x, 0) is at x * 4 + 3, so 11 and 15.
    for (int x : {2, 3})
        px[static_cast<size_t>(x) * 4 + 3] = 255;
    // Opaque marks in the left column: a row is 20 bytes, so the alpha bytes of rows 1 and 2 are
    // at 23 and 43.
    for (int y : {1, 2})
        px[static_cast<size_t>(y) * 5 * 4 + 3] = 255;
    temp.write("panel.9.png", asString(EncodePng(PngSpec{5, 5, 6, 8, false, px, {}, {}})));
    // The same pixels under a plain name, which shows that the ".9.png" ending decides, not the
    // marks.
    temp.write("panel.png", asString(EncodePng(PngSpec{5, 5, 6, 8, false, px, {}, {}})));
    Texture2D* patch = cache->addImage("panel.9.png");
    ASSERT_NE(patch, nullptr);
    ASSERT_TRUE(patch->isContain9PatchInfo());
    // The origin is the first mark in each direction, counted in file pixels with the border
    // included: 2 across and 1 down. Two marked pixels each way give the 2 x 2 size.
    EXPECT_TRUE(patch->getSpriteFrameCapInset(nullptr).equals(Rect(2, 1, 2, 2)));
    EXPECT_FALSE(cache->addImage("panel.png")->isContain9PatchInfo());
}

TEST_F(TextureCacheTest, DebugDumpAndRemoval)
{
    temp.write("a.png", asString(smallPng(4, 2)));
    Texture2D* t = cache->addImage("a.png");
    ASSERT_NE(t, nullptr);
    // 4 x 2 pixels at 4 bytes are 32 bytes, which shows as 0 in whole kilobytes.
    const std::string expected = "\"" + temp.file("a.png") + "\" rc=1 id=" + std::to_string(t->getName()) +
                                 " 4 x 2 @ 32 bpp => 0 KB\n"
                                 "TextureCache dumpDebugInfo: 1 textures, for 0 KB (0.00 MB)\n";
    EXPECT_EQ(cache->dumpDebugInfo(), expected);
    // The extra reference keeps the texture alive through the removal, so its count can still be
    // read as it falls from 2 to 1.
    t->retain();
    cache->removeAllTextures();
    EXPECT_EQ(t->getReferenceCount(), 1);
    EXPECT_EQ(cache->getTextureForKey("a.png"), nullptr);
    t->release();
}

// --- asynchronous path

TEST_F(TextureCacheTest, AsyncMissOrHitAnswersAtOnceWithoutAThread)
{
    temp.write("a.png", asString(smallPng()));
    Texture2D* cached = cache->addImage("a.png");
    std::vector<Texture2D*> answers;
    cache->addImageAsync("missing.png", [&](Texture2D* t) { answers.push_back(t); });
    cache->addImageAsync("a.png", [&](Texture2D* t) { answers.push_back(t); });
    // No scheduler update has run, so both callbacks must have been called inside addImageAsync
    // itself.
    EXPECT_EQ(answers, (std::vector<Texture2D*>{nullptr, cached}));
    EXPECT_FALSE(cache->hasLoaderThread());
    EXPECT_EQ(cache->pendingAsyncLoads(), 0);
}

TEST_F(TextureCacheTest, AsyncLoadsCompleteInOrderOnTheMainThread)
{
    // "a.png" comes twice: its second request is made before the first has completed, so it is
    // queued instead of being answered at once.
    const std::vector<std::string> names = {"a.png", "b.png", "broken.png", "a.png"};
    temp.write("a.png", asString(smallPng(2, 2)));
    temp.write("b.png", asString(smallPng(4, 4)));
    temp.write("broken.png", "\x89PNG\r\n\x1a\n broken");
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> order;
    std::vector<Texture2D*> textures;
    for (const std::string& name : names)
        cache->addImageAsync(name, [&, name](Texture2D* t) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            order.push_back(name);
            textures.push_back(t);
        });
    EXPECT_TRUE(cache->hasLoaderThread());
    // Requests count as pending until an update completes them, even if the loader has already
    // decoded their files.
    EXPECT_EQ(cache->pendingAsyncLoads(), 4);
    ASSERT_TRUE(pumpUntilIdle());
    EXPECT_EQ(order, names);
    ASSERT_EQ(textures.size(), 4u);
    EXPECT_NE(textures[0], nullptr);
    EXPECT_EQ(textures[1]->getPixelsWide(), 4);
    EXPECT_EQ(textures[2], nullptr) << "a file that does not decode";
    EXPECT_EQ(textures[3], textures[0]) << "the second request finds the first one's texture";
    EXPECT_EQ(cache->getTextureForKey("a.png"), textures[0]);
    EXPECT_EQ(textures[0]->getReferenceCount(), 1);
}

TEST_F(TextureCacheTest, ClearedCallbacksStillCacheTheTexture)
{
    temp.write("a.png", asString(smallPng()));
    temp.write("b.png", asString(smallPng()));
    int called = 0;
    cache->addImageAsync("a.png", [&](Texture2D*) { ++called; }, "menu");
    cache->addImageAsync("b.png", [&](Texture2D*) { ++called; }, "game");
    // Only the callback is dropped; the load itself goes on. That leaves one call, for "game", and
    // both textures in the cache.
    cache->clearAsyncCallback("menu");
    ASSERT_TRUE(pumpUntilIdle());
    EXPECT_EQ(called, 1);
    EXPECT_NE(cache->getTextureForKey("a.png"), nullptr);
    // With nothing pending this has no callback to clear and must simply return.
    cache->clearAllAsyncCallbacks();
}

TEST_F(TextureCacheTest, DestroyingWithPendingLoadsCallsNothingLater)
{
    temp.write("a.png", asString(smallPng()));
    int called = 0;
    // Nothing is cached and no frame runs in this loop, so all eight requests are still pending at
    // the release.
    for (int i = 0; i < 8; ++i)
        cache->addImageAsync("a.png", [&](Texture2D*) { ++called; });
    cache->release(); // stops the loader itself, unschedules and frees the requests
    // TearDown needs a cache to stop and release. The scheduler is the old one, so anything the
    // first cache had left scheduled on it would run in the frames below.
    cache = new TextureCache;
    for (int frame = 0; frame < 3; ++frame)
        scheduler->update(0.016f);
    EXPECT_EQ(called, 0);
}

TEST_F(TextureCacheTest, LoaderStress)
{
    for (int i = 0; i < 6; ++i)
        temp.write("f" + std::to_string(i) + ".png", asString(smallPng(2 + i, 2)));
    int called = 0;
    for (int round = 0; round < 3; ++round) {
        // 40 requests over six files, so most names are asked for again while an earlier request
        // may still be in flight.
        for (int i = 0; i < 40; ++i)
            cache->addImageAsync("f" + std::to_string(i % 6) + ".png", [&](Texture2D* t) {
                EXPECT_NE(t, nullptr);
                ++called;
            });
        scheduler->update(0.016f); // completes whatever is ready, mid-stream
        ASSERT_TRUE(pumpUntilIdle());
        // Without this the next round would be answered from the cache at once and the loader
        // would have no work.
        cache->removeAllTextures();
        if (round == 1)
            cache->stopLoaderThread(); // the next round starts a new loader
    }
    // 3 rounds of 40 requests, each answered exactly once.
    EXPECT_EQ(called, 120);
}

} // namespace
