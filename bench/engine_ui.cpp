// Touch dispatch to widgets: 100 touch-enabled buttons in a 10 x 10 grid,
// touches sent through the view's entry points. The dispatcher offers a
// touch front-most first, so one on the first-placed button is hit-tested
// by all 100; one between the buttons is tested by all and taken by none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Scene.h"
#include "engine/ui/Button.h"

using namespace engine2d;

namespace {

class BenchView : public GLView {
public:
    void end() override {}
    bool isWindowReady() override { return true; }
    void swapBuffers() override {}
    void setIMEKeyboardState(bool) override {}
    void* getWin32Window() const override { return nullptr; }
};

constexpr float kWidth = 1280.0f;
constexpr float kHeight = 720.0f;

struct ButtonGrid {
    std::vector<ui::Button*> buttons;
    int clicks = 0;

    ButtonGrid()
    {
        Director* director = Director::getInstance();
        auto* view = new BenchView();  // the Director keeps it for the whole run
        view->setFrameSize(kWidth, kHeight, false);
        view->setDesignResolutionSize(kWidth, kHeight, ResolutionPolicy::STRETCH);
        director->setGLView(view);
        director->setProjection(Director::Projection::_2D);
        Scene* scene = Scene::create();
        for (int i = 0; i < 100; ++i) {
            ui::Button* b = ui::Button::create();
            b->ignoreContentAdaptWithSize(false);
            b->setContentSize(Size(100, 50));
            b->setPosition(Vec2(100.0f + (i % 10) * 110.0f, 100.0f + (i / 10) * 60.0f));
            b->setTouchEventCallback([this](Ref*, ui::Widget::TouchEventType type) {
                if (type == ui::Widget::TouchEventType::ENDED)
                    ++clicks;
            });
            scene->addChild(b);
            buttons.push_back(b);
        }
        director->runWithScene(scene);
        director->setDrawCountdown(-1);
        for (int i = 0; i < 3; ++i)
            director->mainLoop();  // switch in, first ranking
    }
};

ButtonGrid& grid()
{
    static ButtonGrid* g = new ButtonGrid();  // lives for the whole run
    return *g;
}

// One press and release at (x, y) in scene coordinates.
void tap(float x, float y)
{
    GLView* view = Director::getInstance()->getOpenGLView();
    intptr_t id = 0;
    float vy = kHeight - y;
    view->handleTouchesBegin(1, &id, &x, &vy);
    view->handleTouchesEnd(1, &id, &x, &vy);
}

void BM_WidgetTapThrough100Buttons(benchmark::State& state)
{
    ButtonGrid& g = grid();
    const int before = g.clicks;
    for (auto _ : state)
        tap(100.0f, 100.0f);  // the first-placed button: the last offered
    if (g.clicks - before != static_cast<int>(state.iterations()))
        state.SkipWithError("a tap did not click exactly once");
    state.counters["buttons"] = static_cast<double>(g.buttons.size());
}
BENCHMARK(BM_WidgetTapThrough100Buttons)->Unit(benchmark::kMicrosecond);

void BM_WidgetTapMissing100Buttons(benchmark::State& state)
{
    ButtonGrid& g = grid();
    const int before = g.clicks;
    for (auto _ : state)
        tap(155.0f, 100.0f);  // in the gap between the first two columns
    if (g.clicks != before)
        state.SkipWithError("a tap in a gap clicked");
}
BENCHMARK(BM_WidgetTapMissing100Buttons)->Unit(benchmark::kMicrosecond);

}  // namespace
