#include "core/net/Diagnostics.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "core/net/DiagnosticsSystemLoad.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "core/text/json11.h"
#include "support/CapturingLogDestination.h"
#include "support/HttpsTestServer.h"
#include "support/TestAddress.h"

namespace {

const char kSignature[] = "SharedAccessSignature sr=metrics&sig=TopSecretSignature&se=1";

class FakeSystemLoad final : public DiagnosticsSystemLoad {
public:
    bool ReadProcessorTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user) override
    {
        *idle = idleTime;
        *kernel = kernelTime;
        *user = userTime;
        return timesReadable;
    }
    bool ReadMemoryLoad(unsigned* percent) override
    {
        *percent = memoryPercent;
        return memoryReadable;
    }

    uint64_t idleTime = 0;
    uint64_t kernelTime = 0;
    uint64_t userTime = 0;
    bool timesReadable = true;
    unsigned memoryPercent = 45;
    bool memoryReadable = true;
};

// Diagnostics read the machine's load through the fake for the test's life.
class DiagnosticsLoadTest : public ::testing::Test {
protected:
    void SetUp() override { SetDiagnosticsSystemLoad(&load); }
    void TearDown() override { SetDiagnosticsSystemLoad(nullptr); }

    FakeSystemLoad load;
};

class DiagnosticsPost : public DiagnosticsLoadTest {
protected:
    void SetUp() override
    {
        DiagnosticsLoadTest::SetUp();
        UseTestNetworkService();
        ASSERT_TRUE(server.Start()) << server.Error();
    }

    bool Send(const std::string& statistics, int format)
    {
        return SendDiagnostics(Address(server.Url("/metrics")), kSignature, statistics, "eu-west", "10.0.0.1:5000", "sess-9",
                               "game-7", "user-1", "device-1", "run-1", "Linux", "2.1.2986.0", false, true, format);
    }

    HttpsTestServer server;
};

class DiagnosticsConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestNetworkService();
        ASSERT_TRUE(server.Start("[]", R"({"status": 200, "body": "Microsoft Connect Test"})")) << server.Error();
    }

    std::u16string Wide(const std::string& text) { return UTF8ToWide(text); }
    std::u16string Unreachable() { return Wide("https://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/"); }

    HttpsTestServer server;
};

json11::Json Parse(const std::string& text)
{
    std::string error;
    return json11::Json::parse(text, error);
}

DiagnosticsRecordValues GoldenValues()
{
    DiagnosticsRecordValues values;
    values.clientRunId = "run-1";
    values.clientVersion = "2.1.2986.0";
    values.deviceId = "device-1";
    values.gameId = "game-7";
    values.region = "eu-west";
    values.gameServer = "10.0.0.1:5000";
    values.sessionId = "sess-9";
    values.timestamp = "2024-03-05T14:07:09";
    values.userId = "user-1";
    values.cpuLoad = 0.25;
    values.memoryLoad = 0.45f;
    values.paused = false;
    values.unreliable = true;
    values.platform = "Linux";
    return values;
}

const char kGoldenRecord[] =
    R"({"clientrunid":"run-1","clientversion":"2.1.2986.0","deviceid":"device-1","gameid":"game-7",)"
    R"("region":"eu-west","gameserverip":"10.0.0.1:5000","sessionid":"sess-9","timestamp":"2024-03-05T14:07:09",)"
    R"("userid":"user-1","CpuLoad":"0.250000","MemoryLoad":"0.450000","Paused":"0","Unreliable":"1",)"
    R"("Platform":"Linux","BuildVariant":"LIVE","ConnectionRating":"Good","FPS":"59.940000"})";

const char kGoldenStatistics[] =
    R"({"FPS": "59.94", "BandwidthIn": "1200", "ConnectionRating": "Good", "Note": "n/a", "Count": 5})";

}  // namespace

