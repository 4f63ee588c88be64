// The game session's road through the scene over a scripted session and a
// test clock: the session URL's keys, the build, the client states and their
// messages, the per-frame tick, the frame road and save state.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>

#include "app/GameView.h"
#include "app/SaveState.h"
#include "engine/2d/Sprite.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Text.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/GameViewFixture.h"

namespace {

using Strings = std::vector<std::string>;

// Each row is one whole session: its query is appended to a fixed URL, the scene's fields are read
// back after the start, and the game is ended so that the next row begins from state 0.
TEST_F(GameViewTest, SessionUrlKeysSetTheSession)
{
    struct Case {
        const char* query;
        int style;
        int role;
        bool waitForStart;
        int swapInterval;
        int redraw;
        bool noAudio;
        const char* log;
    };
    // Values are matched by exact case: "Intro" and "Giant" leave style and role at 0. "challenge"
    // is still taken as style 1, with a complaint in the log. waitForStart counts by being
    // present, so "=0" turns it on too. Leaving noVblank out has the same result as "=true"
    // (interval 0, strategy 2); only "=false" turns vsync on, with interval 1 and strategy 1.
    const Case kCases[] = {
        {"", 0, 0, false, 0, 2, false, "SetSwapInterval : Disable vsync requested"},
        {"&challengeStyle=intro&role=giant", 1, 1, false, 0, 2, false, nullptr},
        {"&challengeStyle=challenge&role=slayer", 1, 2, false, 0, 2, false,
         "non-compliant challengeStyle parameter 'challenge' should be 'intro'"},
        {"&challengeStyle=Intro&role=Giant", 0, 0, false, 0, 2, false, "invalid challengeStyle parameter (Intro)"},
        {"&challengeStyle=tournament", 2, 0, false, 0, 2, false, nullptr},
        {"&challengeStyle=test", 3, 0, false, 0, 2, true, nullptr},
        {"&waitForStart=0", 0, 0, true, 0, 2, false, nullptr},
        {"&noVblank=false", 0, 0, false, 1, 1, false, "reporting vsync enabled with swapInterval of 1"},
        {"&noVblank=true", 0, 0, false, 0, 2, false, "reporting vsync disabled"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        CapturingLogDestination log;
        // Requests pile up over the rows, so they are cleared here; the size check below then
        // proves that this row made exactly one, and requests[0] is its own.
        requests.clear();
        const std::string url = std::string("quorvella://createGameView_jlipqxz?server=a&port=1") + c.query;
        StartSession(url);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(scene->m_challengeStyle, c.style);
        EXPECT_EQ(access.Role(), c.role);
        EXPECT_EQ(access.WaitForStart(), c.waitForStart);
        EXPECT_EQ(access.SwapInterval(), c.swapInterval);
        EXPECT_EQ(scene->m_redrawStrategy.load(), c.redraw);
        const std::string given = requests[0].url.Use();
        // The session is handed the URL with its scheme still on. Only the row with
        // challengeStyle=test expects "&noaudio=true" added at the end.
        EXPECT_EQ(given, c.noAudio ? url + "&noaudio=true" : url);
        // The scheme goes; the test suffix never reaches the page's URL.
        EXPECT_EQ(WideToUTF8(access.SessionUrl()), url.substr(std::string("quorvella://").size()));
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log));
        }
        // endGame only queues part of the work, so the queue is run before the state is checked. A
        // game left over here would make the next row's start a refused second request.
        scene->endGame();
        RunQueued();
        ASSERT_EQ(scene->m_clientState, 0);
    }
}

TEST_F(GameViewTest, UrlWithoutTheSchemeStaysWhole)
{
    scene->CreateGameView(u"play?server=a&port=1");
    EXPECT_EQ(WideToUTF8(access.SessionUrl()), "play?server=a&port=1");
    RunQueued();
}

// Frames may arrive as soon as the frame callback is set, on a thread of the session's own, so it
// has to be the last call: everything a frame relies on must be in place by then. State 1 is a
// built session that has not had a frame yet.
TEST_F(GameViewTest, NewFrameCallbackIsInstalledLastWithTheSessionStored)
{
    StartSession();
    ASSERT_FALSE(sessionCalls.empty());
    EXPECT_EQ(sessionCalls.front(), "SetSaveResultCallback");
    EXPECT_EQ(sessionCalls.back(), "SetVideoFrameCallback");
    EXPECT_NE(access.Session(), nullptr);
    ASSERT_NE(access.Sprite(), nullptr);
    EXPECT_EQ(access.Sprite()->getName(), "GameTexture");
    EXPECT_EQ(scene->m_clientState, 1);
}

// "next" describes the session that will be made, here one that fails at creation. The state never
// leaves 0, so the page gets the error alone: no gameFinished for a game that never began, and no
// call to the overlays. The failure is still counted as a failed start.
TEST_F(GameViewTest, CreationErrorReportsTheCodeAndKeepsStateZero)
{
    next.error = true;
    next.errorCode = u"N08";
    next.errorMessage = u"Couldn't find server option in URL.";
    StartSession("quorvella://createGameView_jlipqxz?port=1&requestId=R9&token=SECRET1");
    EXPECT_EQ(scene->m_clientState, 0);
    EXPECT_EQ(Types(), (Strings{"error"}));
    EXPECT_NE(MessageOfType("error").find("\"code\": \"N08\""), std::string::npos);
    EXPECT_FALSE(HasMessageOfType("gameFinished"));
    EXPECT_TRUE(overlays.calls.empty());
    EXPECT_EQ(QuorvellaScene::GetInstance()->m_sessionRequestStats.startsFailed, 1);
    EXPECT_FALSE(scene->HasSession());
}

