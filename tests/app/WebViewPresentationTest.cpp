// Switching between the front end and the game: what each show and hide
// changes, the offline page and its connectivity report, and which deep
// links reach the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/CommandDispatcher.h"
#include "app/QuorvellaScene.h"
#include "app/SceneSession.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "tests/app/FrontEndTestScene.h"
#include "tests/support/CapturingLogDestination.h"
#include "tests/support/WaitUntil.h"

namespace {

class MuteRecordingSession final : public SceneSession {
public:
    explicit MuteRecordingSession(std::vector<std::string>* calls) : m_calls(calls) {}
    uint32_t ReviewSyncTimings() override { return 0; }
    bool ReportFrameStage(uint32_t, uint32_t, uint32_t) override { return true; }
    void Mute() override { m_calls->push_back("Mute"); }
    void Unmute() override { m_calls->push_back("Unmute"); }
    void Shutdown() override {}

private:
    std::vector<std::string>* m_calls;
};

class WebViewPresentationTest : public FrontEndSceneTest {};

TEST_F(WebViewPresentationTest, ShowAndHideSequences)
{
    enum Step { Show, Hide };
    struct Case {
        const char* name;
        int challengeStyle;
        bool session;
        std::vector<Step> steps;
        std::vector<std::string> calls;      // web view and session calls after the first show
        std::vector<std::string> messages;   // types sent after the first show
        int state;                           // m_webviewState at the end
        const char* line;                    // a log line that must appear, or null
    };
    const std::string shown = "{\"type\": \"webviewShown\"}";
    const std::string hidden = "{\"type\": \"webviewHidden\"}";
    const std::vector<Case> cases = {
        {"show while shown", 0, false, {Show}, {}, {}, 1,
         "Show web view: Request to show a web view we're already showing. Ignored."},
        {"hide then show again loads nothing", 0, true, {Hide, Show},
         {"hide", "Unmute", "Mute", "show"}, {hidden, shown}, 1, nullptr},
        {"hide twice", 0, false, {Hide, Hide}, {"hide"}, {hidden}, 2,
         "Hide webview: Requested, but we're not showing the webview. (2)"},
        {"hide in a test session keeps the page", 3, true, {Hide}, {}, {}, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuorvellaScene* scene = MakeScene();
        ASSERT_EQ(scene->m_webviewState, 1);
        scene->m_challengeStyle = c.challengeStyle;
        if (c.session)
            scene->ReplaceSession(std::make_unique<MuteRecordingSession>(&calls));
        calls.clear();
        CapturingLogDestination log;
        for (Step step : c.steps) {
            if (step == Show)
                scene->showWebView();
            else
                scene->hideWebview();
            RunQueued();
        }
        std::vector<std::string> sent;
        for (const std::string& m : messages)
            if (m.find("webview") != std::string::npos)
                sent.push_back(m);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(sent, c.messages);
        EXPECT_EQ(scene->m_webviewState, c.state);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        }
        scene->ReplaceSession(nullptr);
        QuorvellaScene::ReleaseSingleton(false);
        messages.clear();
        calls.clear();
    }
}

TEST_F(WebViewPresentationTest, TheFirstShowLoadsTheFrontEndOnce)
{
    QuorvellaScene::create();
    RunQueued();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "loadURL " + QuorvellaScene::GetFrontEndRoot().text);
    EXPECT_EQ(calls[1], "show");
    EXPECT_TRUE(HasMessageOfType("webviewShown"));
}