TEST(DiagnosticsJson, ValidateJSONMessage)
{
    struct Case {
        const char* text;
        bool valid;
        bool parserError;  // the logged error text is not empty
    };
    const Case kCases[] = {
        {"{}", true, false},   {R"({"a": [1, {"b": null}]})", true, false}, {"[]", false, false},
        {"3", false, false},   {"{", false, true}, {"", false, true}, {"{} trailing", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        CapturingLogDestination log(CGLOG_ERROR, CapturingLogDestination::Scope::ThisThread);
        json11::Json parsed;
        EXPECT_EQ(ValidateJSONMessage(c.text, &parsed), c.valid);
        if (c.valid) {
            EXPECT_TRUE(parsed.is_object());
            EXPECT_TRUE(log.Lines().empty());
            continue;
        }
        ASSERT_EQ(log.Texts().size(), 1u);
        const std::string emptyError = std::string("Message contained JSON error: '', Message: '") + c.text + "'";
        EXPECT_EQ(log.Texts()[0] != emptyError, c.parserError) << log.Texts()[0];
    }
}

TEST(DiagnosticsJson, WrapClientStatsMetric)
{
    EXPECT_EQ(WrapClientStatsMetric(R"({"a":"1"})"), R"({"database":"client_stats","table":"client","metric":{"a":"1"}})");
    CapturingLogDestination log(CGLOG_ERROR, CapturingLogDestination::Scope::ThisThread);
    EXPECT_EQ(WrapClientStatsMetric("[]"), "");
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Message contained JSON error: '', Message: '[]'"});
    EXPECT_EQ(WrapClientStatsMetric(R"({"a":1}, "x": {})"), "") << "only one whole object is embedded";
}

TEST(DiagnosticsJson, FormatNumber)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case kCases[] = {
        {3, "3"},
        {-1, "-1"},
        {0, "0"},
        {-0.0, "0"},
        {0.45, "0.450000"},
        {12.5, "12.500000"},
        {59.94, "59.940000"},
        {1e15, "1000000000000000"},
        {1e20, "100000000000000000000.000000"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::nan(""), "nan"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatNumber(c.value), c.text);
    }
}

TEST(DiagnosticsJson, ParseMetricsFormat)
{
    EXPECT_EQ(ParseMetricsFormat("eventhub"), METRICS_FORMAT_EVENTHUB);
    EXPECT_EQ(ParseMetricsFormat("none"), METRICS_FORMAT_NONE);
    EXPECT_EQ(ParseMetricsFormat("Eventhub"), METRICS_FORMAT_UNKNOWN);
    EXPECT_EQ(ParseMetricsFormat("none "), METRICS_FORMAT_UNKNOWN);
    EXPECT_EQ(ParseMetricsFormat(""), METRICS_FORMAT_UNKNOWN);
}

TEST(DiagnosticsRecord, GoldenText)
{
    EXPECT_EQ(FormatDiagnosticsRecord(GoldenValues(), Parse(kGoldenStatistics)), kGoldenRecord);
}

