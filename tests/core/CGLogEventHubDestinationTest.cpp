/*
 * Tests how log lines become JSON objects, travel in batches to a local HTTPS server, and are kept
 * when a post fails. The first tests call the formatting and printing functions directly. The next
 * ones use a recording destination to check session history and escaping, and the fixture tests
 * run the real writer against the server. Lines are handled away from the test's thread, so the
 * tests wait on counts before they read results. The post timeout, the masked values and the
 * global level gate outlive a single test, so tests that change them put them back.
 */
#include "core/net/CGLogEventHubDestination.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/net/NetworkAPI.h"
#include "core/text/json11.h"
#include "core/os/osa_time.h"
#include "core/text/CommandRedaction.h"
#include "support/CapturingLogDestination.h"
#include "support/HttpsTestServer.h"
#include "support/FixedClock.h"
#include "support/TestAddress.h"
#include "support/WaitUntil.h"

namespace {

// The Authorization header of a post must equal this text whole, while a printed configuration
// shows only "xxx" in its place.
const char kSas[] = "SharedAccessSignature sr=hub&sig=TopSecretSignature&se=1";

// Every configured value of the golden texts.
const char kGoldenObject[] =
    R"({  "sessionid": "sess-9",  "userid": "user-1",  "gameid": "game-7",  "requestid": "req-3",)"
    R"(  "clientrunid": "run-1",  "environment": "test",  "region": "eu-west",  "deviceid": "device-1",)"
    R"(  "buildnumber": "2986",  "buildhash": "f00d",  "logLevel": "INFO",  "service": "NATIVE",)"
    R"(  "message": "A : CGLog : hello"})";

// Passes the ten values in the order in which their members stand in kGoldenObject, so a test
// varies only the line and its level.
std::string Format(const std::string& line, int level)
{
    return FormatEventHubLogLine(line, level, "sess-9", "user-1", "game-7", "req-3", "run-1", "test", "eu-west",
                                 "device-1", "2986", "f00d");
}

// The error text is dropped on purpose: json11 returns a null value for bad input, so callers find
// a failure by testing is_object() or by a member that reads as empty.
json11::Json Parse(const std::string& text)
{
    std::string error;
    return json11::Json::parse(text, error);
}

// The line objects of a posted body, each element's "body" decoded once.
std::vector<json11::Json> Objects(const std::string& body)
{
    std::vector<json11::Json> objects;
    // Held in a local because array_items() returns a reference into the parsed value. Looping
    // over Parse(body).array_items() directly could leave the loop reading a destroyed temporary.
    const json11::Json elements = Parse(body);
    for (const json11::Json& element : elements.array_items())
        objects.push_back(Parse(element["body"].string_value()));
    return objects;
}

// Keeps the posted order and one entry per element. An element whose body does not parse gives an
// empty string instead of being skipped, so indexes still match the batch.
std::vector<std::string> Messages(const std::string& body)
{
    std::vector<std::string> messages;
    for (const json11::Json& object : Objects(body))
        messages.push_back(object["message"].string_value());
    return messages;
}

// A network destination that records its batches instead of sending them.
class RecordingNetworkDestination final : public CGLogNetworkDestination {
public:
    RecordingNetworkDestination(int minimumLevel, int immediateLevel, unsigned flushSize)
        : CGLogNetworkDestination("Recording", "device-1", "run-1", minimumLevel, immediateLevel, flushSize)
    {
    }
    // Shuts down here and not only in the base: once this destructor ends, m_texts and m_mutex are
    // gone and a call to SendLines would no longer reach this override.
    ~RecordingNetworkDestination() override { Shutdown(); }

    // Returns a copy made under the lock, because SendLines may append while the test looks at the
    // result.
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_texts;
    }

protected:
    void SendLines(std::vector<CGLogLineRecord>& batch) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const CGLogLineRecord& record : batch)
            m_texts.push_back(CapturingLogDestination::TextOf(record.text));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Counts the batches its writer has handled, so tests can wait for one.
class CountingEventHubDestination final : public CGLogEventHubDestination {
public:
    using CGLogEventHubDestination::CGLogEventHubDestination;
    // Closes while m_handled and the SendLines override still exist, since closing can itself hand
    // over a last batch.
    ~CountingEventHubDestination() override { Close(); }
    size_t BatchesHandled() const { return m_handled.load(); }

protected:
    // The count goes up only after the base call has returned. A test that sees n therefore knows
    // the n-th batch is finished, whether it was posted, kept as unsent or discarded.
    void SendLines(std::vector<CGLogLineRecord>& batch) override
    {
        CGLogEventHubDestination::SendLines(batch);
        ++m_handled;
    }

private:
    std::atomic<size_t> m_handled{0};
};

