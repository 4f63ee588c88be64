#include "app/SessionRequestStats.h"

#include <gtest/gtest.h>

#include <random>

#include "core/text/StringUtils.h"
#include "support/CapturingLogDestination.h"

namespace {

// An id as the page hands it.
PageValue Id(std::u16string_view id) { return PageValue(id); }

class StatsTest : public testing::Test {
protected:
    void SetUp() override
    {
        stats.SetMessageSender([this](const std::u16string& r) { reports.push_back(WideToUTF8(r)); });
    }
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const std::string& r : reports) {
            const size_t at = r.find("SESSION_");
            out.push_back(at == std::string::npos ? r : r.substr(at + 8, r.find('"', at) - at - 8));
        }
        return out;
    }
    std::vector<int> Counters() const
    {
        return {stats.sessionStarts, stats.startsSucceeded, stats.startsFailed,
                stats.startsCancelled, stats.crashed,         stats.completed};
    }
    SessionRequestStats stats;
    std::vector<std::string> reports;
};

}  // namespace

TEST_F(StatsTest, EventAndSummaryTexts)
{
    stats.RequestMade(Id(u"a"));
    stats.RequestSucceeded(Id(u"a"), Id(u"s"));
    stats.SessionCompleted(Id(u"s"));
    stats.SendSummary();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "{\"destination\": \"reportingEvent\",\"type\": \"SESSION_START\"}");
    EXPECT_EQ(reports[3], "{\"destination\": \"reportingSummary\",\"sessionStarts\": 1,\"startsCancelled\": 0,"
                          "\"startsFailed\": 0,\"startsSucceeded\": 1,\"crashed\": 0,\"completed\": 1}");
}

TEST_F(StatsTest, Sequences)
{
    struct Case {
        const char* name;
        std::function<void(SessionRequestStats&)> run;
        std::vector<std::string> events;
        std::vector<int> counters;   // starts, succeeded, failed, cancelled, crashed, completed
        const char* line;
    };
    const Case kCases[] = {
        {"made, succeeded, completed",
         [](SessionRequestStats& s) {
             s.RequestMade(Id(u"a")), s.RequestSucceeded(Id(u"a"), Id(u"s")), s.SessionCompleted(Id(u"s"));
         },
         {"START", "SUCCEEDED", "COMPLETED"}, {1, 1, 0, 0, 0, 1}, ""},
        {"made twice", [](SessionRequestStats& s) { s.RequestMade(Id(u"a")), s.RequestMade(Id(u"a")); }, {"START"},
         {1, 0, 0, 0, 0, 0}, "repeated request for the same session (a)"},
        {"made a then b", [](SessionRequestStats& s) { s.RequestMade(Id(u"a")), s.RequestMade(Id(u"b")); },
         {"START", "FAILED", "START"}, {2, 0, 1, 0, 0, 0}, "new session request when the previous (a) is unresolved"},
        {"failed without request", [](SessionRequestStats& s) { s.RequestFailed(Id(u"x")); }, {"START", "FAILED"},
         {1, 0, 1, 0, 0, 0}, "request failed when we didn't know one was in progress"},
        {"completed with nothing", [](SessionRequestStats& s) { s.SessionCompleted(Id(u"s")); }, {}, {0, 0, 0, 0, 0, 0},
         "killing the report"},
        {"crash while requesting", [](SessionRequestStats& s) { s.RequestMade(Id(u"a")), s.SessionCrashed(Id(u"s")); },
         {"START", "FAILED"}, {1, 0, 1, 0, 0, 0}, "crash reported while request still in progress"},
        {"succeeded for another",
         [](SessionRequestStats& s) { s.RequestMade(Id(u"a")), s.RequestSucceeded(Id(u"b"), Id(u"s")); },
         {"START", "SUCCEEDED"}, {1, 1, 0, 0, 0, 0}, "request succeeded for a request we weren't expecting (a)"},
        {"cancelled", [](SessionRequestStats& s) { s.RequestMade(Id(u"a")), s.RequestCancelled(Id(u"a")); },
         {"START", "CANCELLED"}, {1, 0, 0, 1, 0, 0}, ""},
        {"crash of another session",
         [](SessionRequestStats& s) {
             s.RequestMade(Id(u"a")), s.RequestSucceeded(Id(u"a"), Id(u"s")), s.SessionCrashed(Id(u"t"));
         },
         {"START", "SUCCEEDED", "CRASHED"}, {1, 1, 0, 0, 1, 0}, "not the one we were expecting (t)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SessionRequestStats fresh;
        stats = fresh;
        SetUp();
        reports.clear();
        CapturingLogDestination log;
        c.run(stats);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(Counters(), c.counters);
        if (*c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
    }
}

TEST_F(StatsTest, CountersBalanceOverRandomSequences)
{
    std::mt19937 random(7);
    const std::u16string ids[] = {u"a", u"b", u"c"};
    for (int step = 0; step < 2000; ++step) {
        const std::u16string& id = ids[random() % 3];
        switch (random() % 6) {
        case 0: stats.RequestMade(Id(id)); break;
        case 1: stats.RequestSucceeded(Id(id), Id(id + u"-s")); break;
        case 2: stats.RequestFailed(Id(id)); break;
        case 3: stats.RequestCancelled(Id(id)); break;
        case 4: stats.SessionCompleted(Id(id + u"-s")); break;
        default: stats.SessionCrashed(Id(id + u"-s")); break;
        }
        const int inProgress = stats.RequestId().Empty() ? 0 : 1;
        ASSERT_EQ(stats.sessionStarts,
                  stats.startsSucceeded + stats.startsFailed + stats.startsCancelled + inProgress)
            << "step " << step;
        ASSERT_FALSE(!stats.RequestId().Empty() && !stats.SessionId().Empty());
    }
}

TEST(SessionRequestStatsDefaultTest, WithoutSenderReportsAreDropped)
{
    CapturingLogDestination log;
    SessionRequestStats stats;
    stats.RequestMade(Id(u"a"));
    EXPECT_TRUE(log.Contains("Session notification generated, but nobody is receiving it"));
}
