/*
 * Checks the script function cefMessageToNative and how the browser client side reacts to paints,
 * crashes and popups, all against a fake backend. The fixture installs the backend, initialises
 * CEF with the app, creates one browser and pumps until the client has seen it. A script call then
 * travels through the handler to the client's message list, which takes two pumps. Nothing happens
 * between pumps, so a test has to pump before it looks at the client.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestBrowserClient.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/fake/FakeBrowser.h"
#include "support/CapturingLogDestination.h"
#include "web/QuorvellaCefApp.h"

namespace {

class ScriptBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeBrowser>();
        CefSetBackend(fake);
        CefInitialize(CefMainArgs{}, CefSettings{}, app, nullptr);
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo{}, client, u"ms-appx-web:///splash.html",
                                                  CefBrowserSettings{}));
        CefDoMessageLoopWork();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // client->browser without checking it.
        ASSERT_EQ(client->createdCount, 1);
    }
    void TearDown() override
    {
        // The order matters: shutdown still needs the backend that the next line takes away.
        CefShutdown();
        CefSetBackend(nullptr);
    }
    // Script calls and the messages they send each take one pump.
    void Pump()
    {
        CefDoMessageLoopWork();
        CefDoMessageLoopWork();
    }

    std::shared_ptr<FakeBrowser> fake;
    std::shared_ptr<QuorvellaCefApp> app = std::make_shared<QuorvellaCefApp>();
    std::shared_ptr<TestBrowserClient> client = std::make_shared<TestBrowserClient>();
};

}  // namespace

TEST_F(ScriptBindingTest, SendsOneMessageNamedByTheFirstTextOrNothing)
{
    // One unit over the cap, the smallest text that must be refused.
    const CefString big(MessageToNativeHandler::kMaxMessageUnits + 1, u'a');
    struct Case {
        const char* name;
        bool mainFrame;
        CefV8ValueList arguments;
        std::vector<std::string> messages;
        const char* line;
    };
    // Only the first argument counts, and only if it is a non-empty string; a second text is
    // ignored. The content is not checked here: "hello" is sent although it is no command.
    // Sub-frames and oversized texts are refused, each with its own log line.
    const Case kCases[] = {
        {"no argument", true, {}, {}, "cefMessageToNative called with no message"},
        {"empty text", true, {CefV8Value::CreateString(u"")}, {}, "cefMessageToNative called with no message"},
        {"not a string", true, {CefV8Value::CreateOther()}, {}, "cefMessageToNative called with no message"},
        {"undefined", true, {CefV8Value::CreateUndefined()}, {}, "cefMessageToNative called with no message"},
        {"two texts", true,
         {CefV8Value::CreateString(u"quorvella://a?x=1"), CefV8Value::CreateString(u"quorvella://b")},
         {"quorvella://a?x=1"}, nullptr},
        {"not a command: still sent", true, {CefV8Value::CreateString(u"hello")}, {"hello"}, nullptr},
        {"from an iframe", false, {CefV8Value::CreateString(u"quorvella://quit")}, {}, "from a sub-frame"},
        {"larger than the cap", true, {CefV8Value::CreateString(big)}, {}, "larger than"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        // The client is shared by all rows, so messages from the row before have to go first.
        client->messages.clear();
        fake->ScriptCall(u"ms-appx-web:///splash.html", c.mainFrame, u"cefMessageToNative", c.arguments);
        Pump();
        EXPECT_EQ(client->messages, c.messages);
        if (c.line) {
            const auto records = log.Records();
            int found = 0;
            for (const CGLogLineRecord& record : records)
                if (record.text.find(c.line) != std::string::npos) {
                    ++found;
                    EXPECT_EQ(record.level, CGLOG_ERROR);
                }
            // Exactly one error per refused call: a repeated line would fail as well.
            EXPECT_EQ(found, 1);
        }
    }
}

TEST_F(ScriptBindingTest, HandlerAnswersOnlyToItsOwnName)
{
    CefRefPtr<CefFrame> frame = client->browser->GetMainFrame();
    MessageToNativeHandler handler(frame);
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    // False tells the caller that the function was not handled. The same text is passed to both
    // calls, so the single message expected at the end proves that this one sent nothing.
    EXPECT_FALSE(handler.Execute(u"otherFunction", nullptr, {CefV8Value::CreateString(u"quorvella://x")}, retval,
                                 exception));
    EXPECT_TRUE(handler.Execute(u"cefMessageToNative", nullptr, {CefV8Value::CreateString(u"quorvella://x")}, retval,
                                exception));
    // The script call returns undefined: nothing is set.
    EXPECT_EQ(retval, nullptr);
    EXPECT_TRUE(exception.empty());
    Pump();
    EXPECT_EQ(client->messages, std::vector<std::string>{"quorvella://x"});
}

TEST_F(ScriptBindingTest, BindsTheFunctionInEveryNewContext)
{
    auto context = std::make_shared<CefV8Context>();
    // Calls the hook directly with a fresh context, so the function found on its global object can
    // only have been put there by this call.
    app->OnContextCreated(client->browser, client->browser->GetMainFrame(), context);
    CefRefPtr<CefV8Value> function = context->GetGlobal()->GetValue(u"cefMessageToNative");
    ASSERT_NE(function, nullptr);
    EXPECT_TRUE(function->IsFunction());
    EXPECT_EQ(function->GetFunctionName(), u"cefMessageToNative");
}

TEST_F(ScriptBindingTest, APaintLargerThanTheViewIsCutToIt)
{
    client->viewWidth = 2;
    client->viewHeight = 1;
    // Four by three pixels at 4 bytes each make 48 bytes, each holding its own index. The 2 by 1
    // view keeps the first two pixels of the first row, which are bytes 0 to 7; a wrong offset
    // would show up as other values.
    std::vector<uint8_t> pixels(4 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i);
    fake->Paint(4, 3, pixels);
    CefDoMessageLoopWork();
    ASSERT_EQ(client->paints.size(), 1u);
    EXPECT_EQ(client->paints[0].width, 2);
    EXPECT_EQ(client->paints[0].height, 1);
    EXPECT_EQ(client->paints[0].pixels, std::vector<uint8_t>(pixels.begin(), pixels.begin() + 8));
}

// The restart is allowed once. The first crash closes the browser and creates a second one on the
// full last address, while the log shows "/?..." in place of the path. The second crash only
// closes, so closedCount reaches 2 and createdCount stays at 2.
TEST_F(ScriptBindingTest, ADeadBrowserIsRestartedOnceOnTheLastAddress)
{
    CapturingLogDestination log;
    fake->Navigate(u"https://front.example/home", true);
    CefDoMessageLoopWork();
    fake->Crash();
    CefDoMessageLoopWork();
    EXPECT_EQ(client->closedCount, 1);
    EXPECT_EQ(client->createdCount, 2);
    EXPECT_EQ(fake->LoadedUrls().back(), u"https://front.example/home");
    EXPECT_TRUE(log.Contains("Browser ended unexpectedly; restarting it on https://front.example/?..."));
    fake->Crash();
    CefDoMessageLoopWork();
    EXPECT_EQ(client->closedCount, 2);
    EXPECT_EQ(client->createdCount, 2);
    EXPECT_TRUE(log.Contains("Browser ended unexpectedly again; not restarting it"));
    for (const CGLogLineRecord& record : log.Records()) {
        // This text is common to the restart line and the give-up line, so the level of both is
        // checked.
        if (record.text.find("Browser ended unexpectedly") != std::string::npos) {
            EXPECT_EQ(record.level, CGLOG_CRITICAL);
        }
    }
}

// The client must not hear of the popup as a new browser: createdCount stays at the 1 from SetUp,
// so the view keeps its own browser.
TEST_F(ScriptBindingTest, PopupsAreClosedAndNeverBecomeTheView)
{
    fake->OpenPopup(u"https://elsewhere.example/");
    CefDoMessageLoopWork();
    EXPECT_EQ(fake->PopupsClosed(), 1);
    EXPECT_EQ(client->createdCount, 1);
}