// Gives each test its own server and clock. A destination is a local of the test body, so it is
// destroyed before these members, and its pointer to the clock stays valid while it closes.
class CGLogEventHubWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestNetworkService();
        // These tests count posts: an attempt that times out on a loaded
        // machine would be sent twice and shift every count after it.
        GetNetworkAPI()->SetPostAttemptTimeoutMs(60000);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.Start()) << server.Error();
    }

    // The timeout belongs to the shared network object, not to the fixture. Without this reset,
    // the 60000 ms from SetUp, or the 100 ms one test sets, would carry over into later tests.
    void TearDown() override { GetNetworkAPI()->SetPostAttemptTimeoutMs(NetworkAPI::kDefaultPostAttemptTimeoutMs); }

    // The three numbers decide when a line leaves. With (5, 5, 500) a single level 5 line goes out
    // at once; with (2, 9, 3) level 5 lines wait until the third one fills the batch or something
    // flushes them.
    std::unique_ptr<CountingEventHubDestination> MakeDestination(int minimumLevel, int immediateLevel,
                                                                 unsigned flushSize)
    {
        auto destination = std::make_unique<CountingEventHubDestination>("device-1", "run-1", minimumLevel,
                                                                         immediateLevel, flushSize);
        destination->TimeProvider().Override(&clock);
        return destination;
    }

    LoggingConfig Config()
    {
        LoggingConfig config;
        config.url = Address(server.Url("/hub/messages"));
        config.sas = kSas;
        config.environment = "test";
        config.region = "eu-west";
        config.buildNumber = "2986";
        config.buildHash = "f00d";
        return config;  // no level: the destination keeps its own
    }

    // Holds every request the server recorded, also those it answered with an error. After one
    // failed post, Bodies()[1] is therefore the second try.
    std::vector<std::string> Bodies()
    {
        std::vector<std::string> bodies;
        for (const RecordedRequest& request : server.Requests())
            bodies.push_back(request.body);
        return bodies;
    }

    FixedClock clock;
    HttpsTestServer server;
};

}  // namespace

TEST(CGLogEventHubLine, GoldenObject)
{
    EXPECT_EQ(Format("A : CGLog : hello", 5), kGoldenObject);
    EXPECT_EQ(FormatEventHubLogLine("x", 6, "", "", "", "", "", "", "", "", "", ""),
              R"({  "logLevel": "WARN",  "service": "NATIVE",  "message": "x"})")
        << "empty values are left out";
    // Level 9 has no name, so "logLevel" is left out. The service is taken from the line itself,
    // here UI, and the message still keeps the whole line with its prefix.
    EXPECT_EQ(FormatEventHubLogLine("1 : 2 : T : I : CGLog : UI : clicked", 9, "", "", "", "", "", "", "", "", "", ""),
              R"({  "service": "UI",  "message": "1 : 2 : T : I : CGLog : UI : clicked"})");
}

TEST(CGLogEventHubLine, LevelNames)
{
    struct Case {
        int level;
        const char* name;  // null: no "logLevel" member
    };
    const Case kCases[] = {
        {0, nullptr}, {1, "TRACE"}, {2, "INFO"}, {3, nullptr}, {4, "INFO"}, {5, "INFO"},
        {6, "WARN"},  {7, "ERROR"}, {8, "FATAL"}, {9, nullptr}, {12, nullptr}, {-1, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.level);
        const json11::Json object = Parse(Format("text", c.level));
        ASSERT_TRUE(object.is_object());
        if (c.name) {
            EXPECT_EQ(object["logLevel"].string_value(), c.name);
        } else {
            // Counts the member instead of reading it, because json11 gives an empty string both
            // for a missing member and for one that is present but empty.
            EXPECT_EQ(object.object_items().count("logLevel"), 0u);
        }
    }
}

TEST(CGLogEventHubLine, QuotesAndEscaping)
{
    // A buffered line was escaped on the way in: its quote is already \u0022.
    EXPECT_EQ(FormatEventHubLogLine(R"(say \u0022hi\u0022)", 9, "", "", "", "", "", "", "", "", "", ""),
              R"({  "service": "NATIVE",  "message": "say \u0022hi\u0022"})");
    // A raw quote gets the object's own escaping.
    EXPECT_EQ(FormatEventHubLogLine(R"(say "hi")", 9, "", "", "", "", "", "", "", "", "", ""),
              R"({  "service": "NATIVE",  "message": "say \"hi\""})");
}

TEST(CGLogEventHubLine, ValuesCannotAddOrBreakMembers)
{
    // Put in unescaped, the quote after the u would end the value and the rest would become a
    // member named "evil". Reading the same text back from "userid" shows it was escaped without
    // loss.
    const std::string hostile = R"(u", "evil": "1)";
    const std::string object = FormatEventHubLogLine("text", 5, hostile, hostile, hostile, hostile, hostile, hostile,
                                                     hostile, hostile, hostile, "back\\slash\n");
    const json11::Json parsed = Parse(object);
    ASSERT_TRUE(parsed.is_object()) << object;
    EXPECT_EQ(parsed.object_items().count("evil"), 0u);
    EXPECT_EQ(parsed["userid"].string_value(), hostile);
    EXPECT_EQ(parsed["buildhash"].string_value(), "back\\slash\n");
}

