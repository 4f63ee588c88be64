/*
 * Measures frame rate and pacing in three ways and prints the results to stdout as key=value
 * lines. Two measurements run the engine's window with the test scene: each installs its setup in
 * afterLaunch before run, then a per-frame hook counts passes, skips a warm-up, collects intervals
 * and asks the application to quit. The third draws a picture of the same size through plain
 * OpenGL, giving a figure without the engine. The hooks capture the measuring function's locals by
 * reference, so those must live until run returns.
 */
#include "tools/enginedemo/Measure.h"

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/renderer/DXRenderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/window/Application.h"
#include "engine/window/DXViewImpl.h"
#include "tools/enginedemo/DemoScene.h"

namespace enginedemo {

namespace {

using Clock = std::chrono::steady_clock;

// Size of the uploaded pictures and the overlay, and of the raw window when no video mode can be
// read.
constexpr int kPictureW = 1280, kPictureH = 720;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// User plus system time of the whole process, so work on several threads can add up to more than
// one second per second of wall time.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Two pictures to alternate, so every upload carries new bytes.
std::vector<uint8_t> picture(uint8_t shade)
{
    std::vector<uint8_t> p(static_cast<size_t>(kPictureW) * kPictureH * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        // Red is a ramp that repeats every 251 pixels. As 1280 leaves 25 over, each row starts 25
        // steps further on. The cast wraps: 250 + 128 = 378 is stored as 122.
        p[i] = static_cast<uint8_t>(i / 4 % 251 + shade);
        p[i + 1] = shade;
        p[i + 2] = static_cast<uint8_t>(255 - shade);
        p[i + 3] = 255;
    }
    return p;
}

// The engine's window with the test scene; the frames are counted in the
// controllers' poll, which runs once per pass after the Director's frame.
class MeasureApp : public engine2d::Application {
public:
    // Called once the scene has been handed to the Director, so it can use both the scene and the
    // renderer.
    std::function<void()> afterLaunch;
    bool launchFinished() override
    {
        engine2d::GLView::setContextAttributes({8, 8, 8, 8, 24, 8});
        auto* view = engine2d::DXViewImpl::create("Quorvella Arcade", engine2d::Rect(0, 0, 480, 320), 1.0f, true);
        if (!view)
            return false;
        engine2d::Director* d = engine2d::Director::getInstance();
        d->setGLView(view);
        d->setFrameInterval(1.0f / 60);
        d->setDrawCountdown(-1);
        const engine2d::Size size = view->getDesignResolutionSize();
        // The scene is sized from the view's design resolution, not from the rectangle requested
        // above.
        scene = DemoScene::create(size.width, size.height);
        d->runWithScene(scene);
        if (afterLaunch)
            afterLaunch();
        return true;
    }
    void enteredBackground() override {}
    void enteringForeground() override {}
    DemoScene* scene = nullptr;
};

void closeWindow() { engine2d::RequestQuit(); }

}  // namespace

// Times whole unpaced passes, each with a full picture upload, the scene and an overlay. The
// interval between two polls is one sample.
int MeasureEngineFrames(int frames)
{
    MeasureApp app;
    const std::vector<uint8_t> pictures[2] = {picture(0), picture(128)};
    QuadNode* game = nullptr;
    app.afterLaunch = [&] {
        app.useSlowBrowserPump();  // unpaced
        const engine2d::Size size = engine2d::Director::getInstance()->getWinSize();
        game = QuadNode::create(kPictureW, kPictureH, pictures[0], size.width, size.height);
        app.scene->addChild(game, 2);
        // The page overlay over the whole window.
        static std::vector<uint8_t> page(static_cast<size_t>(kPictureW) * kPictureH * 4, 40);
        const uint8_t* rows = page.data();
        int w = kPictureW, h = kPictureH;
        engine2d::DXRenderer* r = engine2d::DXRenderer::getInstance();
        r->overlayTexture = r->registerTexture(&rows, 0, engine2d::DXRenderer::kPixelRGBA8888, &w, &h, false);
        r->overlayU = r->overlayV = 1.0f;
        r->overlayVisible = true;
    };
    const int warmUp = 20;
    int count = 0;
    std::vector<double> times;
    Clock::time_point last;
    app.pollJoysticks = [&] {
        const Clock::time_point now = Clock::now();
        // The first pass has no earlier time to subtract, and the warm-up covers it. With 100
        // frames, counts 20 to 119 give 100 samples and the quit request comes as the count
        // reaches 120.
        if (count >= warmUp)
            times.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        // Uploading after the timestamp puts this cost into the next interval.
        game->updatePixels(pictures[count % 2]);
        if (++count >= warmUp + frames)
            closeWindow();
    };
    const int code = app.run();
    double total = 0;
    for (double t : times)
        total += t;
    // The rate comes from the mean, not the median: four samples of 5 ms total 20 ms and give 200
    // fps.
    std::printf("frame_p50_ms=%.3f\nframe_p99_ms=%.3f\nfps=%.1f\n", percentile(times, 0.5), percentile(times, 0.99),
                total > 0 ? 1000.0 * static_cast<double>(times.size()) / total : 0.0);
    return code;
}

// Measures how evenly the paced pump starts frames and how much processor time that takes,
// sampling at the start of each frame through onFrame.
int MeasurePacedFrames(int frames)
{
    MeasureApp app;
    const int warmUp = 10;
    int count = 0;
    std::vector<double> intervals;
    Clock::time_point last, start;
    double cpuStart = 0;
    app.afterLaunch = [&] {
        app.useFullBrowserPump();  // paced
        app.scene->onFrame = [&] {
            const Clock::time_point now = Clock::now();
            // This frame only opens the measured span, setting the wall and processor clocks
            // together. With 60 frames, counts 11 to 70 then supply 60 intervals, which is why the
            // limit below has an extra 1.
            if (count == warmUp) {
                start = now;
                cpuStart = cpuSeconds();
            } else if (count > warmUp) {
                intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            }
            last = now;
            if (++count >= warmUp + frames + 1)
                closeWindow();
        };
    };
    const int code = app.run();
    const double wall = std::chrono::duration<double>(last - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    std::vector<double> errors;
    // Early and late frames count alike: intervals of 14.667 and 18.667 ms are both 2 ms off the
    // 16.667 ms target.
    for (double t : intervals)
        errors.push_back(std::fabs(t - 1000.0 / 60));
    std::printf("interval_p50_ms=%.3f\ninterval_err_p99_ms=%.3f\ncpu_s_per_s=%.3f\n", percentile(intervals, 0.5),
                percentile(errors, 0.99), wall > 0 ? cpu / wall : 0.0);
    return code;
}

// Uploads the same two pictures in turn and draws one quad per frame without the engine. Returns 1
// if GLFW or its window can't be started.
int MeasureRawGlFrames(int frames)
{
    if (!glfwInit())
        return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    GLFWwindow* window = glfwCreateWindow(mode ? mode->width : kPictureW, mode ? mode->height : kPictureH, "raw",
                                          nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    // No wait for the display's refresh, which would otherwise cap the rate.
    glfwSwapInterval(0);
    const char* vs = "#version 330 core\nlayout(location=0) in vec2 p;out vec2 uv;"
                     "void main(){uv=p*0.5+0.5;gl_Position=vec4(p,0,1);}";
    const char* fs = "#version 330 core\nuniform sampler2D t;in vec2 uv;out vec4 c;"
                     "void main(){c=texture(t,uv);}";
    auto shader = [](GLenum kind, const char* text) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint program = glCreateProgram();
    glAttachShader(program, shader(GL_VERTEX_SHADER, vs));
    glAttachShader(program, shader(GL_FRAGMENT_SHADER, fs));
    glLinkProgram(program);
    glUseProgram(program);
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    GLuint vao = 0, vbo = 0, tex = 0;
    // A core profile context needs a vertex array object bound before attributes can be set up.
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter expects mipmaps; with only level 0 present the texture would be
    // incomplete and not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // A null pointer only reserves storage; the loop then replaces the pixels without allocating
    // the texture again.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPictureW, kPictureH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const std::vector<uint8_t> pictures[2] = {picture(0), picture(128)};
    const int warmUp = 20;
    Clock::time_point start;
    for (int i = 0; i < warmUp + frames; ++i) {
        // The clock starts before this frame's upload, so the span covers whole frames.
        if (i == warmUp)
            start = Clock::now();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPictureW, kPictureH, GL_RGBA, GL_UNSIGNED_BYTE,
                        pictures[i % 2].data());
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glfwSwapBuffers(window);
        glfwPollEvents();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("fps=%.1f\n", seconds > 0 ? frames / seconds : 0.0);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

}  // namespace enginedemo