TEST_F(GameViewTest, PictureIsScaledIntoTheAreaAboveTheKeyboard)
{
    StartSession();
    VideoFrameInfo info{320, 240, 4.0f / 3.0f, 1, 0};
    scene->PlaceGamePicture(engine2d::Size(1920, 1080), info);
    // 320 x 240 at 4:3 in 1920 x 1080: height decides, 4.5.
    EXPECT_FLOAT_EQ(access.Sprite()->getScaleY(), 4.5f);
    // At 4:3 the picture is 1080 * 4 / 3 = 1440 wide, which fits in 1920, and 1440 / 320 is again
    // 4.5. The two scales agree because this frame's pixels are square.
    EXPECT_FLOAT_EQ(access.Sprite()->getScaleX(), 4.5f);
    EXPECT_FLOAT_EQ(access.Sprite()->getPositionX(), 960.0f);
    EXPECT_FLOAT_EQ(access.Sprite()->getPositionY(), 540.0f);
    // With the keyboard's top at 540 the free area runs from y = 540 to 1080, as y grows upwards.
    // The scale is 540 / 240 = 2.25 and the centre lies at 1080 - 270 = 810.
    overlays.keyboardTop = 540.0f;
    scene->PlaceGamePicture(engine2d::Size(1920, 1080), info);
    EXPECT_FLOAT_EQ(access.Sprite()->getScaleY(), 2.25f);
    EXPECT_FLOAT_EQ(access.Sprite()->getPositionY(), 1080.0f - 270.0f);
}

TEST_F(GameViewTest, UiScaleSnapsNearTheReferenceHeight)
{
    StartSession();
    struct Case {
        float height;
        float scale;
    };
    // The scale is the height over 1080. 1000 would come to about 0.926 but is near enough to be
    // snapped to 1, while 900 keeps its 0.833 and 2160 its 2.
    for (const Case& c : {Case{1000.0f, 1.0f}, Case{900.0f, 900.0f / 1080.0f}, Case{2160.0f, 2.0f}}) {
        frameParams.frame = engine2d::Size(1600.0f, c.height);
        scene->LayoutGameView(VideoFrameInfo{320, 240, 1.333f, 1, 0}, nullptr);
        EXPECT_FLOAT_EQ(access.UiScale(), c.scale) << c.height;
    }
}

TEST_F(GameViewTest, SubPixelResizeRescalesWithoutALayout)
{
    StartSession();
    const VideoFrameInfo info{320, 240, 4.0f / 3.0f, 1, 0};
    frameParams.frame = engine2d::Size(1280.0f, 720.0f);
    scene->LayoutGameView(info, nullptr);
    const int layouts = overlays.layouts;
    // Both sides move by less than a pixel (0.4 and 0.6), so the overlays are not laid out again,
    // yet the picture still follows the exact height: 720.6 / 240 = 3.0025.
    frameParams.frame = engine2d::Size(1280.4f, 720.6f);
    scene->LayoutGameView(info, nullptr);
    EXPECT_EQ(overlays.layouts, layouts);
    EXPECT_FLOAT_EQ(access.Sprite()->getScaleY(), 720.6f / 240.0f);
    // 1281.0 is only 0.6 away from the previous call's width but a whole pixel from the 1280.0
    // last laid out. A layout is due, so a run of tiny resizes adds up and is not lost.
    frameParams.frame = engine2d::Size(1281.0f, 720.6f);
    scene->LayoutGameView(info, nullptr);
    EXPECT_EQ(overlays.layouts, layouts + 1);
}

