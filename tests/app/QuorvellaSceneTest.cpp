// The main scene over a scripted settings store, web view and session: the
// device id on first and later runs, the singleton's life, where children
// land, the quit request, init and destruction order, the frame hooks'
// operations and frame stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/QuorvellaScene.h"
#include "app/ShellServices.h"
#include "core/text/LocalSettings.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/FakeOperationClock.h"
#include "engine/base/Scheduler.h"
#include "engine/scene/Director.h"
#include "support/CapturingLogDestination.h"
#include "support/HandOverBackend.h"
#include "support/OutsideWorkWindows.h"
#include "tests/app/MemorySettings.h"
#include "tests/engine/window/WindowTestSupport.h"

namespace {


class ScriptedSession : public SceneSession {
public:
    std::vector<std::string>* calls;
    std::function<uint32_t()> syncDelay;  // the wait for the next picture; none when unset
    explicit ScriptedSession(std::vector<std::string>* c) : calls(c) {}
    uint32_t ReviewSyncTimings() override { return syncDelay ? syncDelay() : 0; }
    bool ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t) override
    {
        calls->push_back("stage " + std::to_string(stage) + " frame " + std::to_string(frame));
        return false;
    }
    void Mute() override {}
    void Unmute() override {}
    void Shutdown() override { calls->push_back("session shutdown"); }
};

class QuorvellaSceneTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
        QuorvellaScene::SetSettingsBackend(&settings);
        ShellServices& s = GetShellServices();
        s.loadURL = [this](const std::u16string&) { steps.push_back("loadURL"); };
        s.show = [this] { steps.push_back("show"); };
        s.messageToWebView = [this](const std::u16string& m) { messages.push_back(m); };
        s.epicShutdown = [this] { steps.push_back("epic shutdown"); };
        QuorvellaScene::StepObserver() = [this](const std::string& step) { steps.push_back(step); };
    }
    void TearDown() override
    {
        QuorvellaScene::ReleaseSingleton(false);
        // Scenes released above die here, in the test that made them, not in
        // whichever later test drains the pool.
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        QuorvellaScene::StepObserver() = nullptr;
        QuorvellaScene::SetSettingsBackend(nullptr);
        ResetShellServices();
    }
    void RunQueued()
    {
        engine2d::Director::getInstance()->runAllOperations();
    }
    MemorySettings settings;
    std::vector<std::string> steps;
    std::vector<std::u16string> messages;
};

}  // namespace

