// The messages to the front end: each builder's exact text, the JSON gate
// (null and invalid texts dropped) and what the log shows of a message.
#include <gtest/gtest.h>

#include <algorithm>

#include "FrontEndTestScene.h"
#include "app/FrontEndMessages.h"
#include "engine/base/FakeOperationClock.h"
#include "core/log/CGLogDropSummary.h"
#include "core/log/CGLogMaskedValues.h"
#include "support/CapturingLogDestination.h"

namespace {

InitMessageValues SampleInit(const std::u16string& startup)
{
    InitMessageValues v;
    v.os = u"win32";
    v.platform = u"win32-x86";
    v.deviceId = u"0f8fad5b-d9cb-469f-a165-70867728950e";
    v.clientRunId = u"7c9e6679-7425-40de-944b-e07fc1f90ae7";
    v.store = u"Website";
    v.model = u"win32";
    v.webview = u"cef";
    v.abi = u"x86";
    v.hardwareId = u"hw\"1";
    v.startup = startup;
    return v;
}

class FrontEndMessagesTest : public FrontEndSceneTest {};

}  // namespace

TEST(FrontEndMessageText, GoldenTexts)
{
    const std::string initHead =
        "{\"type\": \"init\",\"os\": \"win32\",\"platform\": \"win32-x86\",\"deviceID\": "
        "\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"clientRunID\": \"7c9e6679-7425-40de-944b-e07fc1f90ae7\","
        "\"version\": \"2.1.2986.0\",\"internalVersion\": \"Local\",\"store\": \"Website\",\"uiController\": "
        "\"keyboardEvent\",\"model\":\"win32\",\"webview\":\"cef\",\"abi\":\"x86\",\"hardwareID\":\"hw\\u00221\","
        "\"viewMode\":\"Maximised\"";
    struct Case {
        const char* name;
        std::u16string built;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"init without startup", BuildInitMessage(SampleInit(u"")), initHead + "}"},
        {"init of quotes only", BuildInitMessage(SampleInit(u"\"\"")), initHead + "}"},
        {"init with startup", BuildInitMessage(SampleInit(u"a \"b\" c\\d")),
         initHead + ",\"startup\":\"a b c\\u005cd\"}"},
        {"stick", BuildNotifiableControllers(true), "{\"type\": \"notifiableControllers\", \"neoLegendsStick\": \"true\"}"},
        {"no stick", BuildNotifiableControllers(false),
         "{\"type\": \"notifiableControllers\", \"neoLegendsStick\": \"false\"}"},
        {"no players", BuildControllerAssignment({}), "{\"type\": \"controllerAssignment\", \"players\": []}"},
        {"players", BuildControllerAssignment({{u"INPUT_FORM_KEYBOARD", u"INPUT_FORM_GAMEPAD_3"}, {}}),
         "{\"type\": \"controllerAssignment\", \"players\": [{\"player\" : \"0\", \"controllers\" : "
         "[\"INPUT_FORM_KEYBOARD\",\"INPUT_FORM_GAMEPAD_3\"]},{\"player\" : \"1\", \"controllers\" : []}]}"},
        {"status", BuildControllersStatus(u"grabbed"), "{\"type\": \"controllersStatus\",\"status\": \"grabbed\"}"},
        {"push partial", BuildPushServiceDetails("none", std::nullopt, "", std::nullopt),
         "{\"type\": \"pushServiceDetails\", \"service\": \"none\", \"id\": \"\"}"},
        {"connection test", BuildConnectionTestResults("{\"a\": \"1\"}"),
         "{\"type\":\"connectionTestResults\",\"metrics\":{\"a\": \"1\"}}"},
        {"homepage", BuildHomepageReport(true, false, true),
         "{\"type\": \"homepageReport\",\"internetExists\": \"Success\",\"dnsLookup\": \"Failure\","
         "\"quorvellaContact\": \"Success\"}"},
        {"navigation fail", BuildLastNavigationFail(-105, u"net \"x\"", u"https://a.invalid/"),
         "{\"type\": \"lastNavigationFail\",\"code\": \"-105\",\"message\": \"net \\u0022x\\u0022\",\"url\": "
         "\"https://a.invalid/\"}"},
        {"deep link", BuildDeeplinkNavigation(u"q\"l"), "{\"type\": \"deeplinkNavigation\", \"link\": \"q\\u0022l\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideToUTF8(c.built), c.want);
        EXPECT_TRUE(IsValidJson(c.want));
    }
}