// The transitions that the front end's commands, the intro and the tick make.
TEST_F(GameViewTest, TransitionsSendTheirMessagesInOrder)
{
    enum Trigger { kStart, kPause, kIntroGo, kIntroFinished, kEnd };
    struct Case {
        const char* name;
        int style;
        int from;
        Trigger trigger;
        int to;
        Strings types;
        Strings calls;   // session calls that must appear, in order
    };
    // The states as the rows use them: 0 no game, 2 waiting for the start, 3 the intro's
    // count-down, 4 after its GO, 5 start button held down, 6 running, 7 paused, 8 challenge
    // finished. A pause during the count-down tells the page and pauses the session but stays in
    // 3, and a resume from there passes 1 to ResumeGame instead of 0. A trigger that is out of
    // turn changes nothing and sends nothing.
    const Case kCases[] = {
        {"start without intro", 0, 2, kStart, 5, {"gameRunning"},
         {"EnablePauseControl", "ResumeGame 0", "SendStartButton -1 down", "ClearInputHold"}},
        {"start with intro", 1, 2, kStart, 3, {"gamePaused", "gameRunning"}, {"ClearInputHold", "PauseGame"}},
        {"resume from pause", 0, 7, kStart, 6, {"gameRunning"}, {"ResumeGame 0", "ClearInputHold"}},
        {"resume in count-down", 1, 3, kStart, 3, {"gameRunning"}, {"ResumeGame 1"}},
        {"start while starting", 0, 5, kStart, 5, {}, {}},
        {"pause running", 0, 6, kPause, 7, {"gamePaused", "gameReady"}, {"SetInputHold", "PauseGame"}},
        {"pause in count-down", 1, 3, kPause, 3, {"gamePaused", "gameReady"}, {"PauseGame"}},
        {"pause a test session", 3, 6, kPause, 6, {}, {}},
        {"pause a finished challenge", 1, 8, kPause, 8, {}, {}},
        {"intro GO in count-down", 1, 3, kIntroGo, 4, {}, {"EnablePauseControl", "ClearInputHold", "ResumeGame 0"}},
        {"intro GO after the count-down", 1, 6, kIntroGo, 6, {}, {}},
        {"intro GO after a failure", 1, 0, kIntroGo, 0, {}, {}},
        {"intro finished", 1, 4, kIntroFinished, 6, {}, {"ClearInputHold"}},
        {"intro finished out of turn", 1, 3, kIntroFinished, 3, {}, {}},
        {"end running", 0, 6, kEnd, 0, {"gameFinished"}, {"ClearVideoFrameCallback", "Shutdown"}},
        {"end in state 0", 0, 0, kEnd, 0, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string style = c.style == 1 ? "intro" : c.style == 3 ? "test" : "none";
        StartSession("quorvella://createGameView_jlipqxz?server=a&port=1&waitForStart=1&challengeStyle=" + style);
        // "none" is not one of the styles the URL test covers, so style 0 is set by hand and the
        // row does not depend on how that word is parsed.
        if (c.style == 0)
            scene->m_challengeStyle = 0;
        // The state is forced, which skips the work of the transitions that normally lead to it.
        // Messages and calls are cleared afterwards, so what is compared below comes from the
        // trigger alone.
        access.SetState(c.from);
        messages.clear();
        sessionCalls.clear();
        switch (c.trigger) {
        case kStart: scene->startGame(); break;
        case kPause: scene->pauseGame(); break;
        case kIntroGo: scene->OnIntroGo(); break;
        case kIntroFinished: scene->OnIntroFinished(); break;
        case kEnd: scene->endGame(); break;
        }
        RunQueued();
        EXPECT_EQ(scene->m_clientState, c.to);
        EXPECT_EQ(Types(), c.types);
        // This walks the recorded calls once and moves on each time the next expected one turns
        // up, so other calls may lie in between but the order must hold. With no expected calls it
        // passes at once: an empty list says nothing about which calls were made.
        size_t at = 0;
        for (const std::string& call : sessionCalls)
            if (at < c.calls.size() && call == c.calls[at])
                ++at;
        EXPECT_EQ(at, c.calls.size()) << "calls in order: " << testing::PrintToString(sessionCalls);
        // Clear up for the next row.
        access.SetState(6);
        // Some rows finish in state 0 with their session still built, and from 0 endGame sends no
        // end, as the last row shows. Starting from a forced 6 it tears the session down whichever
        // row came before.
        scene->endGame();
        RunQueued();
        ASSERT_FALSE(scene->HasSession());
    }
}

// A front end may ask for its next game from inside its "gameFinished"
// handler: the message comes once the last game is cleared, so that start is
// taken, not refused as a second session.
TEST_F(GameViewTest, NextGameAskedForFromTheFinishedHandlerStarts)
{
    Running();
    bool asked = false;
    // The replacement hook still records each message, so the fixture's helpers keep working. The
    // flag lets the handler ask once only; without it the end of the second game would ask for a
    // third.
    GetShellServices().messageToWebView = [this, &asked](const std::u16string& m) {
        messages.push_back(WideToUTF8(m));
        if (!asked && messages.back().find("\"gameFinished\"") != std::string::npos) {
            asked = true;
            // These run inside the handler itself, at the moment the page hears of the end: the
            // old game must already be gone by then, not merely soon after.
            EXPECT_EQ(scene->m_clientState, 0);
            EXPECT_FALSE(scene->HasSession());
            handleProtocolCommand("quorvella://createGameView_jlipqxz?server=b&port=2");
        }
    };
    scene->endGame();
    // The first run does the teardown, whose message makes the handler ask for a new game; the
    // build queued by that request is left for the second run.
    RunQueued();
    RunQueued();   // the new game's build
    ASSERT_TRUE(asked);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(scene->HasSession());
    // MessageOfType yields an empty string when there is no such message, so this shows that the
    // new request was not refused. The two requests counted above are the first game's and this
    // one's.
    EXPECT_EQ(MessageOfType("error"), "");
    EXPECT_EQ(access.SessionUrl(), u"createGameView_jlipqxz?server=b&port=2");
}

TEST_F(GameViewTest, IntroRunsFromStartThroughGoToRunning)
{
    StartSession("quorvella://createGameView_jlipqxz?server=a&port=1&challengeStyle=intro");
    Frame(1);
    EXPECT_EQ(scene->m_clientState, 3);
    ASSERT_TRUE(overlays.introGo);
    // The scene hands its steps to the intro overlay as callbacks, and calling them stands for the
    // count-down reaching GO and the intro ending. Both change the state at once, with no need to
    // run the queue: 3 to 4, then 4 to 6.
    overlays.introGo();
    EXPECT_EQ(scene->m_clientState, 4);
    overlays.introFinished();
    EXPECT_EQ(scene->m_clientState, 6);
}

TEST_F(GameViewTest, WaitForStartSendsReadyThenPausedAndStays)
{
    StartSession("quorvella://createGameView_jlipqxz?server=a&port=1&waitForStart=1");
    messages.clear();
    Frame(1);
    EXPECT_EQ(Types(), (Strings{"gameReady", "gamePaused"}));
    EXPECT_EQ(scene->m_clientState, 2);
    // The start counts as a success once the first frame is in, although the game is still waiting
    // in state 2 for the page to ask for its start.
    EXPECT_EQ(QuorvellaScene::GetInstance()->m_sessionRequestStats.startsSucceeded, 1);
    messages.clear();
    handleProtocolCommand("quorvella://requestGameStart_t23hihz");
    RunQueued();
    EXPECT_EQ(scene->m_clientState, 5);
}

TEST_F(GameViewTest, StartPressIsReleasedOnTheFirstTickAfter150Ms)
{
    StartSession();
    Frame(1);
    ASSERT_EQ(scene->m_clientState, 5);
    const Strings downOnly = sessionCalls;
    EXPECT_NE(std::find(downOnly.begin(), downOnly.end(), "SendStartButton -1 down"), downOnly.end());
    sessionCalls.clear();
    // The release needs more than 150 ms, not 150 exactly: at 150 the tick leaves the button down
    // and the state at 5, and at 151 it sends the release and goes to 6.
    now += 150;
    Frame(2);
    EXPECT_EQ(scene->m_clientState, 5);
    now += 1;
    Frame(3);
    EXPECT_EQ(scene->m_clientState, 6);
    EXPECT_NE(std::find(sessionCalls.begin(), sessionCalls.end(), "SendStartButton -1 up"), sessionCalls.end());
}

// A session that wants no initial start press has nothing to hold down and release, so the first
// frame skips state 5 and goes straight to 6.
TEST_F(GameViewTest, WithoutInitialStartRunningFollowsAtOnce)
{
    next.initialStart = false;
    StartSession();
    Frame(1);
    EXPECT_EQ(scene->m_clientState, 6);
}

TEST_F(GameViewTest, NoValidFrameFailsWithTO1OnTheFirstTickAfter10Seconds)
{
    StartSession("quorvella://createGameView_jlipqxz?server=a&port=1&requestId=R1");
    CapturingLogDestination log;
    messages.clear();
    scene->PerFrameUpdate();   // starts the timer
    // No frame is ever delivered here. The time runs from the first tick, not from the build, and
    // the limit is exclusive: 10000 ms passes and 10001 fails.
    now += 10000;
    scene->PerFrameUpdate();
    RunQueued();
    EXPECT_FALSE(HasMessageOfType("error"));
    now += 1;
    scene->PerFrameUpdate();
    // The log line is written within the tick itself, while the messages to the page go through
    // the queue, which is why the queue is run between the two checks.
    EXPECT_TRUE(log.Contains("The current frame number remained invalid for 10001ms, exceeding the 10000ms timeout"));
    RunQueued();
    EXPECT_EQ(Types(), (Strings{"error", "gameFinished"}));
    EXPECT_NE(MessageOfType("error").find("\"code\": \"TO1\""), std::string::npos);
    EXPECT_EQ(QuorvellaScene::GetInstance()->m_sessionRequestStats.startsFailed, 1);
    EXPECT_EQ(scene->m_clientState, 0);
}

TEST_F(GameViewTest, ErrorWhileRunningSendsErrorThenGameFinished)
{
    Running();
    // The error is only set on the session; the scene finds it at its next tick. As frames had
    // already been shown, it is counted as a crash and not as a failed start.
    last->SetConnectionError(u"N14", u"Too long since we received anything from the server");
    Frame(3);
    EXPECT_EQ(Types(), (Strings{"error", "gameFinished"}));
    EXPECT_EQ(QuorvellaScene::GetInstance()->m_sessionRequestStats.crashed, 1);
    EXPECT_EQ(scene->m_clientState, 0);
}

TEST_F(GameViewTest, TwoTeardownsSendOneGameFinished)
{
    Running();
    CapturingLogDestination log;
    // Both reports come before the queue is run, so two teardowns are waiting at the same time.
    // Each report sends its own error, but the page must hear of one end only.
    scene->ReportStartError(u"N12");
    scene->ReportStartError(u"N12");
    RunQueued();
    const Strings types = Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "gameFinished"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 2);
    // Both teardowns run, and both find the state already at 0. The state therefore cannot tell
    // which of them owes the page its gameFinished.
    size_t shifts = 0;
    for (const std::string& line : log.Texts())
        shifts += line == "Shifting to NOT_RUNNING from 0";
    EXPECT_EQ(shifts, 2u);
}

