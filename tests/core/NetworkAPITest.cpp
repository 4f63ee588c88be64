#include "core/net/NetworkAPI.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "core/log/CGLogDropSummary.h"
#include "core/os/osa_time.h"
#include "core/text/UrlText.h"
#include "support/CapturingLogDestination.h"
#include "support/HttpsTestServer.h"
#include "support/TestAddress.h"

namespace {

const char kContentType[] = "Content-Type: application/json";
const char kHubSignature[] = "SharedAccessSignature sr=hub&sig=TopSecretSignature&se=1";

size_t FeedHeader(int id, const std::string& text)
{
    std::string copy = text;
    return CurlHeaderCallback(copy.data(), 1, copy.size(), CurlMessageUserData(id));
}

// Longer than any string option libcurl takes (its cap is 8,000,000 bytes):
// the one way to have it refuse an option the client sets.
constexpr size_t kOverCurlsCap = 8000001;

size_t CountContaining(const std::vector<std::string>& lines, const std::string& fragment)
{
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(fragment) != std::string::npos ? 1 : 0;
    return count;
}

// Each test talks to its own freshly started server.
class NetworkAPIServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestNetworkService();
        // An attempt waits for the test server as long as a loaded machine
        // may need to answer (2 s did not hold at load 25): only the tests
        // of the attempt's time-out use the client's own.
        GetNetworkAPI()->SetPostAttemptTimeoutMs(kLoadedAnswerMs);
        ASSERT_TRUE(server.Start()) << server.Error();
    }
    void TearDown() override { GetNetworkAPI()->SetPostAttemptTimeoutMs(NetworkAPI::kDefaultPostAttemptTimeoutMs); }

    static constexpr long kLoadedAnswerMs = 30000;
    // The time-out tests: an attempt the server stalls past its time-out,
    // then one it answers within it (5 s, where a loaded machine's answer
    // took more than 2).
    static constexpr long kAttemptTimeoutMs = 5000;
    static constexpr const char* kStallPastTimeout = R"({"stall_ms": 6000})";

    HttpsTestServer server;
};

}  // namespace

TEST(PendingMessageTakeHeaderLine, SplitsCompleteLinesOnly)
{
    struct Case {
        const char* buffer;
        const char* line;
        const char* left;
    };
    const Case kCases[] = {
        {"HTTP/1.1 201 Created\r\n", "HTTP/1.1 201 Created", ""},
        {"Content-Length: 0\r\nDate: x\r\n", "Content-Length: 0", "Date: x\r\n"},
        {"half a line", "", "half a line"},
        {"\r\n", "", ""},
        {"A: b\r\n\r\n\r\nC: d", "A: b", "C: d"},
        {"bare\n", "bare", ""},
        {"", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.buffer);
        PendingMessage message;
        message.headerBuffer = c.buffer;
        EXPECT_EQ(message.TakeHeaderLine(), c.line);
        EXPECT_EQ(message.headerBuffer, c.left);
    }
}