TEST(DiagnosticsRecord, StatisticsAsNumbers)
{
    struct Case {
        const char* statistics;
        const char* members;  // what follows "BuildVariant":"LIVE"
    };
    const Case kCases[] = {
        {R"({"A": "7"})", R"(,"A":"7"})"},
        {R"({"A": "7.5 letters"})", R"(,"A":"7.500000"})"},
        {R"({"A": "  12"})", R"(,"A":"12"})"},
        {R"({"A": "n/a", "ConnectionRating": "Poor"})", R"(,"ConnectionRating":"Poor"})"},
        {R"({"BandwidthCost": "3", "BandwidthIn": "4", "B": true, "C": null, "D": [], "E": {}})", "}"},
        {R"({"b": "1", "B": "2", "a": "3"})", R"(,"B":"2","a":"3","b":"1"})"},
        {"{}", "}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.statistics);
        const std::string record = FormatDiagnosticsRecord(GoldenValues(), Parse(c.statistics));
        const std::string tail = record.substr(record.find(R"("BuildVariant":"LIVE")") + 21);
        EXPECT_EQ(tail, c.members);
    }
}

TEST(DiagnosticsRecord, StatisticNamedLikeARecordFieldIsSkipped)
{
    // Each record field once, with its own value, whatever the statistics say.
    struct Case {
        const char* field;
        const char* value;
    };
    const Case kCases[] = {
        {"clientrunid", "run-1"},   {"clientversion", "2.1.2986.0"}, {"deviceid", "device-1"},
        {"gameid", "game-7"},       {"region", "eu-west"},           {"gameserverip", "10.0.0.1:5000"},
        {"sessionid", "sess-9"},    {"timestamp", "2024-03-05T14:07:09"}, {"userid", "user-1"},
        {"CpuLoad", "0.250000"},    {"MemoryLoad", "0.450000"},      {"Paused", "0"},
        {"Unreliable", "1"},        {"Platform", "Linux"},           {"BuildVariant", "LIVE"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.field);
        const std::string statistics = std::string(R"({")") + c.field + R"(": "2", "Other": "3"})";
        const std::string record = FormatDiagnosticsRecord(GoldenValues(), Parse(statistics));
        const std::string member = std::string("\"") + c.field + "\":";
        const size_t first = record.find(member);
        ASSERT_NE(first, std::string::npos) << record;
        EXPECT_EQ(record.find(member, first + 1), std::string::npos) << record;
        EXPECT_EQ(Parse(record)[c.field].string_value(), c.value);
        // Only the colliding statistic is dropped.
        EXPECT_EQ(Parse(record)["Other"].string_value(), "3");
    }
}

TEST(DiagnosticsRecord, ValuesAndKeysCannotAddMembers)
{
    DiagnosticsRecordValues values = GoldenValues();
    values.userId = R"(u","evil":"1)";
    values.platform = "back\\slash\ttab";
    const std::string statistics = R"({"x\",\"evil2\":\"": "1", "ConnectionRating": "\"},{\""})";
    const std::string record = FormatDiagnosticsRecord(values, Parse(statistics));
    const json11::Json parsed = Parse(record);
    ASSERT_TRUE(parsed.is_object()) << record;
    EXPECT_EQ(parsed.object_items().count("evil"), 0u);
    EXPECT_EQ(parsed.object_items().count("evil2"), 0u);
    EXPECT_EQ(parsed["userid"].string_value(), values.userId);
    EXPECT_EQ(parsed["Platform"].string_value(), values.platform);
    EXPECT_EQ(parsed["ConnectionRating"].string_value(), R"("},{")");
    EXPECT_EQ(parsed[R"(x","evil2":")"].string_value(), "1");
}

TEST_F(DiagnosticsLoadTest, CpuLoadOverIntervals)
{
    struct Step {
        uint64_t idle, kernel, user;  // kernel includes idle
        bool readable;
        float load;
    };
    const Step kSteps[] = {
        {600, 800, 200, true, 0.4f},   // the first figure covers the time since start-up
        {600, 800, 200, true, 0.0f},   // no time passed: nothing was busy
        {700, 900, 300, true, 0.5f},
        {0, 0, 0, false, -1.0f},
        {700, 1000, 400, true, 1.0f},  // an unreadable call does not move the previous figures
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.idle);
        load.idleTime = step.idle;
        load.kernelTime = step.kernel;
        load.userTime = step.user;
        load.timesReadable = step.readable;
        EXPECT_FLOAT_EQ(MeasureCpuLoad(), step.load);
    }
}

TEST_F(DiagnosticsLoadTest, MemoryLoad)
{
    load.memoryPercent = 45;
    EXPECT_EQ(FormatNumber(MeasureMemoryLoad()), "0.450000");
    load.memoryPercent = 100;
    EXPECT_EQ(FormatNumber(MeasureMemoryLoad()), "1");
    load.memoryReadable = false;
    EXPECT_EQ(MeasureMemoryLoad(), 0.0f);
}

