// The connections the window layer makes between the engine's layers: the
// Director's texture cache is the image layer's and the fonts and sprites
// use it; the image and font hooks reach the Director and the window; the
// purge at exit stops every thread the layers started.
#include "engine/window/EngineWiring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/2d/SpriteTextures.h"
#include "engine/base/ObjectFactory.h"
#include "engine/font/Device.h"
#include "engine/font/FontEnvironment.h"
#include "engine/image/ImageHooks.h"
#include "engine/image/TaskWorkerPool.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/Scene.h"
#include "tests/engine/window/WindowTestSupport.h"
#include "tests/support/ProcFiles.h"
#include "tests/support/WaitUntil.h"

namespace {

using engine2d::Director;
using engine2d::FakeWindowSystem;
using engine2d::Texture2D;
using engine2d::TextureCache;
using windowtest::TestApp;

// Threads of this process, main thread included.
int threadCount() { return static_cast<int>(ProcFolder("/proc/self/task").size()); }

TEST(EngineWiring, PngPixelFormatSettingNamesTheDefaultAlphaFormat)
{
    using Format = Texture2D::PixelFormat;
    struct Case {
        const char* name;
        bool known;
        Format format;  // after the setting, from RGBA8888
    };
    const Case cases[] = {
        {"rgba8888", true, Format::RGBA8888}, {"rgba4444", true, Format::RGBA4444},
        {"rgba5551", true, Format::RGB5A1},   {"RGBA4444", false, Format::RGBA8888},
        {"", false, Format::RGBA8888},        {"rgb565", false, Format::RGBA8888},
    };
    const Format saved = Texture2D::getDefaultAlphaPixelFormat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture2D::setDefaultAlphaPixelFormat(Format::RGBA8888);
        EXPECT_EQ(engine2d::ApplyPngPixelFormatSetting(c.name), c.known);
        EXPECT_EQ(Texture2D::getDefaultAlphaPixelFormat(), c.format);
    }
    Texture2D::setDefaultAlphaPixelFormat(saved);
}

TEST(EngineWiring, DirectorCacheIsTheImageLayersAndEveryLayerReachesTheDirector)
{
    QV_IN_FRESH_PROCESS({
        FakeWindowSystem* system = nullptr;
        engine2d::DXViewImpl* view = windowtest::makeFakeView(&system, [](FakeWindowSystem& fake) {
            fake.monitorMode.width = 1920;
            fake.monitorWidthMillimetres = 254;  // 192 dots per inch
        });
        ASSERT_NE(view, nullptr);
        Director* director = Director::getInstance();
        director->setGLView(view);

        auto* cache = dynamic_cast<TextureCache*>(director->getTextureCache());
        ASSERT_NE(cache, nullptr) << "the Director's cache is not the image layer's";
        EXPECT_EQ(engine2d::FontEnvironment::textureCache(), cache);
        // The sprites' shared white texture lives in the Director's cache.
        Texture2D* white = engine2d::SpriteTextures::whiteTexture();
        ASSERT_NE(white, nullptr);
        EXPECT_EQ(cache->getTextureForKey("/cc_2x2_white_image"), white);
        EXPECT_EQ(Texture2D::getDefaultAlphaPixelFormat(), Texture2D::PixelFormat::RGBA8888)
            << "the configuration's PNG format was not applied";

        EXPECT_EQ(engine2d::ImageHooks::scheduler(), director->getScheduler());
        EXPECT_FLOAT_EQ(engine2d::ImageHooks::contentScaleFactor(), director->getContentScaleFactor());
        EXPECT_TRUE(static_cast<bool>(engine2d::ImageHooks::textRasteriser()));
        EXPECT_EQ(engine2d::Device::getDpi(), 192);
        // The widget types are named to the object factory.
        EXPECT_NE(engine2d::ObjectFactory::getInstance()->findType("Button"), nullptr);
        for (const char* name : {"Text", "Layout", "ScrollView", "ListView"})
            EXPECT_NE(engine2d::ObjectFactory::getInstance()->findType(name), nullptr) << name;

        int received = 0;
        void* data = nullptr;
        director->getEventDispatcher()->addCustomListener("font_atlas_test", [&](engine2d::EventCustom* event) {
            ++received;
            data = event->getUserData();
        });
        int marker = 0;
        engine2d::FontEnvironment::dispatchCustomEvent("font_atlas_test", &marker);
        EXPECT_EQ(received, 1);
        EXPECT_EQ(data, &marker);
    });
}

