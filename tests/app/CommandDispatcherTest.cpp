// The front end's commands over the test front end's command list: every
// text reaches its handler once, query separators do not change the hash,
// the two text commands, refusals (no scene, suspended, unknown) and the
// masked callback line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "FrontEndTestScene.h"
#include "app/SceneConfig.h"
#include "app/Translations.h"
#include "core/log/CGLogDropSummary.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/net/CGLogEventHubDestination.h"
#include "core/net/NetworkAPI.h"
#include "core/os/osa_time.h"
#include "core/text/Hashes.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "core/text/json11.h"
#include "support/CapturingLogDestination.h"
#include "support/HttpsTestServer.h"
#include "support/TestAddress.h"
#include "support/SecretText.h"
#include "support/WaitUntil.h"
#include "tests/app/IdleSession.h"

namespace {

struct ListedCommand {
    std::string name;
    std::string text;
    uint32_t hash = 0;
};

std::vector<ListedCommand> ReadCommandList()
{
    std::ifstream file(std::string(QV_TESTFRONT_DIR) + "/commands.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    const json11::Json json = json11::Json::parse(text.str(), error);
    std::vector<ListedCommand> out;
    for (const json11::Json& row : json["commands"].array_items())
        out.push_back({row["name"].string_value(), row["text"].string_value(),
                       static_cast<uint32_t>(std::stoul(row["hash"].string_value(), nullptr, 16))});
    return out;
}

class CommandDispatcherTest : public FrontEndSceneTest {
protected:
    // Every handler records its name and the text it was given.
    void RecordAllHandlers()
    {
        for (const CommandRow& row : CommandTable()) {
            const std::string name = row.name;
            SetCommandHandler(name, [this, name](const std::u16string& text) {
                handled.push_back(name + " " + WideToUTF8(text));
            });
        }
    }
    // Runs one command as the page would send it, queued work included, and
    // gives the lines it logged; `handled` holds what its handler was given.
    std::vector<std::string> RunCommand(const std::string& text)
    {
        handled.clear();
        CapturingLogDestination log(CGLOG_INFO);
        handleProtocolCommand(text);
        RunQueued();
        ResetCommandLogBound();
        return log.Texts();
    }
    std::vector<std::string> handled;
};

// Keeps one value more than the registry of masked values holds.
void FillTheRegistry()
{
    std::vector<std::string> values;
    for (size_t n = 0; n <= kMaxMaskedValues; ++n)
        values.push_back("FillValue" + std::to_string(n));
    CapturingLogDestination gate;  // the registry's one line
    CGLogAddMaskedValues(values);
}

}  // namespace

TEST_F(CommandDispatcherTest, EveryListedCommandReachesItsHandlerOnce)
{
    const std::vector<ListedCommand> commands = ReadCommandList();
    // Every hash of the table, and the two text commands, once each; the
    // offline page's "Try again" is the client's own page's, not the front end's.
    size_t hashes = 0;
    for (const CommandRow& row : CommandTable())
        hashes += row.hashes.size();
    ASSERT_EQ(hashes, 66u);
    ASSERT_EQ(commands.size(), 65u);
    MakeScene();
    RecordAllHandlers();
    for (const ListedCommand& command : commands) {
        SCOPED_TRACE(command.text);
        EXPECT_EQ(HashDJB2Command(command.text.c_str()), command.hash);
        ASSERT_NE(CommandNameForHash(command.hash), nullptr);
        EXPECT_EQ(CommandNameForHash(command.hash), command.name);
        handled.clear();
        handleProtocolCommand(command.text);
        if (command.name == "updateTournamentPosition")
            RunQueued();   // the one command that runs later
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0], command.name + " " + command.text);
    }
}

TEST_F(CommandDispatcherTest, QuerySeparatorsAndBareTextsHashAlike)
{
    MakeScene();
    RecordAllHandlers();
    const std::string base = "quorvella://initFrontEnd_783j9io";
    for (const std::string suffix : {"", "?a=1", "&a=1", "=1", "?a=1&b=2"}) {
        SCOPED_TRACE(suffix);
        handled.clear();
        handleProtocolCommand(base + suffix);
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0], "initFrontEnd " + base + suffix);
    }
}

TEST_F(CommandDispatcherTest, TextCommandsLogTheirOwnLines)
{
    MakeScene();
    CapturingLogDestination log;
    handleProtocolCommand("quorvella://logMessage?level=WARN&message=hi");
    handleProtocolCommand("quorvella://updateNativeLocalStorage?key=x");
    const std::vector<CGLogLineRecord> records = log.Records();
    std::vector<std::pair<int, std::string>> got;
    for (const CGLogLineRecord& r : records)
        got.emplace_back(r.level, CapturingLogDestination::TextOf(r.text));
    const std::vector<std::pair<int, std::string>> want = {
        {6, "UI : hi"}, {5, "Callback: 'quorvella://updateNativeLocalStorage'"}};
    EXPECT_EQ(got, want);
}

// The page may log what it was handed (a deep link with its token): its
// words are its own, but an address in its line is shown as every log line
// shows one, and a pair's or a "name:value" word's value is masked.
TEST_F(CommandDispatcherTest, ThePagesOwnLineShowsAnAddressWithoutItsSecrets)
{
    MakeScene();
    struct Case {
        const char* message;  // as the page encodes it
        const char* line;
    };
    const Case kCases[] = {
        {"received%20%7B%22link%22%3A%20%22https%3A%2F%2Fu%3ACANARY1%40h.example%2F%3Fsig%3DCANARY2%22%7D",
         "UI : received {\"link\": \"https://****@h.example/?sig=****\"}"},
        {"at%20ms-appx-web%3A%2F%2F%2Findex.html%3Btoken%3DCANARY3", "UI : at ms-appx-web:///index.html?..."},
        {"go%20https%3A%2F%2Fh.example%2Fp%253Ftoken%3DCANARY4", "UI : go https://h.example/...?token=****"},
        {"token%3DCANARY5%20level%3D3%20status%3ACANARY6%20done", "UI : **** level=3 status:**** done"},
        {"user%3ACANARY7%40h.example%20signed%20in", "UI : ****@h.example signed in"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        CapturingLogDestination log;
        handleProtocolCommand(std::string("quorvella://logMessage?level=INFO&message=") + c.message);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{c.line});
        for (const std::string& text : log.Texts())
            EXPECT_FALSE(ShowsSecret(text, "CANARY")) << text;
    }
}

// No shape tells a secret in the page's own words, but a value the start-up
// line masked is masked wherever a later line carries it: the page's echo
// (a JSON value, a word, a line the page cut inside the value) and the
// event hub's record of that line, as posted.
TEST_F(CommandDispatcherTest, AValueTheStartUpLineMaskedIsMaskedInTheUILineAndTheEventHubRecord)
{
    MakeScene();
    UseTestNetworkService();
    // A post that timed out on a loaded machine would be sent twice.
    GetNetworkAPI()->SetPostAttemptTimeoutMs(60000);
    HttpsTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    CGLogEventHubDestination hub("device-1", "run-1", CGLOG_INFO, CGLOG_MAXIMUM, 100);
    LoggingConfig config;
    config.url = Address(server.Url("/hub/messages"));
    config.sas = "SharedAccessSignature sr=hub&sig=S&se=1";
    hub.SetConfig(config);
    CGLogAddDestination(&hub);
    CapturingLogDestination log;
    PlatformCache::GetInstance().SetStartupParams(
        "-EpicPortal -AUTH_PASSWORD=CodeCANARY1 quorvella://play/PathCANARY2/x --token=\"a b TokenCANARY3\"");
    const std::string echo = "got {\"code\":\"CodeCANARY1\"} route PathCANARY2, cut TokenCAN";
    handleProtocolCommand("quorvella://logMessage?level=INFO&message=" + URLEncode(echo));
    const std::string startup =
        "Startup params set: '-EpicPortal -AUTH_PASSWORD=**** quorvella://play?... \"****\"'";
    const std::string ui = "UI : got {\"code\":\"****\"} route ****, cut ****";

    // The records as the hub received them.
    hub.Flush();
    std::vector<std::string> posted;
    const bool arrived = WaitUntil([&] {
        posted.clear();
        for (const RecordedRequest& request : server.Requests()) {
            std::string error;
            const json11::Json batch = json11::Json::parse(request.body, error);
            for (const json11::Json& element : batch.array_items()) {
                const json11::Json record = json11::Json::parse(element["body"].string_value(), error);
                posted.push_back(CapturingLogDestination::TextOf(record["message"].string_value()));
            }
        }
        return std::find(posted.begin(), posted.end(), ui) != posted.end();
    });
    hub.Close();
    GetNetworkAPI()->SetPostAttemptTimeoutMs(NetworkAPI::kDefaultPostAttemptTimeoutMs);
    ASSERT_TRUE(arrived) << "the page's line was not posted within 30 s: " << ::testing::PrintToString(posted);
    EXPECT_NE(std::find(posted.begin(), posted.end(), startup), posted.end()) << ::testing::PrintToString(posted);
    EXPECT_TRUE(log.Contains(startup)) << ::testing::PrintToString(log.Texts());
    EXPECT_TRUE(log.Contains(ui)) << ::testing::PrintToString(log.Texts());
    for (const std::string& text : posted)
        EXPECT_FALSE(ShowsSecret(text, "CANARY")) << text;
    for (const std::string& text : log.Texts())
        EXPECT_FALSE(ShowsSecret(text, "CANARY")) << text;
}

