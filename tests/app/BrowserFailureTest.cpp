// A browser that cannot show the front end: the client's own message when
// not even the offline page can be shown (what it says, its keys and buttons,
// that it holds the input while shown), the scene's road from the web view's
// give-up to that message and back to the front end, the offline page after
// a browser that ended while it was shown, a browser that stopped answering,
// a browser the backend does not start (or not yet), and the front end's
// commands counted again from its document's commit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/BrowserFailureMessage.h"
#include "app/ClientRun.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/KeyCodes.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/fake/FakeBrowser.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/ClientWebViewScene.h"
#include "tests/engine/scene/TestView.h"
#include "tests/web/TestApplication.h"
#include "web/QuorvellaCefApp.h"
#include "web/UIWebViewImplCEF.h"

namespace {

using Key = MessageWindow::Key;

bool AnyContains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Every way into the message's two actions, and input that is neither: the
// scene under the message hears none of it while it is shown.
TEST(BrowserFailureMessageTest, SaysWhatHappenedAndTakesEveryInputForItsTwoWays)
{
    MessageWindow window;
    std::vector<std::string> scene;
    auto* sceneKeys = engine2d::EventListenerKeyboard::create();
    sceneKeys->onKeyPressed = [&](Key, engine2d::Event*) { scene.push_back("key"); };
    auto* sceneTouches = engine2d::EventListenerTouchOneByOne::create();
    sceneTouches->onTouchBegan = [&](engine2d::Touch*, engine2d::Event*) {
        scene.push_back("touch");
        return true;
    };
    ASSERT_TRUE(window.dispatcher->addListenerWithPriority(sceneKeys, 1));
    ASSERT_TRUE(window.dispatcher->addListenerWithPriority(sceneTouches, 1));

    std::vector<std::string> actions;
    BrowserFailureMessage message({[&] { actions.push_back("try again"); }, [&] { actions.push_back("quit"); }});
    struct Case {
        const char* input;
        std::function<void(MessageWindow&, BrowserFailureMessage&)> give;
        const char* action;   // empty: none, and the message stays
    };
    const Case kCases[] = {
        {"Return", [](MessageWindow& w, BrowserFailureMessage&) { w.Press(Key::KEY_ENTER); }, "try again"},
        {"keypad Enter", [](MessageWindow& w, BrowserFailureMessage&) { w.Press(Key::KEY_KP_ENTER); }, "try again"},
        {"Space", [](MessageWindow& w, BrowserFailureMessage&) { w.Press(Key::KEY_SPACE); }, "try again"},
        {"a click on Try again",
         [](MessageWindow& w, BrowserFailureMessage& m) { w.Click(MessageWindow::Middle(m.TryAgainRect())); },
         "try again"},
        {"a click on Quit", [](MessageWindow& w, BrowserFailureMessage& m) { w.Click(MessageWindow::Middle(m.QuitRect())); },
         "quit"},
        {"Escape, as the window offers it", [](MessageWindow&, BrowserFailureMessage&) {
             EXPECT_TRUE(engine2d::EscapeInterceptor::offer());
         }, "quit"},
        {"Tab", [](MessageWindow& w, BrowserFailureMessage&) { w.Press(Key::KEY_TAB); }, ""},
        {"a click beside the buttons", [](MessageWindow& w, BrowserFailureMessage&) { w.Click({20, 20}); }, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input);
        actions.clear();
        scene.clear();
        ASSERT_TRUE(message.Show({"The browser could not start", "It stopped 3 times in a row.", "BR1"}));
        const std::vector<std::string> texts = message.Texts();
        EXPECT_TRUE(AnyContains(texts, "The browser could not start"));
        EXPECT_TRUE(AnyContains(texts, "It stopped 3 times in a row."));
        EXPECT_TRUE(AnyContains(texts, "Try again to start the browser anew, or quit and start the client again"));
        EXPECT_TRUE(AnyContains(texts, "error code: BR1"));
        EXPECT_TRUE(AnyContains(texts, "Try again (Return)"));
        EXPECT_TRUE(AnyContains(texts, "Quit (Esc)"));
        ASSERT_NE(message.Root(), nullptr);
        c.give(window, message);
        EXPECT_EQ(actions, *c.action ? std::vector<std::string>{c.action} : std::vector<std::string>{});
        EXPECT_EQ(message.Shown(), !*c.action);
        EXPECT_TRUE(scene.empty()) << ::testing::PrintToString(scene);
        message.Hide();
    }
    // Hidden, it holds nothing.
    EXPECT_FALSE(engine2d::EscapeInterceptor::offer());
    window.Press(Key::KEY_ENTER);
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(scene, std::vector<std::string>{"key"});
    window.dispatcher->removeEventListener(sceneKeys);
    window.dispatcher->removeEventListener(sceneTouches);
}

// The offline page names a local page by its path as a person reads it:
// decoded and whole, as far as it is text and holds no parameter marks.
// Any other address shows as in the log, its query's values never shown.
TEST(OfflinePageAddressTest, NamesALocalPathDecodedAndWhole)
{
    struct Case {
        const char* url;
        const char* named;
    };
    const Case kCases[] = {
        {"ms-appx-web:///front/missing.html", "ms-appx-web:///front/missing.html"},
        {"ms-appx-web:///my%20front/index%20page.html", "ms-appx-web:///my front/index page.html"},
        {"ms-appx-web:///100%25/index.html", "ms-appx-web:///100%/index.html"},
        {"ms-appx-web:///%C3%A9cran/d\xC3\xA9j\xC3\xA0.html", "ms-appx-web:///\xC3\xA9" "cran/d\xC3\xA9j\xC3\xA0.html"},
        {"ms-appx-web:///a%2Fb/index.html", "ms-appx-web:///a/b/index.html"},
        {"ms-appx-web:///a%zzb/index.html", "ms-appx-web:///a%zzb/index.html"},
        {"ms-appx-web:///a%2/x", "ms-appx-web:///a%2/x"},
        // A query, a parameter in the path, and what no person reads as text.
        {"ms-appx-web:///my%20front/index.html?token=SECRET", "ms-appx-web:///my front/index.html?..."},
        {"ms-appx-web:///front/missing.html;token=SECRET?sas=SECRET", "ms-appx-web:///front/missing.html?..."},
        {"ms-appx-web:///front/a%3Btoken%3DSECRET.html", "ms-appx-web:///front/a?..."},
        {"ms-appx-web:///front/a%3Fsig%3DSECRET", "ms-appx-web:///front/a?..."},
        {"ms-appx-web:///front/a%0Ab.html", "ms-appx-web:///front/a?..."},
        {"ms-appx-web:///front/a%FFb.html", "ms-appx-web:///front/a?..."},
        {"ms-appx-web:///front/a%C3b.html", "ms-appx-web:///front/a?..."},
        {"ms-appx-web:///front/index.html#SECRET", "ms-appx-web:///front/index.html?..."},
        // A character that changes how the rest is drawn is shown escaped:
        // a right-to-left override would make "lmth.exe" read as "exe.html".
        {"ms-appx-web:///front/a%E2%80%AElmth.exe", "ms-appx-web:///front/a\\u202Elmth.exe"},
        {"ms-appx-web:///front/a\xE2\x80\xAElmth.exe", "ms-appx-web:///front/a\\u202Elmth.exe"},
        {"ms-appx-web:///front/a%E2%81%A7b%E2%80%8Bc%C2%ADd.html", "ms-appx-web:///front/a\\u2067b\\u200Bc\\u00ADd.html"},
        {"ms-appx-web:///front/a%C2%85b%EF%BB%BF.html", "ms-appx-web:///front/a\\u0085b\\uFEFF.html"},
        {"ms-appx-web:///front/a%F3%A0%80%81b.html", "ms-appx-web:///front/a\\U000E0001b.html"},
        // Any other address: the log's form.
        {"https://front.example/my%20page?sas=SECRET", "https://front.example/?..."},
        {"https://user:SECRET@front.invalid/", "https://****@front.invalid/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(OfflinePageAddress(c.url), c.named);
        EXPECT_EQ(OfflinePageAddress(c.url).find("SECRET"), std::string::npos);
    }
}

TEST(BrowserFailureMessageTest, ButtonsStayInsideASmallWindow)
{
    MessageWindow window;
    window.view->setFrameSize(640, 360, false);
    window.view->setDesignResolutionSize(640, 360, engine2d::ResolutionPolicy::STRETCH);
    engine2d::Director::getInstance()->setWinSize(engine2d::Size(640, 360));
    BrowserFailureMessage message({});
    ASSERT_TRUE(message.Show({"The browser could not start", "It stopped.", "BR1"}));
    for (const engine2d::Rect& r : {message.TryAgainRect(), message.QuitRect()}) {
        EXPECT_GE(r.getMinX(), 0);
        EXPECT_GE(r.getMinY(), 0);
        EXPECT_LE(r.getMaxX(), 640);
        EXPECT_LE(r.getMaxY(), 360);
    }
    EXPECT_FALSE(message.TryAgainRect().intersectsRect(message.QuitRect()));
}

namespace {

// The scene with the real web view over the scripted browser.
class BrowserFailureSceneTest : public ClientWebViewSceneTest {
protected:
    void SetUp() override
    {
        ClientWebViewSceneTest::SetUp();
        browser = std::make_shared<FakeBrowser>();
        InstallWebView(browser);
        QuorvellaScene::SetConnectivityTests({[] { return true; }, [](const std::u16string&) { return true; },
                                              [](const std::u16string&) { return true; }});
    }
    // A scene whose front end failed to load (its host not found), so the
    // offline page was asked for.
    QuorvellaScene* SceneOnTheOfflinePage()
    {
        QuorvellaScene* scene = MakeScene();
        if (!scene)
            return nullptr;
        Settle();
        browser->FailLoad(UTF8ToWide(QuorvellaScene::GetFrontEndRoot().text), -105, u"net::ERR_NAME_NOT_RESOLVED");
        Settle();
        return scene;
    }
    std::vector<std::string> Loads()
    {
        std::vector<std::string> out;
        for (const CefString& url : browser->LoadedUrls())
            out.push_back(WideToUTF8(url));
        return out;
    }
    std::vector<std::string> PageMessagesOfType(const std::string& type)
    {
        std::vector<std::string> out;
        for (const CefString& script : browser->ExecutedScripts()) {
            const std::string text = WideToUTF8(script);
            if (text.find("\\\"type\\\": \\\"" + type + "\\\"") != std::string::npos ||
                text.find("\\\"type\\\":\\\"" + type + "\\\"") != std::string::npos ||
                text.find("\"type\": \"" + type + "\"") != std::string::npos ||
                text.find("\"type\":\"" + type + "\"") != std::string::npos)
                out.push_back(text);
        }
        return out;
    }

    TestApplication app;
    MessageWindow window;
    std::shared_ptr<FakeBrowser> browser;
    const std::string offline = "ms-appx-web:///Assets/Resources/nointernet.html";
};

}  // namespace

// The browser cannot start at all: the view gives up, and the scene shows
// the client's own message (the event hub hears its code); Return starts the
// browser anew on the front end's root, whose load takes the front end's
// commands again.
TEST_F(BrowserFailureSceneTest, ABrowserThatCannotShowAPageLeavesTheClientsWordsAndTheWayBack)
{
    QuorvellaScene* scene = MakeScene();
    ASSERT_NE(scene, nullptr);
    Settle();
    browser->SetAutoFinishLoads(false);
    const std::string root = QuorvellaScene::GetFrontEndRoot().text;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "the first give-up" : "a give-up after Try again");
        CapturingLogDestination log;
        UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
        ASSERT_NE(view, nullptr);
        for (int end = 0; end < 8 && !view->GaveUp(); ++end) {
            browser->Crash();
            Settle();
        }
        ASSERT_TRUE(view->GaveUp());
        EXPECT_TRUE(log.Contains("Browser cannot show any page: Code: 'BR1' (The browser that shows the game "
                                 "library stopped 3 times in a row"))
            << ::testing::PrintToString(log.Texts());
        BrowserFailureMessage* message = scene->BrowserMessage();
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->Shown());
        EXPECT_TRUE(AnyContains(message->Texts(), "The browser could not start"));
        EXPECT_TRUE(scene->CommandsSuspended());

