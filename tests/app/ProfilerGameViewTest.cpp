// The debug tools in a scripted game view: the session URL's keys build
// them, the lag bar's queued samples reach the profiler, the debug toggle
// opens it, and the teardown saves a recording named after the session id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/debug/DebugTools.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "tests/app/GameViewFixture.h"
#include "tests/app/ProfilerTestImages.h"

namespace fs = std::filesystem;

namespace {

// Runs the debug tools inside the scripted game view, with stub services and a temporary folder
// for the pictures and the recordings. SetUp writes the pictures, puts their folder ahead of the
// usual search paths and hands the tools to the view before a test starts its session. The tests
// then drive the scene, let RunQueued carry out the work it has queued, and check the profiler,
// the panel and the recordings folder.
class ProfilerGameView : public GameViewTest {
protected:
    void SetUp() override
    {
        GameViewTest::SetUp();
        char pattern[] = "/tmp/qv_profiler_view_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        images = base + "/images/";
        recordings = base + "/recordings";
        fs::create_directories(images);
        fs::create_directories(recordings);
        for (const char* image : kProfilerImages)
            std::ofstream(images + image, std::ios::binary) << ProfilerPng(8, 8);
        auto* files = engine2d::FileUtils::getInstance();
        savedSearchPaths = files->getOriginalSearchPaths();
        std::vector<std::string> paths = savedSearchPaths;
        paths.insert(paths.begin(), images);
        files->setSearchPaths(paths);

        ProfilerServices services;
        services.nowMs = [this] { return uint64_t{now}; };
        services.localDate = [](struct tm* out) {
            *out = {};
            // struct tm counts years from 1900, and months and days of the year from 0, so these
            // values mean 9 January 2026, day 8.
            out->tm_year = 126;
            out->tm_mon = 0;
            out->tm_mday = 9;
            out->tm_yday = 8;
        };
        services.folder = [this] { return recordings; };
        services.clipboard = [](const std::string&) {};
        tools = std::make_unique<DebugTools>(DebugTools::Sources::Scene(), services);
        SetGameViewOverlays(tools.get());
    }
    void TearDown() override
    {
        // The view was handed a raw pointer to the tools, so it is taken down before they are
        // destroyed.
        GameViewTest::TearDown();
        tools.reset();
        engine2d::FileUtils::getInstance()->setSearchPaths(savedSearchPaths);
        engine2d::FileUtils::getInstance()->clearPathCache();
        fs::remove_all(base);
    }

    std::string base, images, recordings;
    std::vector<std::string> savedSearchPaths;
    std::unique_ptr<DebugTools> tools;
};

}  // namespace

TEST_F(ProfilerGameView, TheSessionUrlBuildsTheToolsAndTheTeardownSavesTheRecording)
{
    // Last year's recording goes on January 9th.
    const std::string old = recordings + "/S0_20_12_2025_353.profile.bin";
    // The name ends in the zero-based day of the year. From day 353 of 2025 to day 8 of 2026 is
    // 365 - 353 + 8 = 20 days, though 8 is the smaller number.
    std::ofstream(old) << "x";
    StartSession("quorvella://createGameView_jlipqxz?server=a&port=1&showLagGraph=true&showControllerDebug=true");
    EXPECT_FALSE(fs::exists(old));
    Profiler& profiler = tools->GetProfiler();
    ASSERT_TRUE(profiler.Built());
    EXPECT_FALSE(profiler.TitleBar()->isVisible());
    EXPECT_TRUE(profiler.DesktopButton()->isVisible());
    EXPECT_TRUE(tools->Panel().Created());

    tools->ToggleProfiler();
    EXPECT_TRUE(profiler.TitleBar()->isVisible());
    for (int k = 0; k < 3; ++k) {
        scene->UpdateLagBarTexture();
        RunQueued();
    }
    // Each pass queues one sample and then delivers it, so three passes move the write index from
    // 0 to 3.
    EXPECT_EQ(profiler.Data().WriteIndex(), 3u);
    Frame(1);  // the per-frame update reads the controllers into the panel

    scene->endGame();
    // The teardown's effects are checked only after the queue has run.
    RunQueued();
    EXPECT_FALSE(profiler.Built());
    EXPECT_FALSE(tools->Panel().Created());
    EXPECT_TRUE(fs::exists(recordings + "/S1_09_01_2026_8.profile.bin"));
}

TEST_F(ProfilerGameView, WithoutTheKeysNothingIsBuiltOrSaved)
{
    StartSession();
    EXPECT_FALSE(tools->GetProfiler().Built());
    EXPECT_FALSE(tools->Panel().Created());
    // With nothing built, the toggle must not build the profiler itself.
    tools->ToggleProfiler();
    EXPECT_FALSE(tools->GetProfiler().Built());
    scene->UpdateLagBarTexture();
    RunQueued();
    scene->endGame();
    RunQueued();
    EXPECT_TRUE(fs::is_empty(recordings));
}