// Start-up texts and hand-overs through the one road that sets them, then
// what the page does with them: no secret reaches a line (the start-up line,
// the page's echo of the text or of the secret alone, as a word or in JSON,
// a command that carries it back), decoded at any depth; and the client's own
// lines after them, the page's ordinary words among them, read as written.
TEST_F(CommandDispatcherTest, StartUpTextsKeepTheirSecretsAndLeaveOrdinaryLinesWhole)
{
    QuorvellaScene* scene = MakeScene();
    struct Case {
        std::string params;
        std::vector<std::string> secrets;
        std::string startupLine;  // empty: not checked
    };
    std::string many = "-first=FirstSECRET0";
    for (int n = 1; n <= 300; ++n)
        many += " -v" + std::to_string(n) + "=value" + std::to_string(n);
    const std::string blob(5000, 'B');
    const std::vector<Case> cases = {
        {"-token -ZQ18tok_9x", {"ZQ18tok_9x"}, "**** ****"},
        {"-AUTH_PASSWORD -S3cr3tT0kenX -EpicPortal", {"S3cr3tT0kenX"}, "-AUTH_PASSWORD **** -EpicPortal"},
        {"quorvella://ZQ20host/x quorvella://INVITE7CODE.invite/", {"ZQ20host", "INVITE7CODE"},
         "quorvella://****?... quorvella://****?..."},
        {"https://x.example/TOKEN42X/reset //ZQ22host/x", {"TOKEN42X", "ZQ22host"}, "https://x.example/?... ****"},
        {"-pin=4711 -AUTH_TYPE=ZQ23type", {"4711", "ZQ23type"}, "**** -AUTH_TYPE=****"},
        {"--token=\"correct horse battery staple\"", {"correct", "horse", "battery", "staple"}, "\"****\""},
        {"-blob=" + blob, {blob}, "****"},
        // Hundreds of values before the page echoes the first.
        {many, {"FirstSECRET0"}, ""},
        // Ordinary words given as start-up text: masked in its line alone.
        {"testfront session quorvella 127.0.0.2 -localServer=127.0.0.2:9", {},
         "**** **** **** **** -localServer=127.0.0.2:9"},
        {"quorvella:\\\\join?x=1 -app=Quorvella", {}, "**** ****"},
        {"--front-end=ms-appx-web:///testfront/index.html?play=testcard", {},
         "--front-end=ms-appx-web:///testfront/index.html?play=****"},
    };
    // One page line and one command a case: a second's lines of a kind are
    // bounded, and a command's refused line is logged once for one text.
    // The page's ordinary words: none is a word a case keeps ("sessionId"
    // holds "session", "QuorvellaScene" holds "Quorvella").
    const std::string ordinary = "ordinary sessionId QuorvellaScene Store: index.html -localServer=";
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.params.substr(0, 80));
        CGLogForgetMaskedValues();
        CapturingLogDestination log;
        PlatformCache::GetInstance().SetStartupParams(c.params);
        // The ordinary words first: a line longer than the page's bound is
        // cut, and so is a command's.
        std::string echo =
            ordinary + " | init " + c.params + " | {\"startup\":\"" + JSONEscape(c.params, true) + "\"} |";
        const std::string known = "nothing?slot=" + std::to_string(n) + "&region=eu";
        std::string command = "quorvella://" + known;
        for (const std::string& secret : c.secrets) {
            echo += " got " + secret + ".";
            command += "&region=" + URLEncode(secret);
        }
        handleProtocolCommand("quorvella://logMessage?level=INFO&message=" + URLEncode(echo));
        handleProtocolCommand(command);
        scene->NavigationComplete(u"ms-appx-web:///testfront/index.html?play=testcard");

        for (const std::string& text : log.Texts())
            for (const std::string& secret : c.secrets)
                EXPECT_FALSE(ShowsSecret(text, secret)) << text.substr(0, 200);
        if (!c.startupLine.empty()) {
            EXPECT_TRUE(log.Contains("Startup params set: '" + c.startupLine + "'"))
                << ::testing::PrintToString(log.Texts());
        }
        for (const std::string& line :
             {"UI : " + ordinary + " | ", "Callback: 'quorvella://" + known,
              "Unrecognised quorvella command: 'quorvella://" + known,
              std::string("Navigation complete for webview ms-appx-web:///testfront/index.html?...")})
            EXPECT_TRUE(log.Contains(line)) << line << "\n" << ::testing::PrintToString(log.Texts());
    }
    CGLogForgetMaskedValues();
}

TEST_F(CommandDispatcherTest, RefusalsAndTheirLines)
{
    struct Case {
        const char* name;
        bool scene;
        bool suspended;
        std::string command;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"no scene", false, false, "quorvella://logMessage?level=INFO&message=m",
         {"UI : m", "Attempt to call webview callback with no scene!: 'quorvella://logMessage?level=INFO&message=***'"}},
        {"unknown", true, false, "quorvella://nothing",
         {"Callback: 'quorvella://nothing'", "Unrecognised quorvella command: 'quorvella://nothing'"}},
        {"suspended", true, true, "quorvella://initFrontEnd_783j9io",
         {"Callback: 'quorvella://initFrontEnd_783j9io'",
          "Attempt to call quorvella protocol when it is suspended: 'quorvella://initFrontEnd_783j9io'"}},
        // The offline page's way back is taken while suspended, and only then.
        {"try again, suspended", true, true, "quorvella://retryFrontEnd",
         {"Callback: 'quorvella://retryFrontEnd'",
          "Try again: loading the front end : '" + URLForLog(QuorvellaScene::GetFrontEndRoot().text) + "'"}},
        {"try again, front end showing", true, false, "quorvella://retryFrontEnd",
         {"Callback: 'quorvella://retryFrontEnd'", "Try again: the front end is showing; nothing to load again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuorvellaScene* scene = c.scene ? MakeScene() : nullptr;
        if (c.suspended) {
            scene->NavigationFailed(u"https://play.quorvella.com/", -105, u"net::ERR_NAME_NOT_RESOLVED");
            RunQueued();
            messages.clear();
        }
        CapturingLogDestination log;
        handleProtocolCommand(c.command);
        EXPECT_EQ(log.Texts(), c.lines);
        EXPECT_FALSE(HasMessageOfType("init"));
        if (scene)
            QuorvellaScene::ReleaseSingleton(false);
    }
}

TEST_F(CommandDispatcherTest, RequestGameStartOnlyWhereAStartMakesSense)
{
    QuorvellaScene* scene = MakeScene();
    for (int state : {0, 1, 6, 8}) {
        SCOPED_TRACE(state);
        scene->m_clientState = state;
        CapturingLogDestination log;
        handleProtocolCommand("quorvella://requestGameStart_x");   // not a listed text: unknown
        handleProtocolCommand(ReadCommandList()[3].text);          // requestGameStart
        EXPECT_TRUE(log.Contains("it makes no sense in this context (" + std::to_string(state) + ")"));
        EXPECT_EQ(scene->m_clientState, state);
    }
    scene->m_clientState = 2;
    scene->m_webviewState = 1;
    handleProtocolCommand(ReadCommandList()[3].text);
    RunQueued();
    EXPECT_EQ(scene->m_webviewState, 2);
    EXPECT_TRUE(HasMessageOfType("webviewHidden"));
}

// The browser the program picked is what the scene's log and the "init"
// answer name, not a fixed one.
TEST_F(CommandDispatcherTest, InitAndLogNameTheBrowserInUse)
{
    const std::string saved = PlatformCache::GetInstance().GetWebviewType();
    for (const char* type : {"webkitgtk", "chromium-cdp"}) {
        SCOPED_TRACE(type);
        PlatformCache::GetInstance().SetWebviewType(type);
        CapturingLogDestination log;
        MakeScene();
        EXPECT_TRUE(log.Contains("Webview: '" + std::string(type) + "'"));
        handleProtocolCommand("quorvella://initFrontEnd_783j9io");
        ASSERT_TRUE(HasMessageOfType("init"));
        EXPECT_NE(messages[0].find("\"webview\":\"" + std::string(type) + "\""), std::string::npos) << messages[0];
        QuorvellaScene::ReleaseSingleton(false);
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        RunQueued();
        messages.clear();
    }
    PlatformCache::GetInstance().SetWebviewType(saved);
}

TEST_F(CommandDispatcherTest, LocalCommandsDoWhatTheySay)
{
    QuorvellaScene* scene = MakeScene();
    const std::vector<ListedCommand> commands = ReadCommandList();
    auto text = [&](const std::string& name) {
        for (const ListedCommand& c : commands)
            if (c.name == name)
                return c.text;
        return std::string();
    };
    handleProtocolCommand(text("initFrontEnd"));
    EXPECT_TRUE(frontEndStarted.load());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(HasMessageOfType("init"));
    EXPECT_TRUE(HasMessageOfType("notifiableControllers"));
    messages.clear();
    handleProtocolCommand(text("controllersReleased"));
    EXPECT_FALSE(frontEndStarted.load());
    handleProtocolCommand(text("controllersGrabbed"));
    EXPECT_TRUE(frontEndStarted.load());
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"type\": \"controllersStatus\",\"status\": \"released\"}",
                                                  "{\"type\": \"controllersStatus\",\"status\": \"grabbed\"}"}));
    messages.clear();
    handleProtocolCommand(text("subscribePushGroups"));
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"type\": \"pushServiceDetails\", \"service\": \"none\", "
                                                  "\"status\": \"unsupported\", \"id\": \"\", \"error\": "
                                                  "\"unsupported\"}"}));
    scene->m_quitRequested = true;
    handleProtocolCommand(text("clearHomeButtonPending"));
    EXPECT_FALSE(scene->m_quitRequested);
    CapturingLogDestination log;
    handleProtocolCommand(text("clearCache"));
    EXPECT_EQ(calls, (std::vector<std::string>{"ClearCacheOnExit"}));
    EXPECT_TRUE(log.Contains("ClearCache: Will clear web cache on exit"));
    handleProtocolCommand(text("loggingTest"));
    EXPECT_TRUE(log.Contains("Test Log Message Level: 8 / "));
    EXPECT_TRUE(log.Contains("End Logging Message Test : Issued 9 messages at increasing log levels"));
}