// A failed load shows the offline page; its load-end reports the failure and
// then the connectivity of the address worth testing.
TEST_F(WebViewPresentationTest, FailureShowsTheOfflinePageThenReportsConnectivity)
{
    struct Case {
        const char* name;
        std::u16string failedUrl;
        std::u16string testedAddress;   // empty: the front-end root; "-": no network checks at all
        std::string failMessage;
    };
    const std::vector<Case> cases = {
        {"unresolvable test host", u"https://front.invalid/play", u"",
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net::ERR_NAME_NOT_RESOLVED\","
         "\"url\": \"https://front.invalid/?...\"}"},
        {"reachable host", u"https://play.quorvella.com/x", u"https://play.quorvella.com/x",
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net::ERR_NAME_NOT_RESOLVED\","
         "\"url\": \"https://play.quorvella.com/?...\"}"},
        // The HTTP library fetches https only: the checks ask the same host over it.
        {"plain http host", u"http://play.quorvella.com/x", u"https://play.quorvella.com/x",
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net::ERR_NAME_NOT_RESOLVED\","
         "\"url\": \"http://play.quorvella.com/?...\"}"},
        {"plain http host in capitals", u"HTTP://play.quorvella.com/x", u"https://play.quorvella.com/x",
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net::ERR_NAME_NOT_RESOLVED\","
         "\"url\": \"HTTP://play.quorvella.com/?...\"}"},
        // A file beside the client, named by its path: no network check can
        // tell why it failed.
        {"missing local page", u"ms-appx-web:///front/missing.html", u"-",
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net::ERR_NAME_NOT_RESOLVED\","
         "\"url\": \"ms-appx-web:///front/missing.html\"}"},
        // The page shows the address on screen: in the log's form, which
        // still starts as a local page does, so the page still tells one.
        {"local page with secrets", u"ms-appx-web:///front/missing.html;token=CANARY7?sas=CANARY7&sig=CANARY7", u"-",
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net::ERR_NAME_NOT_RESOLVED\","
         "\"url\": \"ms-appx-web:///front/missing.html?...\"}"},
        {"host with secrets", u"https://user:CANARY7@front.invalid/play;token=CANARY7?sas=CANARY7#sig=CANARY7", u"",
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net::ERR_NAME_NOT_RESOLVED\","
         "\"url\": \"https://****@front.invalid/?...\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<std::u16string> tested, resolved;
        int internet = 0;
        QuorvellaScene::SetConnectivityTests({
            [&] {
                std::lock_guard<std::mutex> guard(mutex);
                ++internet;
                return true;
            },
            [&](const std::u16string& host) {
                std::lock_guard<std::mutex> guard(mutex);
                resolved.push_back(host);
                return false;
            },
            [&](const std::u16string& url) {
                std::lock_guard<std::mutex> guard(mutex);
                tested.push_back(url);
                return true;
            },
        });
        QuorvellaScene* scene = MakeScene();
        CapturingLogDestination log;
        scene->NavigationFailed(c.failedUrl, -105, u"net::ERR_NAME_NOT_RESOLVED");
        RunQueued();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "loadURL ms-appx-web:///Assets/Resources/nointernet.html");
        EXPECT_TRUE(scene->CommandsSuspended());
        messages.clear();
        scene->NavigationComplete(u"ms-appx-web:///Assets/Resources/nointernet.html");
        const bool checks = c.testedAddress != u"-";
        ASSERT_TRUE(WaitUntil([&] {
            RunQueued();
            return messages.size() >= (checks ? 2u : 1u);
        }));
        EXPECT_EQ(messages[0], c.failMessage);
        scene->JoinHomepageReport();
        for (const std::string& line : log.Texts())
            EXPECT_EQ(line.find("CANARY"), std::string::npos) << line;
        RunQueued();
        if (checks) {
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[1],
                      "{\"type\": \"homepageReport\",\"internetExists\": \"Success\",\"dnsLookup\": \"Failure\","
                      "\"quorvellaContact\": \"Success\"}");
        } else {
            EXPECT_EQ(messages.size(), 1u);
            EXPECT_TRUE(log.Contains("Homepage report: " + URLForLog(WideToUTF8(c.failedUrl)) +
                                     " is a local page; no network checks"));
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            const std::u16string want =
                c.testedAddress.empty() ? UTF8ToWide(QuorvellaScene::GetFrontEndRoot().text) : c.testedAddress;
            EXPECT_EQ(internet, checks ? 1 : 0);
            // The host's own name is resolved (the test takes the address's host).
            EXPECT_EQ(resolved, checks ? std::vector<std::u16string>{want} : std::vector<std::u16string>{});
            EXPECT_EQ(tested, checks ? std::vector<std::u16string>{want} : std::vector<std::u16string>{});
        }
        QuorvellaScene::ReleaseSingleton(false);
        QuorvellaScene::SetConnectivityTests({});
        messages.clear();
        calls.clear();
    }
}

TEST_F(WebViewPresentationTest, ARetryWhileAReportRunsNeitherWaitsForItNorSendsASecond)
{
    // The first report's internet test blocks until the test lets it go
    // (bounded, so a main thread that waited for it shows as a failure).
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false, finished = false;
    std::atomic<int> started{0};
    QuorvellaScene::SetConnectivityTests({
        [&] {
            ++started;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            finished = true;
            return true;
        },
        [](const std::u16string&) { return true; },
        [](const std::u16string&) { return true; },
    });
    const std::u16string offline = u"ms-appx-web:///Assets/Resources/nointernet.html";
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log;
    scene->NavigationComplete(offline);
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));
    scene->NavigationComplete(offline);   // the player's retry
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_FALSE(finished);   // returned while the first report still runs
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(log.Contains("Homepage report: one is still running"));
    auto reports = [&] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& m) { return m.find("homepageReport") != std::string::npos; });
    };
    ASSERT_TRUE(WaitUntil([&] {
        RunQueued();
        return reports() == 1;
    }));
    scene->JoinHomepageReport();
    RunQueued();
    EXPECT_EQ(reports(), 1);
    EXPECT_EQ(started.load(), 1);
    // Once it has ended, a retry runs a report again.
    scene->NavigationComplete(offline);
    ASSERT_TRUE(WaitUntil([&] {
        RunQueued();
        return reports() == 2;
    }));
    scene->JoinHomepageReport();
}

