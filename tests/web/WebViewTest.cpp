// The off-screen web view over the scripted browser: what waits for the
// browser, how messages reach the page, which frames may command the client
// and where the main frame may go, load reports, sizing, shut-down.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "TempFolder.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/window/Application.h"
#include "TestApplication.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/fake/FakeBrowser.h"
#include "support/CapturingLogDestination.h"
#include "web/UIWebViewImplCEF.h"

namespace {

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser = std::make_shared<FakeBrowser>();
        // These tests end each load themselves.
        browser->SetAutoFinishLoads(false);
        CefSetBackend(browser);
        CefInitialize(CefMainArgs{}, CefSettings{}, nullptr, nullptr);
        WebViewHost host;
        host.handleProtocolCommand = [this](const std::string& c) { commands.push_back(c); };
        host.navigationFailed = [this](const std::u16string& url, int code, const std::u16string&) {
            failures.push_back(std::to_string(code) + " " + WideToUTF8(url));
        };
        host.navigationComplete = [this](const std::u16string& url) { completed.push_back(WideToUTF8(url)); };
        host.browserGaveUp = [this](int endsInARow) { gaveUps.push_back(endsInARow); };
        host.documentCommitted = [this](const std::u16string& url) { committed.push_back(WideToUTF8(url)); };
        host.browserNotAnswering = [this] { notAnswering.push_back("not answering"); };
        SetWebViewHost(std::move(host));
        SetWebViewFrontEndRoot(ParseRootAddress("https://play.quorvella.com"));
    }
    void TearDown() override
    {
        UIWebViewImplCEF::Shutdown();
        SetWebViewHost({});
        CefShutdown();
        CefSetBackend(nullptr);
    }
    std::vector<std::string> Scripts()
    {
        std::vector<std::string> out;
        for (const CefString& s : browser->ExecutedScripts())
            out.push_back(WideToUTF8(s));
        return out;
    }
    std::shared_ptr<FakeBrowser> browser;
    std::vector<std::string> commands, failures, completed;
    std::vector<int> gaveUps;   // what the host heard of a view that gave up
    std::vector<std::string> committed, notAnswering;
};

// A frame as a backend reports it to the view.
class StubFrame final : public CefFrame {
public:
    StubFrame(std::u16string url, bool main) : m_url(std::move(url)), m_main(main) {}
    void LoadURL(const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    CefString GetURL() override { return m_url; }
    bool IsMain() override { return m_main; }
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}

private:
    std::u16string m_url;
    bool m_main;
};

}  // namespace

TEST_F(WebViewTest, FirstCallDecidesTheStartAddress)
{
    loadURL(u"https://play.quorvella.com");
    EXPECT_EQ(browser->Calls().back(), "CreateBrowser https://play.quorvella.com");
    EXPECT_EQ(browser->BrowsersCreated(), 1);
    // The browser starts there: once, not a second time when it comes.
    for (int i = 0; i < 3; ++i)
        CefDoMessageLoopWork();
    ASSERT_TRUE(UIWebViewImplCEF::Instance()->HasBrowser());
    EXPECT_EQ(browser->LoadedUrls(), std::vector<CefString>{u"https://play.quorvella.com"});
}

TEST_F(WebViewTest, WhatWaitsForTheBrowserIsAppliedWhenItComes)
{
    ASSERT_TRUE(ensureWebView(UIWebViewImplCEF::kStartAddress));
    // The fake creates the browser at its next pump: hold the pump back by
    // asking before it runs.
    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->HasBrowser());   // ensureWebView pumped once
    EXPECT_EQ(browser->Calls().back(), "CreateBrowser ms-appx-web:///splash.html");
}