TEST_F(CommandDispatcherTest, CallbackLineMasksSecretsAndCutsSignatures)
{
    struct Case {
        std::string command;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"quorvella://requestPlatformLogin?refreshToken=SECRET1", "Callback: 'quorvella://requestPlatformLogin?refreshToken=***'"},
        {"quorvella://setStoredValue?name=k&value=SECRET2", "Callback: 'quorvella://setStoredValue?name=***&value=***'"},
        {"quorvella://saveState?slot=2&region=eu", "Callback: 'quorvella://saveState?slot=2&region=eu'"},
        {"quorvella://eventHubMetrics?url=u&sas=SharedAccessSignature%20sr=SECRET3",
         "Callback (Redacted) 'quorvella://eventHubMetrics?ur...'"},
        {"quorvella://x=SECRET4", "Callback: 'quorvella://x?***'"},
        // The handlers read a key after any "?" too.
        {"quorvella://saveState?slot=2?token=SECRET5", "Callback: 'quorvella://saveState?slot=2?token=***'"},
        {"quorvella://saveState?slot=2?SECRET6", "Callback: 'quorvella://saveState?slot=2?***'"},
        // A masked value runs to the next "&", over any "?" inside it.
        {"quorvella://saveState?token=a?region=SECRET8&slot=1", "Callback: 'quorvella://saveState?token=***&slot=1'"},
        {"quorvella://sas=a?region=SECRET9", "Callback: 'quorvella://sas?***'"},
        // A page's long command shows its start and its length only.
        {"quorvella://saveState?slot=" + std::string(4000, '7') + "&token=SECRET10",
         "Callback: 'quorvella://saveState?slot=" + std::string(kMaxCommandLogBytes - 27, '7') +
             "... (4037 bytes)'"},
    };
    MakeScene();
    RecordAllHandlers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CapturingLogDestination log;
        handleProtocolCommand(c.command);
        ASSERT_FALSE(log.Texts().empty());
        EXPECT_EQ(log.Texts()[0], c.line);
        for (const std::string& line : log.Texts())
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
}

// The command table's parameter names are the client's words: a start-up
// word that is one, or a secret given by a credential's name in any form a
// launcher writes, masks no name in a command's line, while the secret
// itself stays masked.
TEST_F(CommandDispatcherTest, ParameterNamesStayTheClientsWordsInTheCallbackLine)
{
    const std::vector<std::string> startups = {
        "-x logLevel", "-x environment", "-x region", "-x requestId", "-x user",
        "/token:Z9secretX", "-token\xE2\x80\x8BZ9secretX", "%2Dtoken%3DZ9secretX", "{\"token\":\"Z9secretX\"}",
        "https://x.example/p#access_token=Z9secretX", "-AUTH_PASSWORD=Z9secretX", "/password:Z9secretX",
    };
    struct Case {
        std::string command;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"quorvella://customerInfoRequest?token=T0k3nValue&user=U5erValue",
         "Callback: 'quorvella://customerInfoRequest?token=***&user=***'"},
        {"quorvella://loggingConfig?url=u&sas=s&environment=prod&region=eu&requestId=r&logLevel=TRACE",
         "Callback: 'quorvella://loggingConfig?url=***&sas=***&environment=prod&region=eu&requestId=r&logLevel=TRACE'"},
        {"quorvella://saveState?slot=2&region=Z9secretX", "Callback: 'quorvella://saveState?slot=2&region=****'"},
    };
    MakeScene();
    RecordAllHandlers();
    for (const std::string& startup : startups) {
        SCOPED_TRACE(startup);
        CGLogForgetMaskedValues();
        AddCommandTableToOwnWords();
        PlatformCache::GetInstance().SetStartupParams(startup);
        for (const Case& c : cases) {
            // The secret itself is masked only where the start-up text held it.
            std::string line = c.line;
            if (startup.find("Z9secretX") == std::string::npos && line.find("****") != std::string::npos)
                line.replace(line.find("****"), 4, "Z9secretX");
            CapturingLogDestination log;
            handleProtocolCommand(c.command);
            ResetCommandLogBound();
            EXPECT_TRUE(log.Contains(line)) << ::testing::PrintToString(log.Texts());
        }
    }
    CGLogForgetMaskedValues();
}