// Guards the exit path: a loader thread or task-pool worker left running
// after the purge would outlive the Director and the scheduler it posts to,
// and one still reading when the file utilities go reads freed memory.
TEST(EngineWiring, PurgeStopsTheLoaderAndThePoolAndUnhooksTheLayers)
{
    QV_IN_FRESH_PROCESS({
        char dirTemplate[] = "/tmp/qv_wiring_XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        const std::string file = std::string(dirTemplate) + "/not_an_image.png";
        // The loader's first request opens a pipe and waits there for a
        // writer, which the reset event sends: the loader then reads the
        // large file many times over while the purge runs.
        const std::string pipe = std::string(dirTemplate) + "/held.png";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        constexpr int kReads = 64;
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            const std::string notAnImage(256 * 1024, 'x');
            std::fwrite(notAnImage.data(), 1, notAnImage.size(), f);
            std::fclose(f);
        }
        // A sanitizer runtime starts a helper thread with the first thread
        // made: make one before counting.
        std::thread([] {}).join();
        const int threadsBefore = threadCount();

        TestApp app;
        FakeWindowSystem* system = nullptr;
        bool loaderStarted = false;
        app.onLaunch = [&] {
            engine2d::DXViewImpl* view = windowtest::makeFakeView(&system);
            Director* director = Director::getInstance();
            director->setGLView(view);
            director->setFrameInterval(0);
            director->runWithScene(engine2d::Scene::create());
            auto* cache = dynamic_cast<TextureCache*>(director->getTextureCache());
            director->getEventDispatcher()->addCustomListener(Director::EVENT_RESET, [&](engine2d::EventCustom*) {
                // Opening for writing fails until the loader has the pipe
                // open for reading; closing at once gives it end of file.
                for (int tries = 0; tries < 20000; ++tries) {
                    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        close(fd);
                        return;
                    }
                    usleep(1000);
                }
                ADD_FAILURE() << "the loader never opened the pipe";
            });
            if (cache) {
                cache->addImageAsync(pipe, [](Texture2D*) {});
                for (int i = 0; i < kReads; ++i)
                    cache->addImageAsync(file, [](Texture2D*) {});
                loaderStarted = cache->hasLoaderThread();
            }
            engine2d::TaskWorkerPool::getInstance();
            for (int i = 0; i < kReads; ++i)
                engine2d::FileUtils::getInstance()->readDataAsync(file, [](engine2d::Data) {});
            return true;
        };
        int frames = 0;
        app.pollJoysticks = [&] {
            if (++frames == 2)
                engine2d::RequestQuit();
        };
        EXPECT_EQ(app.run(), 0);
        engine2d::ClearQuitRequest();
        EXPECT_TRUE(loaderStarted);
        EXPECT_EQ(Director::getInstance(), nullptr);

        EXPECT_EQ(engine2d::ImageHooks::scheduler(), nullptr);
        EXPECT_EQ(engine2d::FontEnvironment::textureCache(), nullptr);
        // Joined threads may linger in /proc for a moment after their join.
        EXPECT_TRUE(WaitUntil([&] { return threadCount() <= threadsBefore; }))
            << threadCount() << " threads left, " << threadsBefore << " before";
        std::remove(file.c_str());
        std::remove(pipe.c_str());
        rmdir(dirTemplate);
    });
}

}  // namespace