TEST_F(WebViewTest, PendingStateBeforeTheBrowserExists)
{
    auto view = std::make_shared<UIWebViewImplCEF>();
    view->Show();
    view->LoadURL(u"https://play.quorvella.com/");
    for (int i = 0; i < 300; ++i)
        view->messageToBrowser(u"{\"n\": " + UTF8ToWide(std::to_string(i)) + u"}");
    EXPECT_FALSE(view->HasBrowser());
    CefBrowserHost::CreateBrowser(CefWindowInfo{}, view, u"ms-appx-web:///splash.html", CefBrowserSettings{});
    CefDoMessageLoopWork();
    ASSERT_TRUE(view->HasBrowser());
    EXPECT_TRUE(view->Visible());
    EXPECT_TRUE(view->InputEnabled());
    CefDoMessageLoopWork();
    const std::vector<CefString> loads = browser->LoadedUrls();
    EXPECT_EQ(WideToUTF8(loads.back()), "https://play.quorvella.com/");
    // The messages wait for the page's document, then arrive in order.
    EXPECT_TRUE(Scripts().empty());
    browser->FinishLoad(u"https://play.quorvella.com/", true);
    CefDoMessageLoopWork();
    ASSERT_EQ(Scripts().size(), UIWebViewImplCEF::kMaxPendingMessages);
    EXPECT_EQ(Scripts().front(), "messageFromNative('{\"n\": 0}');");
    EXPECT_EQ(Scripts().back(), "messageFromNative('{\"n\": 255}');");
}

TEST_F(WebViewTest, MessagesWaitWhileTheDocumentIsReplaced)
{
    loadURL(u"https://play.quorvella.com/");
    messageToWebView(u"1");
    EXPECT_TRUE(Scripts().empty()) << "evaluated before the first document was there";
    browser->FinishLoad(u"https://play.quorvella.com/", true);
    CefDoMessageLoopWork();
    messageToWebView(u"2");
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"messageFromNative('1');", "messageFromNative('2');"}));

    // A sub-frame's load neither holds nor releases them; a new main
    // document holds them until its load ends.
    loadURL(u"https://play.quorvella.com/next");
    messageToWebView(u"3");
    browser->FinishLoad(u"https://play.quorvella.com/frame", false);
    CefDoMessageLoopWork();
    messageToWebView(u"4");
    EXPECT_EQ(Scripts().size(), 2u) << "evaluated in a document being replaced";
    browser->FinishLoad(u"https://play.quorvella.com/next", true);
    CefDoMessageLoopWork();
    EXPECT_EQ(Scripts(), (std::vector<std::string>{"messageFromNative('1');", "messageFromNative('2');",
                                                   "messageFromNative('3');", "messageFromNative('4');"}));

    // A cancelled navigation leaves the document as it was.
    loadURL(u"https://evil.example/");
    messageToWebView(u"5");
    EXPECT_EQ(Scripts().back(), "messageFromNative('5');");
}

TEST_F(WebViewTest, MessagesReachThePageAsData)
{
    struct Case {
        std::u16string message;
        std::string script;
    };
    const std::vector<Case> cases = {
        {u"{\"type\": \"x\"}", "messageFromNative('{\"type\": \"x\"}');"},
        {u"');x=1;//", "messageFromNative('\\');x=1;//');"},
        {u"a\\u0022b", "messageFromNative('a\\\\u0022b');"},
        {u"l1\nl2\u2028</script>", "messageFromNative('l1\\nl2\\u2028\\u003c/script>');"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WideToUTF8(UIWebViewImplCEF::ScriptForMessage(c.message)), c.script);
    loadURL(u"https://play.quorvella.com/");
    browser->FinishLoad(u"https://play.quorvella.com/", true);
    messageToWebView(u"{\"type\": \"x\"}");
    ASSERT_FALSE(Scripts().empty());
    EXPECT_EQ(Scripts().back(), "messageFromNative('{\"type\": \"x\"}');");
}

TEST_F(WebViewTest, CommandsOnlyFromTheFrontEndsMainFrame)
{
    // The real binding refuses sub-frames itself; the view checks again.
    struct Case {
        const char16_t* frameUrl;
        bool main;
        bool taken;
    };
    const std::vector<Case> cases = {
        {u"https://play.quorvella.com/home", true, true},
        {u"ms-appx-web:///testfront/index.html", true, true},
        {u"https://play.quorvella.com.evil.example/", true, false},
        {u"https://evil.example/", true, false},
        {u"https://play.quorvella.com/frame", false, false},
    };
    ensureWebView(UIWebViewImplCEF::kStartAddress);
    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUTF8(c.frameUrl));
        commands.clear();
        struct Frame : CefFrame {
            CefString url;
            bool main;
            void LoadURL(const CefString&) override {}
            void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
            CefString GetURL() override { return url; }
            bool IsMain() override { return main; }
            void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}
        };
        auto frame = std::make_shared<Frame>();
        frame->url = c.frameUrl;
        frame->main = c.main;
        EXPECT_TRUE(view->OnProcessMessageReceived(nullptr, frame, PID_RENDERER,
                                                   CefProcessMessage::Create(u"quorvella://quit")));
        EXPECT_EQ(commands.size(), c.taken ? 1u : 0u);
        // Main-frame navigation follows the same rule; command links never load.
        if (c.main) {
            EXPECT_EQ(view->OnBeforeBrowse(nullptr, frame, std::make_shared<CefRequest>(c.frameUrl), false, false),
                      !c.taken);
        }
        // Its line shows the command redacted: a link may carry a token.
        CapturingLogDestination log;
        EXPECT_TRUE(view->OnBeforeBrowse(
            nullptr, frame, std::make_shared<CefRequest>(u"quorvella://setStoredValue?name=t&value=LINKCANARY"),
            false, false));
        EXPECT_TRUE(
            log.Contains("Attempt to use quorvella:// protocol : 'quorvella://setStoredValue?name=***&value=***'"));
        EXPECT_FALSE(log.Contains("LINKCANARY"));
    }
}

