#include "app/SceneConfig.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "app/CommandDispatcher.h"
#include "core/text/LocalSettings.h"
#include "core/text/json11.h"
#include "support/HttpsTestServer.h"
#include "support/WaitUntil.h"
#include "tests/app/ConfigTestScene.h"

namespace {

std::u16string Cmd(const std::string& text) { return UTF8ToWide(text); }

}  // namespace

TEST(LogLevelFromNameTest, ExactNamesOnly)
{
    const std::pair<const char*, int> kCases[] = {{"FATAL", 8}, {"ERROR", 7}, {"WARN", 6}, {"INFO", 4},
                                                  {"DEBUG", 2}, {"TRACE", 1}, {"debug", 4}, {"", 4},
                                                  {"VERBOSE", 4}};
    for (const auto& [name, level] : kCases)
        EXPECT_EQ(LogLevelFromName(name), level) << name;
}

TEST(ServiceEndpointTest, OnlyHttpsOnTheServiceDomains)
{
    const std::pair<const char*, bool> kCases[] = {
        {"https://quorvella.servicebus.windows.net/x", true},
        {"https://hub.servicebus.windows.net/x", false},   // any tenant's namespace
        {"https://servicebus.windows.net/x", false},
        {"https://x.quorvella.servicebus.windows.net/x", false},
        {"https://play.quorvella.com/metrics", true},
        {"https://quorvella.com", true},
        {"HTTPS://QUORVELLA.COM/a", true},
        {"http://play.quorvella.com/metrics", false},
        {"https://evilquorvella.com/", false},
        {"https://quorvella.com.evil.net/", false},
        {"https://quorvella.com@evil.net/", false},
        {"https://evil.net/?quorvella.com", false},
        {"https://evil.net\\.quorvella.com/", false},
        {"https://a;b.quorvella.com/", false},
        {"https://a,b.quorvella.com/", false},
        {"https://pl%61y.quorvella.com/", false},
        {"https://pl\xc3\xa4y.quorvella.com/", false},
        {"https://play.quorvella.com/a b", false},
        {"ftp://quorvella.com/", false},
        {"", false},
    };
    for (const auto& [url, ok] : kCases)
        EXPECT_EQ(ParseServiceEndpoint(url).has_value(), ok) << url;
}