TEST(CGLogEventHubLine, InvalidObjectGivesEmptyText)
{
    CapturingLogDestination log(CGLOG_ERROR);
    // Backslashes in a line pass through unchanged, since a buffered line is already escaped. A
    // lone one at the end therefore escapes the closing quote of the message, the string never
    // ends, and the object is refused.
    EXPECT_EQ(FormatEventHubLogLine("ends in a backslash \\", 5, "", "", "", "", "", "", "", "", "", ""), "");
    EXPECT_TRUE(log.Contains("Message contained JSON error: '"));
}

TEST(CGLogEventHubBatch, GoldenBody)
{
    EXPECT_EQ(FormatEventHubBatch({}), "[]");
    EXPECT_EQ(FormatEventHubBatch({R"({  "message": "a"})", ""}),
              R"([{"body":"{  \u0022message\u0022: \u0022a\u0022}"},{"body":""}])");
    const std::string body = FormatEventHubBatch({kGoldenObject});
    EXPECT_EQ(body,
              R"([{"body":"{  \u0022sessionid\u0022: \u0022sess-9\u0022,  \u0022userid\u0022: \u0022user-1\u0022,)"
              R"(  \u0022gameid\u0022: \u0022game-7\u0022,  \u0022requestid\u0022: \u0022req-3\u0022,)"
              R"(  \u0022clientrunid\u0022: \u0022run-1\u0022,  \u0022environment\u0022: \u0022test\u0022,)"
              R"(  \u0022region\u0022: \u0022eu-west\u0022,  \u0022deviceid\u0022: \u0022device-1\u0022,)"
              R"(  \u0022buildnumber\u0022: \u00222986\u0022,  \u0022buildhash\u0022: \u0022f00d\u0022,)"
              R"(  \u0022logLevel\u0022: \u0022INFO\u0022,  \u0022service\u0022: \u0022NATIVE\u0022,)"
              R"(  \u0022message\u0022: \u0022A : CGLog : hello\u0022}"}])");
    // Decoding the array and then the body must give back the original object. Comparing the dumps
    // ignores the double spaces of the golden text.
    EXPECT_EQ(Objects(body)[0].dump(), Parse(kGoldenObject).dump());
}

TEST(LoggingConfigTest, IsValidNeedsUrlSignatureAndLevel)
{
    struct Case {
        const char* url;
        const char* sas;
        int level;
        bool valid;
    };
    const Case kCases[] = {
        {"https://hub", "sig", 5, true},  {"", "sig", 5, false}, {"https://hub", "", 5, false},
        {"https://hub", "sig", 11, false}, {"https://hub", "sig", 0, true},
    };
    for (const Case& c : kCases) {
        LoggingConfig config;
        // An empty string in the table means no address at all: a default TransferAddress is used
        // rather than an Address built from empty text.
        config.url = *c.url ? Address(c.url) : TransferAddress();
        config.sas = c.sas;
        config.logLevel = c.level;
        EXPECT_EQ(config.IsValid(), c.valid) << c.url << " / " << c.sas << " / " << c.level;
    }
}

TEST(LoggingConfigTest, PrintMasksTheSignature)
{
    CapturingLogDestination log(CGLOG_IMPORTANT, CapturingLogDestination::Scope::ThisThread);
    LoggingConfig config;
    config.url = Address("https://hub.example/messages");
    config.sas = kSas;
    config.environment = "prod";
    config.region = "eu";
    config.buildNumber = "1";
    config.buildHash = "abc";
    config.logLevel = 5;
    config.Print(CGLOG_IMPORTANT);
    // A field that could hold another key's value is masked whole.
    config.region = "eu?sas=" + std::string(kSas);
    config.buildHash = "a&token=b";
    config.Print(CGLOG_IMPORTANT);
    ASSERT_EQ(log.Texts().size(), 2u);
    // The address loses its path: "/messages" is shown as "/?...". The ordinary fields appear as
    // they were set.
    EXPECT_EQ(log.Texts()[0], "Logging config: url: https://hub.example/?... sas :xxx env : prod region : eu : "
                              "buildNum : 1 buildHash : abc level : 5");
    EXPECT_EQ(log.Texts()[1], "Logging config: url: https://hub.example/?... sas :xxx env : prod region : *** : "
                              "buildNum : 1 buildHash : *** level : 5");
}