// A callback line is masked by its structure: the names of the command's
// query are the client's words, never masked or withheld, whatever value the
// client handed out; only the values (and a key the client does not read)
// go through the page's rule, and a full registry replaces them alone.
TEST_F(CommandDispatcherTest, ACallbackLineMasksTheQuerysValuesNeverItsNames)
{
    MakeScene();
    RecordAllHandlers();
    const std::string every = "quorvella://loggingConfig_kl0c99e?url=Z9secretX&sas=Z9secretX&environment=Z9secretX"
                              "&region=Z9secretX&buildNumber=Z9secretX&buildHash=Z9secretX&logLevel=Z9secretX";
    struct Case {
        const char* name;
        bool full;
        std::vector<std::string> kept;
        std::string command;
        std::string line;
    };
    const Case kCases[] = {
        {"registry empty", false, {},
         "quorvella://loggingConfig_kl0c99e?url=u&environment=prod&logLevel=TRACE&pageKey=1",
         "?url=***&environment=prod&logLevel=TRACE&pageKey=***'"},
        {"a kept value equal to a parameter name", false, {"environment", "logLevel", "pageKey"},
         "quorvella://loggingConfig_kl0c99e?environment=environment&logLevel=TRACE&pageKey=1",
         "?environment=****&logLevel=TRACE&****=***'"},
        {"a kept value in every parameter", false, {"Z9secretX"}, every,
         "?url=***&sas=***&environment=****&region=****&buildNumber=****&buildHash=****&logLevel=****'"},
        {"registry full", true, {}, "quorvella://loggingConfig_kl0c99e?url=u&environment=prod&logLevel=TRACE&pageKey=1",
         "?url=***&environment=***&logLevel=***&***=***'"},
        {"registry full, a value in every parameter", true, {"Z9secretX"}, every,
         "?url=***&sas=***&environment=***&region=***&buildNumber=***&buildHash=***&logLevel=***'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CGLogForgetMaskedValues();
        CGLogAddMaskedValues(c.kept);
        if (c.full) {
            FillTheRegistry();
            ASSERT_TRUE(CGLogMaskedValuesFull());
        }
        CapturingLogDestination log;
        handleProtocolCommand(c.command);
        ResetCommandLogBound();
        EXPECT_TRUE(log.Contains("Callback: 'quorvella://loggingConfig_kl0c99e" + c.line))
            << ::testing::PrintToString(log.Texts());
    }
    CGLogForgetMaskedValues();
}

// A page in a loop cannot fill the disk: of a flood of long commands, good
// and bad, a kind logs its first calls a second, cut short, and the rest are
// counted. The bound is per second, so it is checked against the time the
// flood took rather than assuming it fit in one.
TEST_F(CommandDispatcherTest, ACommandFloodKeepsTheLogBounded)
{
    MakeScene();
    RecordAllHandlers();
    CapturingLogDestination log;
    const std::string padding(4096, 'p');
    const uint64_t start = osa_get_monotonic_ms();
    constexpr int kCalls = 3000;
    for (int i = 0; i < kCalls; ++i) {
        handleProtocolCommand("quorvella://setStoredValue_ta1bfwp?name=k&value=" + padding);
        handleProtocolCommand("quorvella://notACommand" + std::to_string(i % 100) + "?x=" + padding);
    }
    EXPECT_EQ(handled.size(), static_cast<size_t>(kCalls));
    // The flood's count comes once its second is over, with no later call
    // (the frame loop flushes as this does), however fast the flood was.
    EXPECT_TRUE(WaitUntil(
        [&] {
            CGLogDropSummary::FlushAllDue();
            return log.Contains("Front-end commands: ");
        },
        10000));
    const uint64_t seconds = (osa_get_monotonic_ms() - start) / 1000 + 2;
    size_t bytes = 0;
    const std::vector<std::string> lines = log.Lines();
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), kMaxCommandLogBytes + 200) << line.substr(0, 200);
        bytes += line.size();
    }
    // A second: the good kind's lines and a summary, and for the bad ones
    // each followed reason's two lines plus the summaries.
    const size_t perSecond = (kCommandLinesPerSecond + 1) + 3 * (CGLogDropSummary::kMaxKinds + 1);
    EXPECT_LE(lines.size(), perSecond * seconds);
    std::printf("[ figures  ] %d calls x2 of 4 KB: %zu log lines, %zu bytes in %llu s\n", kCalls, lines.size(), bytes,
                static_cast<unsigned long long>(seconds - 2));
}

// A flood of bad commands in the bound's last second is said when the bound
// goes (the process's end; a reset here), with no flush after it.
TEST_F(CommandDispatcherTest, BadCommandsCountedInTheBoundsLastSecondAreSaidWhenItGoes)
{
    MakeScene();
    CapturingLogDestination log;
    for (int i = 0; i < 5; ++i)
        handleProtocolCommand("quorvella://notACommand?x=1");
    EXPECT_FALSE(log.Contains("Front-end commands: "));
    ResetCommandLogBound();
    EXPECT_EQ(log.Count("Front-end commands: 4 more unrecognised commands dropped in the last "), 1u)
        << ::testing::PrintToString(log.Texts());
}

TEST_F(CommandDispatcherTest, SecretsThroughEveryCommandReachNoLogLine)
{
    MakeScene();
    CapturingLogDestination log;
    for (const ListedCommand& command : ReadCommandList()) {
        // The page's own log line says what the page asks it to; quit and
        // crash end the run.
        if (command.name == "crash" || command.name == "quit" || command.name == "logMessage")
            continue;
        for (const char* key : {"token", "sas", "value", "avatar", "refreshToken", "url", "message", "link"})
            handleProtocolCommand(command.text + "?" + key + "=CANARY7f3&" + key + "=CANARY7f3");
    }
    RunQueued();
    for (const std::string& line : log.Texts())
        EXPECT_EQ(line.find("CANARY7f3"), std::string::npos) << line;
}

// A page's command is cut where its call arrives to what its command can use:
// handled afterwards it logs what the whole text logs (the page's line cut at
// kMaxUILineBytes with the whole message's size), while the main thread reads
// no more than a line's worth whatever the page sent; a command it knows and
// a short line stay as they came.
TEST_F(CommandDispatcherTest, ACommandShapedWhereItArrivesLogsWhatTheWholeTextLogs)
{
    MakeScene();
    // The log takes the page's DEBUG lines and drops its TRACE ones.
    CapturingLogDestination gate(CGLOG_INFO);
    ASSERT_FALSE(CGLogIsLevelEnabled(CGLOG_TRACE)) << "a destination of the test's run takes every level";
    const std::string line = "quorvella://logMessage?level=WARN&message=";
    // The largest text a page's call may carry.
    const std::string largest(4u * 1024 * 1024 - 64 - line.size(), 'x');
    std::string storedValue;
    for (const ListedCommand& command : ReadCommandList())
        if (command.name == "setStoredValue")
            storedValue = command.text;
    ASSERT_FALSE(storedValue.empty());
    std::string accents;
    for (int i = 0; i < 1500; ++i)
        accents += "%C3%A9";
    struct Case {
        const char* name;
        std::string command;
        bool asItCame;    // the shaped text is the text
        bool sameLines;   // handled, it logs the lines the whole text logs (else their starts)
    };
    const std::vector<Case> cases = {
        {"a short line", line + "hi", true, true},
        {"a line of the cut's length", line + std::string(kMaxUILineBytes, 'a'), true, true},
        {"a line one byte longer", line + std::string(kMaxUILineBytes + 1, 'a'), false, true},
        {"a line of the largest call", line + largest, false, true},
        {"a cut inside a character", line + accents, false, true},
        // Malformed text is read as the main thread reads it: U+FFFD for
        // each broken sequence, a stray byte going with it, the separator too.
        {"malformed bytes in the message", line + "%E0A" + std::string(3000, 'y') + "%FF%C3", false, true},
        {"a malformed byte before a separator", "quorvella://logMessage?level=DEBUG&message=\xE0&" +
                                                    std::string(3000, 'z') + "&message=" + std::string(3000, 'w'),
         false, true},
        {"an escape cut by the end", line + std::string(3000, 'q') + "%4", false, true},
        {"a level by another name", "quorvella://logMessage?level=loud&message=" + largest, false, true},
        {"a line at a level the log drops", "quorvella://logMessage?level=TRACE&message=" + largest, false, true},
        // Cut to a line's worth, its lines name the size the page sent.
        {"an unknown command of the largest call", "quorvella://nothing" + largest, false, true},
        // Whatever else the page put in the call stays where it arrived.
        {"a short line padded with an unknown parameter", line + "hi&pad=" + largest.substr(8), false, true},
        {"a short line after an unknown parameter", "quorvella://logMessage?pad=" + largest.substr(24) +
                                                        "&level=WARN&message=hi", false, true},
        {"a known command", storedValue + "?name=n&value=" + std::string(8192, 'v'), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shaped = c.command;
        ShapeProtocolCommand(shaped);
        EXPECT_EQ(shaped == c.command, c.asItCame) << shaped.substr(0, 200);
        if (!c.asItCame) {
            EXPECT_LE(shaped.size(), 3 * kMaxUILineBytes + 64);
        }
        // The lines of one command, handled on a fresh bound; a whole page's
        // line by its handler alone (the main thread refuses a text past the
        // line's bound, which no shaped line is).
        const auto linesOf = [](const std::string& command) {
            CapturingLogDestination log(CGLOG_INFO);
            handleProtocolCommand(command);
            ResetCommandLogBound();
            return log.Texts();
        };
        const auto wholeLinesOf = [&](const std::string& command) {
            if (HashDJB2Command(command.c_str()) != HashDJB2Command("quorvella://logMessage"))
                return linesOf(command);
            CapturingLogDestination log(CGLOG_INFO);
            HandleUILogMessage(UTF8ToWide(command));
            return log.Texts();
        };
        EXPECT_LE(shaped.size(), kCommandBytes);
        if (c.sameLines) {
            EXPECT_EQ(linesOf(shaped), wholeLinesOf(c.command));
        } else {
            // The lines show the same start; their count of bytes is the cut text's.
            const auto starts = [](std::vector<std::string> lines) {
                for (std::string& line : lines)
                    line = line.substr(0, line.rfind("... ("));
                return lines;
            };
            EXPECT_EQ(starts(linesOf(shaped)), starts(wholeLinesOf(c.command)));
        }
    }
}

// A line the log drops is cut to its level where it arrives: nothing of its
// message reaches the main thread. A size the page names itself is no size
// of the shaper's: the line says what the page sent.
TEST_F(CommandDispatcherTest, ShapingKeepsNothingTheLineDoesNotUse)
{
    MakeScene();
    CapturingLogDestination gate(CGLOG_INFO);
    ASSERT_FALSE(CGLogIsLevelEnabled(CGLOG_TRACE)) << "a destination of the test's run takes every level";
    std::string dropped = "quorvella://logMessage?level=TRACE&message=" + std::string(1u << 20, 'x');
    ShapeProtocolCommand(dropped);
    EXPECT_EQ(dropped, "quorvella://logMessage?level=TRACE");

    std::string named = "quorvella://logMessage?level=INFO&message=hi&messageBytes=99";
    ShapeProtocolCommand(named);
    CapturingLogDestination log(CGLOG_INFO);
    handleProtocolCommand(named);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"UI : hi"});
}