        const int created = browser->BrowsersCreated();
        window.Press(Key::KEY_ENTER);
        Settle();
        EXPECT_FALSE(message->Shown());
        EXPECT_EQ(browser->BrowsersCreated(), created + 1);
        EXPECT_EQ(browser->Calls().back(), "CreateBrowser " + root);
        EXPECT_TRUE(log.Contains("Try again: starting the browser anew"));
    }
    // This time the page loads: the front end is back, with its commands.
    browser->FinishLoad(UTF8ToWide(root), true);
    Settle();
    EXPECT_FALSE(scene->CommandsSuspended());
    EXPECT_FALSE(scene->BrowserMessage()->Shown());
}

// A browser that ends while the offline page is shown: the new browser shows
// the offline page again, naming the browser's end (not its own start
// address, which the build does not ship), as often as it happens.
TEST_F(BrowserFailureSceneTest, ABrowserThatEndsOnTheOfflinePageBringsItBackNamingTheEnd)
{
    QuorvellaScene* scene = SceneOnTheOfflinePage();
    ASSERT_NE(scene, nullptr);
    const std::string root = QuorvellaScene::GetFrontEndRoot().text;
    ASSERT_EQ(Loads().back(), offline);
    for (int end = 1; end <= 4; ++end) {
        SCOPED_TRACE(end);
        CapturingLogDestination log;
        browser->Crash();
        Settle();
        EXPECT_EQ(Loads().back(), offline) << ::testing::PrintToString(Loads());
        EXPECT_FALSE(log.Contains("Can't even load the failure URL"));
        EXPECT_EQ(scene->m_lastNavigationFailCode, end == 1 ? -105 : -2) << "the backend restarts the first end itself";
        EXPECT_EQ(WideToUTF8(scene->m_lastNavigationFailUrl), root);
        if (end > 1) {
            const std::vector<std::string> fails = PageMessagesOfType("lastNavigationFail");
            ASSERT_FALSE(fails.empty());
            EXPECT_NE(fails.back().find("(the browser stopped)"), std::string::npos) << fails.back();
        }
    }
    EXPECT_TRUE(scene->CommandsSuspended());
}