TEST(NetworkAPIHeaderCallback, AnswerMarksAndLengths)
{
    UseTestNetworkService();
    NetworkAPI& service = *GetNetworkAPI();
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool pendingAfter;
        bool aborted;
    };
    const Case kCases[] = {
        {"201 completes at its status line", {"HTTP/1.1 201 Created\r\n"}, false, false},
        {"204 completes", {"HTTP/1.1 204 No Content\r\n"}, false, false},
        {"200 waits for more", {"HTTP/1.1 200 OK\r\n", "Date: today\r\n", "\r\n"}, true, false},
        {"Content-Length 0 completes", {"HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\n"}, false, false},
        {"header names ignore case", {"HTTP/2 200\r\n", "content-length: 0\r\n"}, false, false},
        {"a length above 0 waits for the body", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n"}, true, false},
        {"a malformed length is ignored", {"HTTP/1.1 200 OK\r\n", "Content-Length: none\r\n"}, true, false},
        {"a status line in two pieces", {"HTTP/1.1 2", "01 Created\r\n"}, false, false},
        {"100 Continue changes nothing", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, true, false},
        {"302 aborts", {"HTTP/1.1 302 Found\r\n"}, true, true},
        {"404 aborts", {"HTTP/1.1 404 Not Found\r\n"}, true, true},
        // A folded header line has no ':' and is no status line, whatever it says.
        {"continuation line is not a status line", {"HTTP/1.1 200 OK\r\n", " continued HTTP 500\r\n"}, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log(CGLOG_IMPORTANT);
        const int id = service.RegisterMessage(nullptr);
        bool aborted = false;
        for (const std::string& chunk : c.chunks)
            aborted = aborted || FeedHeader(id, chunk) == 0;
        EXPECT_EQ(aborted, c.aborted);
        EXPECT_EQ(service.IsMessagePending(id), c.pendingAfter);
        // An error status is kept for the request's one failure line, not logged here.
        EXPECT_EQ(service.ErrorStatus(id).rfind("HTTP/1.1 ", 0) == 0, c.aborted) << service.ErrorStatus(id);
        EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
        service.CompleteMessage(id, false);
    }
}

TEST(NetworkAPIHeaderCallback, LinesAfterCompletionChangeNothing)
{
    UseTestNetworkService();
    NetworkAPI& service = *GetNetworkAPI();
    CapturingLogDestination log(CGLOG_TRACE);
    const int id = service.RegisterMessage(nullptr);
    EXPECT_EQ(FeedHeader(id, "HTTP/1.1 201 Created\r\n"), 22u);
    EXPECT_FALSE(service.IsMessagePending(id));
    EXPECT_EQ(FeedHeader(id, "Content-Length: 5\r\n"), 19u);
    EXPECT_EQ(FeedHeader(id, "HTTP/1.1 500 Oops\r\n"), 19u) << "no longer pending: not even checked";
    char body[] = "hello";
    EXPECT_EQ(CurlBodyCallback(body, 1, 5, CurlMessageUserData(id)), 5u);
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
}

TEST(NetworkAPIHeaderCallback, BodyDataCompletesWithoutCheck)
{
    UseTestNetworkService();
    NetworkAPI& service = *GetNetworkAPI();
    CapturingLogDestination log(CGLOG_ERROR);
    const int id = service.RegisterMessage(nullptr);
    FeedHeader(id, "HTTP/1.1 200 OK\r\n");
    FeedHeader(id, "Content-Length: 3\r\n");
    EXPECT_EQ(service.GetMessageLength(id), 3);
    char body[] = "abc";
    CurlBodyCallback(body, 1, 3, CurlMessageUserData(id));
    EXPECT_FALSE(service.IsMessagePending(id));
    CurlBodyCallback(body, 1, 3, CurlMessageUserData(id));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(service.GetMessageLength(id), -1);
    EXPECT_TRUE(log.Contains("Message get length: Asked for length for a message I wasn't expecting (" +
                             std::to_string(id) + ")"));
    service.CompleteMessage(id, true);
    EXPECT_TRUE(log.Contains("Message complete: Not one I was expecting (" + std::to_string(id) + ")"));
}

TEST(NetworkAPIService, SecondInitLogsAndReplacesService)
{
    UseTestNetworkService();
    NetworkAPI* before = GetNetworkAPI();
    CapturingLogDestination log(CGLOG_NONE);
    InitNetworkAPI(before->CaBundlePath());
    EXPECT_TRUE(log.Contains("Critical error - initialising Network API more than once!"));
    EXPECT_TRUE(log.Contains("cURL set up"));
    ASSERT_NE(GetNetworkAPI(), before);
    EXPECT_EQ(GetNetworkAPI()->CaBundlePath(), before->CaBundlePath());
    const int first = GetNetworkAPI()->RegisterMessage(nullptr);
    EXPECT_EQ(first, 1) << "a new service numbers from 1";
    GetNetworkAPI()->CompleteMessage(first, true);
}

TEST(NetworkAPIService, URLForLogHidesQueryAndUser)
{
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case kCases[] = {
        {"https://hub.example/messages", "https://hub.example/?..."},
        {"https://hub.example/messages?token=abc&x=1", "https://hub.example/?..."},
        {"https://user:pass@hub.example/a", "https://****@hub.example/?..."},
        {"https://hub.example#frag", "https://hub.example?..."},
        {"plain text", "****"},
        {"", ""},
        // Tokens written into the path.
        {"https://hub.example/a;token=SECRET1/b", "https://hub.example/?..."},
        {"https://hub.example/a%3Ftoken=SECRET2", "https://hub.example/?..."},
        {"https://hub.example/a%3ftoken%3DSECRET3", "https://hub.example/?..."},
        {"https://hub.example/x/&sig=SECRET4", "https://hub.example/?..."},
        {"https://hub.example/a%23SECRET5", "https://hub.example/?..."},
        {"https://hub.example/a=SECRET6?q=1", "https://hub.example/?..."},
        {"https://hub.example/100%25/ok", "https://hub.example/?..."},
        {"ms-appx-web:///testfront/index.html?token=SECRET7", "ms-appx-web:///testfront/index.html?..."},
        {"https://hub.example/go/https://user:SECRET8@other.example/", "https://hub.example/?..."},
        // Path parameters after a scheme with no "//", or in the authority;
        // an encoded mark at any depth of encoding.
        {"quorvella:join;token=SECRET9", "quorvella:****"},
        {"QUORVELLA://join;token=SECRET10", "QUORVELLA://****"},
        {"https://hub.example/a%253Fsig%253DSECRET11", "https://hub.example/?..."},
        {"https://hub.example/a%2525253Dsig%252525253DSECRET12", "https://hub.example/?..."},
        {"user:SECRET13@hub.example/a", "****@hub.example?..."},
        {"https://hub.example/a@SECRET14", "https://hub.example/?..."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(URLForLog(c.url), c.shown);
    }
}

TEST_F(NetworkAPIServerTest, PostSendsExactRequestAndLetsLibcurlSetHost)
{
    CurlHandle handle(server.CaBundle());
    const std::string body = R"([{"body":"x"}])";
    ASSERT_TRUE(handle.postEventHub(Address(server.Url("/hub/messages")), kHubSignature, kContentType, body, 100));
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/hub/messages");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.HeaderValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(request.HeaderValues("Authorization"), std::vector<std::string>{kHubSignature});
    EXPECT_EQ(request.HeaderValues("Host"),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server.Port())});
    EXPECT_EQ(request.HeaderValues("Content-Length"), std::vector<std::string>{std::to_string(body.size())});
}

