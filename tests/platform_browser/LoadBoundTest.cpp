// The bound every backend keeps on a load, on a clock of the test's own: when
// it is reported, what stops it, the time excused, its lines and its report.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/text/StringUtils.h"
#include "platform/browser/LoadBound.h"
#include "support/CapturingLogDestination.h"

namespace {

using namespace std::chrono_literals;

struct ClockedBound {
    ClockedBound()
    {
        bound.SetClock([this] { return now; });
    }
    // Moves the clock on and asks the bound, as a backend's pump does.
    bool At(std::chrono::milliseconds sinceStart)
    {
        now = start + sinceStart;
        return bound.Expired();
    }
    LoadBound::TimePoint start = LoadBound::TimePoint{} + 1000s;
    LoadBound::TimePoint now = start;
    LoadBound bound;
};

class RecordingLoadHandler final : public CefClient, public CefLoadHandler,
                                   public std::enable_shared_from_this<RecordingLoadHandler> {
public:
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return shared_from_this(); }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int code, const CefString& text,
                     const CefString& url) override
    {
        errors.push_back(std::to_string(code) + " " + WideToUTF8(text) + " " + WideToUTF8(url));
    }
    std::vector<std::string> errors;
};

}  // namespace

TEST(LoadBoundTest, ALoadWithoutAnAnswerIsReportedOnceAtTheBound)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds answeredAt;   // Stop; 0: never
        std::chrono::milliseconds excused;      // the client's own time
        std::chrono::milliseconds expiresAt;    // 0: never
    };
    const Case kCases[] = {
        {"never answered", 0ms, 0ms, LoadBound::kBound},
        {"answered just before the bound", LoadBound::kBound - 1ms, 0ms, 0ms},
        {"the client's own time is not the load's", 0ms, 3s, LoadBound::kBound + 3s},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClockedBound clocked;
        CapturingLogDestination log;
        clocked.bound.Start("Chromium", "https://play.quorvella.com/?token=SECRETTOKEN");
        clocked.bound.Excuse(c.excused);
        int reports = 0;
        std::chrono::milliseconds firstReport{0};
        for (std::chrono::milliseconds t = 0ms; t <= LoadBound::kBound + 10s; t += 250ms) {
            if (c.answeredAt.count() && t >= c.answeredAt)
                clocked.bound.Stop();
            if (clocked.At(t) && reports++ == 0)
                firstReport = t;
        }
        EXPECT_EQ(reports, c.expiresAt.count() ? 1 : 0);
        EXPECT_EQ(firstReport, c.expiresAt);
        EXPECT_FALSE(clocked.bound.Active());
        EXPECT_EQ(log.Contains("the load is reported failed (net::ERR_TIMED_OUT)"), reports == 1)
            << ::testing::PrintToString(log.Texts());
        // The slow line came on the way, once, naming the load without its query.
        EXPECT_TRUE(log.Contains("Chromium to load https://play.quorvella.com/"))
            << ::testing::PrintToString(log.Texts());
        EXPECT_FALSE(log.Contains("SECRETTOKEN"));
    }
}

TEST(LoadBoundTest, ANewAskStartsTheBoundAfresh)
{
    ClockedBound clocked;
    clocked.bound.Start("WebKit", "ms-appx-web:///a.html");
    EXPECT_FALSE(clocked.At(LoadBound::kBound - 1s));
    clocked.bound.Start("WebKit", "ms-appx-web:///b.html");
    clocked.start = clocked.now;
    EXPECT_FALSE(clocked.At(LoadBound::kBound - 1ms));
    EXPECT_TRUE(clocked.At(LoadBound::kBound));
    EXPECT_EQ(clocked.bound.Url(), "ms-appx-web:///b.html");
}

TEST(LoadBoundTest, TheReportIsTheTimeOutOfTheAddressAsked)
{
    auto client = std::make_shared<RecordingLoadHandler>();
    LoadBound::ReportTimedOut(client, nullptr, nullptr, "https://play.quorvella.com/");
    EXPECT_EQ(client->errors, std::vector<std::string>{"-7 net::ERR_TIMED_OUT https://play.quorvella.com/"});
    // A client without a load handler hears nothing, and nothing breaks.
    LoadBound::ReportTimedOut(nullptr, nullptr, nullptr, "https://play.quorvella.com/");
}