// The browser is there but does not show even the offline page (its load
// too took too long): the client's own words say so, with their own code,
// and a page that comes after all takes them off.
TEST_F(BrowserFailureSceneTest, AnOfflinePageThatDoesNotLoadLeavesTheClientsWords)
{
    QuorvellaScene* scene = MakeScene();
    ASSERT_NE(scene, nullptr);
    Settle();
    browser->SetAutoFinishLoads(false);
    const std::string root = QuorvellaScene::GetFrontEndRoot().text;
    browser->FailLoad(UTF8ToWide(root), -7, u"net::ERR_TIMED_OUT");
    Settle();
    ASSERT_EQ(Loads().back(), offline);
    CapturingLogDestination log;
    browser->FailLoad(UTF8ToWide(offline), -7, u"net::ERR_TIMED_OUT");
    Settle();
    EXPECT_TRUE(log.Contains("Browser cannot show any page: Code: 'BR2'")) << ::testing::PrintToString(log.Texts());
    BrowserFailureMessage* message = scene->BrowserMessage();
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->Shown());
    EXPECT_TRUE(AnyContains(message->Texts(), "net::ERR_TIMED_OUT, -7"));
    EXPECT_TRUE(AnyContains(message->Texts(), "error code: BR2"));
    EXPECT_TRUE(scene->CommandsSuspended());
    // The page was only slow: it comes, and the client's words go.
    browser->FinishLoad(UTF8ToWide(offline), true);
    Settle();
    EXPECT_FALSE(message->Shown());
    // Again, and this time the way back: Return loads the front end's root
    // in the browser there is.
    browser->FailLoad(UTF8ToWide(offline), -7, u"net::ERR_TIMED_OUT");
    Settle();
    ASSERT_TRUE(message->Shown());
    const int created = browser->BrowsersCreated();
    window.Press(Key::KEY_ENTER);
    Settle();
    EXPECT_FALSE(message->Shown());
    EXPECT_EQ(Loads().back(), root);
    EXPECT_EQ(browser->BrowsersCreated(), created);
    browser->FinishLoad(UTF8ToWide(root), true);
    Settle();
    EXPECT_FALSE(scene->CommandsSuspended());
}

