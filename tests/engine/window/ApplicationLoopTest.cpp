// The paced frame loop on a scripted counter and sleeper: frame interval in
// ticks, sleeps, spinning, unpaced modes, the browser pump, exit codes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/scene/Director.h"
#include "engine/scene/Scene.h"
#include "support/WaitUntil.h"
#include "tests/engine/window/WindowTestSupport.h"

using engine2d::Application;
using engine2d::Director;
using engine2d::FakeWindowSystem;
using windowtest::TestApp;

namespace {

TEST(ApplicationLoop, FrameIntervalInCounterTicks)
{
    struct Case {
        int64_t frequency;
        float seconds;
        int64_t ticks;
    };
    const Case kCases[] = {
        {10'000'000, 1.0f / 60, 166'666},
        {1'000'000'000, 1.0f / 60, 16'666'668},  // single precision, as the loop computes it
        {1'000, 1.0f / 60, 16},
        {1'000'000'000, 0.0f, 0},
        {1'000'000'000, 0.25f, 250'000'000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.frequency);
        TestApp app;
        app.setClock({[] { return int64_t{0}; }, c.frequency, [](int64_t) {}});
        app.setFrameInterval(c.seconds);
        EXPECT_EQ(app.getFrameIntervalTicks(), c.ticks);
    }
}

TEST(ApplicationLoop, PumpModes)
{
    TestApp app;
    EXPECT_EQ(app.getBrowserPumpPeriod(), 0u);
    EXPECT_FALSE(app.isUnpaced());
    app.useSlowBrowserPump();
    EXPECT_EQ(app.getBrowserPumpPeriod(), 29u);
    EXPECT_TRUE(app.isUnpaced());
    app.useFastBrowserPump();
    EXPECT_EQ(app.getBrowserPumpPeriod(), 2u);
    EXPECT_TRUE(app.isUnpaced());
    app.useFullBrowserPump();
    EXPECT_EQ(app.getBrowserPumpPeriod(), 0u);
    EXPECT_FALSE(app.isUnpaced());
}

TEST(ApplicationServices, OpenUrlTakesOnlyWebAddresses)
{
    std::vector<std::string> opened;
    Application::setUrlLauncher([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* url;
        bool opens;
    };
    const Case kCases[] = {
        {"https://example.com/help?a=1", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--help", false},  // a control character
        {"https://example.com/\x7f", false},
        {"", false},
    };
    TestApp app;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        opened.clear();
        EXPECT_EQ(app.openUrl(c.url), c.opens);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    }
    Application::setUrlLauncher(nullptr);
}

// The real launcher, with an xdg-open on PATH that never ends by itself: an
// openUrl that waited for it would hang here (and be ended by the watchdog).
TEST(ApplicationServices, OpenUrlStartsTheLauncherWithoutWaitingAndTheEndedOnesAreReaped)
{
    char pattern[] = "/tmp/qv-xdg-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
        std::ofstream script(folder + "/xdg-open");
        script << "#!/bin/sh\necho \"$$ $1\" >> \"$(dirname \"$0\")/opened.log\"\nexec sleep 600\n";
    }
    ASSERT_EQ(chmod((folder + "/xdg-open").c_str(), 0755), 0);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
    Application::setUrlLauncher(nullptr);

    constexpr int kCalls = 10;
    {
        TestApp app;
        for (int i = 0; i < kCalls; ++i)
            EXPECT_TRUE(app.openUrl("https://example.com/" + std::to_string(i)));
    }
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(Application::runningUrlLaunchers(), static_cast<size_t>(kCalls));

    std::vector<pid_t> pids;
    ASSERT_TRUE(WaitUntil([&] {
        pids.clear();
        std::ifstream log(folder + "/opened.log");
        std::string line;
        while (std::getline(log, line))
            pids.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
        return pids.size() == static_cast<size_t>(kCalls);
    }));
    for (pid_t pid : pids)
        kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([] {
        Application::reapUrlLaunchers();
        return Application::runningUrlLaunchers() == 0;
    }));
    // Reaped: none is left as a zombie of this process.
    for (pid_t pid : pids)
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    std::filesystem::remove_all(folder);
}

TEST(ApplicationServices, LanguageVersionAndPlatform)
{
    struct Case {
        const char* locale;
        int number;
        const char* code;
    };
    const Case kCases[] = {
        {"de_DE.UTF-8", 4, "de"}, {"fr_CA", 2, "fr"},   {"zh_TW.UTF-8", 1, "zh"}, {"nb_NO.UTF-8", 13, "nb"},
        {"uk_UA", 16, "uk"},      {"C", 0, "en"},       {"POSIX", 0, "en"},      {"", 0, "en"},
        {"en_GB.UTF-8", 0, "en"}, {"ast_ES", 0, "en"},  {"PT_br", 11, "pt"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(Application::languageOfLocale(c.locale), c.number);
        EXPECT_EQ(Application::languageCodeOfLocale(c.locale), c.code);
    }
    TestApp app;
    EXPECT_EQ(app.targetPlatform(), 0);
    const std::string version = app.versionString();
    int parts[4];
    EXPECT_EQ(std::sscanf(version.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]), 4) << version;
}

TEST(ApplicationLoop, FailedLaunchExitsOne)
{
    TestApp app;
    app.onLaunch = [] { return false; };
    EXPECT_EQ(app.run(), 1);
}

// One scripted run: a launch with a fake view, a counter that returns the
// script's values (then stays at the last), frames counted in the
// controllers' poll, the window closed after a number of frames.
struct LoopCase {
    const char* name;
    float interval;                    // seconds, through the Director
    int mode;                          // 0 full, 1 slow, 2 fast
    uint32_t pumpCounterAtStart;
    std::vector<int64_t> counter;      // ticks at 1000 per second
    int closeAfterFrames;
    std::vector<int64_t> wantSleeps;   // milliseconds
    std::vector<int> wantBrowserWorkFrames;
    int wantCounterReads;              // -1: not checked
};

void runLoopCase(const LoopCase& c)
{
    TestApp app;
    std::deque<int64_t> script(c.counter.begin(), c.counter.end());
    int64_t current = 0;
    int reads = 0;
    std::vector<int64_t> sleeps;
    app.setClock({[&] {
                      ++reads;
                      if (!script.empty()) {
                          current = script.front();
                          script.pop_front();
                      }
                      return current;
                  },
                  1000, [&](int64_t ms) { sleeps.push_back(ms); }});
    FakeWindowSystem* system = nullptr;
    int frames = 0;
    std::vector<int> browserFrames;
    app.onLaunch = [&] {
        engine2d::DXViewImpl* view = windowtest::makeFakeView(&system);
        if (!view)
            return false;
        Director* d = Director::getInstance();
        d->setGLView(view);
        d->setFrameInterval(c.interval);
        d->runWithScene(engine2d::Scene::create());
        if (c.mode == 1)
            app.useSlowBrowserPump();
        else if (c.mode == 2)
            app.useFastBrowserPump();
        Application::setBrowserPumpCounter(c.pumpCounterAtStart);
        return true;
    };
    app.pollJoysticks = [&] {
        if (++frames >= c.closeAfterFrames)
            system->setWindowShouldClose(true);
    };
    app.browserMessageLoopWork = [&] { browserFrames.push_back(frames); };
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(frames, c.closeAfterFrames);
    EXPECT_EQ(sleeps, c.wantSleeps);
    EXPECT_EQ(browserFrames, c.wantBrowserWorkFrames);
    if (c.wantCounterReads >= 0) {
        EXPECT_EQ(reads, c.wantCounterReads);
    }
    EXPECT_EQ(Director::getInstance(), nullptr) << "the last pass purged the Director";
}

TEST(ApplicationLoop, PacingSleepsAndPump)
{
    std::vector<int> every30 = {30, 60};
    const LoopCase kCases[] = {
        // 1/60 s is 16 ticks: 10 ms left sleeps 9, 2 ms left spins.
        {"paced: sleeps end a millisecond early, short waits spin", 1.0f / 60, 0, 0, {0, 6, 14, 16}, 1, {9}, {1}, 4},
        {"paced: a frame as soon as the interval has passed", 1.0f / 60, 0, 0, {0, 16, 32, 48}, 3, {}, {1, 2, 3},
         4},
        {"interval 0 runs every pass", 0.0f, 0, 0, {0}, 3, {}, {1, 2, 3}, -1},
        {"slow: unpaced, the counter read once, browser every 30th frame", 1.0f / 60, 1, 0, {0}, 60, {}, every30, 1},
        {"fast: every 3rd frame", 1.0f / 60, 2, 0, {0}, 6, {}, {3, 6}, 1},
        {"fast after slow: a counter already past 2 works at once", 1.0f / 60, 2, 5, {0}, 4, {}, {1, 4}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QV_IN_FRESH_PROCESS(runLoopCase(c));
    }
}

// The launch of the quit cases: an empty scene on the fake window, its
// frames unpaced.
void ShowEmptySceneUnpaced()
{
    FakeWindowSystem* system = nullptr;
    Director::getInstance()->setGLView(windowtest::makeFakeView(&system));
    Director::getInstance()->setFrameInterval(0);
    Director::getInstance()->runWithScene(engine2d::Scene::create());
}

// A quit signal at any point of the run ends it: in the loop, and during the
// launch (the browser's view and the controllers start there, which takes a
// while), before the loop's first pass. The request is spent when run ends.
TEST(ApplicationLoop, TermSignalClosesTheWindowAndExitsZero)
{
    struct Case {
        const char* name;
        int signal;
        bool duringLaunch;
        bool launches;
        int frames;   // loop passes before the end
        int code;
    };
    const Case kCases[] = {
        {"SIGTERM on the second frame", SIGTERM, false, true, 2, 0},
        {"SIGINT on the second frame", SIGINT, false, true, 2, 0},
        {"SIGTERM during the launch", SIGTERM, true, true, 0, 0},
        {"SIGTERM during a launch that fails", SIGTERM, true, false, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QV_IN_FRESH_PROCESS({
            {
                TestApp app;
                app.onLaunch = [&] {
                    ShowEmptySceneUnpaced();
                    if (c.duringLaunch)
                        std::raise(c.signal);
                    return c.launches;
                };
                int frames = 0;
                app.pollJoysticks = [&] {
                    if (++frames == 2 && !c.duringLaunch)
                        std::raise(c.signal);
                };
                EXPECT_EQ(app.run(), c.code);
                EXPECT_EQ(frames, c.frames);
                EXPECT_FALSE(engine2d::QuitRequested());
                // The handlers from before the run are back.
                struct sigaction now = {};
                sigaction(c.signal, nullptr, &now);
                EXPECT_EQ(now.sa_handler, SIG_DFL);
            }
            // Ended: the Director is gone with the application.
            if (c.launches) {
                EXPECT_EQ(Director::getInstance(), nullptr);
            }
        });
    }
}

// The kernel runs a quit signal's handler on any thread that does not block
// it (in the client, a browser thread as often as the main one): taken on
// another thread while the loop runs, it ends the run the same way, and the
// flag it sets is shared safely (TSan saw the loop's read race the handler's
// write).
TEST(ApplicationLoop, TermSignalTakenOnAnotherThreadClosesTheWindow)
{
    QV_IN_FRESH_PROCESS({
        TestApp app;
        app.onLaunch = [] {
            ShowEmptySceneUnpaced();
            return true;
        };
        std::thread other;
        int frames = 0;
        app.pollJoysticks = [&] {
            if (++frames == 2)
                other = std::thread([] { pthread_kill(pthread_self(), SIGTERM); });
        };
        EXPECT_EQ(app.run(), 0);
        other.join();
        EXPECT_GE(frames, 2);
        EXPECT_FALSE(engine2d::QuitRequested());
    });
}

}  // namespace

// The wait between frames on the window, and the browser's work announced
// during it: taken at once, before the next frame's draw, with one wake for
// any number of announcements until it is taken; an announcement while no
// loop runs reaches nothing.
void runBrowserWakeCase()
{
    TestApp app;
    int64_t now = 0;
    // Each read moves the clock on a tick, so a loop that spun would still end.
    app.setClock({[&] { return now++; }, 1000, [&](int64_t ms) { now += ms; }});
    std::vector<std::string> log;
    FakeWindowSystem* system = nullptr;
    int frames = 0;
    app.onLaunch = [&] {
        engine2d::DXViewImpl* view = windowtest::makeFakeView(&system);
        if (!view)
            return false;
        Director* d = Director::getInstance();
        d->setGLView(view);
        d->setFrameInterval(1.0f / 60);
        d->runWithScene(engine2d::Scene::create());
        return true;
    };
    std::vector<int64_t> waits;
    app.waitForEvents = [&](int64_t us) {
        log.push_back("wait");
        waits.push_back(us);
        if (log.size() == 1) {
            Application::browserWorkWaiting();
            Application::browserWorkWaiting();
        }
        now += us / 1000;
    };
    app.wakeWaitForEvents = [&] { log.push_back("wake"); };
    app.pollJoysticks = [&] {
        log.push_back("frame");
        if (++frames >= 2)
            system->setWindowShouldClose(true);
    };
    app.browserMessageLoopWork = [&] { log.push_back("pump"); };
    Application::browserWorkWaiting();
    EXPECT_EQ(app.run(), 0);
    Application::browserWorkWaiting();
    const std::vector<std::string> want = {"wait", "wake", "pump", "frame", "pump", "wait", "frame", "pump"};
    EXPECT_EQ(log, want);
    // The whole rest of the interval (16 ticks, one gone reading the clock), not a millisecond less.
    const std::vector<int64_t> wantWaits = {15000, 15000};
    EXPECT_EQ(waits, wantWaits);
}

TEST(ApplicationLoop, BrowserWorkEndsTheWaitBetweenFrames)
{
    QV_IN_FRESH_PROCESS(runBrowserWakeCase());
}