TEST_F(QuorvellaSceneTest, DeviceIdOnFirstAndLaterRuns)
{
    struct Case { const char* stored; bool generated; };
    const Case cases[] = {
        {nullptr, true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"not a uuid", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        settings.values.clear();
        if (c.stored)
            settings.values["DeviceUuid"] = c.stored;
        QuorvellaScene* scene = QuorvellaScene::create();
        ASSERT_NE(scene, nullptr);
        EXPECT_TRUE(scene->DeviceId().IsValid());
        if (c.generated) {
            EXPECT_EQ(settings.values["DeviceUuid"], scene->DeviceId().ToString());
            EXPECT_EQ(settings.values["InstallEvent"], "Send");
        } else {
            EXPECT_EQ(scene->DeviceId().ToString(), c.stored);
            EXPECT_EQ(settings.values.count("InstallEvent"), 0u);
        }
        QuorvellaScene::ReleaseSingleton(false);
    }
}

TEST_F(QuorvellaSceneTest, CreateTwiceGivesTheSameSceneAndNoneAfterShutDown)
{
    QV_IN_FRESH_PROCESS({
        QuorvellaScene* scene = QuorvellaScene::create();
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(QuorvellaScene::create(), scene);
        EXPECT_TRUE(QuorvellaScene::IsCreated());
        QuorvellaScene::ReleaseSingleton(true);
        EXPECT_FALSE(QuorvellaScene::IsCreated());
        EXPECT_EQ(QuorvellaScene::create(), nullptr);
    });
}

TEST_F(QuorvellaSceneTest, InitAndDestructionRunInOrder)
{
    QuorvellaScene* scene = QuorvellaScene::create();
    ASSERT_NE(scene, nullptr);
    // Only the singleton's reference is left, as after the frame loop.
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    RunQueued();  // the first show of the web view
    scene->ReplaceSession(std::make_unique<ScriptedSession>(&steps));
    QuorvellaScene::ReleaseSingleton(false);
    const std::vector<std::string> want = {
        "singleton", "settings", "log destination", "network", "listeners", "controllers", "web view",
        "metrics thread", "secure self-test", "native node",
        // the queued first show
        "loadURL", "show",
        "end game", "request summary sent", "log destination removed", "controllers removed", "metrics thread stopped",
        "session shutdown", "session shut down", "epic shutdown", "epic shut down", "session and settings deleted",
    };
    EXPECT_EQ(steps, want);
    // The controller assignment goes out with the request, the show's own
    // message when it runs.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], u"{\"type\": \"controllerAssignment\", \"players\": []}");
    EXPECT_EQ(messages[1], u"{\"type\": \"webviewShown\"}");
}

TEST_F(QuorvellaSceneTest, RequestSummaryReachesTheDestinationTheSceneRemoves)
{
    // Stands for the scene's own event-hub destination: it goes at the step
    // where the scene removes that one, and what it saw until then is kept.
    auto hub = std::make_unique<CapturingLogDestination>();
    std::vector<std::string> seen;
    QuorvellaScene::StepObserver() = [&](const std::string& step) {
        if (step == "log destination removed" && hub) {
            seen = hub->Lines();
            hub.reset();
        }
    };
    QuorvellaScene* scene = QuorvellaScene::create();
    ASSERT_NE(scene, nullptr);
    scene->m_sessionRequestStats.RequestMade(PageValue(u"r1"));
    QuorvellaScene::ReleaseSingleton(false);
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    ASSERT_EQ(hub, nullptr);
    const auto summary = std::find_if(seen.begin(), seen.end(), [](const std::string& line) {
        return line.find("\"reportingSummary\"") != std::string::npos;
    });
    ASSERT_NE(summary, seen.end());
    EXPECT_NE(summary->find("\"sessionStarts\": 1"), std::string::npos) << *summary;
}

TEST_F(QuorvellaSceneTest, ChildrenLandUnderTheNativeNode)
{
    QuorvellaScene* scene = QuorvellaScene::create();
    ASSERT_NE(scene, nullptr);
    CapturingLogDestination log;
    engine2d::Node* layer = engine2d::Node::createWithName("hud");
    scene->AddChildLayer(layer, 4, "");
    EXPECT_EQ(layer->getParent(), scene->NativeNode());
    EXPECT_EQ(layer->getName(), "hud");
    // Again: nothing changes.
    scene->AddChildLayer(layer, 7, "other");
    EXPECT_EQ(layer->getLocalZOrder(), 4);

    engine2d::Node* stray = engine2d::Node::createWithName("stray");
    scene->addChild(stray);
    EXPECT_EQ(stray->getParent(), scene->NativeNode());
    EXPECT_TRUE(log.Contains("Attempt to addChild to main view avoiding the AddChildLayer() function"));

    engine2d::Node* outside = engine2d::Node::create();
    const size_t before = scene->NativeNode()->getChildrenCount();
    scene->RemoveChildLayer(outside, true);
    EXPECT_EQ(scene->NativeNode()->getChildrenCount(), before);
    scene->RemoveChildLayer(layer, true);
    EXPECT_EQ(layer->getParent(), nullptr);
}

TEST_F(QuorvellaSceneTest, QuitButtonAsksOnceUntilAnswered)
{
    QuorvellaScene* scene = QuorvellaScene::create();
    ASSERT_NE(scene, nullptr);
    RunQueued();
    messages.clear();
    scene->m_webviewState = 1;
    const GamepadIndex pad(0);
    for (int i = 0; i < 3; ++i) {
        scene->Notifications().ButtonPressed(pad, 0x10000);
        scene->Notifications().ButtonReleased(pad, 0x10000);
    }
    scene->Notifications().ButtonPressed(pad, 0x1000);  // another button: only its navigation name
    RunQueued();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], u"{\"type\": \"requestQuit\"}");
    EXPECT_EQ(messages[1], u"{\"type\":\"onKeyboardEvent\",\"keyboardKey\":\"button_1\"}");
    scene->m_quitRequested = false;  // the front end answered
    scene->Notifications().ButtonPressed(pad, 0x10000);
    RunQueued();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2], u"{\"type\": \"requestQuit\"}");
}