// The front end's commands count from its document's commit after a Try
// again (its first script's initFrontEnd is taken), never from the offline
// page's or another address's; and a browser that stopped answering leaves
// the client's own words at once, whose Return ends it and starts a new one
// on the front end's root.
TEST_F(BrowserFailureSceneTest, CommandsCountFromTheFrontEndsCommitAndAStuckBrowserIsStartedAnew)
{
    QuorvellaScene* scene = SceneOnTheOfflinePage();
    ASSERT_NE(scene, nullptr);
    const std::string root = QuorvellaScene::GetFrontEndRoot().text;
    ASSERT_TRUE(scene->CommandsSuspended());
    struct Case {
        std::string committed;
        bool resumed;
    };
    const Case kCases[] = {
        {offline, false},
        {"https://elsewhere.example/", false},
        {root, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.committed);
        scene->DocumentCommitted(UTF8ToWide(c.committed));
        EXPECT_EQ(scene->CommandsSuspended(), !c.resumed);
    }

    UIWebViewImplCEF* view = UIWebViewImplCEF::Instance();
    ASSERT_NE(view, nullptr);
    CapturingLogDestination log;
    const std::vector<std::string> loadsBefore = Loads();
    std::vector<std::string> ends;
    view->OnRenderProcessUnresponsive(nullptr, std::make_shared<CefFunctionUnresponsiveCallback>([&] {
                                          ends.push_back("terminate");
                                          view->OnBeforeClose(nullptr);
                                      }));
    Settle();
    EXPECT_TRUE(log.Contains("Browser cannot show any page: Code: 'BR3'")) << ::testing::PrintToString(log.Texts());
    BrowserFailureMessage* message = scene->BrowserMessage();
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->Shown());
    EXPECT_TRUE(AnyContains(message->Texts(), "The browser stopped answering"));
    EXPECT_TRUE(scene->CommandsSuspended());
    EXPECT_EQ(Loads(), loadsBefore) << "a page was asked of the stuck browser";
    const int created = browser->BrowsersCreated();
    window.Press(Key::KEY_ENTER);
    Settle();
    EXPECT_EQ(ends, std::vector<std::string>{"terminate"});
    EXPECT_FALSE(message->Shown());
    EXPECT_EQ(browser->BrowsersCreated(), created + 1);
    EXPECT_EQ(browser->Calls().back(), "CreateBrowser " + root);
}

