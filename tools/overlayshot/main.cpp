// qv_overlay_shot: one debug overlay of the game view in a real window,
// drawn with the installation's stand-in pictures, for a number of seconds;
// writes the last frame as a PNG.
//   --panel profiler     the profiler with its three groups open, fed a
//                        moving frame record every frame
//   --panel controller   the controller debug panel, gamepad 1 connected
//                        with A held, the others not connected
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" qv_overlay_shot --panel profiler --screenshot p.png
#include <png.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/NativeUIRoot.h"
#include "app/debug/ControllerDebugPanel.h"
#include "app/debug/Profiler.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Scene.h"
#include "engine/window/Application.h"
#include "engine/window/DXViewImpl.h"
#include "platform/gfx/GlDevice.h"
#include "tools/assets/StandInPictures.h"

namespace {

// Sets the window size and also the visible size that SceneRoot reports to the overlays, so the
// two stay equal.
constexpr int kWidth = 1920, kHeight = 1200;

struct Options {
    std::string panel = "profiler";
    std::string screenshot;
    double seconds = 2;
};

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), width * 4, nullptr) != 0;
}

// The stand-in pictures the overlays open, and fonts under the names the
// client opens, in a folder the engine searches.
bool WriteInstallation(const std::string& folder)
{
    for (const StandInPicture& picture : kStandInPictures) {
        const std::filesystem::path path = std::filesystem::path(folder) / picture.path;
        // libpng doesn't create folders, so the picture's parent folder has to exist before the
        // write.
        std::filesystem::create_directories(path.parent_path());
        std::vector<uint8_t> rgba(static_cast<size_t>(picture.width) * picture.height * 4);
        // Each picture is one flat colour. The step of 4 covers a pixel at a time, so a 2 by 3
        // picture has 24 bytes and takes six rounds.
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = picture.r;
            rgba[i + 1] = picture.g;
            rgba[i + 2] = picture.b;
            rgba[i + 3] = picture.a;
        }
        if (!WritePng(path.string(), picture.width, picture.height, rgba))
            return false;
    }
    std::filesystem::create_directories(folder + "/fonts");
    // A font that can't be copied is passed over and the function still returns true; only a
    // failed picture write makes it return false.
    std::error_code ignored;
    // One font file is copied under all three names, so text in any of them has the same shapes.
    for (const char* name : {"SourceSansPro-Regular.ttf", "Quantify.ttf", "AvenirNext-DemiBold.ttf"})
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", folder + "/fonts/" + name,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    return true;
}

// Lets an overlay attach its layers to a plain scene by forwarding each add and remove. The scene
// is borrowed, so it must still exist whenever an overlay adds or removes a layer.
class SceneRoot : public NativeUIRoot {
public:
    explicit SceneRoot(engine2d::Scene* scene) : m_scene(scene) {}
    void AddChildLayer(engine2d::Node* child, int localZOrder, const std::string& name) override
    {
        m_scene->addChild(child, localZOrder, name);
    }
    void RemoveChildLayer(engine2d::Node* child, bool cleanup) override { m_scene->removeChild(child, cleanup); }
    engine2d::Size GetVisibleSize() override { return {static_cast<float>(kWidth), static_cast<float>(kHeight)}; }

private:
    engine2d::Scene* m_scene;
};

// Builds the chosen overlay before the scene starts, then feeds it from the pollJoysticks hook
// until the time is up. Both overlay objects exist as members, but only the chosen one is built,
// fed and taken down.
class ShotApp : public engine2d::Application {
public:
    ShotApp(const Options& options, const std::string& folder)
        : m_options(options), m_profiler(ProfilerServicesIn(folder))
    {
    }

