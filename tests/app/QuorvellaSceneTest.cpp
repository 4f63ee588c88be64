// The main scene over a scripted settings store, web view and session: the
// device id on first and later runs, the singleton's life, where children
// land, the quit request, init and destruction order, the frame hooks'
// operations and frame stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
#include "tests/app/MemorySettings.h"
#include "tests/engine/window/WindowTestSupport.h"

namespace {


class ScriptedSession : public SceneSession {
public:
    std::vector<std::string>* calls;
    explicit ScriptedSession(std::vector<std::string>* c) : calls(c) {}
    uint32_t ReviewSyncTimings() override { return 0; }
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
    scene->m_sessionRequestStats.RequestMade(u"r1");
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
    // Each operation costs its ms on the clock. The client's own all run in
    // one hook whatever they cost; outside ones stop at the budget and the
    // rest run next frame, in order.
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
        director->startFrameOperations();
        scene->onBeforeFrame();
        scene->onBeforeFrame();  // the same frame: its budget is spent
        EXPECT_EQ(static_cast<int>(ran.size()), c.firstFrame);
        for (int frame = 0; frame < 10 && ran.size() < 10; ++frame) {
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