// The host's shaping of commands becomes the browser's shaping of the
// page's calls of the client's one bound function, and of no other (the
// cursor's); a host without one, or none, leaves every call whole.
TEST_F(WebViewTest, TheHostsShapingIsTheBrowsersForTheBoundFunctionOnly)
{
    WebViewHost host;
    host.shapeProtocolCommand = [](std::string& command) { command = "shaped " + std::to_string(command.size()); };
    SetWebViewHost(std::move(host));
    struct Case {
        const char* function;
        const char* after;
    };
    const Case cases[] = {{"cefMessageToNative", "shaped 5"}, {"cursor", "hello"}, {"cefMessageToNativeX", "hello"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        std::string payload = "hello";
        CefShapePageCall(c.function, payload);
        EXPECT_EQ(payload, c.after);
    }
    for (bool emptyHost : {false, true}) {
        SCOPED_TRACE(emptyHost ? "an empty host" : "a host with no shaping");
        WebViewHost other;
        if (!emptyHost)
            other.handleProtocolCommand = [](const std::string&) {};
        SetWebViewHost(std::move(other));
        std::string payload = "hello";
        CefShapePageCall("cefMessageToNative", payload);
        EXPECT_EQ(payload, "hello");
    }
}

TEST_F(WebViewTest, FrontEndRootIsComparedAsAnOrigin)
{
    // However the root was written, the browser's own form of its addresses
    // is trusted, and nothing else is.
    struct Case {
        const char16_t* root;
        const char16_t* url;
        bool trusted;
    };
    const Case kCases[] = {
        {u"https://Play.Example.COM", u"https://play.example.com/home", true},
        {u"https://play.example.com:443", u"https://play.example.com/", true},
        {u"https://play.example.com/", u"https://PLAY.example.com:443/x?y=1", true},
        {u"https://play.example.com:8443", u"https://play.example.com:8443/", true},
        {u"https://play.example.com:8443", u"https://play.example.com/", false},
        {u"https://play.example.com", u"http://play.example.com/", false},
        {u"https://play.example.com", u"https://play.example.com.evil.example/", false},
        // Local pages are the client's own, with the scheme in any case.
        {u"https://play.example.com", u"MS-APPX-WEB:///index.html", true},
        {u"https://play.example.com", u"ms-appx-webx:///index.html", false},
        {u"https://play.example.com", u"https://evil@play.example.com.evil.example/", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.root) + " " + WideToUTF8(c.url));
        SetWebViewFrontEndRoot(ParseRootAddress(WideToUTF8(c.root)));
        EXPECT_EQ(UIWebViewImplCEF::IsTrustedAddress(c.url), c.trusted);
    }
}