// With the registry of masked values full, the client's own configuration
// line stays whole: a field is masked only when it holds a value that did
// not fit or a kept one, and withheld only when that cannot be told.
TEST(LoggingConfigTest, PrintKeepsTheLineWholeWhenTheMaskedValuesAreFull)
{
    // The registry is shared by the whole process. Values left by an earlier test would take up
    // places and change which of the values below still fit.
    CGLogForgetMaskedValues();
    std::vector<std::string> fill;
    for (size_t n = 0; n < kMaxMaskedValues; ++n)
        fill.push_back("KeptValue" + std::to_string(n));
    CGLogAddMaskedValues(fill);
    // The loop above used exactly kMaxMaskedValues places, so this value is one too many. It is
    // not kept, yet the cases below expect it to be masked.
    CGLogAddMaskedValues({"Unfit7Secret-Pass"});
    ASSERT_TRUE(CGLogMaskedValuesFull());
    struct Case {
        const char* name;
        std::string region;
        std::string buildHash;
        std::string shown;  // the two fields as the line shows them
    };
    // Four stars mark a field that matched a value, kept or not. Three stars mark a field withheld
    // because it is longer than kMaxMaskedValueLength. "Unfit7Secret" is only a part of the value
    // that did not fit and is masked all the same.
    const Case kCases[] = {
        {"ordinary values", "eu-west", "3f9c2ab", "region : eu-west : buildNum : 1 buildHash : 3f9c2ab"},
        {"a value that did not fit", "Unfit7Secret-Pass", "3f9c2ab",
         "region : **** : buildNum : 1 buildHash : 3f9c2ab"},
        {"a run of one", "eu-west", "Unfit7Secret", "region : eu-west : buildNum : 1 buildHash : ****"},
        {"a kept value", "KeptValue12", "3f9c2ab", "region : **** : buildNum : 1 buildHash : 3f9c2ab"},
        {"longer than a value", std::string(kMaxMaskedValueLength + 1, 'r'), "3f9c2ab",
         "region : *** : buildNum : 1 buildHash : 3f9c2ab"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log(CGLOG_IMPORTANT, CapturingLogDestination::Scope::ThisThread);
        LoggingConfig config;
        config.url = Address("https://hub.example/messages");
        config.sas = kSas;
        config.environment = "prod";
        config.region = c.region;
        config.buildNumber = "1";
        config.buildHash = c.buildHash;
        config.logLevel = 5;
        config.Print(CGLOG_IMPORTANT);
        ASSERT_EQ(log.Texts().size(), 1u);
        EXPECT_EQ(log.Texts()[0], "Logging config: url: https://hub.example/?... sas :xxx env : prod " + c.shown +
                                      " level : 5");
    }
    // Empties the registry again, so that later tests do not start with it full and with ordinary
    // fields at risk of being masked.
    CGLogForgetMaskedValues();
}

// The event hub's address comes from the page: its lines show it as every
// address is shown (scheme, host and "/?..."), with a host that is a value
// the client handed out masked like any page value, and the rest whole.
TEST(LoggingConfigTest, TheEventHubsHostIsMaskedAsAPagesValueInItsLines)
{
    const std::string kept = "Kept7Secret42Zq";
    struct Case {
        const char* name;
        bool keep;
        std::string url;
        std::string shown;
    };
    const Case kCases[] = {
        {"a host of the service", true, "https://" + kept + ".quorvella.com/messages?sig=1",
         "https://****.quorvella.com/?..."},
        {"the whole host", true, "https://" + kept + "/messages", "https://****/?..."},
        {"a path and query only", true, "https://hub.quorvella.com/" + kept + "?k=" + kept,
         "https://hub.quorvella.com/?..."},
        {"not kept", false, "https://" + kept + ".quorvella.com/messages", "https://" + kept + ".quorvella.com/?..."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the last one, which expects the host in plain text, would
        // still find the value kept by the cases before it.
        CGLogForgetMaskedValues();
        if (c.keep)
            CGLogAddMaskedValues({kept});
        CapturingLogDestination log(CGLOG_IMPORTANT, CapturingLogDestination::Scope::ThisThread);
        LoggingConfig config;
        config.url = Address(c.url);
        config.environment = "prod";
        config.Print(CGLOG_IMPORTANT);
        ASSERT_EQ(log.Texts().size(), 1u);
        // rfind with position 0 compares only the start of the line. The signature is not set in
        // this test, and the line still shows "xxx" for it.
        EXPECT_EQ(log.Texts()[0].rfind("Logging config: url: " + c.shown + " sas :xxx", 0), 0u) << log.Texts()[0];
        // The posts' lines (a failure, the failures counted) show it so too.
        EXPECT_EQ(MaskedAddressForLog(c.url), c.shown);
    }
    CGLogForgetMaskedValues();
}

// Each setter adds an entry at the clock's time that takes over the fields it does not set. The
// entry in force is the last one not later than the time asked for: 299 gives the entry of 200,
// with user-1 and game-7, and 99 gives the empty first entry.
TEST(CGLogNetworkDestinationHistory, EntryInForceByTime)
{
    RecordingNetworkDestination destination(5, 5, 500);
    FixedClock clock;
    destination.TimeProvider().Override(&clock);
    clock.now = 100;
    destination.SetUserID("user-1");
    clock.now = 200;
    destination.SetSessionDetails("game-7", "req-3", "sess-9");
    clock.now = 300;
    destination.SetUserID("user-2");

    struct Case {
        uint32_t time;
        const char* user;
        const char* game;
    };
    const Case kCases[] = {
        {0, "", ""},   {99, "", ""},  {100, "user-1", ""}, {150, "user-1", ""},
        {200, "user-1", "game-7"}, {299, "user-1", "game-7"}, {300, "user-2", "game-7"}, {0xFFFFFFFFu, "user-2", "game-7"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.time);
        const SessionDetails details = destination.GetSessionDetailsAt(c.time);
        EXPECT_EQ(details.userId, c.user);
        EXPECT_EQ(details.gameId, c.game);
        // The session ID was set in the same call as the game, so it is expected exactly where a
        // game is.
        EXPECT_EQ(details.sessionId, *c.game ? "sess-9" : "");
    }
    // The clock is declared after the destination and so is destroyed first. Taking it off here
    // keeps the destination from reading it during its own shutdown.
    destination.TimeProvider().Override(nullptr);
}

TEST(CGLogNetworkDestinationHistory, EntryGoingBackwardsIsKeptAfterWarning)
{
    RecordingNetworkDestination destination(5, 5, 500);
    CapturingLogDestination log(CGLOG_WARNING, CapturingLogDestination::Scope::ThisThread);
    SessionDetails later;
    later.time = 500;
    later.userId = "later";
    destination.AddSessionDetails(later);
    SessionDetails earlier;
    earlier.time = 400;
    earlier.userId = "earlier";
    destination.AddSessionDetails(earlier);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Set Session details : Time going backwards"});
    // The three are the empty entry every history starts with, then those of 500 and 400 in the
    // order they were added. The list is not sorted.
    EXPECT_EQ(destination.SessionHistorySize(), 3u);
    // The scan follows the list: it stops at the first later entry.
    EXPECT_EQ(destination.GetSessionDetailsAt(450).userId, "");
    // At 600 no entry is later, so the scan runs to the end and the last one added wins, although
    // its time is 400. At 450 it stopped at the entry of 500 and stayed with the empty first one.
    EXPECT_EQ(destination.GetSessionDetailsAt(600).userId, "earlier");
}

TEST(CGLogNetworkDestinationWriter, LinesAreEscapedAndDebugDetailsListed)
{
    RecordingNetworkDestination destination(5, 5, 500);
    destination.SetUserID("user-1");
    destination.SetSessionDetails("game-7", "req-3", "sess-9");
    // Below the minimum level of 5, so it must leave no trace; the first recorded text is the next
    // line.
    destination.AddLine(4, "ignored");
    destination.AddLine(5, "say \"hi\"");
    destination.PrintDebugDetails();
    // Five texts are the one accepted line and the four that PrintDebugDetails adds. They arrive
    // through the writer, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return destination.Texts().size() == 5; }));
    const std::vector<std::string> texts = destination.Texts();
    EXPECT_EQ(texts[0], "say \\u0022hi\\u0022");
    EXPECT_EQ(texts[1], "CGLogDestination Debug Details");
    EXPECT_EQ(texts[4], "CGLogNetworkDestination: SessionID 'sess-9' UserID 'user-1' DeviceID 'device-1' "
                        "ClientRunID 'run-1' Unsent Messages: 0");
}

TEST_F(CGLogEventHubWriter, PostsGoldenBatchWithSessionDetailsInForce)
{
    // With an immediate level of 9 and a flush size of 3, the lines of level 5 and 6 wait, and all
    // three end up in one post.
    auto destination = MakeDestination(2, 9, 3);
    destination->SetConfig(Config());
    clock.now = 1000;
    destination->SetUserID("user-1");
    clock.now = 2000;
    destination->SetSessionDetails("game-7", "req-3", "sess-9");
    // The clock is turned back after the changes were recorded. A line is matched to its details
    // by the time it was added, not by the time of the post, so this one must show neither user
    // nor session.
    clock.now = 500;
    destination->AddLine(5, "A : CGLog : before");  // earlier than every change: the first, empty entry
    clock.now = 1500;
    destination->AddLine(6, "A : CGLog : between");
    clock.now = 2500;
    destination->AddLine(5, "A : CGLog : hello");  // the third line flushes
    ASSERT_TRUE(server.WaitForRequests(1));

    const RecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.path, "/hub/messages");
    EXPECT_EQ(request.HeaderValues("Content-Type"),
              std::vector<std::string>{"application/vnd.microsoft.servicebus.json"});
    EXPECT_EQ(request.HeaderValues("Authorization"), std::vector<std::string>{kSas});
    const std::string before =
        R"({  "clientrunid": "run-1",  "environment": "test",  "region": "eu-west",  "deviceid": "device-1",)"
        R"(  "buildnumber": "2986",  "buildhash": "f00d",  "logLevel": "INFO",  "service": "NATIVE",)"
        R"(  "message": "A : CGLog : before"})";
    const std::string between =
        R"({  "userid": "user-1",  "clientrunid": "run-1",  "environment": "test",  "region": "eu-west",)"
        R"(  "deviceid": "device-1",  "buildnumber": "2986",  "buildhash": "f00d",  "logLevel": "WARN",)"
        R"(  "service": "NATIVE",  "message": "A : CGLog : between"})";
    // Compares the whole body, so the order of lines, the order of members and the absence of
    // empty members are all fixed. The third line is the golden object: its user was set at 1000
    // and its session at 2000.
    EXPECT_EQ(request.body, FormatEventHubBatch({before, between, kGoldenObject}));
    destination->TimeProvider().Override(nullptr);
}

TEST_F(CGLogEventHubWriter, LinesBeforeConfigurationAreDiscarded)
{
    auto destination = MakeDestination(5, 5, 500);
    destination->AddLine(5, "too early");
    // The writer takes the line and drops it; nothing reaches the server.
    ASSERT_TRUE(WaitUntil([&] { return destination->BatchesHandled() == 1; }));
    // Only set once the first batch has been handled. Earlier, the first line could still be
    // waiting and would then be posted with this configuration.
    destination->SetConfig(Config());
    destination->AddLine(5, "configured");
    ASSERT_TRUE(server.WaitForRequests(1));
    // Closed before counting, so that no further post can arrive between the count and the end of
    // the test.
    destination->Close();
    EXPECT_EQ(Bodies().size(), 1u);
    EXPECT_EQ(Messages(Bodies()[0]), std::vector<std::string>{"configured"});
}

TEST_F(CGLogEventHubWriter, FailedBatchIsCarriedOverAndDeliveredAfterRecovery)
{
    // Only the first post is scripted to fail; the next one is accepted.
    server.SetScript(R"([{"status": 404}])");
    CapturingLogDestination log(CGLOG_IMPORTANT);
    auto destination = MakeDestination(2, 9, 2);
    destination->SetConfig(Config());
    destination->AddLine(5, "one");
    destination->AddLine(5, "two");
    ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == 2; }));
    EXPECT_TRUE(log.Contains("Message send failure. Sending 2 lines to try again next time"));
    // These two fill the next batch of two. The lines kept from the failed post go in front of
    // them, so the second body holds all four in their original order.
    destination->AddLine(5, "three");
    destination->AddLine(5, "four");
    ASSERT_TRUE(server.WaitForRequests(2));
    ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == 0; }));
    EXPECT_EQ(Messages(Bodies()[1]), (std::vector<std::string>{"one", "two", "three", "four"}));
    // The first failure had its own line and is not counted again, hence 0 more after a single
    // failed post.
    EXPECT_TRUE(log.WaitFor("EventHubDestination: sent again after 0 more failed passes (not logged)"));
}