TEST_F(GameViewTest, SecondRequestEndsTheRunningGameOnce)
{
    Running();
    CapturingLogDestination log;
    // A request during a running game is answered with N13 and also ends that game; it does not
    // start a new one. The page has to ask again after gameFinished.
    handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1&requestId=R2");
    // The double click: a third request while the teardown is queued.
    handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1&requestId=R3");
    RunQueued();
    EXPECT_EQ(Types(), (Strings{"error", "gameFinished"}));
    EXPECT_NE(MessageOfType("error").find("N13"), std::string::npos);
    // The running game was started without a requestId, hence the empty quotes. The third request
    // adds no second error, and neither of the late requests makes a session.
    EXPECT_TRUE(log.Contains("request 'R2' arrived while request ''"));
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(scene->HasSession());
    EXPECT_EQ(scene->m_clientState, 0);
}

// Here the game that is in the way has not been built yet: R1's build is still in the queue when
// R2 and R3 arrive. They bring it down all the same, with a single gameFinished, and only R1 ever
// made a session.
TEST_F(GameViewTest, RequestDuringAQueuedBuildIsRefusedWithOneTeardown)
{
    handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1&requestId=R1");
    handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1&requestId=R2");
    handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1&requestId=R3");
    RunQueued();
    const Strings types = Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "gameFinished"), 1);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(scene->m_clientState, 0);
    EXPECT_FALSE(scene->HasSession());
}

