#pragma once
// Shared pieces of the widget tests: the Director over a recording device
// with a window-free view of 480 x 320 (design = frame), a running scene, and
// touches sent through the view's touch entry points in scene coordinates
// (origin at the bottom left, as widgets are placed).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Scene.h"
#include "engine/ui/Widget.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/engine/scene/TestView.h"

namespace uitest {

constexpr float kViewWidth = 480.0f;
constexpr float kViewHeight = 320.0f;

// A widget that logs its look hooks ("normal", "pressed", "disabled"), its
// size changes ("size") and, as an ancestor, what it intercepts
// ("intercept <type> <sender name> <highlighted sender>").
class LoggingWidget : public engine2d::ui::Widget {
public:
    static LoggingWidget* create(std::vector<std::string>* log, const std::string& name = "w")
    {
        auto* widget = new LoggingWidget(log);
        widget->setName(name);
        return engine2d::autoreleasedIfInitialised(widget);
    }
    // Acts as a layout that clips its children's touches.
    bool clips = false;
    bool isLayoutContainer() const override { return clips; }
    bool clipsChildTouches() const override { return clips; }
    void interceptTouchEvent(TouchEventType type, Widget* sender, engine2d::Touch* touch) override
    {
        m_log->push_back(getName() + ".intercept " + std::to_string(static_cast<int>(type)) + " " +
                         sender->getName() + (sender->isHighlighted() ? " lit" : " dark"));
        Widget::interceptTouchEvent(type, sender, touch);
    }

protected:
    explicit LoggingWidget(std::vector<std::string>* log) : m_log(log) {}
    void onNormalState() override { note("normal"); }
    void onPressedState() override { note("pressed"); }
    void onDisabledState() override { note("disabled"); }
    void onSizeChanged() override
    {
        note("size");
        Widget::onSizeChanged();
    }
    void note(const char* what)
    {
        if (m_log)
            m_log->push_back(getName() + "." + what);
    }
    std::vector<std::string>* m_log;
};

class WidgetSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenetest::recordingDevice();
        guard = std::make_unique<scenetest::DirectorStateGuard>();
        view = new scenetest::TestView();
        view->setFrameSize(kViewWidth, kViewHeight, false);
        view->setDesignResolutionSize(kViewWidth, kViewHeight, engine2d::ResolutionPolicy::STRETCH);
        scenetest::director()->setGLView(view);
        scenetest::director()->setProjection(engine2d::Director::Projection::_2D);
        scene = engine2d::Scene::create();
        scenetest::director()->pushScene(scene);
        scenetest::setDrawn(false);
        ASSERT_EQ(scenetest::director()->getRunningScene(), scene);
    }
    void TearDown() override
    {
        engine2d::GLView::releaseAllTouches();
        // The Director only pushes scenes: empty this one so its widgets go.
        scene->removeAllChildren();
        scenetest::director()->pushScene(engine2d::Scene::create());
        scenetest::setDrawn(false);
        scenetest::clearPool();
        view->release();
        guard.reset();
    }

    // Scene coordinates; the view takes its points from the top left.
    void down(float x, float y, intptr_t id = 0) { send(&engine2d::GLView::handleTouchesBegin, x, y, id); }
    void up(float x, float y, intptr_t id = 0) { send(&engine2d::GLView::handleTouchesEnd, x, y, id); }
    void cancel(float x, float y, intptr_t id = 0) { send(&engine2d::GLView::handleTouchesCancel, x, y, id); }
    void move(float x, float y, intptr_t id = 0)
    {
        float vy = kViewHeight - y;
        view->handleTouchesMove(1, &id, &x, &vy);
    }

    std::unique_ptr<scenetest::DirectorStateGuard> guard;
    scenetest::TestView* view = nullptr;
    engine2d::Scene* scene = nullptr;

private:
    using Entry = void (engine2d::GLView::*)(int, const intptr_t[], const float[], const float[]);
    void send(Entry entry, float x, float y, intptr_t id)
    {
        float vy = kViewHeight - y;
        (view->*entry)(1, &id, &x, &vy);
    }
};

// The touch callback's phases as "0 1 2".
inline engine2d::ui::Widget::TouchCallback recordPhases(std::string* out)
{
    return [out](engine2d::Ref*, engine2d::ui::Widget::TouchEventType type) {
        if (!out->empty())
            *out += " ";
        *out += std::to_string(static_cast<int>(type));
    };
}

}  // namespace uitest