TEST_F(WebViewTest, LoadReportsOfTheMainFrameOnly)
{
    TestApplication app;
    ensureWebView(UIWebViewImplCEF::kStartAddress);
    CapturingLogDestination log;
    browser->FailLoad(u"https://play.quorvella.com/", -3, u"aborted");
    browser->FailLoad(u"https://play.quorvella.com/", -1, u"pending");
    browser->FailLoad(u"https://play.quorvella.com/", 0, u"none");
    browser->FailLoad(u"https://play.quorvella.com/", -105, u"name not resolved");
    browser->FailLoad(u"quorvella://quit", -3, u"cancelled");
    browser->FinishLoad(u"https://play.quorvella.com/", true);
    browser->FinishLoad(u"https://ads.example/frame", false);
    CefDoMessageLoopWork();
    // The code goes on as the browser numbers it.
    EXPECT_EQ(failures, (std::vector<std::string>{"-105 https://play.quorvella.com/"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"https://play.quorvella.com/"}));
    EXPECT_TRUE(log.Contains("Non-error reported by webview: -3/'aborted' for https://play.quorvella.com/"));
}

TEST_F(WebViewTest, ViewSizing)
{
    struct Case {
        int w, h, viewW, viewH;
        float scaleX, scaleY;
    };
    const std::vector<Case> cases = {{1920, 1080, 1920, 1080, 1.0f, 1.0f}, {1600, 2400, 800, 1200, 2.0f, 2.0f}};
    for (const Case& c : cases) {
        auto view = std::make_shared<UIWebViewImplCEF>();
        view->SizeView(c.w, c.h);
        EXPECT_EQ(view->ViewWidth(), c.viewW);
        EXPECT_EQ(view->ViewHeight(), c.viewH);
        EXPECT_FLOAT_EQ(view->PointerScaleX(), c.scaleX);
        EXPECT_FLOAT_EQ(view->PointerScaleY(), c.scaleY);
        CefRect rect;
        view->GetViewRect(nullptr, rect);
        EXPECT_EQ(rect.width, c.viewW);
    }
}

TEST_F(WebViewTest, CacheFolderIsDeletedWithoutFollowingLinks)
{
    TempFolder folder;
    TempFolder outside;
    outside.Write("keep.txt", "keep");
    std::filesystem::create_directories(folder.Path() + "/Cache/sub");
    std::ofstream(folder.Path() + "/Cache/sub/f") << "x";
    std::filesystem::create_directory_symlink(outside.Path(), folder.Path() + "/Cache/link");
    std::ofstream(folder.Path() + "/Cookies") << "c";
    CapturingLogDestination log;
    EXPECT_TRUE(DeleteWebCache(folder.Path()));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/Cache"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/Cookies"));
    EXPECT_TRUE(std::filesystem::exists(outside.Path() + "/keep.txt"));
    EXPECT_TRUE(log.Contains("Clearing web cache: Cleared"));
    EXPECT_TRUE(DeleteWebCache(""));
    EXPECT_TRUE(log.Contains("Clearing web cache: Already clear"));
}

TEST_F(WebViewTest, ShutdownClosesTheBrowserAndDropsTheView)
{
    show();
    ASSERT_NE(UIWebViewImplCEF::Instance(), nullptr);
    UIWebViewImplCEF::Shutdown();
    EXPECT_EQ(UIWebViewImplCEF::Instance(), nullptr);
}

