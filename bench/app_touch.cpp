// The touch controls' timings:
// - OSKKeystroke: a key press and release on the on-screen keyboard, to its
//   key callback (what the scene hands to the session's input queue).
// - OSKWorstMoveHighlight: a move whose cone search walks the whole grid
//   (every key disabled but one in the far corner).
// - TouchButtonHitTest: a point tested against 16 fire and 3 menu buttons
//   that it misses (every button is tried).
// - OSKConstruction: the keyboard with its 395 key sprites and base.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/NativeUIRoot.h"
#include "app/touch/NativeOSK.h"
#include "app/touch/TouchButtons.h"
#include "core/text/PlatformCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/scene/Director.h"
#include "engine/window/EngineWiring.h"

namespace {

void DrainPool() { engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear(); }

// The director with its texture cache, as the client wires it.
void Engine()
{
    static const bool wired = [] {
        engine2d::InstallEngineWiring();
        return engine2d::Director::getInstance() != nullptr;
    }();
    (void)wired;
}

std::unique_ptr<NativeOSK> ShownKeyboard(uint32_t* now)
{
    Engine();
    auto osk = std::make_unique<NativeOSK>([now] { return *now; });
    osk->Show([] {});
    *now += NativeOSK::kSlideMs;
    osk->Update(engine2d::Size(1920, 1080));
    return osk;
}

void OSKKeystroke(benchmark::State& state)
{
    uint32_t now = 1000;
    std::unique_ptr<NativeOSK> osk = ShownKeyboard(&now);
    unsigned sent = 0;
    osk->SetKeyCallback([&](unsigned code, unsigned, bool, wchar_t) { sent += code; });
    for (auto _ : state) {
        osk->PressKey(44, true);
        osk->ReleaseKey(true);
    }
    benchmark::DoNotOptimize(sent);
    if (sent == 0)
        state.SkipWithError("no key event: the keyboard has no sprites");
    osk.reset();
    DrainPool();
}
BENCHMARK(OSKKeystroke)->Unit(benchmark::kMicrosecond);

void OSKWorstMoveHighlight(benchmark::State& state)
{
    uint32_t now = 1000;
    std::unique_ptr<NativeOSK> osk = ShownKeyboard(&now);
    for (int i = 0; i < osk->GetKeyCount(); ++i)
        osk->DisableKey(i);
    osk->EnableKey(78);   // RIGHT, bottom right
    osk->EnableKey(0);    // ESC, top left
    for (auto _ : state) {
        osk->SetHighlightedCell(0, 0);
        osk->MoveHighlight(1);   // down from ESC: nothing straight below is enabled
    }
    osk.reset();
    DrainPool();
}
BENCHMARK(OSKWorstMoveHighlight)->Unit(benchmark::kMicrosecond);

class Root : public NativeUIRoot {
public:
    void AddChildLayer(engine2d::Node*, int, const std::string&) override {}
    void RemoveChildLayer(engine2d::Node*, bool) override {}
    engine2d::Size GetVisibleSize() override { return engine2d::Size(1920, 1080); }
};

void TouchButtonHitTest(benchmark::State& state)
{
    Engine();
    PlatformCache::GetInstance().OverridePointingDevices(1, 1);
    std::string text = R"({"controls":{"generic":{"css":"game-controls-nine"},"buttons":{)";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of "lit" + string.
    for (int i = 0; i < 16; ++i) {
        text += i ? ",\"b" : "\"b";
        text += static_cast<char>('a' + i);
        text += R"(":{"mapbutton":1,"colour":"ff0000","offsetHorizontal":-1,"offsetVertical":1})";
    }
    text += "}}}";
    Root root;
    auto manager = TouchButtonManager::Create(PageValue(text), &root, nullptr, 0);
    manager->AddStartButton(nullptr, 120);
    manager->AddBackButton(nullptr, 0, 120);
    manager->AddKeyboardButton(nullptr, 0, 120);
    const engine2d::Vec2 miss(960, 540);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->ContainsPoint(miss));
    state.counters["buttons"] = static_cast<double>(manager->Buttons().size());
    manager.reset();
    PlatformCache::GetInstance().OverridePointingDevices(-1, -1);
    DrainPool();
}
BENCHMARK(TouchButtonHitTest)->Unit(benchmark::kMicrosecond);

void OSKConstruction(benchmark::State& state)
{
    Engine();
    for (auto _ : state) {
        auto osk = std::make_unique<NativeOSK>();
        if (!osk->KeySprite(0, 0)) {
            state.SkipWithError("no sprites: no texture cache");
            break;
        }
        benchmark::DoNotOptimize(osk.get());
        osk.reset();
        DrainPool();
    }
}
BENCHMARK(OSKConstruction)->Unit(benchmark::kMillisecond);

}  // namespace