// The sender's own lines (its timed-out attempts, its failure) go to the other
// destinations, never into its own batch: one client line and an endpoint
// that takes the connection and never answers give one failing pass, after
// which nothing is left that could start another.
TEST_F(CGLogEventHubWriter, ASilentEndpointAndOneClientLineGiveOnePass)
{
    // A listener that never accepts: the kernel completes the connection,
    // nothing ever answers the TLS hello.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so bind picks a free one; getsockname then reads it back for the URL
    // below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Every attempt here runs into its timeout, so it is kept short. The fixture's 60000 ms would
    // make the five attempts last minutes.
    GetNetworkAPI()->SetPostAttemptTimeoutMs(100);
    CapturingLogDestination log(CGLOG_WARNING_LOW);
    {
        // Every line the writer logs is at level 4 or above.
        auto destination = MakeDestination(4, 5, 500);
        LoggingConfig config = Config();
        config.url = Address("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/hub/messages");
        destination->SetConfig(config);
        // Registered so that CGLog reaches it. The writer's own warnings go through the same log,
        // which is what could feed them back into its batch.
        CGLogAddDestination(destination.get());
        CGLog(CGLOG_V_IMPORTANT, "one client line");
        ASSERT_TRUE(WaitUntil([&] { return destination->BatchesHandled() == 1; }));
        ASSERT_TRUE(log.WaitFor("Message send failure. Sending"));
        // Its retries and failure were logged, to the other destinations.
        EXPECT_TRUE(log.Contains("retrying (2 of 5)"));
        EXPECT_EQ(destination->BufferedLineCount(), 0u);
        EXPECT_EQ(destination->PendingLineCount(), 0u);
        // Just the client's line is left. A count above one would mean that the sender's own lines
        // had been taken in.
        EXPECT_EQ(destination->UnsentLineCount(), 1u);
        destination->Close();
        // Closing with nothing new buffered starts no further pass, even though one unsent line
        // remains.
        EXPECT_EQ(destination->BatchesHandled(), 1u);
    }
    close(listener);
}