TEST(DiagnosticsSystemLoadParsing, ProcStat)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t idle, kernel, user;  // in ticks of 1/100 s
    };
    const Case kCases[] = {
        {"cpu  10 2 30 400 5 6 7 8 0 0\ncpu0 1 1 1 1\n", true, 405, 448, 12},
        {"cpu 1 2 3 4\n", true, 4, 7, 3},
        {"intr 1\ncpu  1 1 1 1 1 1 1\n", true, 2, 5, 2},
        {"cpu  1 2 3\n", false, 0, 0, 0},
        {"cpu0 1 2 3 4\n", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"cpu  x y z w\n", false, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        uint64_t idle = 0, kernel = 0, user = 0;
        ASSERT_EQ(ParseProcStatTimes(c.text, 100, &idle, &kernel, &user), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(idle, c.idle * 100000);
        EXPECT_EQ(kernel, c.kernel * 100000);
        EXPECT_EQ(user, c.user * 100000);
    }
}

TEST(DiagnosticsSystemLoadParsing, MemInfo)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned percent;
    };
    const Case kCases[] = {
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 550 kB\n", true, 45},
        {"MemTotal:       16000000 kB\nMemFree:  8000000 kB\n", true, 50},
        {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", false, 0},
        {"MemAvailable: 5 kB\n", false, 0},
        {"MemTotal: 100 kB\nMemAvailable: 200 kB\n", true, 0},
        {"MemTotal: 3 kB\nMemAvailable: 1 kB\n", true, 67},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        unsigned percent = 999;
        ASSERT_EQ(ParseMemInfoLoad(c.text, &percent), c.ok);
        if (c.ok) {
            EXPECT_EQ(percent, c.percent);
        }
    }
}

TEST(DiagnosticsSystemLoadParsing, ProcFolder)
{
    ProcDiagnosticsSystemLoad real;
    uint64_t idle = 0, kernel = 0, user = 0;
    unsigned percent = 0;
    EXPECT_TRUE(real.ReadProcessorTimes(&idle, &kernel, &user));
    EXPECT_GE(kernel, idle);
    EXPECT_TRUE(real.ReadMemoryLoad(&percent));
    EXPECT_LE(percent, 100u);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv-proc-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "meminfo") << "MemTotal: 200 kB\nMemAvailable: 110 kB\n";
    ProcDiagnosticsSystemLoad fake(folder.string());
    EXPECT_TRUE(fake.ReadMemoryLoad(&percent));
    EXPECT_EQ(percent, 45u);
    EXPECT_FALSE(fake.ReadProcessorTimes(&idle, &kernel, &user)) << "no stat file";
    std::filesystem::remove_all(folder);
}