// A second instance's start-up text replaces the stored one and is offered
// to the page as a deep link; a text holding a NUL is not what was sent.
TEST_F(WebViewTest, CopyDataReplacesTheStartupTextAndOffersItAsADeepLink)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"plain", "-deeplink=quorvella://game/7", true},
        {"empty", "", true},
        {"long", std::string(60000, 'x'), true},
        {"NUL inside", std::string("-a\0-b", 5), false},
    };
    const std::string saved = PlatformCache::GetInstance().GetStartupParams();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int offered = 0;
        WebViewHost host;
        host.deeplinkFromCommandLine = [&] { ++offered; };
        SetWebViewHost(std::move(host));
        PlatformCache::GetInstance().SetStartupParams("before");
        ASSERT_TRUE(ensureWebView(UIWebViewImplCEF::kStartAddress));
        CapturingLogDestination log;
        UIWebViewImplCEF::Instance()->CopyData(c.bytes);
        EXPECT_TRUE(log.Contains("Received WM_COPYDATA message. Length " + std::to_string(c.bytes.size())));
        EXPECT_EQ(PlatformCache::GetInstance().GetStartupParams(), c.taken ? c.bytes : "before");
        EXPECT_EQ(offered, c.taken ? 1 : 0);
        if (!c.taken) {
            EXPECT_TRUE(log.Contains("WM_COPYDATA message length does not match the provided length. Ignoring."));
        }
    }
    PlatformCache::GetInstance().SetStartupParams(saved);
    // The start-up lines masked these texts ("before" among them): later
    // tests' lines are their own.
    CGLogForgetMaskedValues();
}

// After the browser has ended for good the overlay still holds its last
// page: hiding takes it off the window at once.
TEST_F(WebViewTest, HidingWithoutABrowserTakesThePageOffAtOnce)
{
    show();
    CefDoMessageLoopWork();
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    ASSERT_TRUE(renderer->overlayVisible);
    browser->Crash();   // restarted once
    CefDoMessageLoopWork();
    browser->Crash();   // not again by the backend; the view starts its own
    CefDoMessageLoopWork();
    CefDoMessageLoopWork();   // the fake's browser comes at the next pump
    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->HasBrowser());
    // Hidden while the view's own browser is coming, and after it ends too.
    browser->Crash();
    CefDoMessageLoopWork();
    ASSERT_FALSE(view->HasBrowser());
    renderer->overlayVisible = true;
    view->Hide();
    EXPECT_FALSE(renderer->overlayVisible);
}

// However often the page's browser ends, the view starts a browser of its own
// and reports the failure (the scene answers with the offline page, whose
// "Try again" loads the front end again); the backend's own restart comes
// once. Only a browser that ends again and again before any page loads is
// given up, and its dead picture taken off the window.
TEST_F(WebViewTest, ABrowserThatStopsAgainAndAgainIsStartedOnTheOfflinePage)
{
    TestApplication app;
    show();
    CefDoMessageLoopWork();
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    ASSERT_TRUE(renderer->overlayVisible);
    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    ASSERT_NE(view, nullptr);
    struct Step {
        const char* after;
        bool pagesLoad;       // the new browser's page finishes loading
        int browsersStarted;  // by the backend or the view, since the first end
        size_t failures;      // reported to the scene so far
        bool overlayVisible;
        // The host told the view gave up (its own words then take the
        // window, with its way back: restartWebView, below).
        std::vector<int> gaveUps;
        const char* line;     // empty: none of the view's own
    };
    const Step kSteps[] = {
        {"first end: the backend restarts it", true, 1, 0, true, {}, ""},
        {"second end: the view starts its own", true, 2, 1, true, {}, "Browser stopped: starting it on the offline page"},
        {"third end, after a page loaded", true, 3, 2, true, {},
         "Browser stopped again (2 times): starting it on the offline page"},
        {"fourth end", true, 4, 3, true, {}, "Browser stopped again (3 times): starting it on the offline page"},
        {"an end before the new page loads", false, 5, 4, true, {},
         "Browser stopped again (4 times): starting it on the offline page"},
        {"a second in a row", false, 6, 5, true, {},
         "Browser stopped again (5 times): starting it on the offline page"},
        {"a third in a row", false, 7, 6, true, {},
         "Browser stopped again (6 times): starting it on the offline page"},
        {"a fourth in a row: given up, and the host told", false, 7, 6, false, {3},
         "Browser stopped again: it ended 3 times in a row before showing a page; not starting it again"},
    };
    const int created = browser->BrowsersCreated();
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.after);
        CapturingLogDestination log;
        browser->SetAutoFinishLoads(s.pagesLoad);
        browser->Crash();
        CefDoMessageLoopWork();
        CefDoMessageLoopWork();
        EXPECT_EQ(view->HasBrowser(), s.overlayVisible);
        EXPECT_EQ(renderer->overlayVisible, s.overlayVisible);
        EXPECT_EQ(view->GaveUp(), !s.gaveUps.empty());
        if (*s.line) {
            EXPECT_TRUE(log.Contains(s.line)) << ::testing::PrintToString(log.Texts());
        }
        EXPECT_EQ(browser->BrowsersCreated(), created + s.browsersStarted);
        EXPECT_EQ(failures.size(), s.failures);
        EXPECT_EQ(gaveUps, s.gaveUps);
    }
    // Each reported as a failed load of the page that was shown.
    for (const std::string& failure : failures)
        EXPECT_EQ(failure.rfind("-2 ", 0), 0u) << failure;
}

