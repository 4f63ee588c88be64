// Sprites on the recording device: a frame of 1000 sprites sharing one
// texture (draw calls and CPU time), a batch of 10,000 sprites with a tenth
// moved each frame, and the slice-9 grid rebuild.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "platform/gfx/RecordingDevice.h"

namespace {

using namespace engine2d;

// The process's renderer over a recording device, once, and the Director's
// renderer bound to it.
gfx::RecordingDevice* recording()
{
    // The static initialiser runs the set-up on the first call alone; later benchmarks get the
    // same device, with whatever its log still holds.
    static gfx::RecordingDevice* device = [] {
        auto d = std::make_unique<gfx::RecordingDevice>();
        // Taken before the move, which leaves d null. The renderer owns the device from then on,
        // so callers must not delete this pointer.
        gfx::RecordingDevice* raw = d.get();
        DXRenderer::getInstance()->init(1280, 720, nullptr, std::move(d));
        DXRenderer::getInstance()->setFrameSize(1280, 720);
        Director::getInstance()->getRenderer()->initGLView();
        return raw;
    }();
    return device;
}

Texture2D* texture64()
{
    std::vector<uint8_t> px(64 * 64 * 4, 0xFF);
    auto* t = new Texture2D();
    t->initWithData(px.data(), static_cast<ssize_t>(px.size()), Texture2D::PixelFormat::RGBA8888, 64, 64,
                    Size(64, 64));
    return t; // one reference, the caller's
}

void BM_SpritesOneTextureFrame(benchmark::State& state)
{
    gfx::RecordingDevice* device = recording();
    Texture2D* texture = texture64();
    Node* root = Node::create();
    // create() hands back an autoreleased node; this reference keeps the tree alive until the
    // release below.
    root->retain();
    for (int i = 0; i < 1000; ++i) {
        Sprite* s = Sprite::createWithTextureRect(texture, Rect(0, 0, 16, 16));
        // Spreads the sprites over the 1280x720 frame: sprite 40 lands at x = 1480 % 1280 = 200, y
        // = 3640 % 720 = 40.
        s->setPosition(static_cast<float>((i * 37) % 1280), static_cast<float>((i * 91) % 720));
        root->addChild(s);
    }
    Director* director = Director::getInstance();
    director->setDrawCountdown(-1);
    director->drawScene(); // takes the draw decision for the frames below
    Renderer* renderer = director->getRenderer();
    size_t draws = 0;
    for (auto _ : state) {
        // Emptied every pass, so the count below covers one frame instead of adding up over the
        // iterations.
        device->ClearLog();
        root->visit(renderer, Mat4::IDENTITY, 0);
        renderer->render();
        draws = device->Count(gfx::Op::DrawIndexed);
    }
    state.counters["draw_calls"] = static_cast<double>(draws);
    // The Director is shared by the whole process, so the -1 set above must not carry over into
    // later benchmarks.
    director->setDrawCountdown(0);
    root->release();
    texture->release();
    AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(BM_SpritesOneTextureFrame)->Unit(benchmark::kMicrosecond);

void BM_BatchTenPercentDirtyUpdate(benchmark::State& state)
{
    recording();
    Texture2D* texture = texture64();
    SpriteBatchNode* batch = SpriteBatchNode::create(texture, 10000);
    batch->retain();
    // Plain pointers for picking sprites by index; the batch holds the references, so they are
    // used only before its release.
    std::vector<Sprite*> sprites;
    for (int i = 0; i < 10000; ++i) {
        Sprite* s = Sprite::createWithTextureRect(texture, Rect(0, 0, 16, 16));
        batch->addChild(s);
        sprites.push_back(s);
    }
    // Brings all 10,000 sprites up to date before timing, so the first pass does not also pay for
    // their initial transforms.
    for (Node* child : batch->getChildren())
        child->updateTransform();
    float x = 0;
    for (auto _ : state) {
        // A new x every pass makes each setPosition a real move.
        x += 1;
        for (size_t i = 0; i < sprites.size(); i += 10)
            sprites[i]->setPosition(x, static_cast<float>(i % 720));
        // Walks all 10,000 children, so the time includes passing over the 9,000 that did not
        // move.
        for (Node* child : batch->getChildren())
            child->updateTransform();
    }
    batch->release();
    texture->release();
    AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(BM_BatchTenPercentDirtyUpdate)->Unit(benchmark::kMicrosecond);

void BM_Slice9Rebuild(benchmark::State& state)
{
    recording();
    Texture2D* texture = texture64();
    Sprite* sprite = Sprite::createWithTexture(texture);
    sprite->retain();
    // Leaves a 16-pixel border on every side of the 64x64 texture (16 + 32 + 16).
    sprite->setCenterRect(Rect(16, 16, 32, 32));
    float w = 100;
    for (auto _ : state) {
        // Alternates 200 and 100 so that the size differs from the last one on every pass; an
        // unchanged size could leave nothing to rebuild.
        w = w == 100 ? 200 : 100;
        sprite->setContentSize(Size(w, 80));
        benchmark::DoNotOptimize(sprite->getPolygonInfo().vertices);
    }
    sprite->release();
    texture->release();
    SpriteTextures::purge();
    AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(BM_Slice9Rebuild);

} // namespace