// After a failed load the page's commands wait until the front end loads
// again; the browser reports that address in its own form (host in lower
// case, no default port), whatever form the root was given in. A local front
// end is its folder, as an https one is its origin: one that moved to another
// of its own pages before the failure resumes when that page loads again.
TEST_F(WebViewPresentationTest, TheFrontEndLoadedAgainResumesCommandsHoweverItsRootIsWritten)
{
    struct Case {
        const char* root;
        const char16_t* failed;   // the address that failed; null: the root
        const char16_t* loaded;   // as the browser reports it
        bool resumes;
    };
    const Case kCases[] = {
        {"https://play.example.com", nullptr, u"https://play.example.com/", true},
        {"https://Play.Example.com:443", nullptr, u"https://play.example.com/", true},
        {"HTTPS://PLAY.EXAMPLE.COM/", nullptr, u"https://play.example.com/home?x=1", true},
        {"https://play.example.com:8443/", nullptr, u"https://play.example.com:8443/#top", true},
        {"https://play.example.com", u"https://play.example.com/games", u"https://play.example.com/games", true},
        {"MS-APPX-WEB:///testfront/index.html", nullptr, u"ms-appx-web:///testfront/index.html", true},
        {"ms-appx-web:///testfront/index.html?sendall=1", nullptr, u"ms-appx-web:///testfront/index.html?sendall=1",
         true},
        // The local front end moved to another of its pages, which failed.
        {"ms-appx-web:///testfront/index.html", u"ms-appx-web:///testfront/keypixel.html",
         u"ms-appx-web:///testfront/keypixel.html", true},
        {"ms-appx-web:///testfront/index.html?sendall=1", u"ms-appx-web:///testfront/games/list.html?x=1",
         u"ms-appx-web:///testfront/games/list.html?x=1", true},
        {"ms-appx-web:///testfront/index.html", u"ms-appx-web:///testfront/keypixel.html",
         u"ms-appx-web:///testfront/index.html", true},
        {"ms-appx-web:///testfront/index.html", nullptr, u"ms-appx-web:///testfront/index.html.other", true},
        // Another site, or a page outside the root's folder: still the offline state.
        {"https://Play.Example.com:443", nullptr, u"https://play.example.com:8443/", false},
        {"https://play.example.com", nullptr, u"http://play.example.com/", false},
        {"https://play.example.com", nullptr, u"https://play.example.com.evil.example/", false},
        {"ms-appx-web:///testfront/index.html", nullptr, u"ms-appx-web:///TestFront/index.html", false},
        {"ms-appx-web:///testfront/index.html", nullptr, u"ms-appx-web:///splash.html", false},
        {"ms-appx-web:///testfront/index.html", nullptr, u"ms-appx-web:///testfrontier/index.html", false},
        {"ms-appx-web:///testfront/index.html", nullptr, u"https://appx.invalid/testfront/index.html", false},
    };
    const RootAddress before = QuorvellaScene::GetFrontEndRoot();
    // The offline page's report runs; the network is not asked.
    QuorvellaScene::SetConnectivityTests({[] { return true; }, [](const std::u16string&) { return true; },
                                          [](const std::u16string&) { return true; }});
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.root) + " " + WideToUTF8(c.loaded));
        QuorvellaScene::SetFrontEndRoot(ParseRootAddress(c.root));
        QuorvellaScene* scene = MakeScene();
        scene->NavigationFailed(c.failed ? std::u16string(c.failed) : UTF8ToWide(c.root), -105,
                                u"net::ERR_NAME_NOT_RESOLVED");
        RunQueued();
        ASSERT_TRUE(scene->CommandsSuspended());
        scene->NavigationComplete(u"ms-appx-web:///Assets/Resources/nointernet.html");
        scene->JoinHomepageReport();
        RunQueued();
        EXPECT_TRUE(scene->CommandsSuspended()) << "the offline page is not the front end";
        scene->NavigationComplete(c.loaded);
        EXPECT_EQ(scene->CommandsSuspended(), !c.resumes);
        QuorvellaScene::ReleaseSingleton(false);
        calls.clear();
        messages.clear();
    }
    QuorvellaScene::SetConnectivityTests({});
    QuorvellaScene::SetFrontEndRoot(before);
}