TEST_F(DiagnosticsPost, PostsWrappedRecordToTheHub)
{
    load.idleTime = 750;
    load.kernelTime = 800;
    load.userTime = 200;
    ASSERT_TRUE(Send(kGoldenStatistics, METRICS_FORMAT_EVENTHUB));
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/metrics");
    EXPECT_EQ(requests[0].HeaderValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(requests[0].HeaderValues("Authorization"), std::vector<std::string>{kSignature});

    const std::regex stamp(R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")");
    ASSERT_TRUE(std::regex_search(requests[0].body, stamp)) << requests[0].body;
    const std::string body =
        std::regex_replace(requests[0].body, stamp, R"("timestamp":"2024-03-05T14:07:09")");
    EXPECT_EQ(body, std::string(R"({"database":"client_stats","table":"client","metric":)") + kGoldenRecord + "}");
}

TEST_F(DiagnosticsPost, MetricsFormatDecidesThePost)
{
    struct Case {
        int format;
        bool result;
        bool logsUnknown;
    };
    const Case kCases[] = {
        {METRICS_FORMAT_NONE, true, false},
        {ParseMetricsFormat("Eventhub"), false, true},
        {7, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        CapturingLogDestination log(CGLOG_ERROR);
        EXPECT_EQ(Send("{}", c.format), c.result);
        EXPECT_EQ(log.Contains("Unknown diagnostics format!"), c.logsUnknown);
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DiagnosticsPost, StatisticsThatAreNoObjectSendNothing)
{
    for (const char* statistics : {"[]", "{", "", "\"text\""}) {
        SCOPED_TRACE(statistics);
        EXPECT_FALSE(Send(statistics, METRICS_FORMAT_EVENTHUB));
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DiagnosticsPost, RefusedPostIsReportedAsFailure)
{
    server.SetScript("[]", R"({"status": 404})");
    EXPECT_FALSE(Send("{}", METRICS_FORMAT_EVENTHUB));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DiagnosticsConnection, TestConnectionFetchesTheAddress)
{
    CapturingLogDestination log(CGLOG_IMPORTANT);
    EXPECT_TRUE(TestConnection(Wide(server.Url("/"))));
    EXPECT_TRUE(log.Contains("Testing connection to: '" + server.Url("/") + "'"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "GET");
    EXPECT_FALSE(TestConnection(Unreachable()));
    EXPECT_TRUE(log.Contains("GetURL() could not retrieve document with error Couldn't connect to server"));
}

TEST_F(DiagnosticsConnection, InternetExistsStopsAtTheFirstAnswer)
{
    CapturingLogDestination log(CGLOG_IMPORTANT, CapturingLogDestination::Scope::ThisThread);
    EXPECT_TRUE(TestInternetExistsAt({Unreachable(), Wide(server.Url("/first")), Wide(server.Url("/second"))}));
    EXPECT_EQ(log.Texts().front(), "Testing Internet exists.");
    EXPECT_TRUE(log.Contains("Successful connection to: '" + server.Url("/?...") + "'"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].path, "/first");

    log.Clear();
    EXPECT_FALSE(TestInternetExistsAt({Unreachable(), Unreachable()}));
    EXPECT_TRUE(log.Contains("None of the well-known addresses could be reached. Suspect there's no internet."));
}

TEST(DiagnosticsDomains, FindKnownDomain)
{
    struct Case {
        const char16_t* url;
        const char16_t* domain;
    };
    const Case kCases[] = {
        {u"https://www.quorvella.com/play", u"quorvella.com"},
        {u"https://stage.quorvella-test.invalid/", u"quorvella-test.invalid"},
        {u"https://frontend.azurewebsites.net/index.html", u"azurewebsites.net"},
        {u"http://localhost:8080/", u"localhost"},
        {u"https://www.google.com/?q=quorvella.com", u"quorvella.com"},  // the list's order decides
        {u"https://example.org/page", u"https://example.org/page"},
        {u"https://QUORVELLA.COM/", u"https://QUORVELLA.COM/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url));
        EXPECT_EQ(FindKnownDomain(c.url), c.domain);
    }
}

TEST(DiagnosticsDomains, HostOfURL)
{
    struct Case {
        const char* url;
        const char* host;
    };
    const Case kCases[] = {
        {"https://example.org/page?q=1", "example.org"},
        {"http://localhost:8080/", "localhost"},
        {"https://user:secret@host.example:443/x", "host.example"},
        {"https://[::1]:8443/", "::1"},
        {"example.org", "example.org"},
        {"example.org:80/path", "example.org"},
        {"::1", "::1"},
        {"https://", ""},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(HostOfURL(c.url), c.host);
    }
}

TEST(DiagnosticsDomains, DNSResolutionResolvesTheHost)
{
    struct Case {
        const char16_t* host;
        bool resolves;
        const char* shown;  // the name in the log lines
    };
    const Case kCases[] = {
        {u"localhost", true, "localhost"},
        // A url that names no known domain still resolves its own host.
        {u"http://localhost:1234/path?x=1", true, "localhost"},
        {u"no-such-host.invalid", false, "no-such-host.invalid"},
        {u"https://no-such-host.invalid/page", false, "no-such-host.invalid"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shown);
        CapturingLogDestination log(CGLOG_IMPORTANT, CapturingLogDestination::Scope::ThisThread);
        EXPECT_EQ(TestDNSResolution(c.host), c.resolves);
        EXPECT_EQ(log.Texts().front(), std::string("Testing DNS resolution for: '") + c.shown + "'");
        EXPECT_EQ(log.Contains(std::string("DNS resolution for: '") + c.shown + "' failed with "), !c.resolves);
    }
}
