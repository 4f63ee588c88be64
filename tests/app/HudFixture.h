#pragma once
// What the HUD tests share: a root node standing in for the scene's native
// UI layer, the client's stand-in images on the search path, scripted UI
// metrics, a fake millisecond clock, and the engine's actions stepped by
// fixed deltas. Leaves no node, search path or parameter behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/NativeUI.h"
#include "app/NativeUIRoot.h"
#include "core/os/osa_time.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/ActionManager.h"
#include "engine/scene/Director.h"
#include "engine/scene/Node.h"

namespace hudtest {

class Root : public engine2d::Node, public NativeUIRoot {
public:
    engine2d::Size visible{1280, 720};
    void AddChildLayer(engine2d::Node* child, int localZOrder, const std::string& name) override
    {
        addChild(child, localZOrder, name);
    }
    void RemoveChildLayer(engine2d::Node* child, bool cleanup) override { removeChild(child, cleanup); }
    engine2d::Size GetVisibleSize() override { return visible; }
};

class FakeClock : public OSATimeProvider {
public:
    uint64_t now = 100000;
    uint64_t GetTimeMs() override { return now; }
};

class Parameters : public NativeUIParameters {
public:
    engine2d::Size frame{1280, 720};
    Parameters() { clock = [] { return 100000u; }; }
    engine2d::Size GetFrameSize() override { return frame; }
    int GetDPI() override { return 96; }
    bool HasTouchScreen() override { return false; }
};

inline std::string ClientDir()
{
    std::string path = QV_CLIENT_PATH;
    return path.substr(0, path.rfind('/') + 1);
}

class HudTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetNativeUIParameters(&params);
        engine2d::FileUtils* files = engine2d::FileUtils::getInstance();
        savedPaths = files->getSearchPaths();
        std::vector<std::string> paths = savedPaths;
        paths.insert(paths.begin(), ClientDir());
        files->setSearchPaths(paths);
        root = new Root();
        root->onEnter();  // a running node: its children's actions run
    }
    void TearDown() override
    {
        root->removeAllChildrenWithCleanup(true);
        root->onExit();
        root->release();
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        engine2d::FileUtils::getInstance()->setSearchPaths(savedPaths);
        SetNativeUIParameters(nullptr);
    }
    // Advances the clock and the running actions by seconds, in frames of dt.
    void Step(float seconds, float dt = 0.05f)
    {
        engine2d::ActionManager* actions = engine2d::Director::getInstance()->getActionManager();
        int frames = static_cast<int>(seconds / dt + 0.5f);
        for (int i = 0; i < frames; ++i) {
            clock.now += static_cast<uint64_t>(dt * 1000.0f + 0.5f);
            actions->update(dt);
            OnFrame();
        }
    }
    virtual void OnFrame() {}

    Parameters params;
    FakeClock clock;
    Root* root = nullptr;
    std::vector<std::string> savedPaths;
};

}  // namespace hudtest