// The answer has status 200 but no content length, and the batch still counts as unsent. "maybe"
// is therefore posted twice: a line may arrive more than once rather than be lost.
TEST_F(CGLogEventHubWriter, UnknownOutcomeIsNotDelivery)
{
    server.SetScript(R"([{"status": 200, "content_length": "none"}])");
    auto destination = MakeDestination(5, 5, 500);
    destination->SetConfig(Config());
    destination->AddLine(5, "maybe");
    ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == 1; }));
    destination->AddLine(5, "surely");
    ASSERT_TRUE(server.WaitForRequests(2));
    ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == 0; }));
    EXPECT_EQ(Messages(Bodies()[1]), (std::vector<std::string>{"maybe", "surely"}));
}

TEST_F(CGLogEventHubWriter, UnsentListKeepsTheNewestThousandLines)
{
    server.SetScript(R"([{"status": 404}, {"status": 404}, {"status": 404}])");
    CapturingLogDestination log(CGLOG_IMPORTANT);
    auto destination = MakeDestination(2, 9, 600);
    destination->SetConfig(Config());
    int next = 0;
    const size_t kExpectedUnsent[] = {600, 1000, 1000};
    for (int post = 0; post < 3; ++post) {
        for (int i = 0; i < 600; ++i)
            destination->AddLine(5, "line " + std::to_string(next++));
        ASSERT_TRUE(server.WaitForRequests(static_cast<size_t>(post) + 1));
        // Waits for the pass to end before adding more, so that each round of 600 lines makes
        // exactly one post and the counts stay predictable.
        ASSERT_TRUE(WaitUntil([&] { return destination->BatchesHandled() == static_cast<size_t>(post) + 1; }));
        ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == kExpectedUnsent[post]; }))
            << destination->UnsentLineCount();
    }
    // The sending's failure is said when it starts; the passes after it are counted.
    EXPECT_EQ(log.Count("Message send failure. Sending 600 lines to try again next time"), 1u);
    EXPECT_EQ(log.Count("Message send failure."), 1u) << ::testing::PrintToString(log.Texts());
    destination->AddLine(5, "new");
    // One line is far below the flush size of 600 and its level is below 9, so without this call
    // it would just wait.
    destination->Flush();
    ASSERT_TRUE(server.WaitForRequests(4));
    ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == 0; }));
    const std::vector<std::string> messages = Messages(Bodies()[3]);
    // The bound applies to the lines kept after a failure, not to a batch: the 1000 kept lines and
    // the new one go out together.
    ASSERT_EQ(messages.size(), 1001u);
    EXPECT_EQ(messages.front(), "line 800");
    EXPECT_EQ(messages[999], "line 1799");
    EXPECT_EQ(messages.back(), "new");
    // What the bound dropped meanwhile (lines 0 to 799) is said with it.
    EXPECT_TRUE(log.WaitFor("EventHubDestination: sent again after 2 more failed passes (not logged); 800 unsent "
                            "lines were dropped meanwhile"));
}

