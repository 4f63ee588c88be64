// The HUDs' timings:
// - HudFrameUpdateUnchanged: one frame's update of the five HUDs (challenge,
//   giant-slayer attempt, giant score, tournament, notification) when no
//   value changed: no label is rebuilt (us per frame).
// - HudFrameUpdateQuarterSecond: the same with the challenge's count-down
//   clock entering a new quarter second every frame (one label rewritten).
// - AvatarDecodeAndCut: a 512 x 512 PNG avatar from its Base64 text to the
//   shown sprite: decode, cut and texture (ms).
#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/NativeUI.h"
#include "app/hud/AvatarDisplay.h"
#include "app/hud/ChallengeHUDs.h"
#include "app/hud/NotificationDisplay.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Base64.h"
#include "engine/platform/FileUtils.h"
#include "engine/window/EngineWiring.h"

namespace {

// Both benchmark bodies call this first. The work sits in the initialiser of a function-local
// static, so it runs on the first call only and the search path is not added again for later
// benchmarks.
void PrepareEngine()
{
    static bool done = [] {
        engine2d::InstallEngineWiring();
        // The client's stand-in images and fonts, written beside the client.
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
        // Derived from the running binary, not the working directory: a binary at /b/bench/run
        // gives /b/app/client/. The folder goes to the front of the list, ahead of the paths
        // already there.
        const std::string client = (exe.parent_path().parent_path() / "app" / "client").string() + "/";
        engine2d::FileUtils* files = engine2d::FileUtils::getInstance();
        std::vector<std::string> paths = files->getSearchPaths();
        paths.insert(paths.begin(), client);
        files->setSearchPaths(paths);
        return true;
    }();
    (void)done;
}

DataDisplayItem Item(const std::string& name, int32_t type, uint32_t value)
{
    DataDisplayItem item;
    item.name = name;
    item.type = type;
    item.value = value;
    return item;
}

// Creation and teardown stay outside the timed loop, so the figure covers updates alone. With tick
// false the data is filled once and every pass sees the same values.
void RunHudFrames(benchmark::State& state, bool tick)
{
    PrepareEngine();
    const engine2d::Size visible(1920, 1080);
    ChallengeHUD challenge;
    GiantSlayerAttemptHUD giant;
    GiantScoreHUD score;
    TournamentHUD tournament;
    NotificationDisplay notification;
    challenge.Create(visible, 1.0f);
    giant.Setup(visible, 1.0f, 1);
    score.Setup(visible, 1.0f, PageValue(u"1234"), PageValue(u"Giant score"));
    tournament.Create(visible, 1.0f);
    tournament.SetRank(3);
    notification.Create(visible, 1.0f);
    CCGDataDisplay data;
    uint32_t clock = 180000;
    data.UpdateDataDisplayItems(
        {{1, Item("Time Left", DATA_DISPLAY_TIME_DESCENDING, clock)}, {2, Item("Thugs", DATA_DISPLAY_INTEGER, 7)}});
    for (auto _ : state) {
        if (tick) {
            // Steps down 250 a pass, from 180000 to 0 in 720 steps, then starts again at 180000.
            // The test comes before the subtraction because clock is unsigned and would wrap below
            // zero. Item 2 stays at 7, so the count-down is the only input that changes.
            clock = clock >= 250 ? clock - 250 : 180000;
            data.UpdateDataDisplayItems({{1, Item("Time Left", DATA_DISPLAY_TIME_DESCENDING, clock)},
                                         {2, Item("Thugs", DATA_DISPLAY_INTEGER, 7)}});
        }
        challenge.UpdateData(&data);
        giant.UpdateData(&data);
        score.Update();
        tournament.Update();
        notification.Update();
        // The casts give the braced list one element type; pointers to five different classes
        // would not deduce one.
        for (NativeHUD* hud : {static_cast<NativeHUD*>(&challenge), static_cast<NativeHUD*>(&giant),
                               static_cast<NativeHUD*>(&score), static_cast<NativeHUD*>(&tournament),
                               static_cast<NativeHUD*>(&notification)})
            hud->SetOpacity(255);
    }
    for (NativeHUD* hud : {static_cast<NativeHUD*>(&challenge), static_cast<NativeHUD*>(&giant),
                           static_cast<NativeHUD*>(&score), static_cast<NativeHUD*>(&tournament),
                           static_cast<NativeHUD*>(&notification)})
        hud->Destroy();
    // No frame loop runs here to empty the autorelease pool, so it is cleared by hand, after the
    // HUDs have let go of their nodes.
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}

void HudFrameUpdateUnchanged(benchmark::State& state) { RunHudFrames(state, false); }
void HudFrameUpdateQuarterSecond(benchmark::State& state) { RunHudFrames(state, true); }
BENCHMARK(HudFrameUpdateUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(HudFrameUpdateQuarterSecond)->Unit(benchmark::kMicrosecond);

std::string AvatarText(int side)
{
    // Four bytes a pixel. The multiplication alone repeats every 256 bytes; the shifted term
    // changes every 512, so the picture is neither flat nor one short repeated pattern that would
    // compress to almost nothing.
    std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
    // libpng's simplified API needs the structure zeroed and its version set before use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this only stores the needed byte count in size; the second call writes
    // the PNG. A row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr);
    char* text = nullptr;
    const int length = engine2d::base64Encode(bytes.data(), static_cast<unsigned int>(size), &text);
    // Built from the returned length, then the encoder's buffer is freed, which is the caller's
    // job.
    std::string result(text, static_cast<size_t>(length));
    std::free(text);
    return result;
}

void AvatarDecodeAndCut(benchmark::State& state)
{
    PrepareEngine();
    // Encoded once before the loop, so making the PNG and its Base64 text is not timed.
    const std::string text = AvatarText(512);
    AvatarDisplay avatar(nullptr);
    for (auto _ : state) {
        if (!avatar.UpdateUserDetails(PageValue(text))) {
            state.SkipWithError("the avatar was refused");
            break;
        }
    }
    avatar.ClearAvatarDetails(engine2d::Size(0, 0));
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(AvatarDecodeAndCut)->Unit(benchmark::kMillisecond);

}  // namespace