    bool launchFinished() override
    {
        engine2d::GLView::setContextAttributes({8, 8, 8, 8, 24, 8});
        engine2d::DXViewImpl::setDeviceFactory([this](gfx::GlWindowHooks hooks) {
            auto device = gfx::CreateGlDevice(std::move(hooks));
            // The view side receives the device as a unique_ptr; m_device only borrows it for the
            // read-back and stays null until the factory has run.
            m_device = device.get();
            return device;
        });
        auto* view =
            engine2d::DXViewImpl::create("Quorvella Arcade", engine2d::Rect(0, 0, kWidth, kHeight), 1.0f, true);
        if (!view) {
            std::fprintf(stderr, "qv_overlay_shot: no window (is DISPLAY set, with a 24-bit screen?)\n");
            return false;
        }
        engine2d::Director* director = engine2d::Director::getInstance();
        director->setGLView(view);
        director->setFrameInterval(1.0f / 60);
        director->setDrawCountdown(-1);
        const engine2d::Size size = view->getDesignResolutionSize();
        // The read-back is checked against the design size in whole pixels. At 1920 by 1200 that
        // means 9216000 bytes.
        m_width = static_cast<int>(size.width);
        m_height = static_cast<int>(size.height);
        engine2d::Scene* scene = engine2d::Scene::create();
        // The root has to exist before either overlay is built, because both attach their layers
        // through it.
        m_root = std::make_unique<SceneRoot>(scene);
        if (m_options.panel == "profiler") {
            if (!m_profiler.Build(*m_root, m_root->GetVisibleSize()))
                return false;
            // ToggleExpanded flips a group, so only the closed ones are toggled; calling it on an
            // open group would close it.
            for (ProfilerGroup& group : m_profiler.Groups())
                if (!group.expanded)
                    m_profiler.ToggleExpanded(group);
        } else if (!m_controllers.Create(*m_root)) {
            return false;
        }
        director->runWithScene(scene);
        // Opening the window and building the overlay come before this, so they don't use up the
        // requested seconds.
        m_start = std::chrono::steady_clock::now();
        pollJoysticks = [this] { Frame(); };
        backButtonPressed = [] { engine2d::RequestQuit(); };
        return true;
    }
    void enteredBackground() override {}
    void enteringForeground() override {}

    // Stays true when no screenshot was asked for; only a failed capture clears it.
    bool ok = true;

private:
    void Frame()
    {
        // Counted before sampling, so the first record is made with m_frames at 1.
        ++m_frames;
        if (m_options.panel == "profiler")
            SampleProfiler();
        else
            HoldA();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        // Until the time is up, a call ends here after feeding the overlay. m_done keeps the
        // capture and the teardown to a single time.
        if (elapsed < m_options.seconds || m_done)
            return;
        m_done = true;
        // The picture is read back before the overlay is taken down.
        if (!m_options.screenshot.empty()) {
            std::vector<uint8_t> rgba;
            // The chain stops at the first failure, and the size test keeps WritePng from reading
            // past a short buffer.
            ok = m_device && m_device->ReadBack(rgba) &&
                 rgba.size() == static_cast<size_t>(m_width) * m_height * 4 &&
                 WritePng(m_options.screenshot, m_width, m_height, rgba);
        }
        // The overlays go while the scene and its renderer still exist.
        if (m_options.panel == "profiler")
            m_profiler.Teardown(*m_root, "overlayshot");
        else
            m_controllers.Destroy(*m_root);
        engine2d::RequestQuit();
    }

    // The engine's clock and date, with the recording the teardown saves
    // kept in the tool's own folder.
    static ProfilerServices ProfilerServicesIn(const std::string& folder)
    {
        // Starts from the engine's services and replaces only the folder. The function is static
        // because the constructor calls it while the members are still being set up. The lambda
        // holds its own copy of the path and adds the closing slash.
        ProfilerServices services = ProfilerServices::Engine();
        services.folder = [folder] { return folder + "/"; };
        return services;
    }