TEST_F(GameViewTest, BuildThatNeverRunsDeletesItsSession)
{
    // LeakSanitizer sees a session left behind; the scene goes before the build runs.
    handleProtocolCommand("quorvella://createGameView_jlipqxz?server=a&port=1");
    // The command makes the session, but the scene holds it only once the queued build has run.
    // Until then the waiting build owns it and must delete it if it is dropped without running.
    EXPECT_FALSE(scene->HasSession());
}

TEST_F(GameViewTest, ViewWithoutAPictureReportsN02)
{
    // A width of 0 is a session with no picture to show. The build itself gives up with N02 and
    // lets the session go, so no tick is needed to bring the state back to 0.
    next.frame.width = 0;
    StartSession();
    EXPECT_NE(MessageOfType("error").find("\"code\": \"N02\""), std::string::npos);
    EXPECT_FALSE(scene->HasSession());
    EXPECT_EQ(scene->m_clientState, 0);
}

TEST_F(GameViewTest, GameEventsFromTheServer)
{
    struct Case {
        const char* event;
        const char* log;
        const char* code;        // the error the next tick reports, or none
        const char* challenge;   // the challenge end's score, or none
    };
    // The "data" of a CHA event is a string that holds JSON of its own, so it is parsed a second
    // time. A non-empty "fail" in it means failed; an empty one, or no data at all, counts as a
    // score. Events that are unknown or do not parse are logged and the game goes on.
    const Case kCases[] = {
        {R"({"event":"CHA","data":"{\"fail\":\"timeout\"}"})", "Challenge Complete: Received (failed)", nullptr,
         "false"},
        {R"({"event":"CHA","data":"{\"fail\":\"\"}"})", "Challenge Complete: Received (score)", nullptr, "true"},
        {R"({"event":"CHA"})", "Challenge Complete: Received (score)", nullptr, "true"},
        {R"({"event":"ERR","text":"x"})", "Reporting LUA Scripting Error N15", "N15", nullptr},
        {R"({"event":"TIM"})", "Server terminating connection for inactivity", "N16", nullptr},
        {R"({"event":"???"})", "Unrecognised challenge message", nullptr, nullptr},
        {R"({"event":)", "Could not parse JSON event from server", nullptr, nullptr},
        {"\x01\xff junk", "Could not parse JSON event from server", nullptr, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.event);
        Running();
        // The counters belong to the scene instance and go on adding up from row to row, so a copy
        // is taken and only the differences are checked.
        const SessionRequestStats before = QuorvellaScene::GetInstance()->m_sessionRequestStats;
        CapturingLogDestination log;
        last->events.push_back(UTF8ToWide(c.event));
        Frame(3);
        EXPECT_TRUE(log.Contains(c.log));
        if (c.challenge) {
            EXPECT_EQ(scene->m_clientState, 8);
        }
        if (c.code) {
            // The tick that reads the event only logs it and notes the error; the next tick
            // reports it. N16, the end for inactivity, counts as a completed session, while N15
            // counts as a crash.
            Frame(4);
            EXPECT_NE(MessageOfType("error").find(c.code), std::string::npos);
            const SessionRequestStats& stats = QuorvellaScene::GetInstance()->m_sessionRequestStats;
            EXPECT_EQ(stats.completed - before.completed, std::string(c.code) == "N16" ? 1 : 0);
            EXPECT_EQ(stats.crashed - before.crashed, std::string(c.code) == "N16" ? 0 : 1);
        }
        if (c.challenge) {
            EXPECT_EQ(MessageOfType("challengeEnd"),
                      std::string(R"({"type":"challengeEnd","score" : ")") + c.challenge + "\"}");
        }
        // The rows with an error code have ended their game already; the others are still in state
        // 6 or 8 and have to be ended here before the next row starts.
        if (scene->m_clientState != 0) {
            scene->endGame();
            RunQueued();
        }
        ASSERT_FALSE(scene->HasSession());
    }
}

TEST_F(GameViewTest, StartTouchButtonTapsStartAtTheInputTargetOnRelease)
{
    struct Case {
        int event;
        bool flag;       // the session's start-button flag afterwards
        int taps;        // start taps requested at the input target
    };
    const Case kCases[] = {
        {0, true, 0},    // pressed
        {1, false, 1},   // released: the game gets its start press
        {2, false, 0},   // cancelled
    };
    Running();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.event);
        // The flag is set beforehand so that the rows for release and cancel show it being
        // cleared. Both let go of the button, but only a release asks for a start tap; a cancelled
        // touch must not start anything.
        last->startPressed = true;   // as after a press
        last->startTaps = 0;
        scene->OnStartControl(c.event);
        EXPECT_EQ(last->startPressed, c.flag);
        EXPECT_EQ(last->startTaps, c.taps);
    }
}