// The offline page's "Try again" (its one command, taken while the front
// end's are suspended) loads the front end's root through the function that
// loads it first; until the root has loaded the front end's commands stay
// suspended, a failure shows the offline page again, and the root's load
// takes them again.
TEST_F(WebViewPresentationTest, TryAgainOnTheOfflinePageBringsTheFrontEndBack)
{
    const std::u16string root = UTF8ToWide(QuorvellaScene::GetFrontEndRoot().text);
    const std::string offline = "loadURL ms-appx-web:///Assets/Resources/nointernet.html";
    QuorvellaScene* scene = MakeScene();
    calls.clear();
    struct Attempt {
        int code;
        const char16_t* text;
    };
    const Attempt kAttempts[] = {{-105, u"net::ERR_NAME_NOT_RESOLVED"}, {-10, u"net::ERR_ACCESS_DENIED"}};
    for (const Attempt& a : kAttempts) {
        SCOPED_TRACE(a.code);
        scene->NavigationFailed(root, a.code, a.text);
        RunQueued();
        ASSERT_EQ(calls, std::vector<std::string>{offline});
        ASSERT_TRUE(scene->CommandsSuspended());
        calls.clear();
        handleProtocolCommand("quorvella://retryFrontEnd");
        RunQueued();
        EXPECT_EQ(calls, std::vector<std::string>{"loadURL " + WideToUTF8(root)});
        EXPECT_TRUE(scene->CommandsSuspended());
        calls.clear();
    }
    scene->NavigationComplete(root);
    EXPECT_FALSE(scene->CommandsSuspended());
    CapturingLogDestination log;
    handleProtocolCommand("quorvella://initFrontEnd_783j9io");
    EXPECT_FALSE(log.Contains("when it is suspended"));
    // With the front end showing, the page's way back loads nothing.
    handleProtocolCommand("quorvella://retryFrontEnd");
    RunQueued();
    EXPECT_TRUE(log.Contains("Try again: the front end is showing; nothing to load again"));
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
}

// The offline page itself failing loads nothing more (it would fail again):
// the client's own message says what happened instead (see
// BrowserFailureTest for its words and ways).
TEST_F(WebViewPresentationTest, AFailureOfTheOfflinePageItselfLeavesTheClientsOwnMessage)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log;
    scene->NavigationFailed(u"ms-appx-web:///Assets/Resources/nointernet.html", -6, u"net::ERR_FILE_NOT_FOUND");
    RunQueued();
    EXPECT_TRUE(scene->m_lastNavigationFailUrl.empty());
    EXPECT_TRUE(scene->CommandsSuspended());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.Contains("Can't even load the failure URL. Wrong working directory? Should be set to $(TargetDir)"));
    EXPECT_TRUE(log.Contains("Browser cannot show any page: Code: 'BR2' (The browser could not show even the "
                             "client's own page about the problem (net::ERR_FILE_NOT_FOUND, -6)"))
        << ::testing::PrintToString(log.Texts());
}

TEST_F(WebViewPresentationTest, DeepLinksReachOnlyAnIdleFrontEnd)
{
    struct Case {
        const char* name;
        bool started;
        bool hidden;
        bool session;
        const char* link;
        const char* line;   // null: delivered
    };
    const std::vector<Case> cases = {
        {"delivered", true, false, false, "quorvella://game/7", nullptr},
        {"front end not started", false, false, false, "quorvella://game/7",
         "Cannot navigate: Quorvella front end not even started yet"},
        {"game view shown", true, true, false, "quorvella://game/7", "Cannot navigate: View is not in front end (2)"},
        {"session running", true, false, true, "quorvella://game/7", "Cannot navigate: A native session exists"},
        {"no link", true, false, false, nullptr,
         "DeeplinkNavigation message requested, but no destination provided"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuorvellaScene* scene = MakeScene();
        frontEndStarted.store(c.started);
        if (c.hidden) {
            scene->hideWebview();
            RunQueued();
        }
        if (c.session)
            scene->ReplaceSession(std::make_unique<MuteRecordingSession>(&calls));
        messages.clear();
        CapturingLogDestination log;
        scene->DeeplinkNavigation(c.link);
        if (c.line) {
            EXPECT_FALSE(HasMessageOfType("deeplinkNavigation"));
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{
                                    "{\"type\": \"deeplinkNavigation\", \"link\": \"quorvella://game/7\"}"});
        }
        scene->ReplaceSession(nullptr);
        QuorvellaScene::ReleaseSingleton(false);
        frontEndStarted.store(false);
        messages.clear();
        calls.clear();
    }
}

}  // namespace