TEST(OpenableUrlTest, AbsoluteWebAddressesOnly)
{
    const std::pair<std::string, bool> kCases[] = {
        {"https://example.com/help", true},
        {"http://example.com", true},
        {"file:///etc/passwd", false},
        {"mailto:a@b.c", false},
        {"-x", false},
        {"--help https://example.com", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https://example.com/\nrm", false},
        {"https://example.com/" + std::string(2100, 'a'), false},
    };
    for (const auto& [url, ok] : kCases)
        EXPECT_EQ(IsOpenableUrl(url), ok) << url;
}

TEST(StorageKeyTest, ReservedAndMalformedKeysRefused)
{
    const std::pair<std::string, bool> kCases[] = {
        {"lastGame", true},   {"user.pref-1:x_y", true}, {"DeviceUuid", false}, {"installevent", false},
        // What the settings file cannot hold as an element name.
        {"user@y", false},    {"1st", false},            {"-k", false},         {".k", false},
        {"k\xc3\xa9", false},
        {"viewMode", false},  {"TestSetting", false},    {"English", false},    {"CheatCode", false},
        {"", false},          {"a b", false},            {"<k>", false},        {std::string(65, 'k'), false},
        {std::string(64, 'k'), true},    {std::string("a\0b", 3), false},
        {"ServiceDomains", false}, {"SERVICEDOMAINS", false},
    };
    for (const auto& [key, ok] : kCases)
        EXPECT_EQ(IsFrontEndStorageKey(key), ok) << key;
}

TEST(ServiceDomainsSettingTest, EachEntryIsCheckedAndBadOnesDropped)
{
    const std::vector<std::string> kShipped = DefaultServiceDomains();
    struct Case {
        std::string text;
        std::vector<std::string> domains;
        const char* line;   // a line the parse logs, or empty
    };
    const Case kCases[] = {
        {"", kShipped, ""},
        {" ,\t\n", kShipped, ""},
        {"hub.example.net", {"hub.example.net"}, "Service domains from the settings: hub.example.net"},
        {"*.Example.org, hub.example.net\nlocalhost",
         {"*.example.org", "hub.example.net", "localhost"},
         "Service domains from the settings: *.example.org, hub.example.net, localhost"},
        {"a;b.example.net,ok.example.net", {"ok.example.net"},
         "Service domains: entry 'a;b.example.net' dropped: not a host name or *.domain"},
        {"*.com", kShipped, "Service domains: entry '*.com' dropped: a *.domain needs two labels or more"},
        {"*.net", kShipped, "Service domains: no usable entry in the setting; the shipped list is used"},
        {"*", kShipped, "Service domains: entry '*' dropped: not a host name or *.domain"},
        {"*.*.example.org", kShipped, "Service domains: entry '*.*.example.org' dropped"},
        {"a..example.org", kShipped, "dropped: not a host name"},
        {".example.org", kShipped, "dropped: not a host name"},
        {"example.org.", kShipped, "dropped: not a host name"},
        {"user@example.org", kShipped, "dropped: not a host name"},
        {"h\xc3\xa4" "b.example.org", kShipped, "dropped: not a host name"},
        {"ex%61mple.org", kShipped, "dropped: not a host name"},
        {"a\\b.example.org", kShipped, "dropped: not a host name"},
        {"https://example.org/", kShipped, "dropped: not a host name"},
        {std::string(254, 'a'), kShipped, "dropped: not a host name"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
        EXPECT_EQ(ServiceDomainsFromSetting(c.text), c.domains);
        if (*c.line)
            EXPECT_TRUE(log.Contains(c.line));
        else
            EXPECT_TRUE(log.Texts().empty());
    }
    // A long list: the first entries are read, the rest counted in one line.
    std::string many;
    for (size_t i = 0; i < kMaxServiceDomains + 10; ++i)
        many += "h" + std::to_string(i) + ".example.org ";
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    EXPECT_EQ(ServiceDomainsFromSetting(many).size(), kMaxServiceDomains);
    EXPECT_TRUE(log.Contains("Service domains: 10 entries past the first 32 ignored"));
    EXPECT_EQ(log.Texts().size(), 2u);
}

TEST_F(ConfigSceneTest, ServiceDomainsWithoutTheSettingAreTheShippedList)
{
    SetServiceDomains({"127.0.0.1"});
    MakeScene();
    EXPECT_TRUE(ParseServiceEndpoint("https://quorvella.servicebus.windows.net/h").has_value());
    EXPECT_TRUE(ParseServiceEndpoint("https://play.quorvella.com/").has_value());
    EXPECT_FALSE(ParseServiceEndpoint("https://127.0.0.1/").has_value());
}

TEST_F(ConfigSceneTest, ServiceDomainsComeFromTheSettingsAndThePageCannotChangeThem)
{
    settings.values[kServiceDomainsKey] = "staging.quorvella.net, bad;host";
    InstallConfigAndStoreServices();
    MakeScene();
    EXPECT_TRUE(ParseServiceEndpoint("https://staging.quorvella.net/h").has_value());
    EXPECT_FALSE(ParseServiceEndpoint("https://play.quorvella.com/").has_value());
    // The page can neither replace the list nor clear it, under any spelling.
    CapturingLogDestination log;
    for (const char* key : {"ServiceDomains", "servicedomains"}) {
        SCOPED_TRACE(key);
        handleProtocolCommand(std::string("quorvella://setStoredValue_ta1bfwp?name=") + key + "&value=evil.net");
        handleProtocolCommand(std::string("quorvella://clearStoredValue_wioecpn?name=") + key);
    }
    EXPECT_EQ(settings.values[kServiceDomainsKey], "staging.quorvella.net, bad;host");
    EXPECT_EQ(settings.values.count("servicedomains"), 0u);
    EXPECT_TRUE(log.Contains("Setting Stored Value refused: the key is reserved or malformed (14 bytes)"));
    EXPECT_TRUE(log.Contains("Clearing Stored Value refused: the key is reserved or malformed (14 bytes)"));
    EXPECT_FALSE(ParseServiceEndpoint("https://evil.net/").has_value());
}

TEST_F(ConfigSceneTest, LoggingConfigSetsTheDestinationAndRegion)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log;
    SceneConfig& config = scene->Config();
    // Valid without a level: accepted (INFO), the secret never logged.
    config.ConfigureLogging(Cmd("quorvella://loggingConfig?url=https://quorvella.servicebus.windows.net/h"
                                "&sas=SECRETSAS1&region=eu&environment=live"));
    EXPECT_TRUE(log.Contains("Logging config changed"));
    EXPECT_TRUE(log.Contains("level : 4"));
    EXPECT_EQ(config.MetricsRegion(), "eu");
    // "tempRegion" keeps the region; an invalid config without region empties it.
    config.ConfigureLogging(Cmd("quorvella://loggingConfig?url=https://x.quorvella.com/&sas=s&region=tempRegion"));
    EXPECT_EQ(config.MetricsRegion(), "eu");
    config.ConfigureLogging(Cmd("quorvella://loggingConfig?url=https://x.quorvella.com/"));
    EXPECT_TRUE(log.Contains("Logging config: invalid"));
    EXPECT_EQ(config.MetricsRegion(), "");
    // A host the service does not own never receives the ids.
    config.ConfigureLogging(Cmd("quorvella://loggingConfig?url=https://collector.evil.net/&sas=SECRETSAS2&region=us"));
    EXPECT_TRUE(log.Contains("Logging config: refused endpoint 'https://collector.evil.net/'"));
    config.ConfigureLogging(Cmd("quorvella://loggingConfig?url=https://other.servicebus.windows.net/&sas=SECRETSAS3"));
    EXPECT_TRUE(log.Contains("Logging config: refused endpoint 'https://other.servicebus.windows.net/'"));
    // A signature inside the region, which the reader takes as the signature.
    config.ConfigureLogging(Cmd("quorvella://loggingConfig?url=https://quorvella.servicebus.windows.net/h"
                                "&region=R?sas=SECRETSAS4&environment=live"));
    EXPECT_TRUE(log.Contains("region : *** :"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("SECRETSAS"), std::string::npos) << line;
}

TEST_F(ConfigSceneTest, EventHubMetricsOnlyForServiceEndpoints)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log;
    SceneConfig& config = scene->Config();
    config.ConfigureEventHubMetrics(Cmd("quorvella://eventHubMetrics?url=https://evil.net/&sas=SIGCANARY"));
    EXPECT_EQ(config.MetricsFormat(), 1);
    EXPECT_TRUE(config.MetricsUrl().Empty());
    config.ConfigureEventHubMetrics(Cmd("quorvella://eventHubMetrics?url=https://m.quorvella.com/p&sas=SIGCANARY"));
    EXPECT_EQ(config.MetricsFormat(), 0);
    EXPECT_EQ(config.MetricsUrl().Text(), "https://m.quorvella.com/p");
    EXPECT_TRUE(config.HasMetricsSignature());
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("SIGCANARY"), std::string::npos) << line;
}