TEST_F(CGLogEventHubWriter, CloseStillPostsTheLastBatch)
{
    auto destination = MakeDestination(2, 9, 100);
    destination->SetConfig(Config());
    destination->AddLine(5, "one");
    destination->AddLine(5, "two");
    // Two lines of level 5 reach neither the flush size of 100 nor the immediate level of 9, so
    // nothing has been posted yet.
    EXPECT_TRUE(server.Requests().empty());
    destination->Close();
    // Read without waiting: Close returns only after the last post is done.
    ASSERT_EQ(Bodies().size(), 1u);
    EXPECT_EQ(Messages(Bodies()[0]), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(destination->UnsentLineCount(), 0u);
    destination->Close();  // runs once
    EXPECT_EQ(Bodies().size(), 1u);
}

TEST_F(CGLogEventHubWriter, CloseDuringStalledPostAbortsAndKeepsTheLines)
{
    server.SetScript("[]", R"({"stall_ms": 8000})");
    CapturingLogDestination log(CGLOG_WARNING);
    auto destination = MakeDestination(5, 5, 500);
    destination->SetConfig(Config());
    destination->AddLine(5, "stuck");
    // Makes sure the post is already under way, so that Close meets a stalled request and not a
    // waiting line.
    ASSERT_TRUE(server.WaitForRequests(1));
    // The grace runs on the destination's clock: time moves on while Close
    // waits for the writer.
    std::atomic<bool> closed{false};
    // The clock stands still unless a test moves it, so the grace would never run out by itself.
    // Each step adds 100 after about 5 ms of real time, which makes 1000 pass in roughly 50 ms.
    std::thread advancer([&] {
        while (!closed.load()) {
            clock.now.fetch_add(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    destination->Close();
    closed.store(true);
    // Joined before the locals go: the thread uses closed and clock by reference, and destroying a
    // std::thread that is still joinable ends the program.
    advancer.join();
    // Without the abort the writer would sit through five 2000 ms attempts.
    EXPECT_LE(server.Requests().size(), 2u);
    EXPECT_FALSE(log.Contains("(3 of 5)"));
    EXPECT_EQ(destination->UnsentLineCount(), 1u) << "the batch is kept, not reported delivered";
}

TEST_F(CGLogEventHubWriter, FloodBehindAStalledPostStaysCappedAndCloseEndsWithinItsGrace)
{
    server.SetScript("[]", R"({"stall_ms": 8000})");
    auto destination = MakeDestination(5, 9, 500);
    destination->SetConfig(Config());
    destination->AddLine(5, "stuck");
    // The immediate level is 9 here, so the single level 5 line needs a flush to become the post
    // that stalls.
    destination->Flush();
    ASSERT_TRUE(server.WaitForRequests(1));
    // The writer is held by the stalled post and takes nothing, so these lines pile up behind it.
    // The check after the loop shows that their number stays within the cap.
    for (int i = 0; i < 100000; ++i)
        destination->AddLine(5, "flood " + std::to_string(i));
    EXPECT_LE(destination->PendingLineCount(), CGLogThreadedDestination::kMaxPendingLines);
    std::atomic<bool> closed{false};
    std::thread advancer([&] {
        while (!closed.load()) {
            clock.now.fetch_add(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    destination->Close();
    closed.store(true);
    advancer.join();
    // Past the grace the last pass keeps what it has instead of formatting
    // and posting it: at most the stalled post and one more were tried.
    EXPECT_LE(server.Requests().size(), 2u);
    EXPECT_LE(destination->UnsentLineCount(), CGLogNetworkDestination::kUnsentLimit);
}

TEST_F(CGLogEventHubWriter, SessionHistoryIsPrunedAsLinesGo)
{
    server.SetScript(R"([{"status": 404}])");
    auto destination = MakeDestination(5, 5, 500);
    destination->SetConfig(Config());
    for (uint64_t time : {100, 200, 300}) {
        clock.now = time;
        destination->SetUserID("user-" + std::to_string(time));
    }
    // The empty first entry and the three users.
    EXPECT_EQ(destination->SessionHistorySize(), 4u);
    clock.now = 150;
    destination->AddLine(5, "failed");
    ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == 1; }));
    // The unsent line still needs the entry of 100 and everything after it.
    EXPECT_EQ(destination->SessionHistorySize(), 3u);
    // Later than every change, so this line belongs to the entry of 300. The failed line keeps its
    // own time of 150 and is still sent as user-100, although both go out in the same post.
    clock.now = 400;
    destination->AddLine(5, "delivered");
    ASSERT_TRUE(server.WaitForRequests(2));
    ASSERT_TRUE(WaitUntil([&] { return destination->UnsentLineCount() == 0; }));
    const std::vector<json11::Json> objects = Objects(Bodies()[1]);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["userid"].string_value(), "user-100");
    EXPECT_EQ(objects[1]["userid"].string_value(), "user-300");
    clock.now = 500;
    destination->AddLine(5, "later");
    ASSERT_TRUE(server.WaitForRequests(3));
    // With nothing unsent any more, the line of 500 needs only the entry of 300. That entry stays
    // as the newest one, because lines still to come take their details from it.
    ASSERT_TRUE(WaitUntil([&] { return destination->SessionHistorySize() == 1; }));
    EXPECT_EQ(destination->GetSessionDetailsAt(600).userId, "user-300");
    destination->TimeProvider().Override(nullptr);
}

TEST_F(CGLogEventHubWriter, ConfiguredLevelMovesTheGlobalGate)
{
    auto destination = MakeDestination(5, 5, 500);
    CGLogAddDestination(destination.get());
    // The gate is shared by all registered destinations, so this holds only while no other one
    // accepts level 3.
    EXPECT_FALSE(CGLogIsLevelEnabled(3));
    LoggingConfig config = Config();
    config.logLevel = 3;
    destination->SetConfig(config);
    EXPECT_TRUE(CGLogIsLevelEnabled(3)) << "a lowered level must let its lines through";
    config.logLevel = LoggingConfig::kNoLogLevel;
    destination->SetConfig(config);
    EXPECT_TRUE(CGLogIsLevelEnabled(3)) << "no level given: the level stays";
    config.logLevel = 7;
    // Raising the level has to close the gate again for the levels below it: 6 is now refused and
    // 7 still passes.
    destination->SetConfig(config);
    EXPECT_FALSE(CGLogIsLevelEnabled(6));
    EXPECT_TRUE(CGLogIsLevelEnabled(7));
    destination->Close();
    // A closed destination no longer counts for the gate, so even a level above its minimum of 7
    // is off.
    EXPECT_FALSE(CGLogIsLevelEnabled(8));
}