    // A frame record that moves: stage times around their ranges, rates near
    // 60, so every row's graph shows something.
    void SampleProfiler()
    {
        // t grows by 1 every 20 frames, so a plain sin(t) repeats after about 126 frames, roughly
        // two seconds at 60 a second.
        const double t = m_frames / 20.0;
        int steps[15];
        // Gives whole values from 2 to 6. Adding k shifts the phase, so the steps don't all rise
        // and fall together.
        for (int k = 0; k < 15; ++k)
            steps[k] = 1 + static_cast<int>(3 + 2 * std::sin(t + k));
        int stage[33] = {};
        // Values run from 1 to 15. The loop starts at 1, so stage[0] keeps its zero.
        for (int k = 1; k < 33; ++k)
            stage[k] = static_cast<int>(8 + 7 * std::sin(t * 0.7 + k));
        // Has to follow the loop, which would otherwise overwrite it. This entry swings much wider
        // and slower, from 10 to 110 over about 419 frames.
        stage[4] = static_cast<int>(60 + 50 * std::sin(t * 0.3));
        ProfilerStats stats;
        stats.protocol = 1;
        // Cycles through 59, 60 and 58, starting at 59 on the first frame.
        stats.decodeFps = 58 + m_frames % 3;
        stats.displayFps = 60;
        stats.displayFpsMin = 57;
        stats.displayFpsMax = 61;
        // Moves between 65 and 95, so it stays inside the fixed minimum of 62 and maximum of 98
        // set below.
        stats.efficiency = static_cast<uint32_t>(80 + 15 * std::sin(t));
        stats.efficiencyMin = 62;
        stats.efficiencyMax = 98;
        stats.burstiness = 3;
        stats.ping = static_cast<uint32_t>(40 + 20 * std::sin(t * 0.5));
        stats.inputLag = 9;
        stats.videoLag = 12;
        // Grows by 16 a frame, about the milliseconds in a frame at 60 a second, and starts again
        // from 0 at frame 3125, where the product reaches 50000.
        stats.sinceInput = static_cast<uint32_t>(m_frames * 16 % 50000);
        // One more lost packet for every 30 frames, so the count only rises.
        stats.packetsLost = static_cast<uint32_t>(m_frames / 30);
        // The counts 15 and 33 repeat the array lengths above and must change together with them.
        m_profiler.Sample(steps, 15, stage, 33, &stats);
    }

    void HoldA()
    {
        // The empty braces clear every entry, so all controllers but the one set below are
        // reported as not connected.
        std::array<ControllerDebugPanel::Input, ControllerDebugPanel::kPanels> inputs{};
        inputs[1].connected = true;           // gamepad 1
        inputs[1].state.buttons = 0x1000;     // A held
        m_controllers.Update(inputs);
    }

    Options m_options;
    // Declared ahead of both overlays, so it is destroyed after them.
    std::unique_ptr<SceneRoot> m_root;
    Profiler m_profiler;
    ControllerDebugPanel m_controllers;
    gfx::RenderDevice* m_device = nullptr;
    int m_width = 0, m_height = 0;
    int m_frames = 0;
    bool m_done = false;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--panel" && i + 1 < argc) {
            options.panel = argv[++i];
        } else if (arg == "--screenshot" && i + 1 < argc) {
            options.screenshot = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            options.seconds = std::atof(argv[++i]);
        } else {
            std::printf("usage: qv_overlay_shot [--panel profiler|controller] [--seconds N] [--screenshot PATH]\n"
                        "Shows one debug overlay with the installation's stand-in pictures in a %dx%d\n"
                        "window and writes the last frame as a PNG. Needs an X display, e.g.\n"
                        "  xvfb-run -a -s \"-screen 0 1920x1200x24\" qv_overlay_shot --screenshot f.png\n",
                        kWidth, kHeight);
            // Only --help returns 0. An unknown argument, or an option that stands last without
            // its value, shows the same text and exits with 2.
            return arg == "--help" ? 0 : 2;
        }
    }
    // Checked before anything is created, because ShotApp treats every name other than "profiler"
    // as the controller panel.
    if (options.panel != "profiler" && options.panel != "controller") {
        std::fprintf(stderr, "qv_overlay_shot: unknown panel %s\n", options.panel.c_str());
        return 2;
    }
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // real folder name that the rest of main uses.
    char pattern[] = "/tmp/qv_overlay_shot_XXXXXX";
    if (!mkdtemp(pattern) || !WriteInstallation(pattern)) {
        std::fprintf(stderr, "qv_overlay_shot: cannot write the pictures\n");
        return 1;
    }
    // Set before the app runs, so the folder is already searched when the overlays open their
    // pictures and fonts.
    engine2d::FileUtils::getInstance()->setSearchPaths({std::string(pattern) + "/"});
    int code = 0;
    {
        // The inner block destroys the app before the folder is removed. The profiler's teardown,
        // which happens during the run, also saves its recording there.
        ShotApp app(options, pattern);
        code = app.run();
        // A failed screenshot changes the exit code only when the run itself returned 0.
        if (code == 0 && !app.ok) {
            std::fprintf(stderr, "qv_overlay_shot: could not write %s\n", options.screenshot.c_str());
            code = 1;
        }
    }
    std::error_code ignored;
    // The error_code form doesn't throw when removal fails, so leftovers in the folder don't
    // change the exit code.
    std::filesystem::remove_all(pattern, ignored);
    return code;
}