TEST_F(ConfigSceneTest, StoredValuesAreBoundedAndNeverOverwriteTheClientsOwn)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log;
    SceneConfig& config = scene->Config();
    const std::string device = settings.values["DeviceUuid"];
    const std::string salt = settings.values["Gain"];
    ASSERT_FALSE(device.empty());
    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=DeviceUuid&value=0000"));
    config.ClearStoredValue(Cmd("quorvella://clearStoredValue?name=InstallEvent"));
    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=Gain&value=1"));
    EXPECT_EQ(settings.values["DeviceUuid"], device);
    EXPECT_EQ(settings.values["Gain"], salt);

    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=token&value=STOREDCANARY"));
    EXPECT_EQ(settings.values["token"], "STOREDCANARY");
    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=token&value=" + std::string(4097, 'v')));
    EXPECT_EQ(settings.values["token"], "STOREDCANARY");
    // An empty value and a clear both remove the key.
    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=token&value="));
    EXPECT_EQ(settings.values.count("token"), 0u);
    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=other&value=1"));
    config.ClearStoredValue(Cmd("quorvella://clearStoredValue?name=other"));
    EXPECT_EQ(settings.values.count("other"), 0u);
    EXPECT_TRUE(config.StoredKeys().empty());
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("STOREDCANARY"), std::string::npos) << line;
}