// Every command is cut where its call arrives to its row's bound, counted
// on what its handler reads: a call whose read parameters (or whole text,
// for a command that reads it whole) make the bound's length comes as such
// and runs, one byte more comes as its name and size and is refused on the
// main thread with a line that says so, as is the whole text where no
// shaper stood between. The largest call a page may make reaches the main
// thread as a few bytes. (A command that reads nothing of its text cannot
// grow: the padded calls below.)
TEST_F(CommandDispatcherTest, EveryCommandIsCutToItsBoundWhereItArrives)
{
    MakeScene();
    RecordAllHandlers();
    const std::string largestFill(4u * 1024 * 1024 - 64, 'p');
    std::map<std::string, const CommandRow*> rows;
    for (const CommandRow& row : CommandTable())
        rows[row.name] = &row;
    for (const ListedCommand& command : ReadCommandList()) {
        const CommandRow& row = *rows.at(command.name);
        if (row.prepare || command.name == "logMessage" || (row.reads.empty() && !row.wholeText))
            continue;   // read whole where they arrive (their own tests), or nothing to grow
        SCOPED_TRACE(command.text);
        const std::string head = command.text + "?" + (row.wholeText ? "pad" : row.reads.front()) + "=";
        ASSERT_LT(head.size(), row.maxBytes);
        const std::string atBound = head + std::string(row.maxBytes - head.size(), 'p');
        const std::string over = atBound + "p";
        const std::string refusal = "Front-end command " + command.name + " refused: its " +
                                    std::to_string(over.size()) + " bytes are more than the " +
                                    std::to_string(row.maxBytes) + " it takes";
        const auto run = [this](const std::string& text) { return RunCommand(text); };

        std::string shaped = atBound;
        ShapeProtocolCommand(shaped);
        EXPECT_EQ(shaped, atBound);
        std::vector<std::string> lines = run(shaped);
        EXPECT_EQ(handled.size(), 1u);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), refusal), 0);

        shaped = over;
        ShapeProtocolCommand(shaped);
        EXPECT_EQ(shaped, command.text + "?callBytes=" + std::to_string(over.size()));
        EXPECT_EQ(HashDJB2Command(shaped.c_str()), command.hash);
        for (const std::string& text : {shaped, over}) {
            lines = run(text);
            EXPECT_TRUE(handled.empty()) << text.substr(0, 80);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), refusal), 1) << text.substr(0, 80);
        }

        shaped = head + largestFill;
        ShapeProtocolCommand(shaped);
        EXPECT_EQ(shaped, command.text + "?callBytes=" + std::to_string(head.size() + largestFill.size()));
    }
}

