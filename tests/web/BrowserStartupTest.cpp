/*
 * Runs runApplication against a fake browser backend and checks the order of the start-up and
 * shut-down steps, the exit code, the browser settings and the choice of cache folder. The fake
 * records the browser's calls and RecordingRunner plays the application. Whenever the runner marks
 * a step, it first copies the new browser calls into the fixture's step list, which turns two
 * separate records into one sequence. The fixture installs the fake before a test and takes it out
 * again afterwards, because the backend is process-wide state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/text/StringUtils.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/fake/FakeBrowser.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"
#include "web/BrowserStartup.h"
#include "support/ScopedEnvironment.h"
#include "TempFolder.h"

namespace {

// Records the application's steps between the browser's own calls.
class RecordingRunner final : public ApplicationRunner {
public:
    // Both arguments are kept as references, so the fake and the step list have to outlive the
    // runner.
    RecordingRunner(FakeBrowser& fake, std::vector<std::string>& steps) : m_fake(fake), m_steps(steps) {}
    bool CreateDelegate() override
    {
        Mark("CreateDelegate");
        return createResult;
    }
    int RunFrameLoop() override
    {
        // The scheme registration was posted to the IO thread; it runs there
        // while the frame loop runs.
        registeredOnIo = WaitUntil([this] {
            // The call list is fetched again at each poll, since the IO thread may add to it
            // meanwhile. The entry looked for ends in "on IO", so a match also proves the thread.
            const auto calls = m_fake.Calls();
            return std::find(calls.begin(), calls.end(), "RegisterSchemeHandlerFactory ms-appx-web tests on IO") !=
                   calls.end();
        });
        Mark("RunFrameLoop");
        return loopResult;
    }
    void DestroyDelegate() override { Mark("DestroyDelegate"); }
    // Merges the browser's calls made so far, then adds the application's own step. At
    // CreateDelegate, for example, ExecuteProcess, Initialize and PostTask IO go in first. A call
    // already in the list is skipped, so a repeated browser call shows up once.
    void Mark(const std::string& step)
    {
        for (const std::string& call : m_fake.Calls())
            if (std::find(m_steps.begin(), m_steps.end(), call) == m_steps.end())
                m_steps.push_back(call);
        m_steps.push_back(step);
    }

    bool createResult = true;
    int loopResult = 0;
    bool registeredOnIo = false;

private:
    FakeBrowser& m_fake;
    std::vector<std::string>& m_steps;
};

class BrowserStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeBrowser>();
        CefSetBackend(fake);
        environment.Set("XDG_CACHE_HOME", cacheHome.Path());
    }
    void TearDown() override
    {
        // The callback may hold a reference to a test's local runner, so it is dropped before
        // anything could call it again.
        SetWebViewShutdown(nullptr);
        CefSetBackend(nullptr);
    }
    // The browser's calls and the application's steps, in the order they came.
    std::vector<std::string> Steps(RecordingRunner& runner)
    {
        // The registration runs on the IO thread whenever it gets there: its
        // place among the steps is not fixed, only that it happens (checked
        // by the runner).
        runner.Mark("end");
        // Marking "end" pulled in the browser calls made after the last application step, such as
        // Shutdown. The marker itself is not a step and goes away again.
        steps.pop_back();
        std::vector<std::string> ordered;
        for (const std::string& step : steps)
            if (step.rfind("RegisterSchemeHandlerFactory", 0) != 0)
                ordered.push_back(step);
        return ordered;
    }

    std::shared_ptr<FakeBrowser> fake;
    std::vector<std::string> steps;
    TempFolder cacheHome;
    ScopedEnvironment environment;
};

}  // namespace

TEST_F(BrowserStartupTest, RunsTheStepsInOrderForEachOutcome)
{
    struct Case {
        const char* name;
        int subProcessResult;
        bool delegateCreated;
        int loopResult;
        int exitCode;
        std::vector<std::string> steps;
    };
    const std::vector<std::string> kFullRun = {
        "ExecuteProcess", "Initialize", "PostTask IO", "CreateDelegate", "RunFrameLoop", "DestroyDelegate",
        "ClearSchemeHandlerFactories", "WebViewShutdown", "Shutdown"};
    // CefExecuteProcess returns -1 in the main browser process, where the start goes on. Zero or
    // more is a finished sub-process's exit code, which is returned at once with no further step.
    // A second instance leaves with 0 and without any shut-down steps.
    const Case kCases[] = {
        {"normal run", -1, true, 0, 0, kFullRun},
        {"window could not open: still shuts down", -1, true, 1, 1, kFullRun},
        {"a finished sub-process", 3, true, 0, 3, {"ExecuteProcess"}},
        {"a sub-process ending with 0", 0, true, 0, 0, {"ExecuteProcess"}},
        {"second instance", -1, false, 0, 0, {"ExecuteProcess", "Initialize", "PostTask IO", "CreateDelegate"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakeBrowser>();
        CefSetBackend(fake);
        // Old entries would make Mark() skip the same calls of the new fake as duplicates.
        steps.clear();
        fake->SetExecuteProcessResult(c.subProcessResult);
        RecordingRunner runner(*fake, steps);
        runner.createResult = c.delegateCreated;
        runner.loopResult = c.loopResult;
        SetWebViewShutdown([&] { runner.Mark("WebViewShutdown"); });
        EXPECT_EQ(runApplication(CefMainArgs{}, runner), c.exitCode);
        EXPECT_EQ(Steps(runner), c.steps);
        // Only the full run has more than four steps. The second instance stops at exactly four,
        // before the frame loop that sets registeredOnIo.
        if (c.steps.size() > 4) {
            EXPECT_TRUE(runner.registeredOnIo);
        }
    }
}

TEST_F(BrowserStartupTest, ConfiguresTheBrowserForOffScreenUseWithItsSandbox)
{
    RecordingRunner runner(*fake, steps);
    ASSERT_EQ(runApplication(CefMainArgs{}, runner), 0);
    const CefSettings settings = fake->Settings();
    EXPECT_EQ(settings.no_sandbox, 0);
    EXPECT_EQ(settings.multi_threaded_message_loop, 0);
    EXPECT_EQ(settings.windowless_rendering_enabled, 1);
    EXPECT_EQ(settings.command_line_args_disabled, 1);
    EXPECT_EQ(settings.log_severity, LOGSEVERITY_DISABLE);
    EXPECT_EQ(settings.background_color, 0u);
    const std::string cache = cacheHome.Path() + "/Quorvella/player/cache";
    EXPECT_EQ(WideToUTF8(settings.cache_path), cache);
    // Shows that the folder was really created, not just named in the settings.
    struct stat info {};
    EXPECT_EQ(stat(cache.c_str(), &info), 0);

    const auto switches = fake->CommandLine()->Switches();
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].first, u"autoplay-policy");
    EXPECT_EQ(switches[0].second, u"no-user-gesture-required");
    const auto schemes = fake->CustomSchemes();
    ASSERT_EQ(schemes.size(), 1u);
    EXPECT_EQ(schemes[0].first, u"ms-appx-web");
    EXPECT_EQ(schemes[0].second, 0);
    // Cleared at shut-down.
    EXPECT_FALSE(fake->HasSchemeFactory(u"ms-appx-web"));
}

TEST_F(BrowserStartupTest, RunsWithoutACacheFolderWhenThereIsNone)
{
    // A plain file in the place of the cache home makes it impossible to create folders below it.
    const std::string aFile = cacheHome.Write("file", "x");
    struct Case {
        const char* name;
        std::optional<std::string> cacheHome;
        std::optional<std::string> home;
    };
    // HOME is unset in each row, so there is nothing to fall back on when the cache home is
    // missing, relative or unusable. The run must still end with 0, with an empty cache path and a
    // warning.
    const Case kCases[] = {
        {"no cache home and no home", std::nullopt, std::nullopt},
        {"relative cache home, no home", std::string("relative"), std::nullopt},
        {"cache home is a file", aFile, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakeBrowser>();
        CefSetBackend(fake);
        ScopedEnvironment scoped;
        scoped.Set("XDG_CACHE_HOME", c.cacheHome);
        scoped.Set("HOME", c.home);
        CapturingLogDestination log;
        RecordingRunner runner(*fake, steps);
        EXPECT_EQ(runApplication(CefMainArgs{}, runner), 0);
        EXPECT_TRUE(fake->Settings().cache_path.empty());
        const auto records = log.Records();
        const auto line = std::find_if(records.begin(), records.end(), [](const CGLogLineRecord& r) {
            return r.text.find("Could not create webview cache. Not the end of the world as we don't need it, "
                               "but odd") != std::string::npos;
        });
        // Stops here if the line is missing, because the next check dereferences the iterator.
        ASSERT_NE(line, records.end());
        EXPECT_EQ(line->level, CGLOG_WARNING);
    }
}

TEST_F(BrowserStartupTest, HomeCacheIsUsedWithoutACacheHome)
{
    environment.Set("XDG_CACHE_HOME", std::nullopt);
    environment.Set("HOME", cacheHome.Path());
    EXPECT_EQ(WebCacheFolder(), cacheHome.Path() + "/.cache/Quorvella/player/cache");
}

TEST_F(BrowserStartupTest, PostedIoTaskRunsOnTheIoThread)
{
    CefInitialize(CefMainArgs{}, CefSettings{}, nullptr, nullptr);
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    // -1 stands for "not run yet"; the task overwrites it with 0 or 1, so the wait can tell a
    // wrong thread from a task that never ran.
    std::atomic<int> ranOnIo{-1};
    ASSERT_TRUE(CefPostTask(TID_IO, std::make_shared<CefFunctionTask>([&] { ranOnIo = CefCurrentlyOn(TID_IO); })));
    EXPECT_TRUE(WaitUntil([&] { return ranOnIo.load() != -1; }));
    EXPECT_EQ(ranOnIo.load(), 1);
    CefShutdown();
    // After the shut-down nothing more runs there.
    EXPECT_FALSE(CefPostTask(TID_IO, std::make_shared<CefFunctionTask>([] {})));
}