TEST_F(ConfigSceneTest, StoredValuesStopAtTheKeyLimit)
{
    QuorvellaScene* scene = MakeScene();
    SceneConfig& config = scene->Config();
    for (int i = 0; i < 256; ++i)
        config.SetStoredValue(Cmd("quorvella://setStoredValue?name=k" + std::to_string(i) + "&value=1"));
    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=one-more&value=1"));
    EXPECT_EQ(settings.values.count("one-more"), 0u);
    config.SetStoredValue(Cmd("quorvella://setStoredValue?name=k7&value=2"));   // a known key may change
    EXPECT_EQ(settings.values["k7"], "2");
    for (int i = 0; i < 256; ++i)
        config.ClearStoredValue(Cmd("quorvella://clearStoredValue?name=k" + std::to_string(i)));
}

TEST_F(ConfigSceneTest, ConfigureInterfaceNeedsASessionAndKeepsValuesInRange)
{
    QuorvellaScene* scene = MakeScene();
    SceneConfig& config = scene->Config();
    config.ConfigureInterface(Cmd("quorvella://configureInterface?volume=5"));
    EXPECT_EQ(config.Interface().volume, 100);   // no session: nothing changes
    scene->ReplaceSession(std::make_unique<IdleSession>());

    struct Case {
        const char* query;
        int opacity, volume;
        float deadzone;
        bool fixed;
    };
    const Case kCases[] = {
        {"", 255, 100, 1.0f, false},
        {"transparency=0", 255, 100, 1.0f, false},
        {"transparency=100", 0, 100, 1.0f, false},
        {"transparency=50", 128, 100, 1.0f, false},
        {"transparency=101", 0, 100, 1.0f, false},   // would wrap to 254
        {"transparency=-20", 255, 100, 1.0f, false},
        {"volume=150", 255, 100, 1.0f, false},
        {"volume=-5", 255, 0, 1.0f, false},
        {"deadzone=0.25&dpadPreference=FIXED", 255, 0, 0.25f, true},
        {"deadzone=nan", 255, 0, 0.25f, true},
        {"deadzone=inf", 255, 0, 0.25f, true},
        {"deadzone=0&dpadPreference=floating", 255, 0, 0.25f, false},
        {"deadzone=-1&rumble=TRUE", 255, 0, 0.25f, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        config.ConfigureInterface(Cmd(std::string("quorvella://configureInterface?") + c.query));
        const InterfaceOptions o = config.Interface();
        EXPECT_EQ(o.hudOpacity, c.opacity);
        EXPECT_EQ(o.volume, c.volume);
        EXPECT_FLOAT_EQ(o.deadzone, c.deadzone);
        EXPECT_EQ(o.dpadFixed, c.fixed);
    }
}

TEST_F(ConfigSceneTest, OpenUrlPassesOnlyWebAddresses)
{
    QuorvellaScene* scene = MakeScene();
    const std::pair<const char*, bool> kCases[] = {
        {"https://example.com/help", true}, {"http://example.com/", true}, {"file:///etc/passwd", false},
        {"-x", false},                      {"mailto:a@b.c", false},
    };
    for (const auto& [url, ok] : kCases) {
        opened.clear();
        clock += 60000;   // past the pacing of launches
        scene->Config().OpenURL(Cmd(std::string("quorvella://openURL?openURL=") + url));
        EXPECT_EQ(opened.size(), ok ? 1u : 0u) << url;
    }
}

TEST_F(ConfigSceneTest, OpenUrlLaunchesAtMostOneAddressASecondAndDropsRepeats)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    auto open = [&](const std::string& url) { scene->Config().OpenURL(Cmd("quorvella://openURL?openURL=" + url)); };
    // A page in a loop: ten requests at once reach the system browser once,
    // with one line for the rest.
    for (int i = 0; i < 10; ++i)
        open("https://example.com/" + std::to_string(i));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/0"}));
    EXPECT_EQ(log.Texts().size(), 2u);
    EXPECT_TRUE(log.Contains("OpenURL: dropped 'https://example.com/?...': at most one address a second is opened"));

    struct Case {
        uint32_t advanceMs;
        const char* url;
        bool opens;
    };
    const Case kCases[] = {
        {999, "https://example.com/a", false},
        {1, "https://example.com/a", true},
        {5000, "https://example.com/a", false},   // the same address again
        {1000, "https://example.com/b", true},
        {10000, "https://example.com/b", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        clock += c.advanceMs;
        opened.clear();
        open(c.url);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    }
    EXPECT_TRUE(log.Contains("OpenURL: dropped 'https://example.com/?...': the same address was just opened"));
}

TEST_F(ConfigSceneTest, RemoteNamesPastTheCapAreIgnoredWithOneLine)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    std::string names = "[";
    for (int i = 0; i < 100000; ++i)
        names += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    names += "]";
    scene->Config().AddTVRemoteNames(Cmd("quorvella://addTVRemoteNames?names=" + names));
    EXPECT_TRUE(log.Contains("AddTVRemoteNames : 99984 items past the first 16 ignored"));
    EXPECT_TRUE(log.Contains("AddTVRemoteNames : Added 16 new remotes"));
    EXPECT_LE(log.Texts().size(), 16u + 2u) << ::testing::PrintToString(log.Texts());
}