// The shaper's own forms are read only as the shaper writes them: a number
// of its key alone after the name. Anything else is the page's own query,
// and a page that writes the form itself gets what a call of that size gets.
TEST_F(CommandDispatcherTest, OnlyTheShapersOwnFormReadsAsOne)
{
    struct Case {
        const char* text;
        bool read;
        uint64_t number;
    };
    const Case cases[] = {
        {"quorvella://setStoredValue?callBytes=4194240", true, 4194240},
        {"quorvella://setStoredValue_x?callBytes=0", true, 0},
        {"quorvella://setStoredValue?callBytes=18446744073709551615", true, 18446744073709551615ull},
        {"quorvella://setStoredValue?callBytes=18446744073709551616", false, 0},
        {"quorvella://setStoredValue?callBytes=", false, 0},
        {"quorvella://setStoredValue?callBytes=12&name=x", false, 0},
        {"quorvella://setStoredValue?callBytes=-1", false, 0},
        {"quorvella://setStoredValue&callBytes=12", false, 0},
        {"quorvella://setStoredValue?name=x&callBytes=12", false, 0},
        {"quorvella://setStoredValue?callByte=12", false, 0},
        {"quorvella://setStoredValue?callBytesX=12", false, 0},
        {"quorvella://setStoredValue", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t number = 7;
        EXPECT_EQ(ReadShapedCommand(UTF8ToWide(c.text), kRefusedCallKey, &number), c.read);
        EXPECT_EQ(number, c.read ? c.number : 7u);
    }
    EXPECT_EQ(ShapedCommand("quorvella://a_b=c?d", kPreparedCallKey, 9), "quorvella://a_b?prepared=9");

    // A page's own form under its command's bound runs as the page's query.
    MakeScene();
    RecordAllHandlers();
    handleProtocolCommand("quorvella://setStoredValue_ta1bfwp?callBytes=12");
    EXPECT_EQ(handled, std::vector<std::string>{"setStoredValue quorvella://setStoredValue_ta1bfwp?callBytes=12"});
    handled.clear();
    handleProtocolCommand("quorvella://setStoredValue_ta1bfwp?callBytes=999999");
    EXPECT_TRUE(handled.empty());
}

// A large set of dictionaries is read where the call arrives: the main
// thread takes the parsed set by its ticket and logs the lines the whole
// text logs, and the set is the one the whole text gives, for any
// dictionary up to the largest call; a small one comes whole and is read on
// the main thread as before. A page's own ticket is no parameter the
// handler reads: it takes nothing kept for another call.
TEST_F(CommandDispatcherTest, DictionariesAreReadWhereTheCallArrives)
{
    MakeScene();
    SetCommandHandler("translationDictionaries", ReceiveTranslationDictionaries);
    I18N::GetInstance();   // its first use logs its language
    const std::string head = "quorvella://translationDictionaries_u2dfqqf?dictionary=";
    std::string manyEntries = "{\"native\":{";
    for (int i = 0; i < 20000; ++i)
        manyEntries += "\"text " + std::to_string(i) + "\":\"Text " + std::to_string(i) + "\",";
    manyEntries += "\"Go\":\"Los\"}}";
    struct Case {
        const char* name;
        std::string dictionary;
        const char* go;   // "Go" translated after it
        bool prepared;    // read where the call arrives
    };
    const std::vector<Case> cases = {
        {"a small set", URLEncode("{\"native\":{\"Go\":\"Los\"}}"), "Los", false},
        {"a set of many entries", URLEncode(manyEntries), "Los", true},
        {"not JSON", "{nope", "Go", false},
        {"one byte over the set's bound", std::string((1u << 20) + 1, ' '), "Go", true},
        {"the largest call", std::string(4u * 1024 * 1024 - 64 - head.size(), 'x'), "Go", true},
    };
    const auto linesOf = [](const std::string& text) {
        CapturingLogDestination log(CGLOG_INFO);
        handleProtocolCommand(text);
        ResetCommandLogBound();
        return log.Texts();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = head + c.dictionary;
        const std::vector<std::string> wholeLines = linesOf(whole);
        EXPECT_EQ(I18N::GetInstance().Translate(false, "Go"), c.go);
        I18N::GetInstance().SetDictionaries({});

        std::string shaped = whole;
        ShapeProtocolCommand(shaped);
        if (c.prepared) {
            EXPECT_EQ(shaped.rfind("quorvella://translationDictionaries_u2dfqqf?prepared=", 0), 0u)
                << shaped.substr(0, 80);
            EXPECT_LT(shaped.size(), 80u);
        } else {
            EXPECT_EQ(shaped, whole);
        }
        EXPECT_EQ(PreparedCalls::Kept(), c.prepared ? 1u : 0u);
        // The callback line shows the call as it reached the main thread.
        std::vector<std::string> lines = linesOf(shaped);
        ASSERT_FALSE(lines.empty());
        if (c.prepared) {
            EXPECT_EQ(lines.front(), "Callback: 'quorvella://translationDictionaries_u2dfqqf?prepared=***'");
        }
        lines.front() = wholeLines.front();
        EXPECT_EQ(lines, wholeLines);
        EXPECT_EQ(I18N::GetInstance().Translate(false, "Go"), c.go);
        EXPECT_EQ(PreparedCalls::Kept(), 0u);
        I18N::GetInstance().SetDictionaries({});
    }

    // A page that writes a ticket: its call reads no dictionary, the kept
    // result untouched.
    std::string first = head + URLEncode("{\"native\":{\"Go\":\"Los\",\"filler\":\"" + std::string(40 * 1024, 'f') + "\"}}");
    ShapeProtocolCommand(first);
    std::string forged = first;
    ShapeProtocolCommand(forged);
    EXPECT_EQ(forged, "quorvella://translationDictionaries_u2dfqqf");
    EXPECT_EQ(PreparedCalls::Kept(), 1u);
    const std::vector<std::string> forgedLines = linesOf(forged);
    EXPECT_NE(std::find_if(forgedLines.begin(), forgedLines.end(),
                           [](const std::string& line) {
                               return line.rfind("Received new translation dictionaries:", 0) == 0 &&
                                      line.find("Los") == std::string::npos;
                           }),
              forgedLines.end());
    EXPECT_EQ(I18N::GetInstance().Translate(false, "Go"), "Go");
    linesOf(first);
    EXPECT_EQ(I18N::GetInstance().Translate(false, "Go"), "Los");
    I18N::GetInstance().SetDictionaries({});
}

namespace {

// A set whose call is prepared where it arrives: "Go" translated to `go`,
// and a filler entry past the size from which dictionaries are prepared.
std::string LargeDictionaryCall(const std::string& go)
{
    return "quorvella://translationDictionaries_u2dfqqf?dictionary=" +
           URLEncode("{\"native\":{\"Go\":\"" + go + "\",\"filler\":\"" + std::string(40 * 1024, 'f') + "\"}}");
}

std::string SmallDictionaryCall(const std::string& go)
{
    return "quorvella://translationDictionaries_u2dfqqf?dictionary=" +
           URLEncode("{\"native\":{\"Go\":\"" + go + "\"}}");
}

}  // namespace

// Calls of one kind run in the order they came, whichever were prepared: the
// set in effect after a turn is the last call's, as when the main thread
// read every text, and a call whose prepared set a newer one replaced says
// so in one line, not as an error. The store keeps the newest result of a
// kind only.
TEST_F(CommandDispatcherTest, DictionaryCallsTakeEffectInTheOrderTheyCame)
{
    MakeScene();
    SetCommandHandler("translationDictionaries", ReceiveTranslationDictionaries);
    I18N::GetInstance();
    const std::string skipped =
        "Front-end command translationDictionaries skipped: a newer call of its kind came before it ran, and what "
        "that one carries replaces what this one would have set";
    struct Case {
        const char* name;
        std::vector<std::string> calls;   // in the order they came
        const char* go;                   // in effect after them
        size_t skippedLines;
    };
    const std::vector<Case> cases = {
        {"large, then small", {LargeDictionaryCall("A"), SmallDictionaryCall("B")}, "B", 0},
        {"small, then large", {SmallDictionaryCall("A"), LargeDictionaryCall("B")}, "B", 0},
        {"two small", {SmallDictionaryCall("A"), SmallDictionaryCall("B")}, "B", 0},
        {"large, small, large", {LargeDictionaryCall("A"), SmallDictionaryCall("B"), LargeDictionaryCall("C")}, "C", 1},
        {"three large", {LargeDictionaryCall("A"), LargeDictionaryCall("B"), LargeDictionaryCall("C")}, "C", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shaped = c.calls;
        for (std::string& text : shaped)
            ShapeProtocolCommand(text);
        EXPECT_LE(PreparedCalls::Kept(), 1u);
        CapturingLogDestination log(CGLOG_INFO);
        for (const std::string& text : shaped)
            handleProtocolCommand(text);
        ResetCommandLogBound();
        EXPECT_EQ(I18N::GetInstance().Translate(false, "Go"), c.go);
        EXPECT_EQ(log.Count(skipped), c.skippedLines) << ::testing::PrintToString(log.Texts());
        for (const CGLogLineRecord& record : log.Records())
            EXPECT_LT(record.level, CGLOG_ERROR) << CapturingLogDestination::TextOf(record.text);
        EXPECT_EQ(PreparedCalls::Kept(), 0u);
        I18N::GetInstance().SetDictionaries({});
    }

    // A ticket is taken under its own command's name only, once; one the
    // store never gave says the call was dropped.
    const uint64_t ticket = PreparedCalls::Keep("translationDictionaries", std::make_shared<PreparedCall>());
    PreparedCalls::Outcome outcome = PreparedCalls::Outcome::Taken;
    EXPECT_EQ(PreparedCalls::Take("updateUserDetails", ticket, &outcome), nullptr);
    EXPECT_EQ(outcome, PreparedCalls::Outcome::Gone);
    EXPECT_NE(PreparedCalls::Take("translationDictionaries", ticket, &outcome), nullptr);
    EXPECT_EQ(outcome, PreparedCalls::Outcome::Taken);
    EXPECT_EQ(PreparedCalls::Take("translationDictionaries", ticket + 1, &outcome), nullptr);
    EXPECT_EQ(outcome, PreparedCalls::Outcome::Gone);
    CapturingLogDestination log(CGLOG_INFO);
    handleProtocolCommand("quorvella://translationDictionaries_u2dfqqf?prepared=" + std::to_string(ticket + 1));
    EXPECT_TRUE(log.Contains("Front-end command translationDictionaries dropped: nothing was prepared for it"));
}

// What is kept for calls stays within its bound, one result a kind, while
// pages on several threads keep sending and the main thread takes.
TEST_F(CommandDispatcherTest, WhatWasPreparedForCallsStaysWithinItsBound)
{
    MakeScene();
    SetCommandHandler("translationDictionaries", ReceiveTranslationDictionaries);
    size_t kinds = 0;
    for (const CommandRow& row : CommandTable())
        kinds += row.prepare != nullptr;
    std::atomic<bool> done{false};
    std::vector<std::thread> pages;
    std::mutex shapedMutex;
    std::deque<std::string> shaped;
    for (int t = 0; t < 3; ++t)
        pages.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                std::string text = LargeDictionaryCall(std::to_string(t) + "-" + std::to_string(i));
                ShapeProtocolCommand(text);
                std::lock_guard<std::mutex> lock(shapedMutex);
                shaped.push_back(std::move(text));
            }
        });
    std::thread watcher([&] {
        while (!done.load())
            EXPECT_LE(PreparedCalls::Kept(), kinds);
    });
    for (int taken = 0; taken < 300;) {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(shapedMutex);
            if (shaped.empty())
                continue;
            text = std::move(shaped.front());
            shaped.pop_front();
        }
        handleProtocolCommand(text);
        ResetCommandLogBound();
        ++taken;
    }
    for (std::thread& page : pages)
        page.join();
    done.store(true);
    watcher.join();
    EXPECT_EQ(PreparedCalls::Kept(), 0u);
    I18N::GetInstance().SetDictionaries({});
}

namespace {

// The parameters each command's handler reads, written here from the
// handlers themselves (not from the table), so a row that forgets one shows
// as a handler that no longer finds it. Commands not listed read nothing of
// their text, or (createGameView, deprecatedCommand) read it whole.
const std::map<std::string, std::vector<std::string>>& HandlerReads()
{
    static const std::map<std::string, std::vector<std::string>> reads = {
        {"changeInputMap", {"control"}},
        {"configureInterface", {"dpadPreference", "rumble", "transparency", "deadzone", "volume"}},
        {"saveState", {"slot", "region"}},
        {"setViewMode", {"mode"}},
        {"customerInfoRequest", {"token", "user"}},
        {"makePurchase", {"id", "payment"}},
        {"requestPlatformLogin", {"refreshToken"}},
        {"sessionRequestMade", {"requestId"}},
        {"sessionRequestCancelled", {"requestId"}},
        {"sessionRequestFailed", {"requestId"}},
        {"injectControl", {"autorelease"}},
        {"addTVRemoteNames", {"names"}},
        {"addGamepadMapping", {"mapping"}},
        {"setLanguage", {"language"}},
        {"copyToClipboard", {"text"}},
        {"setStoredValue", {"name", "value"}},
        {"clearStoredValue", {"name"}},
        {"loggingConfig", {"url", "sas", "environment", "region", "buildNumber", "buildHash", "logLevel"}},
        {"eventHubMetrics", {"url", "sas"}},
        {"translationDictionaries", {"dictionary"}},
        {"notification", {"message", "title", "appear", "show", "disappear"}},
        {"socialShare", {"text", "link"}},
        {"openURL", {"openURL"}},
        {"updateUserDetails", {"avatar"}},
        {"updateTournamentPosition", {"position"}},
        {"measureBandwidth", {"cancel", "url", "timeout"}},
        {"logMessage", {"level", "message"}},
        {"createGameView", {"requestId", "control", "gameProfile", "metricsFormat", "challengeStyle", "role",
                            "waitForStart", "noVblank", "server", "port", "sessionId"}},
    };
    return reads;
}

std::vector<std::string> ReadsOf(const std::string& name)
{
    auto it = HandlerReads().find(name);
    return it == HandlerReads().end() ? std::vector<std::string>() : it->second;
}

// An ordinary call: each parameter its handler reads with a value of its own.
std::string OrdinaryCall(const ListedCommand& command)
{
    if (command.name == "logMessage")
        return command.text + "?level=WARN&message=hi%20there";
    std::string text = command.text;
    int n = 0;
    for (const std::string& key : ReadsOf(command.name)) {
        ++n;
        text += (n == 1 ? "?" : "&") + key + "=v" + std::to_string(n);
    }
    return text;
}

// The call with a large parameter no handler reads after its first
// parameter: the largest call a page may make, or for a command that reads
// its whole text, the largest its bound takes.
std::string Padded(const std::string& call, const CommandRow& row)
{
    const size_t query = call.find('?');
    const size_t at = query == std::string::npos ? call.size() : call.find('&', query);
    const std::string before = call.substr(0, at == std::string::npos ? call.size() : at);
    const std::string after = at == std::string::npos ? std::string() : call.substr(at);
    const size_t most = row.wholeText ? row.maxBytes : 4u * 1024 * 1024 - 64;
    const std::string head = before + (query == std::string::npos ? "?" : "&") + "pad=";
    return head + std::string(most - head.size() - after.size(), 'p') + after;
}

}  // namespace

