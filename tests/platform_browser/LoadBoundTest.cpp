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