TEST_F(NetworkAPIServerTest, HeaderValuesWithControlCharactersAreNotSent)
{
    struct Case {
        const char* name;
        std::string signature;
        std::string contentType;
    };
    const Case kCases[] = {
        {"CR LF in the signature", std::string(kHubSignature) + "\r\nX-Injected: 1", kContentType},
        {"LF alone", std::string(kHubSignature) + "\nX-Injected: 1", kContentType},
        {"CR alone", std::string(kHubSignature) + "\rX-Injected: 1", kContentType},
        {"NUL", std::string(kHubSignature) + std::string(1, '\0') + "tail", kContentType},
        {"tab", std::string(kHubSignature) + "\t", kContentType},
        {"DEL", std::string(kHubSignature) + "\x7f", kContentType},
        {"CR LF in the content type", kHubSignature, std::string(kContentType) + "\r\n\r\nsmuggled body"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log(CGLOG_ERROR);
        CurlHandle handle(server.CaBundle());
        EXPECT_FALSE(handle.postEventHub(Address(server.Url("/hub")), c.signature, c.contentType, "[]", 100));
        EXPECT_TRUE(log.Contains("postEventHub: a header value holds a control character; not sent."));
    }
    EXPECT_TRUE(server.Requests().empty());
    // Printable text, UTF-8 included, still goes out.
    CurlHandle handle(server.CaBundle());
    EXPECT_TRUE(handle.postEventHub(Address(server.Url("/hub")), std::string(kHubSignature) + " \xC3\xA9", kContentType, "[]", 100));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(NetworkAPIServerTest, PostOutcomeByResponse)
{
    struct Case {
        const char* name;
        const char* response;
        bool delivered;
        const char* logged;  // a line the attempt must log, or empty
    };
    const Case kCases[] = {
        {"201", R"({"status": 201})", true, ""},
        {"204", R"({"status": 204})", true, ""},
        {"200 with length 0", R"({"status": 200})", true, ""},
        {"200 with a body", R"({"status": 200, "body": "{\"ok\":true}"})", true, ""},
        // The server said neither that it kept the batch nor anything else.
        {"200 without body or length", R"({"status": 200, "content_length": "none"})", false,
         "Might have worked, might not."},
        {"302", R"({"status": 302, "headers": [["Location", "/elsewhere"]]})", false,
         "curl_easy_perform() failed postEventHub : the endpoint answered HTTP/1.1 302"},
        {"404", R"({"status": 404})", false, "curl_easy_perform() failed postEventHub : the endpoint answered HTTP/1.1 404"},
        {"folded header naming HTTP", R"({"status": 201, "raw_headers": ["X-Note: a", " continued HTTP 500"]})",
         true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        server.SetScript(std::string("[") + c.response + "]", R"({"status": 500})");
        CapturingLogDestination log(CGLOG_IMPORTANT);
        const size_t pendingBefore = GetNetworkAPI()->PendingMessageCount();
        CurlHandle handle(server.CaBundle());
        // An endpoint of its own per case: a failing one logs its first failure only.
        EXPECT_EQ(handle.postEventHub(Address(server.Url("/hub/" + std::to_string(&c - kCases))), kHubSignature, kContentType, "[]", 100),
                  c.delivered);
        // Whatever the outcome, nothing is left waiting in the table.
        EXPECT_EQ(GetNetworkAPI()->PendingMessageCount(), pendingBefore);
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
    }
}

TEST_F(NetworkAPIServerTest, PostRetriesAfterOneTimeOut)
{
    GetNetworkAPI()->SetPostAttemptTimeoutMs(kAttemptTimeoutMs);
    server.SetScript(std::string("[") + kStallPastTimeout + "]");
    CapturingLogDestination log(CGLOG_IMPORTANT);
    CurlHandle handle(server.CaBundle());
    EXPECT_TRUE(handle.postEventHub(Address(server.Url("/hub")), kHubSignature, kContentType, "[1]", 100));
    const std::vector<std::string> texts = log.Texts();
    EXPECT_EQ(CountContaining(texts, "retrying ("), 1u);
    EXPECT_EQ(CountContaining(texts, "curl_easy_perform() timed out for 127.0.0.1 / " + server.Url("/?...") +
                                         " , retrying (2 of 5)"),
              1u);
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A clock that moves only when the test says so.
class StepClock final : public OSATimeProvider {
public:
    explicit StepClock(uint64_t startMs) : now(startMs) {}
    uint64_t GetTimeMs() override { return now.load(); }
    std::atomic<uint64_t> now;
};

// Lines that start with the fragment (a count line quotes the first failure).
size_t CountStarting(const std::vector<std::string>& lines, const std::string& fragment)
{
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.rfind(fragment, 0) == 0 ? 1 : 0;
    return count;
}

// An endpoint that keeps failing says so once; the failures after it are
// counted for as long as it fails, past any second, and said when it answers
// again. The count belongs to the endpoint, not the handle: the log sender
// makes a new handle for every pass.
TEST_F(NetworkAPIServerTest, AFailingEndpointIsLoggedOnceThenCounted)
{
    struct Case {
        const char* name;
        bool handlePerPass;
        uint64_t apartMs;  // between the failures, on the failures' clock
    };
    const Case kCases[] = {
        {"one handle", false, 0},
        {"a new handle per pass, as the sender", true, 0},
        {"passes 1.1 s apart", true, 1100},
        {"passes 5 s apart", true, 5000},
    };
    // The failures' clock moves only here; it starts after any earlier test's.
    StepClock clock(osa_get_monotonic_ms() + CGLogDropSummary::kWindowMs);
    GetNetworkAPI()->FailureClock().Override(&clock);
    const char kFailed[] = "curl_easy_perform() failed postEventHub";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Four error answers of the endpoint, one of another; then both answer.
        server.SetScript(R"([{"status": 500}, {"status": 500}, {"status": 500}, {"status": 500}, {"status": 404}])");
        const TransferAddress endpoint = Address(server.Url("/hub/" + std::to_string(&c - kCases)));
        const TransferAddress other = Address(server.Url("/other"));
        CapturingLogDestination log(CGLOG_IMPORTANT);
        auto handle = std::make_unique<CurlHandle>(server.CaBundle());
        for (int pass = 0; pass < 4; ++pass) {
            if (c.handlePerPass)
                handle = std::make_unique<CurlHandle>(server.CaBundle());
            EXPECT_FALSE(handle->postEventHub(endpoint, kHubSignature, kContentType, "[1]", 100));
            clock.now += c.apartMs;
            // The frame loop's flush never says a failing endpoint's count.
            CGLogDropSummary::FlushAllDue();
        }
        EXPECT_EQ(CountStarting(log.Texts(), kFailed), 1u);
        EXPECT_EQ(CountContaining(log.Texts(), "postEventHub: "), 0u) << ::testing::PrintToString(log.Texts());
        // The one line names what the endpoint answered; no other line does.
        EXPECT_TRUE(log.Contains(std::string(kFailed) + " : the endpoint answered HTTP/1.1 500"));
        EXPECT_EQ(CountContaining(log.Texts(), "500"), 1u) << ::testing::PrintToString(log.Texts());
        // Another endpoint's first failure is its own line.
        EXPECT_FALSE(CurlHandle(server.CaBundle()).postEventHub(other, kHubSignature, kContentType, "[1]", 100));
        EXPECT_EQ(CountStarting(log.Texts(), kFailed), 2u);
        EXPECT_TRUE(CurlHandle(server.CaBundle()).postEventHub(endpoint, kHubSignature, kContentType, "[1]", 100));
        EXPECT_TRUE(log.Contains("postEventHub: the endpoint answers again after 3 more failed attempts (not logged)"));
        EXPECT_TRUE(CurlHandle(server.CaBundle()).postEventHub(other, kHubSignature, kContentType, "[1]", 100));
        EXPECT_TRUE(log.Contains("postEventHub: the endpoint answers again after 0 more failed attempts (not logged)"));
        EXPECT_EQ(CountContaining(log.Texts(), "answers again"), 2u);
        // Answered: no longer followed, so its next answer has nothing to say.
        EXPECT_TRUE(CurlHandle(server.CaBundle()).postEventHub(endpoint, kHubSignature, kContentType, "[1]", 100));
        EXPECT_EQ(CountContaining(log.Texts(), "answers again"), 2u);
    }
    GetNetworkAPI()->FailureClock().Override(nullptr);
}

// The failing endpoints followed are bounded (the page names the endpoint):
// past the drop summary's kinds the rest are counted together, within a
// second. A followed endpoint stays counted until it answers, and what is
// still counted at the service's end comes then; an endpoint that answers is
// followed afresh.
TEST(NetworkAPIService, FailingEndpointsAreCountedUntilTheyAnswerAndBounded)
{
    StepClock clock(5000);
    CapturingLogDestination log(CGLOG_IMPORTANT);
    auto endpoint = [](size_t n) { return "https://hub" + std::to_string(n) + ".example/x?sig=SECRET"; };
    auto failed = [&](size_t n) { return "failed " + URLForLog(endpoint(n)); };
    {
        NetworkAPI service("");
        service.FailureClock().Override(&clock);
        for (size_t n = 0; n < CGLogDropSummary::kMaxKinds + 2; ++n) {
            service.NotePostFailure(endpoint(n), failed(n));
            service.NotePostFailure(endpoint(n), failed(n));
        }
        EXPECT_EQ(log.Texts().size(), CGLogDropSummary::kMaxKinds);
        EXPECT_EQ(log.Texts().front(), "failed https://hub0.example/?...");
        clock.now += CGLogDropSummary::kWindowMs;
        CGLogDropSummary::FlushAllDue();
        EXPECT_EQ(log.Texts().size(), CGLogDropSummary::kMaxKinds + 1);
        EXPECT_TRUE(log.Contains("postEventHub: 4 more of other kinds dropped in the last 1000 ms (not logged)"));
        service.NotePostFailure(endpoint(1), failed(1));
        EXPECT_EQ(service.NotePostSuccess(endpoint(1)), 2);
        EXPECT_EQ(service.NotePostSuccess(endpoint(1)), -1);
        log.Clear();
        service.NotePostFailure(endpoint(1), failed(1));
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"failed https://hub1.example/?..."});
        service.NotePostFailure(endpoint(2), failed(2));
        log.Clear();
    }
    // Every endpoint still failing with a count says it; endpoint 1's new
    // run has nothing counted yet.
    EXPECT_EQ(log.Texts().size(), CGLogDropSummary::kMaxKinds - 1);
    EXPECT_TRUE(log.Contains("postEventHub: 2 more failed attempts of https://hub2.example/?... in the last 1000 ms "
                             "(not logged; still failing; the first: failed https://hub2.example/?...)"));
    EXPECT_FALSE(log.Contains("hub1.example/?... in the last"));
}

// Five attempts of kAttemptTimeoutMs each: this test takes about half a minute.
TEST_F(NetworkAPIServerTest, PostGivesUpAfterFiveTimedOutAttempts)
{
    GetNetworkAPI()->SetPostAttemptTimeoutMs(kAttemptTimeoutMs);
    server.SetScript("[]", kStallPastTimeout);
    CapturingLogDestination log(CGLOG_IMPORTANT);
    CurlHandle handle(server.CaBundle());
    EXPECT_FALSE(handle.postEventHub(Address(server.Url("/hub")), kHubSignature, kContentType, "[1]", 100));
    std::vector<std::string> retries;
    for (const std::string& text : log.Texts()) {
        if (text.find("retrying (") != std::string::npos)
            retries.push_back(text.substr(text.find("retrying (")));
    }
    // The first timed-out attempt says the endpoint is failing; the other
    // attempts, and the pass's failure, are counted with it.
    EXPECT_EQ(retries, (std::vector<std::string>{"retrying (2 of 5)"}));
    EXPECT_FALSE(log.Contains("curl_easy_perform() failed postEventHub"));
    EXPECT_TRUE(server.WaitForRequests(5));
    EXPECT_EQ(server.Requests().size(), 5u);
    server.SetScript("[]");
    EXPECT_TRUE(handle.postEventHub(Address(server.Url("/hub")), kHubSignature, kContentType, "[1]", 100));
    EXPECT_TRUE(log.Contains("postEventHub: the endpoint answers again after 4 more failed attempts (not logged)"));
}

TEST_F(NetworkAPIServerTest, GetURLOutcomeByResponse)
{
    struct Case {
        const char* name;
        const char* response;
        bool answered;
        const char* logged;
        bool leftPending;
    };
    const Case kCases[] = {
        {"200 with a body", R"({"status": 200, "body": "hello"})", true, "", false},
        {"201", R"({"status": 201})", true, "", false},
        {"404", R"({"status": 404})", false, "GetURL() could not retrieve document with error", false},
        // Regression: the unanswered request's message stayed in the table for ever.
        {"200 without body or length", R"({"status": 200, "content_length": "none"})", false,
         "Not a promising sign.", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        server.SetScript(std::string("[") + c.response + "]");
        CapturingLogDestination log(CGLOG_IMPORTANT);
        const size_t pendingBefore = GetNetworkAPI()->PendingMessageCount();
        CurlHandle handle(server.CaBundle());
        EXPECT_EQ(handle.GetURL(Address(server.Url("/page")), 200), c.answered);
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        EXPECT_EQ(GetNetworkAPI()->PendingMessageCount(), pendingBefore + (c.leftPending ? 1 : 0));
        ASSERT_FALSE(server.Requests().empty());
        EXPECT_EQ(server.Requests().back().method, "GET");
    }
}

TEST_F(NetworkAPIServerTest, VerificationStaysOnForEveryRequest)
{
    // The server's address with another scheme in front.
    auto withScheme = [&](const std::string& scheme, const std::string& path) {
        const std::string url = server.Url(path);
        return scheme + url.substr(url.find("://"));
    };
    struct Case {
        const char* name;
        std::string bundle;
        std::string page;
        std::string hub;
        const char* logged;
    };
    const char* const kUnverified = "SSL peer certificate or SSH remote key was not OK";
    const char* const kRefusedScheme = "Unsupported protocol";
    const Case kCases[] = {
        {"a CA that did not sign the server", TestCertificates::Get().otherCaBundle, server.Url("/page"),
         server.Url("/hub"), kUnverified},
        // Another endpoint: a failing one logs its first failure only.
        {"no bundle: the system's store", "", server.Url("/page"), server.Url("/hub2"), kUnverified},
        // Plain http would send the signature in clear.
        {"http", server.CaBundle(), withScheme("http", "/page"), withScheme("http", "/hub"), kRefusedScheme},
        {"ftp", server.CaBundle(), withScheme("ftp", "/page"), withScheme("ftp", "/hub"), kRefusedScheme},
        {"dict", server.CaBundle(), withScheme("dict", "/page"), withScheme("dict", "/hub"), kRefusedScheme},
    };
    // A local file's address has no host for libcurl: no transfer is handed one.
    EXPECT_FALSE(TransferAddress::Parse("file:///etc/hostname").has_value());
    EXPECT_FALSE(TransferAddress::Parse("file://localhost/etc/hostname").has_value());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log(CGLOG_IMPORTANT);
        CurlHandle handle(c.bundle);
        // Refusals come back at once; the long limits only keep a slow TLS
        // handshake on a loaded machine from ending as a time-out instead.
        EXPECT_FALSE(handle.GetURL(Address(c.page), 30000));
        EXPECT_FALSE(handle.postEventHub(Address(c.hub), kHubSignature, kContentType, "[]", 30000));
        ASSERT_FALSE(log.Texts().empty());
        EXPECT_EQ(CountContaining(log.Texts(), c.logged), 2u) << log.Texts().back();
    }
    EXPECT_TRUE(server.Requests().empty()) << "no request may reach an unverified server or leave by another scheme";
}

TEST_F(NetworkAPIServerTest, SignatureAndTokensNeverLogged)
{
    server.SetScript("[]", R"({"status": 404})");
    CapturingLogDestination log(CGLOG_NONE);
    CurlHandle handle(server.CaBundle());
    EXPECT_FALSE(handle.postEventHub(Address(server.Url("/hub?token=SecretToken")), kHubSignature, kContentType, "[]", 100));
    EXPECT_FALSE(handle.GetURL(Address(server.Url("/page?token=SecretToken")), 100));
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("TopSecretSignature"), std::string::npos) << line;
        EXPECT_EQ(line.find("SecretToken"), std::string::npos) << line;
    }
    EXPECT_TRUE(log.Contains("url: " + server.Url("/?...")));
}