// Whatever else the page put in a call, what reaches the main thread is the
// command rebuilt from what its handler reads, within its row's bound, and
// the handler is given what the call without it gives: for every command of
// the table, the page's line and the prepared commands too. A command that
// reads its whole text gets it whole, the page's own parameter and all, its
// handler finding every parameter it reads alike.
TEST_F(CommandDispatcherTest, EveryCommandPaddedWithAnUnknownParameterRunsAsWithout)
{
    MakeScene();
    RecordAllHandlers();
    std::map<std::string, const CommandRow*> rows;
    for (const CommandRow& row : CommandTable())
        rows[row.name] = &row;
    const auto run = [this](const std::string& text) { return RunCommand(text); };
    for (const ListedCommand& command : ReadCommandList()) {
        if (command.name == "crash" || command.name == "quit")
            continue;   // recorded, but their names alone end a run if a recorder is missed
        const CommandRow& row = *rows.at(command.name);
        const std::string ordinary = OrdinaryCall(command);
        const std::string padded = Padded(ordinary, row);
        SCOPED_TRACE(ordinary);
        std::string shapedOrdinary = ordinary, shapedPadded = padded;
        {
            CapturingLogDestination gate(CGLOG_INFO);   // the page's lines are taken
            ShapeProtocolCommand(shapedOrdinary);
            ShapeProtocolCommand(shapedPadded);
        }
        EXPECT_LE(shapedPadded.size(), row.maxBytes);
        EXPECT_EQ(HashDJB2Command(shapedPadded.c_str()), command.hash);
        const std::vector<std::string> ordinaryLines = run(shapedOrdinary);
        const std::vector<std::string> ordinaryHandled = handled;
        const std::vector<std::string> paddedLines = run(shapedPadded);
        ASSERT_EQ(handled.size(), 1u);
        ASSERT_EQ(ordinaryHandled.size(), 1u);
        if (row.wholeText) {
            EXPECT_EQ(shapedPadded, padded);
            const std::u16string given = UTF8ToWide(handled[0]);
            for (const std::string& key : ReadsOf(command.name))
                EXPECT_EQ(GetURLParameter(given, UTF8ToWide(key)), GetURLParameter(UTF8ToWide(ordinary), UTF8ToWide(key)))
                    << key;
        } else {
            EXPECT_EQ(shapedPadded, shapedOrdinary);
            EXPECT_EQ(handled, ordinaryHandled);
            EXPECT_EQ(paddedLines, ordinaryLines);
        }
        if (command.name == "logMessage") {
            EXPECT_EQ(paddedLines, std::vector<std::string>{"UI : hi there"});
        }
    }
    EXPECT_EQ(PreparedCalls::Kept(), 0u);
}

// What the main thread gave for free when it read the page's whole text:
// every parameter a handler reads. Through the shaper each handler finds
// each of them as it does in the whole text, wherever the page put them:
// among parameters of its own, in any order, inside another kept value
// after a "?" (found there first, as the handlers' reader finds it), empty
// before a later one, repeated, encoded, malformed.
TEST_F(CommandDispatcherTest, EachHandlerFindsWhatItReadsAsInTheWholeText)
{
    const std::vector<std::string> shapes = {
        "?{0}=a&x=1&{1}=b&y=2",
        "?y=2&{1}=b&zz{0}=no&{0}=a",
        "?{0}=https%3A%2F%2Fh.example%2Fp?{1}=inner&{1}=outer",
        "?{0}=&{1}=b&{0}=later",
        "?{1}=one&{1}=two&{0}=%26%3D%3F+%C3%A9%FF%4",
        "?{0}=\xE9&{1}=\xE0&x=1&{1}=after",
        "={0}=a?{1}=b",
        "&{0}=a&&{1}=b&",
        "?x=?{0}=inside&{0}=outside",
    };
    const auto fill = [](std::string shape, const std::string& first, const std::string& second) {
        for (size_t at; (at = shape.find("{0}")) != std::string::npos;)
            shape.replace(at, 3, first);
        for (size_t at; (at = shape.find("{1}")) != std::string::npos;)
            shape.replace(at, 3, second);
        return shape;
    };
    for (const ListedCommand& command : ReadCommandList()) {
        const std::vector<std::string> reads = ReadsOf(command.name);
        if (reads.empty() || command.name == "logMessage")
            continue;   // the page's line: its own tests
        for (size_t k = 0; k < reads.size(); ++k) {
            const std::string& first = reads[k];
            const std::string& second = reads[(k + 1) % reads.size()];
            for (const std::string& shape : shapes) {
                const std::string text = command.text + fill(shape, first, second);
                SCOPED_TRACE(text);
                std::string shaped = text;
                ShapeProtocolCommand(shaped);
                EXPECT_EQ(HashDJB2Command(shaped.c_str()), command.hash);
                const std::u16string whole = UTF8ToWide(text), rebuilt = UTF8ToWide(shaped);
                for (const std::string& key : reads)
                    EXPECT_EQ(GetURLParameter(rebuilt, UTF8ToWide(key)), GetURLParameter(whole, UTF8ToWide(key)))
                        << key << " in " << shaped;
            }
        }
    }
}