TEST_F(ConfigSceneTest, StoredValueWithANulByteIsRefused)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log;
    scene->Config().SetStoredValue(Cmd("quorvella://setStoredValue?name=cut&value=before%00after"));
    EXPECT_EQ(settings.values.count("cut"), 0u);
    EXPECT_TRUE(log.Contains("Setting Stored Value 'cut' refused: the value holds a NUL byte"));
}

TEST_F(ConfigSceneTest, ViewModeAndRemoteNames)
{
    QuorvellaScene* scene = MakeScene();
    CapturingLogDestination log;
    scene->Config().SetViewMode(Cmd("quorvella://setViewMode?mode=TrueFullscreen"));
    EXPECT_EQ(settings.values["viewMode"], "TrueFullscreen");
    scene->Config().AddTVRemoteNames(Cmd("quorvella://addTVRemoteNames?names=[\"a\",3]"));
    EXPECT_TRUE(log.Contains("AddTVRemoteNames : JSON array contains a non-string item"));
    EXPECT_TRUE(log.Contains("AddTVRemoteNames : Added 2 new remotes"));
    scene->Config().AddTVRemoteNames(Cmd("quorvella://addTVRemoteNames?names={"));
    EXPECT_TRUE(log.Contains("AddTVRemoteNames : Invalid JSON message provided"));
    scene->Config().ChangeInputMap(Cmd("quorvella://changeInputMap?control=x"));
    EXPECT_TRUE(log.Contains("Trying to change input map before we have a native client"));
}

TEST_F(ConfigSceneTest, BandwidthMeasurementRunsOnceAndRestartsAfterItsResult)
{
    QuorvellaScene* scene = MakeScene();
    SceneConfig& config = scene->Config();
    SetServiceDomains({"*.quorvella.com"});
    config.MeasureBandwidth(Cmd("quorvella://measureBandwidth?url=https://evil.net/f&timeout=2000"));
    EXPECT_TRUE(meters.empty());

    config.MeasureBandwidth(Cmd("quorvella://measureBandwidth?url=https://cdn.quorvella.com/f&timeout=500"));
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_EQ(meters[0]->startedWith, 1000u);   // 0.5 s would mean no limit at all
    config.MeasureBandwidth(Cmd("quorvella://measureBandwidth?url=https://cdn.quorvella.com/f&timeout=2000"));
    EXPECT_EQ(meters.size(), 1u);   // ignored while one runs

    config.MeasureBandwidth(Cmd("quorvella://measureBandwidth?cancel=true"));
    ASSERT_TRUE(WaitUntil([&] { return RunQueued(), !messages.empty(); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "{\"type\": \"bandwidthMeasureResults\",\"bytesDownloaded\":10,\"millisecsTaken\":20,\"cancelled\":true}");

    // A new one starts at once, with the longest limit the page may ask for.
    config.MeasureBandwidth(Cmd("quorvella://measureBandwidth?url=https://cdn.quorvella.com/f&timeout=60000"));
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[1]->startedWith, 10000u);
    meters[1]->Finish(false, 1234, 2000);
    ASSERT_TRUE(WaitUntil([&] { return RunQueued(), messages.size() >= 2; }));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "{\"type\": \"bandwidthMeasureResults\",\"bytesDownloaded\":1234,\"millisecsTaken\":2000,"
                           "\"cancelled\":false}");
}