TEST(FrontEndMessageText, JsonGate)
{
    std::string error = "stale";
    EXPECT_FALSE(IsValidJson("null", &error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(IsValidJson("{\"a\": }", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(IsValidJson("{\"type\": \"x\"}", &error));
    EXPECT_TRUE(IsValidJson("0"));
}

TEST(FrontEndMessageText, AuthPasswordIsStrippedFromLinks)
{
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"quorvella://game?id=1 -AUTH_PASSWORD=abc -EpicPortal", "quorvella://game?id=1 -EpicPortal"},
        {"-AUTH_PASSWORD=abc", ""},
        {"a -AUTH_PASSWORD=abc", "a"},
        {"a\t-AUTH_PASSWORD=x\tb", "a\tb"},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StripAuthPassword(c.in), c.out) << c.in;
}

TEST_F(FrontEndMessagesTest, InvalidAndNullMessagesAreDropped)
{
    MakeScene();
    CapturingLogDestination log;
    sendMessageToWebView(u"null");
    sendMessageToWebView(u"{\"type\": \"x\", \"detail\": \"a\"b\"}");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(log.Contains("Json parse error"));
    sendMessageToWebView(u"{\"type\": \"x\"}");
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"type\": \"x\"}"}));
    EXPECT_TRUE(log.Contains("Message to webview: '{\"type\": \"x\"}'"));
}