// The real handlers, given each command's ordinary texts through the shaper,
// do what they do given the whole texts: the same lines (but the callback
// line, which shows the call as it reached the main thread), the same
// messages to the page, the same stored values. Each text runs on a new
// scene, so the first run leaves nothing the second sees.
TEST_F(CommandDispatcherTest, HandlersDoWithTheShapedCallWhatTheyDoWithTheWholeText)
{
    const std::string junk = "&utm_source=page&note=" + std::string(3000, 'n');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"setStoredValue", "?name=playerPrefs&value=%7B%22a%22%3A1%7D" + junk},
        {"setStoredValue", "?" + junk.substr(1) + "&value=v&name=k?name=inner"},
        {"clearStoredValue", "?name=playerPrefs" + junk},
        {"setViewMode", "?mode=stretched" + junk},
        {"setLanguage", "?language=th-TH" + junk},
        {"sessionRequestMade", "?requestId=r-17" + junk},
        {"sessionRequestFailed", "?x=1&requestId=r-18" + junk},
        {"notification", "?title=Hello&message=World&appear=1.5&show=3&disappear=0.5" + junk},
        {"notification", "?title=&message=" + junk},
        {"injectControl", "?autorelease=nothing" + junk},
        {"saveState", "?slot=2&region=eu" + junk},
        {"socialShare", "?text=look&link=https%3A%2F%2Fh.example%2Fx" + junk},
        {"eventHubMetrics", "?url=ftp%3A%2F%2Fh.example&sas=S" + junk},
        {"loggingConfig", "?url=file%3A%2F%2F%2Fx&sas=S&environment=e&region=r&buildNumber=1" + junk},
        {"measureBandwidth", "?url=ftp%3A%2F%2Fh.example&timeout=5" + junk},
        {"openURL", "?openURL=file%3A%2F%2F%2Fetc%2Fpasswd" + junk},
        {"addTVRemoteNames", "?names=%5B%22Remote%22%2C3%5D" + junk},
        {"addTVRemoteNames", "?names=%5Bnope" + junk},
        {"changeInputMap", "?control=map" + junk},
        {"configureInterface", "?volume=50&deadzone=-1" + junk},
        {"translationDictionaries", "?dictionary=%7B%22native%22%3A%7B%22Go%22%3A%22Los%22%7D%7D" + junk},
        {"logMessage", "?level=ERROR&message=page%20line" + junk},
        {"deprecatedCommand", "?what=old" + junk},
    };
    const std::vector<ListedCommand> commands = ReadCommandList();
    const auto textOf = [&](const std::string& name) {
        for (const ListedCommand& c : commands)
            if (c.name == name)
                return c.text;
        return std::string();
    };
    struct Seen {
        std::vector<std::string> lines;
        std::vector<std::string> messages;
        std::string stored;
        int language = -1;
        std::string go;
    };
    const auto runOnANewScene = [&](const std::string& text) {
        Seen seen;
        const std::map<std::string, std::string> before = settings.values;
        // Before the scene: its metrics thread reads the services it sets.
        InstallConfigAndStoreServices();
        QuorvellaScene* scene = MakeScene();
        I18N::GetInstance().SetLanguageIndex(0);
        // A new scene writes ids of its own: only what the command changes counts.
        const std::map<std::string, std::string> made = settings.values;
        {
            CapturingLogDestination log(CGLOG_INFO);
            handleProtocolCommand(text);
            RunQueued();
            ResetCommandLogBound();
            for (const std::string& line : log.Texts())
                if (line.rfind("Callback", 0) != 0 && line.rfind("Operation :", 0) != 0 &&
                    line.rfind("Language set to", 0) != 0)
                    seen.lines.push_back(line);
        }
        seen.messages = messages;
        for (const auto& [key, value] : settings.values)
            if (made.count(key) == 0 || made.at(key) != value)
                seen.stored += key + "=" + value + "\n";
        seen.language = I18N::GetInstance().GetLanguage();
        seen.go = I18N::GetInstance().Translate(false, "Go");
        (void)scene;
        QuorvellaScene::ReleaseSingleton(false);
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        RunQueued();
        ResetCommandHandlers();
        I18N::GetInstance().SetDictionaries({});
        settings.values = before;
        messages.clear();
        return seen;
    };
    for (const auto& [name, query] : cases) {
        const std::string whole = textOf(name) + query;
        SCOPED_TRACE(whole.substr(0, 120));
        std::string shaped = whole;
        {
            CapturingLogDestination gate(CGLOG_INFO);   // the page's lines are taken
            ShapeProtocolCommand(shaped);
        }
        // A whole-text command's line shows what the page sent.
        EXPECT_EQ(shaped.size() < whole.size(), name != "deprecatedCommand");
        // What a handler's first run leaves in the client's own parts (a
        // controller connected once) is left before either is compared.
        runOnANewScene(whole);
        Seen fromWhole = runOnANewScene(whole);
        const Seen fromShaped = runOnANewScene(shaped);
        // A line that shows the call shows it as it reached the main thread.
        for (std::string& line : fromWhole.lines)
            if (const size_t at = line.find(RedactCommandForLog(whole)); at != std::string::npos)
                line.replace(at, RedactCommandForLog(whole).size(), RedactCommandForLog(shaped));
        EXPECT_EQ(fromShaped.lines, fromWhole.lines);
        EXPECT_EQ(fromShaped.messages, fromWhole.messages);
        EXPECT_EQ(fromShaped.stored, fromWhole.stored);
        EXPECT_EQ(fromShaped.language, fromWhole.language);
        EXPECT_EQ(fromShaped.go, fromWhole.go);
    }
    I18N::GetInstance().SetLanguageIndex(0);
}

// A text that names no command is cut where it arrives to what its lines
// show, and its lines name the size the page sent; a short one comes whole.
TEST_F(CommandDispatcherTest, ACutTextThatNamesNoCommandIsLoggedWithItsWholeSize)
{
    MakeScene();
    struct Case {
        const char* name;
        std::string text;
        std::string shown;   // the lines' text after "Callback: '"
    };
    const std::string start = "quorvella://nothing?slot=" + std::string(400, 't');
    const std::vector<Case> cases = {
        {"short", "quorvella://nothing?slot=1", "quorvella://nothing?slot=1"},
        {"a line's worth and one byte", start + std::string(kMaxUILineBytes + 1 - start.size(), 'u'),
         start.substr(0, kMaxCommandLogBytes) + "... (" + std::to_string(kMaxUILineBytes + 1) + " bytes)"},
        {"the largest call", start + std::string(4u * 1024 * 1024 - 64 - start.size(), 'u'),
         start.substr(0, kMaxCommandLogBytes) + "... (" + std::to_string(4u * 1024 * 1024 - 64) + " bytes)"},
        {"a secret after the cut", start + "&token=" + std::string(3000, 's'),
         start.substr(0, kMaxCommandLogBytes) + "... (" + std::to_string(start.size() + 3007) + " bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shaped = c.text;
        ShapeProtocolCommand(shaped);
        EXPECT_LE(shaped.size(), kMaxUILineBytes + 32);
        CapturingLogDestination log(CGLOG_INFO);
        handleProtocolCommand(shaped);
        ResetCommandLogBound();
        EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Callback: '" + c.shown + "'",
                                                         "Unrecognised quorvella command: '" + c.shown + "'"}));
    }
}

// A value the client masked in what it handed out may come back in any of
// the page's parameters: every command whose handler reads one, with the
// kept value in each of them in the shapes the handlers read (a word, a JSON
// set, a list, an address, a mapping, a place), on a scene without a session
// and on one with, logs it in no line.
TEST_F(CommandDispatcherTest, AKeptValueInEveryParameterReachesNoHandlersLine)
{
    const std::string kept = "Kept7Secret42";
    const std::vector<std::string> shapes = {
        "{S}",
        "{\"{S}\":{\"{S}\":\"{S}\"},\"native\":{\"Go\":\"{S}\",\"{S}\":\"x\"}}",
        "[\"{S}\",\"{S}\"]",
        "https://{S}.example/{S}?sas={S}&region={S}#{S}",
        "{S},{S} pad,a:b0,platform:Linux",
        "{S} place",
    };
    const auto fill = [&](std::string shape) {
        for (size_t at; (at = shape.find("{S}")) != std::string::npos;)
            shape.replace(at, 3, kept);
        return shape;
    };
    QuorvellaScene::SetSessionFactory(
        [](const QuorvellaScene::SessionRequest&) { return std::make_unique<IdleSession>(); });
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "with a session" : "without a session");
        InstallConfigAndStoreServices();
        MakeScene();
        CGLogAddMaskedValues({kept});
        CapturingLogDestination log;
        if (session) {
            handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1&requestId=first");
            RunQueued();
        }
        for (const ListedCommand& command : ReadCommandList()) {
            // quit and crash end the run; the others read nothing of their text.
            if (command.name == "quit" || command.name == "crash")
                continue;
            const std::vector<std::string> reads = ReadsOf(command.name);
            for (const std::string& shape : shapes) {
                std::string text = command.text;
                for (const std::string& key : reads)
                    text += (text.size() == command.text.size() ? "?" : "&") + key + "=" + URLEncode(fill(shape));
                if (command.name == "logMessage")
                    text += "&level=ERROR";
                handleProtocolCommand(text);
                RunQueued();
                RunQueued();
                ResetCommandLogBound();
            }
        }
        for (const std::string& line : log.Texts())
            EXPECT_FALSE(ShowsSecret(line, kept)) << line;
        QuorvellaScene::ReleaseSingleton(false);
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        RunQueued();
        ResetCommandHandlers();
        I18N::GetInstance().SetDictionaries({});
        CGLogForgetMaskedValues();
    }
    QuorvellaScene::SetSessionFactory(nullptr);
    I18N::GetInstance().SetLanguageIndex(0);
}

// Once the registry of masked values is full only the page's text is
// withheld: a callback line keeps its command's name and its query's names,
// one with no value stays whole, and the page's own line says how much it
// withheld.
TEST_F(CommandDispatcherTest, AFullRegistryWithholdsOnlyThePagesText)
{
    MakeScene();
    FillTheRegistry();
    ASSERT_TRUE(CGLogMaskedValuesFull());
    struct Case {
        std::string command;
        std::string line;
    };
    const std::string withheld = " bytes withheld: no room to mask the client's values in them)";
    const Case kCases[] = {
        {"quorvella://initFrontEnd_783j9io", "Callback: 'quorvella://initFrontEnd_783j9io'"},
        {"quorvella://setViewMode_f21gxxu?mode=stretched", "Callback: 'quorvella://setViewMode_f21gxxu?mode=***'"},
        {"quorvella://logMessage?level=ERROR&message=page%20line", "UI : (9" + withheld},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.command);
        CapturingLogDestination log;
        handleProtocolCommand(c.command);
        RunQueued();
        ResetCommandLogBound();
        EXPECT_TRUE(log.Contains(c.line)) << ::testing::PrintToString(log.Texts());
    }
}