// The way back from a view that gave up: the client's "Try again" starts a
// browser anew at the address it gives, shown as the dead one was; that
// browser's ends count as the view's own (it gives up again after the same
// number in a row), and a page that loads in it makes the view whole again.
TEST_F(WebViewTest, ABrowserStartedAnewAfterTheViewGaveUpIsShownAndCountedAgain)
{
    TestApplication app;
    show();
    CefDoMessageLoopWork();
    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    ASSERT_NE(view, nullptr);
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    auto endUntilTheViewGivesUp = [&] {
        browser->SetAutoFinishLoads(false);
        for (int end = 0; end < 8 && !view->GaveUp(); ++end) {
            browser->Crash();
            CefDoMessageLoopWork();
            CefDoMessageLoopWork();
        }
    };
    endUntilTheViewGivesUp();
    ASSERT_TRUE(view->GaveUp());
    ASSERT_EQ(gaveUps, std::vector<int>{3});
    ASSERT_FALSE(renderer->overlayVisible);

    const int created = browser->BrowsersCreated();
    restartWebView(u"https://play.quorvella.com/");
    CefDoMessageLoopWork();
    EXPECT_EQ(browser->BrowsersCreated(), created + 1);
    EXPECT_EQ(browser->Calls().back(), "CreateBrowser https://play.quorvella.com/");
    EXPECT_TRUE(view->HasBrowser());
    EXPECT_FALSE(view->GaveUp());
    EXPECT_TRUE(renderer->overlayVisible) << "the new browser is not shown where the dead one was";

    // It too never shows a page: the view gives up after its own ends.
    CapturingLogDestination log;
    endUntilTheViewGivesUp();
    EXPECT_EQ(gaveUps, (std::vector<int>{3, 3}));
    EXPECT_EQ(browser->BrowsersCreated(), created + 3) << "the started one and two of the view's own";
    EXPECT_TRUE(log.Contains("it ended 3 times in a row before showing a page")) << ::testing::PrintToString(log.Texts());

    // Started anew once more, its page loads: ends are the offline page's
    // again, as many as they come.
    restartWebView(u"https://play.quorvella.com/");
    browser->FinishLoad(u"https://play.quorvella.com/", true);
    CefDoMessageLoopWork();
    CefDoMessageLoopWork();
    ASSERT_TRUE(view->HasBrowser());
    failures.clear();
    browser->SetAutoFinishLoads(true);
    for (int end = 0; end < 5; ++end) {
        browser->Crash();
        CefDoMessageLoopWork();
        CefDoMessageLoopWork();
    }
    EXPECT_FALSE(view->GaveUp());
    EXPECT_TRUE(view->HasBrowser());
    EXPECT_EQ(failures.size(), 5u);
    EXPECT_EQ(gaveUps.size(), 2u);
}

// A browser that stops for good while a load the client asked for is under
// way: the failure names that address, not the page finished before it (after
// the offline page's "Try again", the offline page itself, which the client
// takes for its own page failing).
TEST_F(WebViewTest, ABrowserThatStopsDuringALoadNamesTheAddressAskedFor)
{
    TestApplication app;
    loadURL(u"ms-appx-web:///nointernet.html");
    CefDoMessageLoopWork();
    browser->FinishLoad(u"ms-appx-web:///nointernet.html", true);
    CefDoMessageLoopWork();
    loadURL(u"https://play.quorvella.com/");
    CefDoMessageLoopWork();
    // The first end is restarted on the backend's last address, the second
    // is the client's to tell.
    for (int end = 0; end < 2; ++end) {
        browser->Crash();
        CefDoMessageLoopWork();
        CefDoMessageLoopWork();
    }
    EXPECT_EQ(failures, std::vector<std::string>{"-2 https://play.quorvella.com/"});
}

