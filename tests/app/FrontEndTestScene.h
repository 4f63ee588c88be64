#pragma once
// A main scene over an in-memory settings store with the web view API
// recorded: what the dispatcher, the messages and the presentation tests
// share. Leaves no scene, handler, service or masked value behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/CommandDispatcher.h"
#include "app/FrontEndMessages.h"
#include "app/QuorvellaScene.h"
#include "app/ShellServices.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/LocalSettings.h"
#include "tests/app/MemorySettings.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/scene/Director.h"
#include "support/CapturingLogDestination.h"


class FrontEndSceneTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
        QuorvellaScene::SetSettingsBackend(&settings);
        ShellServices& s = GetShellServices();
        s.loadURL = [this](const std::u16string& url) { calls.push_back("loadURL " + WideToUTF8(url)); };
        s.show = [this] { calls.push_back("show"); };
        s.hide = [this] { calls.push_back("hide"); };
        s.ClearCacheOnExit = [this](bool) { calls.push_back("ClearCacheOnExit"); };
        s.messageToWebView = [this](const std::u16string& m) { messages.push_back(WideToUTF8(m)); };
        frontEndStarted.store(false);
        // The bound of event messages a second is the process's: a test's
        // messages never count against the next test's second.
        PageEventMessageBound().Reset();
        savedStartup = PlatformCache::GetInstance().GetStartupParams();
    }
    void TearDown() override
    {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->JoinHomepageReport();
        QuorvellaScene::ReleaseSingleton(false);
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        engine2d::Director::getInstance()->runAllOperations();
        QuorvellaScene::SetSettingsBackend(nullptr);
        QuorvellaScene::SetConnectivityTests({});
        ResetShellServices();
        ResetCommandHandlers();
        frontEndStarted.store(false);
        PlatformCache::GetInstance().SetStartupParams(savedStartup);
        // What a test's start-up text masked would mask the next test's lines.
        CGLogForgetMaskedValues();
    }
    // A scene with its first show done and the messages so far forgotten.
    // Its metrics thread and its event hub log's thread announce their start
    // from those threads: waited for here, or the line could land in whatever
    // log a test captures next (on a loaded machine the event hub's did).
    QuorvellaScene* MakeScene()
    {
        CapturingLogDestination started;
        QuorvellaScene* scene = QuorvellaScene::create();
        if (scene) {
            EXPECT_TRUE(started.WaitFor("Starting Log Thread")) << "the scene's metrics thread did not start";
            EXPECT_TRUE(started.WaitFor("EventHubDestinationThread thread proc: Start"))
                << "the scene's event hub log thread did not start";
        }
        RunQueued();
        messages.clear();
        calls.clear();
        return scene;
    }
    static void RunQueued() { engine2d::Director::getInstance()->runAllOperations(); }
    bool HasMessageOfType(const std::string& type) const
    {
        for (const std::string& m : messages)
            if (m.find("\"type\": \"" + type + "\"") != std::string::npos ||
                m.find("\"type\":\"" + type + "\"") != std::string::npos)
                return true;
        return false;
    }

    MemorySettings settings;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::string savedStartup;
};
