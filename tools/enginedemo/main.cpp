// qv_engine_demo: the engine in a real window with the test scene, for a
// number of seconds; optionally writes the last drawn frame as a PNG.
//
//   xvfb-run -a -s "-screen 0 1280x720x24" qv_engine_demo --seconds 3 --screenshot /tmp/frame.png
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/window/Application.h"
#include "engine/window/DXViewImpl.h"
#include "platform/gfx/GlDevice.h"
#include "tools/enginedemo/DemoScene.h"
#include "tools/enginedemo/Measure.h"

namespace {

// An empty measure selects the window run, which uses seconds and screenshot. The measure runs use
// only frames.
struct Options {
    double seconds = 3;
    std::string screenshot;
    std::string measure;
    int frames = 300;
};

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba)
{
    png_image image;
    // png_image has to start zeroed with its version set, or libpng refuses it. Zeroing also
    // clears the opaque pointer and flags.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // The row stride is width * 4, so a 480 pixel row takes 1920 bytes, and being positive it
    // means the top row comes first. rgba must hold height such rows, because libpng gets no
    // length to check.
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), width * 4, nullptr) != 0;
}

class DemoApp : public engine2d::Application {
public:
    explicit DemoApp(const Options& options) : m_options(options) {}

    bool launchFinished() override
    {
        engine2d::GLView::setContextAttributes({8, 8, 8, 8, 24, 8});
        // Keep the device to read the last frame back from.
        engine2d::DXViewImpl::setDeviceFactory([this](gfx::GlWindowHooks hooks) {
            auto device = gfx::CreateGlDevice(std::move(hooks));
            m_device = device.get();
            return device;
        });
        auto* view = engine2d::DXViewImpl::create("Quorvella Arcade", engine2d::Rect(0, 0, 480, 320), 1.0f, true);
        if (!view) {
            std::fprintf(stderr, "qv_engine_demo: no window (is DISPLAY set, with a 24-bit screen?)\n");
            return false;
        }
        engine2d::Director* director = engine2d::Director::getInstance();
        director->setGLView(view);
        director->setFrameInterval(1.0f / 60);
        director->setDrawCountdown(-1);
        const engine2d::Size size = view->getDesignResolutionSize();
        // checkTime uses these whole-pixel sizes to judge the picture read back. At 480 by 320 it
        // expects 614400 bytes.
        m_width = static_cast<int>(size.width);
        m_height = static_cast<int>(size.height);
        director->runWithScene(enginedemo::DemoScene::create(size.width, size.height));
        // The clock starts once the scene is set up, so the time spent opening the window doesn't
        // count towards seconds.
        m_start = std::chrono::steady_clock::now();
        pollJoysticks = [this] { checkTime(); };
        backButtonPressed = [] { engine2d::RequestQuit(); };
        return true;
    }
    void enteredBackground() override {}
    void enteringForeground() override {}

    int frames = 0;
    // Starts true, so a run that asked for no screenshot doesn't count as a failed one.
    bool screenshotOk = true;

private:
    void checkTime()
    {
        ++frames;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        // With seconds at 0 the first call already gets past this test. m_done keeps the capture
        // and the quit request to one time, even if more calls follow.
        if (elapsed < m_options.seconds || m_done)
            return;
        m_done = true;
        // The render target still holds the frame just presented.
        if (!m_options.screenshot.empty()) {
            std::vector<uint8_t> rgba;
            // The chain stops at the first failure. The size test comes before writePng, which
            // would otherwise read past the end of a short buffer.
            screenshotOk = m_device && m_device->ReadBack(rgba) &&
                           rgba.size() == static_cast<size_t>(m_width) * m_height * 4 &&
                           writePng(m_options.screenshot, m_width, m_height, rgba);
        }
        engine2d::RequestQuit();
    }

    Options m_options;
    gfx::RenderDevice* m_device = nullptr;
    int m_width = 0, m_height = 0;
    bool m_done = false;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails the i + 1 test and falls through to
        // the usage text.
        if (arg == "--seconds" && i + 1 < argc) {
            // atof gives 0 for text that isn't a number, so such a run ends at its first timed
            // check.
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--screenshot" && i + 1 < argc) {
            options.screenshot = argv[++i];
        } else if (arg == "--measure" && i + 1 < argc) {
            options.measure = argv[++i];
        } else if (arg == "--frames" && i + 1 < argc) {
            options.frames = std::atoi(argv[++i]);
        } else {
            std::printf("usage: qv_engine_demo [--seconds N] [--screenshot PATH]\n"
                        "       qv_engine_demo --measure frame|raw|paced [--frames N]\n"
                        "Opens the engine's window with its test scene for N seconds (3) and writes\n"
                        "the last frame as a PNG. Needs an X display with a 24-bit screen, e.g.\n"
                        "  xvfb-run -a -s \"-screen 0 1280x720x24\" qv_engine_demo --screenshot f.png\n");
            // Only --help counts as success; an unknown argument or a missing value exits with 2.
            return arg == "--help" ? 0 : 2;
        }
    }
    // atoi turns text into 0, so this also gives a run with an unreadable count one frame.
    if (options.frames < 1)
        options.frames = 1;
    // A measure run returns its own exit code from here, and the window run below is never
    // reached.
    if (options.measure == "frame")
        return enginedemo::MeasureEngineFrames(options.frames);
    if (options.measure == "raw")
        return enginedemo::MeasureRawGlFrames(options.frames);
    if (options.measure == "paced")
        return enginedemo::MeasurePacedFrames(options.frames);
    if (!options.measure.empty()) {
        std::fprintf(stderr, "qv_engine_demo: unknown measure %s\n", options.measure.c_str());
        return 2;
    }
    int code = 0;
    {
        DemoApp app(options);
        code = app.run();
        std::printf("qv_engine_demo: %d frames, exit %d\n", app.frames, code);
        // The code is replaced only when the run itself succeeded, so a failure code from the
        // engine is kept.
        if (code == 0 && !app.screenshotOk) {
            std::fprintf(stderr, "qv_engine_demo: could not write %s\n", options.screenshot.c_str());
            code = 1;
        }
    }
    return code;
}