// The host hears of the main frame's new document at its commit, before its
// load ends; a frame inside the page tells nothing of the front end.
TEST_F(WebViewTest, TheMainFramesCommitReachesTheHostAheadOfItsLoadsEnd)
{
    TestApplication app;
    loadURL(u"https://play.quorvella.com/");
    CefDoMessageLoopWork();
    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* url;
        bool main;
        std::vector<std::string> heard;
    };
    const Case kCases[] = {
        {"https://play.quorvella.com/", true, {"https://play.quorvella.com/"}},
        {"https://ads.example/frame", false, {}},
        {"ms-appx-web:///Assets/Resources/nointernet.html", true, {"ms-appx-web:///Assets/Resources/nointernet.html"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        committed.clear();
        view->OnLoadStart(nullptr, std::make_shared<StubFrame>(UTF8ToWide(c.url), c.main));
        EXPECT_EQ(committed, c.heard);
        EXPECT_TRUE(completed.empty()) << ::testing::PrintToString(completed);
    }
}

// A browser whose renderer stopped answering: the host hears it once, and
// Try again ends that browser and starts a new one at the address, shown
// where the stuck one was; one that answered since (a page of its committed
// or loaded) is kept, and Try again only loads the address in it.
TEST_F(WebViewTest, TryAgainEndsABrowserThatStoppedAnsweringAndStartsANewOne)
{
    TestApplication app;
    struct Case {
        const char* name;
        std::function<void(UIWebViewImplCEF&)> meanwhile;   // before Try again
        bool endedAndStarted;
    };
    const Case kCases[] = {
        {"still stuck", [](UIWebViewImplCEF&) {}, true},
        {"a document of its committed",
         [](UIWebViewImplCEF& view) {
             view.OnLoadStart(nullptr, std::make_shared<StubFrame>(u"https://play.quorvella.com/", true));
         },
         false},
        {"a page of its loaded",
         [this](UIWebViewImplCEF&) {
             browser->FinishLoad(u"https://play.quorvella.com/", true);
             CefDoMessageLoopWork();
         },
         false},
    };
    show();
    CefDoMessageLoopWork();
    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    ASSERT_NE(view, nullptr);
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(view->HasBrowser());
        notAnswering.clear();
        // As a backend's end does, it closes the browser before it returns.
        std::vector<std::string> ends;
        view->OnRenderProcessUnresponsive(nullptr, std::make_shared<CefFunctionUnresponsiveCallback>([&] {
                                              ends.push_back("terminate");
                                              view->OnBeforeClose(nullptr);
                                          }));
        EXPECT_EQ(notAnswering, std::vector<std::string>{"not answering"});
        EXPECT_TRUE(view->NotAnswering());
        c.meanwhile(*view);
        const int created = browser->BrowsersCreated();
        restartWebView(u"https://play.quorvella.com/");
        CefDoMessageLoopWork();
        EXPECT_EQ(ends, c.endedAndStarted ? std::vector<std::string>{"terminate"} : std::vector<std::string>{});
        EXPECT_EQ(browser->BrowsersCreated(), created + (c.endedAndStarted ? 1 : 0));
        EXPECT_EQ(c.endedAndStarted ? browser->Calls().back() : WideToUTF8(browser->LoadedUrls().back()),
                  c.endedAndStarted ? "CreateBrowser https://play.quorvella.com/" : "https://play.quorvella.com/");
        EXPECT_TRUE(view->HasBrowser());
        EXPECT_FALSE(view->NotAnswering());
        EXPECT_FALSE(view->GaveUp());
        EXPECT_TRUE(renderer->overlayVisible) << "the new browser is not shown where the stuck one was";
    }
}
