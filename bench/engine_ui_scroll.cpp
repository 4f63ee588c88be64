// A scroll view's frame on the recording device: 200 widget children (each
// drawing one small sprite) in a vertical layout, with an automatic scroll
// running, so every frame moves the container, updates the bar and visits
// and draws the whole tree.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/2d/Sprite.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "engine/ui/ScrollView.h"
#include "platform/gfx/RecordingDevice.h"

namespace {

using namespace engine2d;

// The process's renderer over a recording device, unless another benchmark
// has already given it one.
void ensureRenderer()
{
    static const bool done = [] {
        DXRenderer::getInstance()->init(1280, 720, nullptr, std::make_unique<gfx::RecordingDevice>());
        DXRenderer::getInstance()->setFrameSize(1280, 720);
        Director::getInstance()->getRenderer()->initGLView();
        return true;
    }();
    (void)done;
}

void BM_ScrollViewFrame200Children(benchmark::State& state)
{
    ensureRenderer();
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xFF);
    auto* texture = new Texture2D();
    texture->initWithData(pixels.data(), static_cast<ssize_t>(pixels.size()), Texture2D::PixelFormat::RGBA8888, 16,
                          16, Size(16, 16));

    ui::ScrollView* view = ui::ScrollView::create();
    view->retain();
    view->setContentSize(Size(400, 600));
    view->setLayoutType(ui::Layout::Type::VERTICAL);
    for (int i = 0; i < 200; ++i) {
        ui::Widget* child = ui::Widget::create();
        child->ignoreContentAdaptWithSize(false);
        child->setContentSize(Size(380, 40));
        Sprite* sprite = Sprite::createWithTexture(texture);
        sprite->setPosition(Vec2(20, 20));
        child->addChild(sprite);
        view->addChild(child);
    }
    view->setInnerContainerSize(Size(400, 200 * 40));

    Director* director = Director::getInstance();
    director->setDrawCountdown(-1);
    director->drawScene();  // takes the draw decision for the frames below
    Renderer* renderer = director->getRenderer();
    bool down = true;
    for (auto _ : state) {
        if (!view->isAutoScrolling()) {
            down ? view->scrollToBottom(2.0f, true) : view->scrollToTop(2.0f, true);
            down = !down;
        }
        view->update(1.0f / 60.0f);
        view->visit(renderer, Mat4::IDENTITY, 0);
        renderer->render();
    }
    state.counters["children"] = static_cast<double>(view->getChildrenCount());
    director->setDrawCountdown(0);
    view->release();
    texture->release();
    AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(BM_ScrollViewFrame200Children)->Unit(benchmark::kMicrosecond);

}  // namespace