TEST_F(ConfigSceneTest, ASceneGoingAwayStopsTheRunningMeasurement)
{
    QuorvellaScene* scene = MakeScene();
    scene->Config().MeasureBandwidth(Cmd("quorvella://measureBandwidth?url=https://cdn.quorvella.com/f"));
    ASSERT_EQ(meters.size(), 1u);
    // TearDown releases the scene: the meter is stopped and joined there.
}

TEST_F(ConfigSceneTest, CommandsReachTheConfigurationThroughTheDispatcher)
{
    InstallConfigAndStoreServices();
    MakeScene();
    // The front end's command texts (testfront/commands.json).
    handleProtocolCommand("quorvella://setStoredValue_ta1bfwp?name=fromPage&value=1");
    EXPECT_EQ(settings.values["fromPage"], "1");
    handleProtocolCommand("quorvella://openURL_bpdba3i?openURL=https://example.com/");
    EXPECT_EQ(opened.size(), 1u);

    // Secrets passing through the dispatcher reach no log line.
    CapturingLogDestination log;
    handleProtocolCommand("quorvella://setStoredValue_ta1bfwp?name=session&value=VALUECANARY");
    handleProtocolCommand("quorvella://loggingConfig_kl0c99e?url=https://h.servicebus.windows.net/&sas=SASCANARY");
    handleProtocolCommand("quorvella://makePurchase_mnja8si?id=REFCANARY&payment=MockSuccess");
    clock += 60000;
    handleProtocolCommand("quorvella://openURL_bpdba3i?openURL=https://USERCANARY:PASSCANARY@example.com/p");
    handleProtocolCommand("quorvella://socialShare_y13guyc?text=SHARECANARY&link=https://example.com/?t=LINKCANARY");
    QuorvellaScene::GetInstance()->ReplaceSession(std::make_unique<IdleSession>());
    handleProtocolCommand("quorvella://changeInputMap_ifbkpdr?token=MAPCANARY");
    EXPECT_EQ(settings.values["session"], "VALUECANARY");
    EXPECT_EQ(opened.back(), "https://USERCANARY:PASSCANARY@example.com/p");
    EXPECT_TRUE(log.Contains("opening URL 'https://****@example.com/?...'"));
    EXPECT_TRUE(log.Contains("Social-sharing in an unsupported platform: *** / ***"));
    EXPECT_TRUE(
        log.Contains("Could not find 'control' member in input map 'quorvella://changeInputMap_ifbkpdr?token=***'"));
    for (const std::string& line : log.Lines())
        for (const char* canary : {"VALUECANARY", "SASCANARY", "REFCANARY", "USERCANARY", "PASSCANARY",
                                   "SHARECANARY", "LINKCANARY", "MAPCANARY"})
            EXPECT_EQ(line.find(canary), std::string::npos) << line;
}

TEST_F(ConfigSceneTest, BandwidthMeasurementAgainstTheLocalServer)
{
    HttpsTestServer server;
    ASSERT_TRUE(server.Start("[]", R"({"status": 200, "rate": 262144, "size": 50000000})")) << server.Error();
    // The scene reads the list from its settings.
    settings.values[kServiceDomainsKey] = "127.0.0.1";
    SceneConfig::SetBandwidthTestFactory([&server](const TransferAddress& url, BandwidthResult done) {
        return MakeBandwidthMeter(url, std::move(done), server.CaBundle());
    });
    QuorvellaScene* scene = MakeScene();
    // Long enough for the TLS handshake of a loaded machine under a
    // sanitizer to leave time for bytes: the window counts from the ask.
    scene->Config().MeasureBandwidth(Cmd("quorvella://measureBandwidth?url=" + server.Url("/blob") + "&timeout=5000"));
    ASSERT_TRUE(WaitUntil([&] { return RunQueued(), !messages.empty(); }));
    std::string error;
    const json11::Json result = json11::Json::parse(messages[0], error);
    ASSERT_TRUE(error.empty()) << messages[0];
    EXPECT_FALSE(result["cancelled"].bool_value());
    EXPECT_GT(result["bytesDownloaded"].number_value(), 0);
    EXPECT_GE(result["millisecsTaken"].number_value(), 4900);
    // The finished meter has gone; the next one starts at once.
    EXPECT_FALSE(scene->Config().BandwidthTestRunning());
    scene->Config().MeasureBandwidth(Cmd("quorvella://measureBandwidth?url=" + server.Url("/blob") + "&timeout=1000"));
    EXPECT_TRUE(scene->Config().BandwidthTestRunning());
    // A cancel reaches a transfer in progress (the meter ignores one before it starts).
    ASSERT_TRUE(server.WaitForRequests(2));
    scene->Config().MeasureBandwidth(Cmd("quorvella://measureBandwidth?cancel=true"));
    ASSERT_TRUE(WaitUntil([&] { return RunQueued(), messages.size() >= 2; }));
    EXPECT_NE(messages[1].find("\"cancelled\":true"), std::string::npos);
}