// The words of a browser that was not started: its start given up at its
// bound (the machine too busy; it may finish yet), or refused outright.
TEST_F(BrowserFailureSceneTest, ABrowserNotStartedSaysWhetherItsStartWasGivenUp)
{
    QuorvellaScene* scene = MakeScene();
    ASSERT_NE(scene, nullptr);
    Settle();
    struct Case {
        bool startGivenUp;
        const char* title;
        const char* code;
    };
    const Case kCases[] = {
        {true, "The browser did not start in time", "BR4"},
        {false, "The browser could not start", "BR1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.title);
        CapturingLogDestination log;
        scene->BrowserNotStarted(c.startGivenUp);
        Settle();
        EXPECT_TRUE(log.Contains(std::string("Browser cannot show any page: Code: '") + c.code + "'"))
            << ::testing::PrintToString(log.Texts());
        BrowserFailureMessage* message = scene->BrowserMessage();
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(message->Shown());
        EXPECT_EQ(message->Texts().front(), c.title);
        EXPECT_TRUE(AnyContains(message->Texts(), std::string("error code: ") + c.code));
        EXPECT_TRUE(scene->CommandsSuspended());
    }
}

// The backend refuses the browser (its library has not started yet): the
// client's own message shows instead of nothing; each Try again asks the
// backend once more and, refused, shows the message again at once; once the
// backend takes it, the browser starts on the front end's root, whose load
// takes the message off and the front end's commands back.
TEST_F(BrowserFailureSceneTest, ABrowserTheBackendRefusesLeavesTheClientsWordsUntilTryAgainStartsIt)
{
    browser->SetCreateBrowserResult(false);
    browser->SetAutoFinishLoads(false);
    CapturingLogDestination log;
    QuorvellaScene* scene = MakeScene();
    ASSERT_NE(scene, nullptr);
    Settle();
    const std::string root = QuorvellaScene::GetFrontEndRoot().text;
    auto asked = [&] {
        int count = 0;
        for (const std::string& call : browser->Calls())
            count += call.rfind("CreateBrowser ", 0) == 0;
        return count;
    };
    EXPECT_EQ(asked(), 1);
    EXPECT_TRUE(log.Contains("Browser cannot show any page: Code: 'BR1'")) << ::testing::PrintToString(log.Texts());
    BrowserFailureMessage* message = scene->BrowserMessage();
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->Shown());
    EXPECT_TRUE(scene->CommandsSuspended());
    ASSERT_NE(UIWebViewImplCEF::Instance(), nullptr);
    EXPECT_TRUE(UIWebViewImplCEF::Instance()->GaveUp());

    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        window.Press(Key::KEY_ENTER);
        Settle();
        EXPECT_EQ(asked(), 1 + press);
        EXPECT_EQ(browser->Calls().back(), "CreateBrowser " + root);
        EXPECT_TRUE(message->Shown());
        EXPECT_EQ(browser->BrowsersCreated(), 0);
    }

    browser->SetCreateBrowserResult(true);
    window.Press(Key::KEY_ENTER);
    Settle();
    EXPECT_EQ(asked(), 4);
    EXPECT_EQ(browser->BrowsersCreated(), 1);
    EXPECT_FALSE(message->Shown());
    EXPECT_FALSE(UIWebViewImplCEF::Instance()->GaveUp());
    browser->FinishLoad(UTF8ToWide(root), true);
    Settle();
    EXPECT_FALSE(message->Shown());
    EXPECT_FALSE(scene->CommandsSuspended());
}
