/*
 * Drives the scene's metrics passes by hand against a clock that the tests move, then reads the
 * collected posts back. The fixture installs a statistics source with fixed answers, and a
 * protocol command supplies the endpoint and signature. A pass posts only when a session is held,
 * the endpoint is configured and the period of 10000 ms has run out, so most tests set up two of
 * these and vary the third. Others cover the loop's thread and wait time, the unreliable mark
 * around pauses, and the install record, whose state lives in the settings store.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/SceneConfig.h"
#include "core/text/json11.h"
#include "tests/app/ConfigTestScene.h"

namespace {

class MetricsTest : public ConfigSceneTest {
protected:
    void SetUp() override
    {
        ConfigSceneTest::SetUp();
        // Each field gets its own value, so a post that mixes up two of them fails. Returning true
        // marks the statistics as available.
        SceneConfig::SetStatisticsSource([](SceneSession&, SessionStatistics* out) {
            out->json = "{\"rtt\":12}";
            out->server = PageValue(std::string("srv"));
            out->sessionId = PageValue(std::string("sess"));
            out->gameId = PageValue(std::string("game"));
            out->userId = PageValue(std::string("user"));
            out->requestId = PageValue(std::string("req"));
            return true;
        });
    }
    // Goes through the command text, so the tests also cover splitting it into the post address
    // and the signature. It also switches the format from 1 to 0, which turns collecting on.
    void Configure(QuorvellaScene* scene)
    {
        scene->Config().ConfigureEventHubMetrics(
            UTF8ToWide("quorvella://eventHubMetrics?url=https://m.quorvella.com/p&sas=sig"));
    }
};

}  // namespace

TEST_F(MetricsTest, FormatNoneNeverPostsAndNoSessionNeverPosts)
{
    QuorvellaScene* scene = MakeScene();
    scene->ReplaceSession(std::make_unique<IdleSession>());
    // A full period passes between the passes, so an empty result can't come from a pass that was
    // not yet due.
    for (int i = 0; i < 3; ++i, clock += 10000)
        scene->Config().MetricsPass();
    EXPECT_TRUE(Posts().empty());   // format 1: nothing collected

    // The session goes before the endpoint is configured; otherwise a pass could find both and
    // post.
    scene->ReplaceSession(nullptr);
    Configure(scene);
    for (int i = 0; i < 3; ++i, clock += 10000)
        scene->Config().MetricsPass();
    EXPECT_TRUE(Posts().empty());   // format 0 without a session
}

TEST_F(MetricsTest, PostsOncePerPeriodWithTheSessionsValues)
{
    QuorvellaScene* scene = MakeScene();
    scene->ReplaceSession(std::make_unique<IdleSession>());
    Configure(scene);
    scene->Config().MetricsPass();
    scene->Config().MetricsPass();   // same time: not due again
    // 9999 is one millisecond short of the period, so the count stays at one. The single
    // millisecond added below completes 10000 and brings the second post.
    clock += 9999;
    scene->Config().MetricsPass();
    ASSERT_EQ(Posts().size(), 1u);
    clock += 1;
    scene->Config().MetricsPass();
    ASSERT_EQ(Posts().size(), 2u);
    const DiagnosticsPost p = Posts()[0];
    EXPECT_EQ(p.url.Text(), "https://m.quorvella.com/p");
    EXPECT_EQ(p.signature, "sig");
    EXPECT_EQ(p.statistics, "{\"rtt\":12}");
    EXPECT_EQ(p.server, "srv");
    EXPECT_EQ(p.userId, "user");
    EXPECT_EQ(p.deviceId, scene->DeviceId().ToString());
    EXPECT_EQ(p.version, "2.1.2986.0");
    EXPECT_EQ(p.platform, "linux-x86_64");
    EXPECT_EQ(p.format, 0);
    EXPECT_FALSE(p.paused);
}

TEST_F(MetricsTest, UnreliableForFiveSecondsAfterTheRequestAndEachPauseChange)
{
    QuorvellaScene* scene = MakeScene();
    scene->StopMetricsThread();   // the passes below are the loop's
    // The scene stamps on the clock the loop reads.
    scene->SetPacingHooks([this] { return clock.load(); }, [](uint32_t) {}, [] { return 60.0f; });
    Configure(scene);
    // A case puts the client in state "from", runs "act", lets "passAfter" milliseconds go by and
    // checks the flags of the one post that follows.
    struct Case {
        const char* what;
        int from;
        std::function<void()> act;
        uint32_t passAfter;
        bool paused, unreliable;
    };
    // The window is 5000 ms with an open end: 4999 after a resume is still unreliable, 5000 is
    // not. While paused the mark stays on past the window, as the pause case shows at 9000. Moving
    // from 2 to 5 opens no window, but leaving 5 for 6 does.
    const Case cases[] = {
        {"request", 0, [&] {
             QuorvellaScene::SetSessionFactory(
                 [](const QuorvellaScene::SessionRequest&) { return std::make_unique<IdleSession>(); });
             handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1");
             // The factory is static and would otherwise stay in place for later tests.
             QuorvellaScene::SetSessionFactory(nullptr);
             // The build stays queued; the loop reads a plain session.
             scene->ReplaceSession(std::make_unique<IdleSession>());
         }, 1000, false, true},
        {"into start pressed", 2, [&] { scene->SetClientState(5); }, 1000, false, false},
        {"out of start pressed", 5, [&] { scene->SetClientState(6); }, 1000, false, true},
        {"pause", 6, [&] { scene->SetClientState(7); }, 9000, true, true},
        {"resume", 7, [&] { scene->SetClientState(6); }, 4999, false, true},
        {"resume settled", 7, [&] { scene->SetClientState(6); }, 5000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Well past the last post and the last stamp.
        clock += 20000;
        // Scene and config are both given the start state, so the act makes the only transition
        // the case is about.
        scene->m_clientState = c.from;
        scene->Config().NoteClientState(c.from);
        c.act();
        clock += c.passAfter;
        const size_t before = Posts().size();
        scene->Config().MetricsPass();
        ASSERT_EQ(Posts().size(), before + 1);
        EXPECT_EQ(Posts().back().paused, c.paused);
        EXPECT_EQ(Posts().back().unreliable, c.unreliable);
    }
}

TEST_F(MetricsTest, AfterAnEarlyWakeTheLoopWaitsOnlyTheRestOfThePeriod)
{
    QuorvellaScene* scene = MakeScene();
    scene->StopMetricsThread();
    scene->ReplaceSession(std::make_unique<IdleSession>());
    Configure(scene);
    SceneConfig& config = scene->Config();
    EXPECT_EQ(config.MetricsWaitMs(), 0u);   // nothing run yet: the first pass is due
    config.MetricsPass();
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(config.MetricsWaitMs(), 10000u);
    clock += 3000;   // the session woke the loop early
    // The early pass posts nothing and leaves the due time alone: 10000 - 3000 leaves 7000 to
    // wait.
    config.MetricsPass();
    EXPECT_EQ(Posts().size(), 1u);
    EXPECT_EQ(config.MetricsWaitMs(), 7000u);
    clock += 7000;
    EXPECT_EQ(config.MetricsWaitMs(), 0u);
    config.MetricsPass();
    EXPECT_EQ(Posts().size(), 2u);
}

TEST_F(MetricsTest, TheLoopNamesItsThreadAndLogsItsStartAndEnd)
{
    // The capture has to exist before the scene, because making the scene starts the loop that
    // logs the first line.
    CapturingLogDestination log;
    QuorvellaScene* scene = MakeScene();
    ASSERT_TRUE(log.WaitFor("Starting Log Thread"));
    // The end line is looked for without waiting, so the stop may return only once the loop has
    // logged it.
    scene->StopMetricsThread();
    for (const std::string& line : log.Lines()) {
        if (line.find("Starting Log Thread") != std::string::npos ||
            line.find("Ending Log Thread") != std::string::npos) {
            EXPECT_NE(line.find(" MetricsThread : "), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(log.Contains("Ending Log Thread"));
}

TEST_F(MetricsTest, ClockGoingBackRearmsAtTheNewTime)
{
    QuorvellaScene* scene = MakeScene();
    scene->ReplaceSession(std::make_unique<IdleSession>());
    Configure(scene);
    scene->Config().MetricsPass();
    ASSERT_EQ(Posts().size(), 1u);
    // One millisecond more than ten periods of 10000. The first pass after it only re-arms and the
    // second posts, which makes two posts in all.
    clock -= 100001;   // further back than ten periods
    scene->Config().MetricsPass();   // re-arms
    scene->Config().MetricsPass();   // due at the new time
    EXPECT_EQ(Posts().size(), 2u);
    clock -= 50000;   // a smaller step back waits for the old time
    scene->Config().MetricsPass();
    EXPECT_EQ(Posts().size(), 2u);
}

TEST_F(MetricsTest, NoPostWithoutEndpointAndSignature)
{
    QuorvellaScene* scene = MakeScene();
    scene->ReplaceSession(std::make_unique<IdleSession>());
    scene->Config().ConfigureEventHubMetrics(UTF8ToWide("quorvella://eventHubMetrics?url=https://m.quorvella.com/p"));
    scene->Config().MetricsPass();
    EXPECT_TRUE(Posts().empty());
}

TEST_F(MetricsTest, InstallRecordIsSentOnceAndEscaped)
{
    // The store must be empty before the scene is made, since the mark is written during its init.
    settings.values.clear();   // a new installation: init marks the install event
    QuorvellaScene* scene = MakeScene();
    ASSERT_EQ(settings.values["InstallEvent"], "Send");
    const std::string record = WideToUTF8(scene->Config().BuildInstallRecord("2026-01-02T03:04:05"));
    std::string error;
    const json11::Json parsed = json11::Json::parse(record, error);
    ASSERT_TRUE(error.empty()) << record;
    // Compared as text from position 0, because parsing would hide the order and spacing of the
    // leading fields.
    EXPECT_EQ(record.rfind("{\"event\": \"INSTALL\",\"deviceID\": \"" + scene->DeviceId().Format() + "\"", 0), 0u);
    EXPECT_EQ(parsed["appPlatform"].string_value(), "linux-x86_64");
    EXPECT_EQ(parsed["timestamp"].string_value(), "2026-01-02T03:04:05");

    CapturingLogDestination log;
    // The first call changes the mark to "Done", which makes the second one send nothing.
    scene->Config().SendInstallReport();
    scene->Config().SendInstallReport();
    EXPECT_EQ(settings.values["InstallEvent"], "Done");
    int lines = 0;
    for (const std::string& line : log.Lines())
        lines += line.find("ReportingDB Message : reportingDB {") != std::string::npos;
    EXPECT_EQ(lines, 1);
}