TEST_F(FrontEndMessagesTest, EventMessagesPastTheirBoundASecondAreDroppedAndCounted)
{
    MakeScene();
    EventMessageBound& bound = PageEventMessageBound();
    FakeOperationClock clock(50'000);
    bound.Clock().Override(&clock);
    bound.Reset();
    CapturingLogDestination log;
    const uint32_t cap = EventMessageBound::kPerSecond;
    // A flood of each type inside one second: the event types stop at the
    // bound, the session's state messages all get through.
    struct Case {
        const char* type;
        uint32_t delivered;
    };
    const Case kCases[] = {
        {"saveStateResult", cap},
        {"challengeEnd", cap},
        {"connectionTestResults", cap},
        {"bandwidthMeasureResults", cap},
        {"gameRunning", 3 * cap},
        {"error", 3 * cap},
        {"webviewHidden", 3 * cap},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        messages.clear();
        const std::u16string text = u"{\"type\": \"" + UTF8ToWide(c.type) + u"\"}";
        for (uint32_t i = 0; i < 3 * cap; ++i)
            sendMessageToWebView(text);
        EXPECT_EQ(messages.size(), c.delivered);
    }
    EXPECT_EQ(bound.Dropped(), 4u * 2 * cap);
    EXPECT_EQ(log.Count("messages a second, dropping the rest"), 4u);
    EXPECT_EQ(log.Count("Message to webview: '{\"type\": \"saveStateResult\"}'"), cap);
    EXPECT_EQ(log.Count("more 'saveStateResult' messages dropped"), 0u) << "the count waits for the second to end";

    // Once the second is over, one line per flooded type with its count,
    // with no later message (the frame loop flushes as this does), and the
    // type flows again.
    clock.Advance(EventMessageBound::kWindowMs);
    CGLogDropSummary::FlushAllDue();
    EXPECT_EQ(log.Count("Messages to webview: 19 more 'saveStateResult' messages dropped in the last 1000 ms"), 1u);
    EXPECT_EQ(log.Count("more '"), 4u);
    messages.clear();
    sendMessageToWebView(u"{\"type\": \"saveStateResult\"}");
    EXPECT_EQ(messages.size(), 1u);
    bound.Clock().Override(nullptr);
    bound.Reset();
}

// A flood in the bound's last second is said when its count goes (the
// process's end; a reset here), with no flush after it.
TEST_F(FrontEndMessagesTest, EventMessagesDroppedInTheBoundsLastSecondAreSaidWhenItGoes)
{
    MakeScene();
    EventMessageBound& bound = PageEventMessageBound();
    FakeOperationClock clock(90'000);
    bound.Clock().Override(&clock);
    bound.Reset();
    CapturingLogDestination log;
    for (uint32_t i = 0; i < EventMessageBound::kPerSecond + 3; ++i) {
        sendMessageToWebView(u"{\"type\": \"challengeEnd\"}");
        clock.Advance(1);
    }
    EXPECT_EQ(log.Count("dropping the rest"), 1u);
    bound.Reset();
    EXPECT_EQ(log.Count("Messages to webview: 2 more 'challengeEnd' messages dropped in the last 2 ms"), 1u)
        << ::testing::PrintToString(log.Texts());
    bound.Clock().Override(nullptr);
    bound.Reset();
}

TEST_F(FrontEndMessagesTest, SecretMessagesAreLoggedByTypeOnly)
{
    MakeScene();
    PlatformCache::GetInstance().SetStartupParams("-AUTH_PASSWORD=CANARY9 -EpicPortal");
    CapturingLogDestination log;
    QuorvellaScene::GetInstance()->SendInitMessage();
    ForwardMessageToWebView(u"{\"type\": \"platformLogin\", \"details\": {\"token\": \"CANARY9\"}}");
    frontEndStarted.store(true);
    QuorvellaScene::GetInstance()->DeeplinkNavigationFromCommandLine();
    ASSERT_EQ(messages.size(), 4u);   // init, notifiableControllers, platformLogin, deep link
    EXPECT_EQ(messages[3], "{\"type\": \"deeplinkNavigation\", \"link\": \"-EpicPortal\"}");
    EXPECT_NE(messages[0].find("CANARY9"), std::string::npos) << "init carries the start-up text to the page";
    for (const std::string& line : log.Texts())
        EXPECT_EQ(line.find("CANARY9"), std::string::npos) << line;
}

// A message the client sends the page may carry what a page gave it (the
// session's id and address in gameReady): its line shows those values as a
// page's values are shown, and its names, its type and the client's own
// words whole, with the registry of masked values empty, holding the value,
// or full.
TEST(FrontEndMessageText, LinesShowThePagesValuesMaskedAndTheClientsWordsWhole)
{
    const std::string ready = "{\"type\": \"gameReady\",\"sessionId\": \"Z9secretX\",\"configUrl\": "
                              "\"https://Z9secretX.quorvella.com/c?sessionId%3DZ9secretX\",\"port\": 9}";
    const std::string own = "{\"type\": \"saveStateResult\",\"success\" : \"true\",\"message\" : \"Saved\"}";
    struct Case {
        const char* name;
        int registry;  // 0 empty, 1 holding the value, 2 full
        std::string message;
        std::vector<std::string> shows;
        bool whole;  // shown exactly as sent
    };
    const Case kCases[] = {
        {"own words, registry empty", 0, own, {}, true},
        {"own words, registry full", 2, own, {}, true},
        {"page's values, registry holding them", 1, ready,
         {"\"type\": \"gameReady\"", "\"sessionId\": \"****\"", "\"configUrl\": \"https://", "\"port\": 9"}, false},
        {"page's values, registry full", 2, ready,
         {"\"type\": \"gameReady\"", "\"sessionId\": \"****\"", "\"port\": 9"}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CGLogForgetMaskedValues();
        if (c.registry >= 1)
            CGLogAddMaskedValues({"Z9secretX"});
        if (c.registry == 2) {
            std::vector<std::string> fill;
            for (size_t n = 0; n <= kMaxMaskedValues; ++n)
                fill.push_back("FillValue" + std::to_string(n));
            CapturingLogDestination gate;  // the registry's one line
            CGLogAddMaskedValues(fill);
        }
        const std::string line = MessageForLog(c.message);
        if (c.whole) {
            EXPECT_EQ(line, c.message);
        }
        EXPECT_EQ(line.find("Z9secretX"), std::string::npos) << line;
        for (const std::string& shown : c.shows)
            EXPECT_NE(line.find(shown), std::string::npos) << line << " lacks " << shown;
    }
    CGLogForgetMaskedValues();
}

// The page is handed start-up text by the init message (whole) and by a
// deep link (without its sign-in code): what it was handed stays masked in
// its lines after the next start's text replaces it, and only that is kept,
// so second starts' sign-in codes the page never sees do not fill the
// registry of masked values. The page's own lines stay whole.
TEST_F(FrontEndMessagesTest, WhatThePageWasHandedStaysMaskedAndOnlyThatIsKept)
{
    const auto params = [](size_t n) {
        std::string code = "Code" + std::to_string(n) + "/";
        code.resize(5 * 1024, 'c');
        return "-EpicPortal -AUTH_PASSWORD=" + code + " -seat Seat" + std::to_string(n);
    };
    struct Case {
        const char* name;
        bool deepLink;  // else the init message
        bool fills;     // the codes were handed too
    };
    const Case kCases[] = {
        {"the init message", false, true},
        {"a deep link", true, false},
    };
    constexpr size_t kStarts = 12;
    const std::string echo = "got Seat0 and Seat" + std::to_string(kStarts - 1);
    QuorvellaScene* scene = MakeScene();
    frontEndStarted.store(true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CGLogForgetMaskedValues();
        messages.clear();
        for (size_t n = 0; n < kStarts; ++n) {
            PlatformCache::GetInstance().SetStartupParams(params(n));
            c.deepLink ? scene->DeeplinkNavigationFromCommandLine() : scene->SendInitMessage();
        }
        const bool codeSent = std::any_of(messages.begin(), messages.end(),
                                          [](const std::string& m) { return m.find("Code11/") != std::string::npos; });
        EXPECT_EQ(codeSent, !c.deepLink);
        EXPECT_EQ(CGLogMaskedValuesFull(), c.fills);
        CapturingLogDestination log;
        ResetCommandLogBound();
        handleProtocolCommand("quorvella://logMessage?level=INFO&message=" + URLEncode(echo));
        handleProtocolCommand("quorvella://logMessage?level=INFO&message=" + URLEncode("init done, level TRACE"));
        RunQueued();
        if (c.fills) {
            EXPECT_TRUE(log.Contains("UI : (" + std::to_string(echo.size()) + " bytes withheld"))
                << ::testing::PrintToString(log.Texts());
        } else {
            EXPECT_TRUE(log.Contains("UI : got **** and ****")) << ::testing::PrintToString(log.Texts());
            EXPECT_TRUE(log.Contains("UI : init done, level TRACE")) << ::testing::PrintToString(log.Texts());
        }
    }
}

// A secret in the front end's address reaches the page, which may need it,
// but none of the lines that show the start-up text (when set, and again at
// each accepted logging configuration) or a failed navigation.
TEST_F(FrontEndMessagesTest, AddressSecretsReachThePageButNoLogLine)
{
    QuorvellaScene* scene = MakeScene();
    const char* const kAddresses[] = {
        "ms-appx-web:///testfront/index.html?token=CANARY5",   "ms-appx-web:///testfront/index.html;token=CANARY5",
        "ms-appx-web:///testfront/index.html%3Ftoken=CANARY5", "https://front.example/?sas=CANARY5",
        "https://front.example/a?x=1&sig=CANARY5",             "https://user:CANARY5@front.example/",
    };
    for (const char* address : kAddresses) {
        SCOPED_TRACE(address);
        CapturingLogDestination log;
        PlatformCache::GetInstance().SetStartupParams(std::string("--front-end=") + address + " --log-file=l.txt");
        scene->Config().ConfigureLogging(
            u"quorvella://loggingConfig?url=https://quorvella.servicebus.windows.net/h&sas=s&region=eu&environment=live");
        messages.clear();
        sendMessageToWebView(BuildLastNavigationFail(-2, u"net::ERR_FAILED", UTF8ToWide(address)));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("CANARY5"), std::string::npos) << "the page is told the address whole";
        EXPECT_TRUE(log.Contains("Startup params set: '--front-end="));
        EXPECT_TRUE(log.Contains("Startup Parameters: '--front-end="));
        EXPECT_TRUE(log.Contains("Message to webview: '{\"code\": \"-2\""));
        for (const std::string& line : log.Texts())
            EXPECT_EQ(line.find("CANARY5"), std::string::npos) << line;
    }
}

// Every form an address or a secret takes in the start-up parameters, through
// each line that shows them: when they are set (a first or a second start),
// at each logging configuration, a second start's deep link, and the page's
// own line when it logs what it was given. None shows the secret, at the most
// verbose level.
TEST_F(FrontEndMessagesTest, EveryAddressFormInTheStartupParametersIsCutInEveryLine)
{
    QuorvellaScene* scene = MakeScene();
    frontEndStarted.store(true);
    struct Form {
        const char* params;   // as the command line or a second start gives them
        const char* page;     // as the page logs them (the command's encoding of the line)
    };
    const Form kForms[] = {
        {"quorvella:join?token=CANARY6", "quorvella%3Ajoin%3Ftoken%3DCANARY6"},
        {"quorvella:join;token=CANARY6 -x", "got%20quorvella%3Ajoin%3Btoken%3DCANARY6"},
        {"QUORVELLA:Join#Token=CANARY6", "QUORVELLA%3AJoin%23Token%3DCANARY6"},
        {"https%3A%2F%2Fx.example%2F%3Fsig%3DCANARY6", "https%253A%252F%252Fx.example%252F%253Fsig%253DCANARY6"},
        {"https%253A%252F%252Fx.example%252Fa%253Bsas%253DCANARY6",
         "https%25253A%25252F%25252Fx.example%25252Fa%25253Bsas%25253DCANARY6"},
        {"--front-end=ms-appx-web:index.html?token=CANARY6",
         "--front-end%3Dms-appx-web%3Aindex.html%3Ftoken%3DCANARY6"},
        {"token=CANARY6 -EpicPortal", "token%3DCANARY6"},
        {"\"TOKEN%3DCANARY6\"", "%22SIG%3DCANARY6%22"},
        {"-x \"quorvella:join?a=1 token=CANARY6\"", "said%20%22quorvella%3Ajoin%3Fa%3D1%20token%3DCANARY6%22"},
    };
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.params);
        CapturingLogDestination log;
        PlatformCache::GetInstance().SetStartupParams(form.params);
        scene->Config().ConfigureLogging(u"quorvella://loggingConfig?url=https://quorvella.servicebus.windows.net/h"
                                         u"&sas=s&region=eu&environment=live");
        scene->DeeplinkNavigationFromCommandLine();
        handleProtocolCommand(std::string("quorvella://logMessage?level=TRACE&message=") + form.page);
        EXPECT_TRUE(log.Contains("Startup params set: '"));
        EXPECT_TRUE(log.Contains("Startup Parameters: '"));
        EXPECT_EQ(log.Count("UI : "), 1u);
        for (const std::string& line : log.Texts())
            EXPECT_EQ(line.find("CANARY6"), std::string::npos) << line;
    }
}

TEST_F(FrontEndMessagesTest, ScriptTextInADeepLinkArrivesAsData)
{
    QuorvellaScene* scene = MakeScene();
    frontEndStarted.store(true);
    scene->DeeplinkNavigation("');x=1;//\"");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "{\"type\": \"deeplinkNavigation\", \"link\": \"');x=1;//\\u0022\"}");
}