TEST_F(GameViewTest, ConnectionTestSendsItsResultsThenEnds)
{
    StartSession("quorvella://createGameView_jlipqxz?server=a&port=1&challengeStyle=test");
    Frame(1);
    messages.clear();
    // In a connection test the kind of event does not matter: even an unknown one completes the
    // test, where an ordinary game would only log it.
    last->events.push_back(u"{\"event\":\"ANY\"}");
    CapturingLogDestination log;
    Frame(2);
    RunQueued();   // the queued end of the test
    RunQueued();   // its teardown
    EXPECT_TRUE(log.Contains("Connection test complete"));
    ASSERT_FALSE(messages.empty());
    // The results have to go out before the end, since the page takes gameFinished as the last
    // word on a session. Types() does not list this message, so its text is compared directly.
    EXPECT_EQ(messages.front(), "{\"type\":\"connectionTestResults\",\"metrics\":{\"rtt\":12}}");
    EXPECT_EQ(Types(), (Strings{"gameFinished"}));
    EXPECT_FALSE(scene->HasSession());
    EXPECT_EQ(scene->m_clientState, 0);
}

TEST_F(GameViewTest, ControlEditBoxesCompileTheMapAndSetTheSwapInterval)
{
    StartSession("quorvella://createGameView_jlipqxz?server=a&port=1&controlEdit=true&control=first");
    auto* box = dynamic_cast<engine2d::ui::EditBox*>(scene->NativeNode()->getChildByName("InputStringEditBox"));
    auto* text =
        dynamic_cast<engine2d::ui::Text*>(scene->NativeNode()->getChildByName("InputStringValidationText"));
    auto* vsync = dynamic_cast<engine2d::ui::EditBox*>(scene->NativeNode()->getChildByName("SwapIntervalEditBox"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(vsync, nullptr);
    EXPECT_EQ(box->getText(), "first");
    EXPECT_EQ(text->getString(), "Loaded Control String");
    // Stacked from the top edge: map, its validation text, the vsync box.
    EXPECT_GT(box->getPositionY(), text->getPositionY());
    EXPECT_GT(text->getPositionY(), vsync->getPositionY());

    struct MapCase {
        const char* map;
        const char16_t* error;
        const char* shown;
    };
    // The scripted session answers with mapperError. An empty text means the map was accepted;
    // otherwise the error is shown to the user word for word.
    const MapCase kMaps[] = {
        {"map{k.A->p.A}\rmap{k.B->p.B}", u"", "Parsed OK and copied to clipboard"},
        {"map{}", u"Unknown setting name or mapping source at position 5",
         "Unknown setting name or mapping source at position 5"},
    };
    for (const MapCase& c : kMaps) {
        SCOPED_TRACE(c.map);
        last->mapperError = c.error;
        last->maps.clear();
        box->setText(c.map);
        scene->returnPressed(box);
        ASSERT_EQ(last->maps.size(), 1u);
        // The expected map is read back from the box and not from the row, so the check holds
        // whatever the box makes of the "\r". Clearing the list beforehand shows that one press of
        // return compiles the map once.
        EXPECT_EQ(WideToUTF8(last->maps[0]), box->getText());
        EXPECT_EQ(text->getString(), c.shown);
    }
    EXPECT_EQ(WideToUTF8(last->maps.empty() ? u"" : last->maps[0]), "map{}");

    // The session starts with interval 0, as its URL has no noVblank, so the second value is the
    // one that makes a real change. The box must go on showing the interval in force.
    for (int interval : {0, 1}) {
        SCOPED_TRACE(interval);
        CapturingLogDestination log;
        vsync->setText(std::to_string(interval).c_str());
        scene->returnPressed(vsync);
        RunQueued();
        EXPECT_TRUE(log.Contains("Edit Box: Updating vsync to '" + std::to_string(interval) + "'"));
        EXPECT_EQ(access.SwapInterval(), interval);
        EXPECT_EQ(vsync->getText(), std::to_string(interval));
    }

    scene->endGame();
    RunQueued();
    EXPECT_EQ(scene->NativeNode()->getChildByName("InputStringEditBox"), nullptr);
    EXPECT_EQ(scene->NativeNode()->getChildByName("SwapIntervalEditBox"), nullptr);
}

TEST_F(GameViewTest, StartHeldCountsAsBackOncePerHold)
{
    struct Case {
        int state;
        int backs;   // back actions seen over three seconds of holding
    };
    // The back action itself belongs to the scene input; here it is the
    // log line before it.
    for (const Case& c : {Case{3, 1}, Case{4, 1}, Case{5, 1}, Case{6, 1}, Case{8, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.state);
        Running();
        access.SetState(c.state);
        CapturingLogDestination log;
        last->startPressed = true;
        // Thirty ticks of 100 ms make three seconds, far longer than a hold needs, so a hold that
        // repeated itself would be counted more than once.
        for (int tick = 0; tick < 30; ++tick) {
            scene->UpdateFrame();
            now += 100;
        }
        int backs = 0;
        for (const std::string& line : log.Texts())
            backs += line == "Start button held long enough to count as back button";
        EXPECT_EQ(backs, c.backs);
        // Released and pressed again: it counts again.
        last->startPressed = false;
        // One tick has to see the button up. Without it the scene would take the next press for
        // the same hold, and that hold has already been counted. The log is not cleared, so the
        // total below is twice the first count.
        scene->UpdateFrame();
        last->startPressed = true;
        for (int tick = 0; tick < 12; ++tick) {
            scene->UpdateFrame();
            now += 100;
        }
        backs = 0;
        for (const std::string& line : log.Texts())
            backs += line == "Start button held long enough to count as back button";
        EXPECT_EQ(backs, 2 * c.backs);
        last->startPressed = false;
        access.SetState(6);
        scene->endGame();
        RunQueued();
    }
}

// A frame that comes late after a short press (the machine stalled; the
// release still waits behind it) is no hold: the pause comes only once the
// button has been seen held over a second of frames.
TEST_F(GameViewTest, AStalledFrameDoesNotTurnAPressIntoAHold)
{
    Running();
    access.SetState(6);
    CapturingLogDestination log;
    auto backs = [&] {
        int count = 0;
        for (const std::string& line : log.Texts())
            count += line == "Start button held long enough to count as back button";
        return count;
    };
    last->startPressed = true;
    scene->UpdateFrame();
    // Measured by the clock alone, this one step would pass for a hold of a second and a half. The
    // button was seen in two frames only, so the gap must not count in full.
    now += 1500;   // one frame, a second and a half late
    scene->UpdateFrame();
    EXPECT_EQ(backs(), 0) << "a late frame counted as a hold";
    // Still held, frame after frame: it counts once the held frames add up.
    for (int tick = 0; tick < 9; ++tick) {
        now += 100;
        scene->UpdateFrame();
    }
    EXPECT_EQ(backs(), 1);
    last->startPressed = false;
    scene->endGame();
    RunQueued();
}

// The page may end a paused game before the pause's show of the page has
// run: the page is shown once, without a refusal for a second show.
TEST_F(GameViewTest, EndingAGameWhosePauseShowIsQueuedShowsThePageOnce)
{
    Running();
    CapturingLogDestination log;
    // The queue is deliberately not run between the pause and the end: both want the page shown,
    // and the first show is still waiting when the second is asked for.
    scene->pauseGame();
    scene->endGame();
    RunQueued();
    RunQueued();
    EXPECT_EQ(scene->m_webviewState, 1);
    EXPECT_FALSE(log.Contains("Request to show a web view we're already showing"));
}

// A new session's sound starts at full volume: only another volume is set.
TEST_F(GameViewTest, OnlyAVolumeBelowFullIsSetOnTheNewSession)
{
    struct Case {
        int volume;
        bool set;
    };
    const Case kCases[] = {{100, false}, {40, true}, {0, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.volume);
        // The volume is set before the start because the build passes it on to the new session.
        // The calls are cleared after each row's end, so the count takes in this row's session
        // only.
        access.SetVolume(c.volume);
        StartSession();
        EXPECT_EQ(std::count(sessionCalls.begin(), sessionCalls.end(), "SetVolume"), c.set ? 1 : 0);
        scene->endGame();
        RunQueued();
        sessionCalls.clear();
    }
}

TEST_F(GameViewTest, StartPressedWhilePausedResumes)
{
    Running();
    scene->pauseGame();
    RunQueued();
    ASSERT_EQ(scene->m_clientState, 7);
    // A press in state 7 resumes the game. The clock stands still over both ticks, so the second
    // one tests the press alone: a button that stays down must not act again.
    last->startPressed = true;
    scene->UpdateFrame();
    EXPECT_EQ(scene->m_clientState, 6);
    scene->UpdateFrame();   // still held: nothing more
    EXPECT_EQ(scene->m_clientState, 6);
}

TEST_F(GameViewTest, TextureIsReplacedOnlyWhenTheFrameSizeChanges)
{
    StartSession();
    Frame(1);
    engine2d::Texture2D* first = access.Texture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPixelsWide(), 320);
    Frame(2);
    EXPECT_EQ(access.Texture(), first);
    Frame(2);   // the same frame again: nothing
    EXPECT_EQ(access.Texture(), first);
    CapturingLogDestination log;
    // Size and byte count change together, because a buffer too short for its frame is skipped and
    // would never reach the texture. 640 x 480 at four bytes a pixel is 1228800.
    last->frame.width = 640;
    last->frame.height = 480;
    last->frameBytes = 640 * 480 * 4;
    Frame(3);
    EXPECT_NE(access.Texture(), first);
    EXPECT_EQ(access.Texture()->getPixelsWide(), 640);
    EXPECT_EQ(access.Texture()->getPixelsHigh(), 480);
    EXPECT_TRUE(log.Contains("Frame buffer size changed from 307200 to 1228800 (640 x 480)"));
}

TEST_F(GameViewTest, ShortFrameBufferIsSkipped)
{
    StartSession();
    Frame(1);
    CapturingLogDestination log;
    // A 320 x 240 frame needs 320 * 240 * 4 = 307200 bytes; copying it from 100 would read past
    // the buffer's end. The frame number stays at 1, so a skipped frame does not pass for a shown
    // one.
    last->frameBytes = 100;
    Frame(2);
    EXPECT_TRUE(log.Contains("Frame 2 skipped: 100 bytes for a 320 x 240 frame that needs 307200"));
    EXPECT_EQ(scene->m_lastFrameNumber, 1);
}

TEST_F(GameViewTest, PlanarTextureAndUploadsShareOneSize)
{
    EXPECT_EQ(GameTextureRows(240, false), 240);
    EXPECT_EQ(GameTextureRows(240, true), 960);
    VideoFrameInfo info{320, 240, 1.333f, 1, 0};
    // A planar frame has one byte per texel and four times the rows: 240 * 4 = 960, and 320 * 960
    // = 307200 bytes, as many as the same frame with four bytes a pixel. The texture and the
    // buffer must use the same row count, or an upload would not match its data.
    EXPECT_EQ(GameFrameBytes(info, true), size_t(320 * 960));
    std::vector<uint8_t> pixels(GameFrameBytes(info, true), 7);
    engine2d::Texture2D* texture = CreateGameTexture(pixels, info, true);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getPixelFormat(), engine2d::Texture2D::PixelFormat::I8);
    EXPECT_EQ(texture->getPixelsHigh(), 960);
    texture->release();
}

// Save state: every outcome is one "saveStateResult" with the exact text.
TEST_F(GameViewTest, SaveStateOutcomes)
{
    struct Case {
        const char* name;
        bool session;
        bool accepted;
        const char* command;
        const char* request;   // the text sent, when sent
        const char* message;   // the message to the page, or none
    };
    // Without parameters the slot is "1" and the region "eun". The slot is passed on still
    // percent-encoded, so its quote stays %22 and cannot end the JSON string early. An accepted
    // request sends the page nothing yet; a refused one is reported at once, as no later result
    // will come.
    const Case kCases[] = {
        {"no session", false, true, "quorvella://saveState_33ckkdr", nullptr,
         R"({"type":"saveStateResult","success" : "false","message" : "No Native Session"})"},
        {"defaults", true, true, "quorvella://saveState_33ckkdr", R"({"sessionId":"S1","slot":"1","region":"eun"})", nullptr},
        {"quote in slot", true, true, "quorvella://saveState_33ckkdr?slot=a%22b%20c&region=usw",
         R"({"sessionId":"S1","slot":"a%22b%20c","region":"usw"})", nullptr},
        {"refused", true, false, "quorvella://saveState_33ckkdr", R"({"sessionId":"S1","slot":"1","region":"eun"})",
         R"({"type":"saveStateResult","success" : "false","message" : "Save error: not connected"})"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // This describes the session still to be made, so it has to be set before StartSession.
        next.saveAccepted = c.accepted;
        if (c.session)
            StartSession();
        messages.clear();
        handleProtocolCommand(c.command);
        // Sent from the queue, after the command returned.
        EXPECT_TRUE(messages.empty());
        RunQueued();
        if (c.request) {
            EXPECT_EQ(WideToUTF8(last->sentSave), c.request);
        }
        if (c.message) {
            EXPECT_EQ(messages, (Strings{c.message}));
        } else {
            EXPECT_TRUE(messages.empty());
        }
        if (c.session) {
            scene->endGame();
            RunQueued();
        }
    }
}

TEST_F(GameViewTest, SaveResultsFromTheEngineClientReachThePage)
{
    CapturingLogDestination log;
    SaveStateResultCallback(true, u"");
    SaveStateResultCallback(false, u"Connection \"Lost\"");
    RunQueued();
    EXPECT_EQ(messages,
              (Strings{R"({"type":"saveStateResult","success" : "true","message" : ""})",
                       R"({"type":"saveStateResult","success" : "false","message" : "Connection \u0022Lost\u0022"})"}));
    EXPECT_TRUE(log.Contains("Save State Result: Success : true Message : ''"));
}

// A PNG of w x h pixels with the given colour type (2 RGB, 6 RGBA), made here.
std::vector<uint8_t> MakePng(int w, int h, int colourType, const std::vector<uint8_t>& pixels)
{
    // A PNG chunk is the length, the type, the data and a checksum, with both numbers written high
    // byte first. The length counts the data alone: 13 for the header becomes 0, 0, 0, 13.
    auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(n >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        // The checksum covers the type as well as the data, which is why the two are joined in
        // body first. A wrong one would make the decoder reject the image.
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(crc >> s));
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Only the lowest byte of the width and height is filled in, so neither may go above 255. The
    // 8 is the bits per channel.
    std::vector<uint8_t> header = {0, 0, 0, uint8_t(w), 0, 0, 0, uint8_t(h), 8, uint8_t(colourType), 0, 0, 0};
    chunk(png, "IHDR", header);
    const int bpp = colourType == 6 ? 4 : 3;
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        // Each row starts with its filter type; 0 means the bytes follow as they are. A 2 x 1 RGB
        // image is therefore 1 + 6 = 7 bytes before packing.
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + y * w * bpp, pixels.begin() + (y + 1) * w * bpp);
    }
    // compressBound is the worst case, used to size the buffer. compress then writes the true
    // length back into size, and the resize cuts off the unused tail, which must not end up in the
    // chunk.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

TEST(Testcard, ImageWithoutAlphaBecomesOpaqueBgra)
{
    struct Case {
        int colourType;
        std::vector<uint8_t> pixels;   // 2 x 1
        std::vector<uint8_t> bgra;
    };
    // Red and blue change places: 10, 20, 30 becomes 30, 20, 10. The RGB row has no alpha and gets
    // 255, so both rows must come out the same.
    const Case kCases[] = {
        {2, {10, 20, 30, 40, 50, 60}, {30, 20, 10, 255, 60, 50, 40, 255}},
        {6, {10, 20, 30, 255, 40, 50, 60, 255}, {30, 20, 10, 255, 60, 50, 40, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.colourType);
        const std::vector<uint8_t> png = MakePng(2, 1, c.colourType, c.pixels);
        // Engine objects are reference counted, so the image is given back with release() below
        // and not with delete.
        auto* image = new engine2d::Image();
        ASSERT_TRUE(image->initWithData(png.data(), static_cast<ssize_t>(png.size())));
        std::vector<uint8_t> bgra;
        int w = 0, h = 0;
        EXPECT_TRUE(TestcardPixelsFromImage(*image, &bgra, &w, &h));
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(bgra, c.bgra);
        image->release();
    }
}

}  // namespace