TEST_F(QuorvellaSceneTest, WithoutASessionQueuedOperationsRunTogetherAndOutsideOnesWithinTheFrameBudget)
{
    QuorvellaScene* scene = QuorvellaScene::create();
    ASSERT_NE(scene, nullptr);
    RunQueued();
    engine2d::Scheduler* scheduler = engine2d::Director::getInstance()->getScheduler();
    FakeOperationClock clock;
    scheduler->getOperationClock().Override(&clock);
    // The frame's share runs on the same clock: a slow machine between two
    // calls of one frame must not look like a frame gone by.
    FrameShare::Main().Clock().Override(&clock);
    // Each operation costs its ms on the clock, and each frame of the loop
    // its 16 ms. The client's own all run in one hook whatever they cost;
    // outside ones stop at the budget and the rest run in later frames (a
    // slow one's debt waits a frame), in order.
    struct Case {
        const char* name;
        bool outside;
        uint64_t costMs;
        int firstFrame;
    };
    const Case kCases[] = {
        {"free", true, 0, 10},
        {"3 ms each", true, 3, 3},
        {"slower than a frame", true, 50, 1},
        {"the client's own, slower than a frame", false, 50, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<int> ran;
        for (int i = 0; i < 10; ++i) {
            auto run = [&, i] {
                ran.push_back(i);
                clock.Advance(c.costMs);
            };
            if (c.outside)
                QueueOutsideSceneOperation("test", run);
            else
                QueueSceneOperation("test", run);
        }
        engine2d::Director* director = engine2d::Director::getInstance();
        clock.Advance(1000);  // a quiet spell: nothing is owed
        director->startFrameOperations();
        scene->onBeforeFrame();
        scene->onBeforeFrame();  // the same frame: its budget is spent
        EXPECT_EQ(static_cast<int>(ran.size()), c.firstFrame);
        for (int frame = 0; frame < 100 && ran.size() < 10; ++frame) {
            clock.Advance(FrameBudget::kFrameMs);
            director->startFrameOperations();
            scene->onBeforeFrame();
        }
        std::vector<int> inOrder(10);
        for (int i = 0; i < 10; ++i)
            inOrder[static_cast<size_t>(i)] = i;
        EXPECT_EQ(ran, inOrder);
    }
    scheduler->getOperationClock().Override(nullptr);
    FrameShare::Main().Clock().Override(nullptr);
}

// Outside work, the page's calls and the operations queued from outside
// together, keeps to the share's rule whatever its pieces cost, from 1 ms
// to well past a frame, on the frame loop's road: a frame begins
// (drawScene's first step), the scene runs the frame's operations (in a game
// one at a time while it waits for the next picture, else together), then
// the page's pump runs. Measured on the clock in every 16 ms window from a
// flood's start until what it took is paid for: at most 8 ms a window on
// average, and no window holds more than the share and one piece.
TEST_F(QuorvellaSceneTest, OutsideWorkTakesItsShareOfEachFrameWhateverItsPiecesCost)
{
    QuorvellaScene* scene = QuorvellaScene::create();
    ASSERT_NE(scene, nullptr);
    RunQueued();
    engine2d::Director* director = engine2d::Director::getInstance();
    FakeOperationClock clock;
    director->getScheduler()->getOperationClock().Override(&clock);
    FrameShare::Main().Clock().Override(&clock);
    auto now = [&] { return clock.GetTimeMs(); };
    scene->SetPacingHooks([&] { return static_cast<uint32_t>(now()); }, [&](uint32_t ms) { clock.Advance(ms); },
                          [] { return 60.0f; });
    struct Case {
        const char* name;
        bool game;             // a session: its pacing runs the operations
        uint64_t pageMs;       // each of the page's calls (0: the page is quiet)
        uint64_t operationMs;  // each operation queued from outside (0: none)
        uint64_t loopFrameMs;  // the loop's frame: in a game, the pictures' interval
    };
    const Case kCases[] = {
        {"a game, 1 ms pieces", true, 1, 1, 16},
        {"a game, 2 ms pieces", true, 2, 2, 16},
        {"a game, 3 ms pieces", true, 3, 3, 16},
        {"a game, 4 ms pieces", true, 4, 4, 16},
        {"a game, 5 ms pieces", true, 5, 5, 16},
        {"a game, 6 ms pieces", true, 6, 6, 16},
        {"a game, 7 ms pieces", true, 7, 7, 16},
        {"a game, 8 ms pieces", true, 8, 8, 16},
        {"a game, 12 ms pieces", true, 12, 12, 16},
        {"a game, 20 ms pieces", true, 20, 20, 16},
        {"a game, 40 ms pieces", true, 40, 40, 16},
        {"a game, the page's 7 ms pieces alone", true, 7, 0, 16},
        {"a game, the page's 40 ms pieces alone", true, 40, 0, 16},
        {"a game, its operations' 7 ms pieces alone", true, 0, 7, 16},
        {"a game, its operations' 40 ms pieces alone", true, 0, 40, 16},
        {"a game, the page's 2 ms and the operations' 5 ms", true, 2, 5, 16},
        {"a game, the page's 6 ms and the operations' 3 ms", true, 6, 3, 16},
        {"a game, the page's 30 ms and the operations' 3 ms", true, 30, 3, 16},
        // A faster display's pictures: the loop begins frames more often
        // than the share's frame, which must not give it more shares.
        {"a game paced every 7 ms, 5 ms pieces", true, 5, 5, 7},
        {"a game paced every 7 ms, 20 ms pieces", true, 20, 20, 7},
        {"no game, 7 ms pieces", false, 7, 7, 16},
        {"no game, 25 ms pieces", false, 25, 25, 16},
        {"no game, the page's 3 ms and the operations' 5 ms", false, 3, 5, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        uint64_t nextPicture = 0;
        if (c.game) {
            auto session = std::make_unique<ScriptedSession>(&calls);
            session->syncDelay = [&] { return static_cast<uint32_t>(nextPicture > now() ? nextPicture - now() : 0); };
            scene->ReplaceSession(std::move(session));
        }
        // The page's calls as the real backends' pump runs them, on the
        // process's frame share.
        HandOverBackend pump(HandOverBackend::ShareOf::kProcess);
        clock.Advance(1000);  // a quiet spell
        const uint64_t floodStart = now();
        OutsideWorkWindows windows(floodStart);
        auto work = [&](uint64_t ms) {
            windows.Add(now(), ms);
            clock.Advance(ms);
        };
        size_t operationsWaiting = 0;
        size_t operationsRun = 0;
        nextPicture = now() + c.loopFrameMs;
        bool flooding = true;
        auto frame = [&] {
            // A flood: more waits than any frame can run.
            for (; flooding && c.operationMs > 0 && operationsWaiting < 20; ++operationsWaiting)
                QueueOutsideSceneOperation("flood", [&] {
                    --operationsWaiting;
                    ++operationsRun;
                    work(c.operationMs);
                });
            for (; flooding && c.pageMs > 0 && pump.Waiting() < 20;)
                pump.PostPage([&] { work(c.pageMs); });
            const uint64_t frameStart = now();
            director->startFrameOperations();
            scene->onBeforeFrame();
            pump.DoMessageLoopWork();
            if (c.game)
                nextPicture = std::max(nextPicture + c.loopFrameMs, now());
            else if (now() < frameStart + c.loopFrameMs)
                clock.Set(frameStart + c.loopFrameMs);
        };
        for (int f = 0; f < 100; ++f)
            frame();
        // The flood stops (what waits is dropped); the run ends once what
        // it took is paid for.
        flooding = false;
        pump.Shutdown();
        scene->ReplaceSession(nullptr);
        for (int f = 0; f < 1000 && FrameShare::Main().LeftMs(now()) < FrameBudget::kOutsideWorkMs; ++f) {
            clock.Advance(FrameBudget::kFrameMs);
            director->startFrameOperations();
        }
        ASSERT_EQ(FrameShare::Main().LeftMs(now()), FrameBudget::kOutsideWorkMs);
        const uint64_t runWindows = (now() - floodStart + FrameBudget::kFrameMs - 1) / FrameBudget::kFrameMs;
        const std::vector<uint64_t>& windowMs = windows.Windows();
        EXPECT_LE(windows.Total(), runWindows * FrameBudget::kOutsideWorkMs)
            << runWindows << " windows: " << ::testing::PrintToString(windowMs);
        EXPECT_LE(*std::max_element(windowMs.begin(), windowMs.end()),
                  FrameBudget::kOutsideWorkMs + std::max(c.pageMs, c.operationMs))
            << ::testing::PrintToString(windowMs);
        // Held to the share, not starved: the flood used it.
        EXPECT_GE(windows.Total(), runWindows * FrameBudget::kOutsideWorkMs * 3 / 4)
            << ::testing::PrintToString(windowMs);
        if (c.operationMs > 0) {
            EXPECT_GT(operationsRun, 0u);
        }
        director->runAllOperations();  // the rest of the flood, which points at this case
    }
    director->getScheduler()->getOperationClock().Override(nullptr);
    FrameShare::Main().Clock().Override(nullptr);
    scene->SetPacingHooks(nullptr, nullptr, nullptr);
}

TEST_F(QuorvellaSceneTest, FrameStagesPerNewPictureAndPerDrawnFrame)
{
    QuorvellaScene* scene = QuorvellaScene::create();
    ASSERT_NE(scene, nullptr);
    RunQueued();
    uint32_t now = 100;
    scene->SetPacingHooks([&] { return now; }, [&](uint32_t ms) { now += ms; }, [] { return 60.0f; });
    std::vector<std::string> calls;
    scene->ReplaceSession(std::make_unique<ScriptedSession>(&calls));
    scene->m_lastFrameNumber = 5;
    scene->onFrameStart();
    scene->onBeforeSwapBuffers();
    scene->onAfterSwapBuffers();  // a new picture
    scene->onAfterSwapBuffers();  // the same one drawn again
    const std::vector<std::string> want = {"stage 8 frame 5", "stage 9 frame 5", "stage 10 frame 5", "stage 10 frame 5"};
    EXPECT_EQ(calls, want);
    scene->ReplaceSession(nullptr);
}
