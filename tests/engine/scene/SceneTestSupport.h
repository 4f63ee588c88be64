#pragma once
// Shared pieces of the scene-graph tests: a node that logs its life cycle,
// the Director set up with a recording device under its renderer, and frame
// helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/Node.h"
#include "platform/gfx/RecordingDevice.h"

namespace scenetest {

using Log = std::vector<std::string>;

// Logs "<name>.enter", ".didFinish", ".exitStart", ".exit", ".cleanup",
// ".draw(<flags>)" and ".dtor" into a log the test owns (which must outlive it).
class RecordingNode : public engine2d::Node {
public:
    // One reference, owned by the caller.
    static RecordingNode* make(const std::string& name, Log* log)
    {
        auto* node = new RecordingNode(log);
        node->setName(name);
        return node;
    }
    ~RecordingNode() override { m_log->push_back(m_name + ".dtor"); }
    void onEnter() override
    {
        m_log->push_back(m_name + ".enter");
        Node::onEnter();
    }
    void onEnterTransitionDidFinish() override
    {
        m_log->push_back(m_name + ".didFinish");
        Node::onEnterTransitionDidFinish();
    }
    void onExitTransitionDidStart() override
    {
        m_log->push_back(m_name + ".exitStart");
        Node::onExitTransitionDidStart();
    }
    void onExit() override
    {
        m_log->push_back(m_name + ".exit");
        Node::onExit();
    }
    void cleanup() override
    {
        m_log->push_back(m_name + ".cleanup");
        Node::cleanup();
    }
    void draw(engine2d::Renderer* renderer, const engine2d::Mat4& transform, uint32_t flags) override
    {
        if (logDraws)
            m_log->push_back(m_name + ".draw(" + std::to_string(flags) + ")");
        if (onDraw)
            onDraw(renderer, transform, flags);
    }
    bool logDraws = false;
    std::function<void(engine2d::Renderer*, const engine2d::Mat4&, uint32_t)> onDraw;

private:
    explicit RecordingNode(Log* log) : m_log(log) {}
    Log* m_log;
};

// The process's device renderer over a recording device, once per binary,
// and the Director's renderer bound to it as the window layer would.
inline gfx::RecordingDevice* recordingDevice()
{
    static gfx::RecordingDevice* device = [] {
        auto d = std::make_unique<gfx::RecordingDevice>();
        gfx::RecordingDevice* raw = d.get();
        engine2d::DXRenderer* dx = engine2d::DXRenderer::getInstance();
        EXPECT_TRUE(dx->init(480, 320, nullptr, std::move(d)));
        dx->setFrameSize(480.0f, 320.0f);
        engine2d::Director::getInstance()->getRenderer()->initGLView();
        return raw;
    }();
    return device;
}

inline engine2d::Director* director()
{
    return engine2d::Director::getInstance();
}

inline void clearPool()
{
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}

// Makes the next frames drawn (true) or not drawn (false): the decision is
// taken at the end of a frame, so one empty frame runs.
inline void setDrawn(bool drawn)
{
    director()->setDrawCountdown(drawn ? -1 : 0);
    director()->drawScene();
}

}  // namespace scenetest