// While the load's next step waits for the client, the load is not judged,
// and the time it waited is not counted once it moves again.
TEST(LoadBoundTest, TimeTheClientHeldTheLoadIsNotCounted)
{
    ClockedBound clocked;
    clocked.bound.Start("Chromium", "ms-appx-web:///index.html");
    clocked.now = clocked.start + 2s;
    EXPECT_FALSE(clocked.bound.Expired(true));
    clocked.now = clocked.start + 2s + LoadBound::kBound;
    EXPECT_FALSE(clocked.bound.Expired(true)) << "judged while held";
    clocked.now = clocked.start + 30s;   // held from 2 s to 30 s: 28 s excused
    EXPECT_FALSE(clocked.bound.Expired(false));
    clocked.now = clocked.start + 28s + LoadBound::kBound - 1ms;
    EXPECT_FALSE(clocked.bound.Expired(false));
    clocked.now = clocked.start + 28s + LoadBound::kBound;
    EXPECT_TRUE(clocked.bound.Expired(false));
}

// Every report names its load: only the latest load's commit or failure
// answers the bound; a replaced load's report (its abort, a commit already on
// its way, coming after the next ask) changes nothing and is said once a
// load; a load the page began itself answers nothing of the client's.
TEST(LoadBoundTest, OnlyALoadsOwnReportAnswersItsBound)
{
    struct Report {
        uint64_t load;   // 1: the load asked first, 2: the one asked after it, 0: the page's own
        const char* what;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;   // each after both asks
        bool answered;                 // the latest load's bound stopped
        size_t earlierLines;           // lines saying an earlier load's report changed nothing
    };
    const Case kCases[] = {
        {"the replaced load's abort", {{1, "failure"}}, false, 1},
        {"the replaced load's commit, then its failure: said once", {{1, "commit"}, {1, "failure"}}, false, 1},
        {"the page's own load", {{0, "commit"}}, false, 0},
        {"the latest load's commit", {{2, "commit"}}, true, 0},
        {"an earlier report, then the latest load's failure", {{1, "failure"}, {2, "failure"}}, true, 1},
        {"a number from no ask at all", {{7, "failure"}}, false, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClockedBound clocked;
        CapturingLogDestination log;
        const uint64_t first = clocked.bound.Start("Chromium", "https://front.quorvella.com/");
        const uint64_t second = clocked.bound.Start("Chromium", "ms-appx-web:///nointernet.html");
        ASSERT_EQ(first, 1u);
        ASSERT_EQ(second, 2u);
        EXPECT_EQ(clocked.bound.Latest(), second);
        for (const Report& r : c.reports) {
            const LoadBound::Whose whose = clocked.bound.Of(r.load, r.what);
            EXPECT_EQ(whose, r.load == 0        ? LoadBound::Whose::kPages
                             : r.load == second ? LoadBound::Whose::kLatest
                                                : LoadBound::Whose::kEarlier);
            if (whose != LoadBound::Whose::kEarlier)
                clocked.bound.Answer(r.load);
        }
        EXPECT_EQ(clocked.bound.Active(), !c.answered);
        EXPECT_EQ(log.Count("came after load 2 was asked: it changes nothing"), c.earlierLines)
            << ::testing::PrintToString(log.Texts());
        // Unanswered, the latest load is still judged at its own bound.
        EXPECT_EQ(clocked.At(LoadBound::kBound), !c.answered);
    }
}

// The backends match the browser's address for a load to the address the
// client asked by this rule.
TEST(LoadBoundTest, AnAddressMatchesItsFormWithTheSlashOfAnEmptyPath)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case kCases[] = {
        {"https://127.0.0.1:9/", "https://127.0.0.1:9/", true},
        {"https://127.0.0.1:9", "https://127.0.0.1:9/", true},
        {"https://appx.invalid/nointernet.html", "https://appx.invalid/nointernet.html/", true},
        {"https://127.0.0.1:9/", "https://127.0.0.1:90/", false},
        {"https://a.example/x", "https://a.example/y", false},
        {"", "/", false},
        {"", "", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(SameLoadAddress(c.a, c.b), c.same);
        EXPECT_EQ(SameLoadAddress(c.b, c.a), c.same);
    }
}