TEST_F(NetworkAPIServerTest, HandleLogsCreationAndDestruction)
{
    CapturingLogDestination log(CGLOG_TRACE);
    { CurlHandle handle(server.CaBundle()); }
    const std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("Curl created : ", 0), 0u);
    EXPECT_EQ(texts[1].rfind("Curl destroyed: ", 0), 0u);
    EXPECT_EQ(texts[0].substr(15), texts[1].substr(16));
}

TEST_F(NetworkAPIServerTest, RefusedOptionsSendNothing)
{
    server.SetScript("[]", R"({"status": 200, "body": "hello"})");
    {
        // Without its bundle the handle would verify against another store.
        CapturingLogDestination log(CGLOG_ERROR);
        CurlHandle handle(std::string(kOverCurlsCap, 'x'));
        EXPECT_FALSE(handle.IsValid());
        EXPECT_FALSE(handle.GetURL(Address(server.Url("/page")), 30000));
        EXPECT_FALSE(handle.postEventHub(Address(server.Url("/hub")), kHubSignature, kContentType, "[]", 30000));
        EXPECT_TRUE(log.Contains("libcurl refused option CURLOPT_CAINFO"));
    }
    EXPECT_TRUE(server.Requests().empty());
    {
        // A refused URL must not send the handle's previous request again.
        CurlHandle handle(server.CaBundle());
        ASSERT_TRUE(handle.GetURL(Address(server.Url("/first")), 30000));
        CapturingLogDestination log(CGLOG_ERROR);
        // libcurl refuses to parse an address this long, so no transfer
        // can be handed one: the empty address stands for it.
        const std::string huge = server.Url("/") + std::string(kOverCurlsCap, 'a');
        EXPECT_FALSE(TransferAddress::Parse(huge).has_value());
        EXPECT_FALSE(handle.GetURL(TransferAddress(), 30000));
        EXPECT_FALSE(handle.postEventHub(TransferAddress(), kHubSignature, kContentType, "[]", 30000));
        EXPECT_EQ(CountContaining(log.Texts(), "libcurl refused option CURLOPT_CURLU"), 2u);
        // The handle stays usable for a request it can make.
        EXPECT_TRUE(handle.GetURL(Address(server.Url("/second")), 30000));
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/first");
    EXPECT_EQ(requests[1].path, "/second");
}