TEST_F(ConfigSceneTest, RequestStatisticsAreServiceMessagesWithASummaryAtTheEnd)
{
    InstallConfigAndStoreServices();
    MakeScene();
    CapturingLogDestination log;
    handleProtocolCommand("quorvella://sessionRequestMade_m8badri?requestId=r1");
    EXPECT_TRUE(log.Contains("Session: request made (r1)"));
    EXPECT_TRUE(log.Contains("serviceMessage {\"destination\": \"reportingEvent\",\"type\": \"SESSION_START\"}"));
    QuorvellaScene::ReleaseSingleton(false);
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_TRUE(log.Contains("{\"destination\": \"reportingSummary\",\"sessionStarts\": 1,"));
    EXPECT_TRUE(messages.empty());   // reports never reach the page
}

TEST_F(ConfigSceneTest, GamepadMappingsFromThePageAreCapped)
{
    QuorvellaScene* scene = MakeScene();
    ASSERT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
    auto line = [](unsigned id, const std::string& name) {
        char guid[40];
        std::snprintf(guid, sizeof(guid), "ff00ee00%024x", id);
        return std::string(guid) + "," + name + ",a:b0,b:b1,x:b2,y:b3,";
    };
    auto add = [&](const std::string& mapping) {
        scene->Config().AddGamepadMapping(Cmd("quorvella://addGamepadMapping?mapping=" + mapping));
    };
    // SDL's line for the mapping's GUID, empty when it has none.
    auto sdlLine = [](const std::string& mapping) {
        char* text = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(mapping.c_str()));
        const std::string copy = text ? text : "";
        SDL_free(text);
        return copy;
    };
    const int builtIn = SDL_GameControllerNumMappings();
    for (unsigned id = 0; id < 64; ++id)
        add(line(id, "Pad"));
    EXPECT_EQ(SDL_GameControllerNumMappings(), builtIn + 64);

    CapturingLogDestination log;
    const std::string longName(1100, 'n');
    const char* const kAdded = "AddGamepadMapping: Successfully add/update SDL mapping";
    struct Case {
        const char* what;
        std::string mapping;
        const char* sdlName;   // the name SDL holds for the GUID afterwards, or empty for none
        const char* line;      // the command's own line, or empty for none
    };
    const Case kCases[] = {
        {"a new pad past the cap", line(64, "New"), "",
         "AddGamepadMapping: refused: the page has added 64 mappings, the most it may; further new ones are not "
         "logged"},
        {"another, in a loop", line(65, "New"), "", ""},
        {"an update of one added", line(3, "Renamed"), "Renamed", kAdded},
        {"the same GUID in upper case", "FF00EE00" + line(5, "Upper").substr(8), "Upper", kAdded},
        {"too long", line(6, longName), "Pad",
         "AddGamepadMapping: refused a mapping of 1154 bytes (at most 1024); further ones are not logged"},
        {"too long again", line(7, longName), "Pad", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        add(c.mapping);
        EXPECT_EQ(SDL_GameControllerNumMappings(), builtIn + 64);   // nothing new in SDL's list
        const std::string held = sdlLine(c.mapping);
        if (*c.sdlName) {
            EXPECT_NE(held.find(std::string(",") + c.sdlName + ","), std::string::npos) << held;
        } else {
            EXPECT_EQ(held, "");
        }
        size_t lines = 0;
        for (const std::string& text : log.Texts())
            lines += text.rfind("AddGamepadMapping", 0) == 0;
        EXPECT_EQ(lines, *c.line ? 1u : 0u) << ::testing::PrintToString(log.Texts());
        if (*c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
    }
}
