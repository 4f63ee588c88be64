// The engine in a real window on a private Xvfb (GLX on llvmpipe): the view
// opens, the frame loop runs the test scene, the render target and the
// window are read back at known points, a resize stretches the picture, an
// Escape pressed through XTest reaches the back action once, the page
// overlay lands on top, and closing ends the loop with 0 after a purge.
// Runs in a fresh process (it purges the Director) and not under
// ThreadSanitizer (Mesa's threads are not instrumented).
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/renderer/DXRenderer.h"
#include "engine/scene/Director.h"
#include "support/GlTestContext.h"
#include "support/XvfbServer.h"
#include "tests/engine/window/WindowTestSupport.h"
#include "tests/engine/window/XTestInput.h"
#include "tools/enginedemo/DemoScene.h"

using engine2d::Director;
using engine2d::DXRenderer;
using engine2d::DXViewImpl;

namespace {

constexpr int kScreenW = 640, kScreenH = 360;
// Every wait is counted in frames: llvmpipe under ASan draws some tens a second.
constexpr int kMaxFrames = 900;

struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first
    enginedemo::Rgb at(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

void expectColour(const Pixels& p, int x, int y, enginedemo::Rgb want, const char* what)
{
    ASSERT_LT(x, p.width);
    ASSERT_LT(y, p.height);
    const enginedemo::Rgb got = p.at(x, y);
    EXPECT_NEAR(got.r, want.r, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(got.g, want.g, 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(got.b, want.b, 2) << what << " at " << x << "," << y;
}

// The four quadrants' centres of a w x h picture.
void expectBoard(const Pixels& p, const char* what)
{
    const int w = p.width, h = p.height;
    expectColour(p, w / 4, h / 8, enginedemo::kTopLeft, what);
    expectColour(p, 3 * w / 4, h / 4, enginedemo::kTopRight, what);
    expectColour(p, w / 4, 3 * h / 4, enginedemo::kBottomLeft, what);
    expectColour(p, 3 * w / 4, 3 * h / 4, enginedemo::kBottomRight, what);
}

// Drives the scripted steps from the controllers' poll, once per frame.
class EndToEndApp : public windowtest::TestApp {
public:
    gfx::RenderDevice* device = nullptr;
    std::function<void()> step;
    bool readWindowAtNextSwap = false;
    Pixels window;
};

void runEndToEnd()
{
    XvfbServer xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.Start(kScreenW, kScreenH, &why)) << why;

    EndToEndApp app;
    int backs = 0;
    app.backButtonPressed = [&] { ++backs; };
    app.onLaunch = [&] {
        engine2d::GLView::setContextAttributes({8, 8, 8, 8, 24, 8});
        DXViewImpl::setDeviceFactory([&](gfx::GlWindowHooks hooks) {
            // The window as presented: read from the back buffer just before the swap.
            auto swap = hooks.swapBuffers;
            auto size = hooks.drawableSize;
            hooks.swapBuffers = [&app, swap, size] {
                if (app.readWindowAtNextSwap) {
                    app.readWindowAtNextSwap = false;
                    int w = 0, h = 0;
                    size(w, h);
                    GLint previous = 0;
                    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
                    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                    glReadBuffer(GL_BACK);
                    std::vector<uint8_t> bottomUp(static_cast<size_t>(w) * h * 4);
                    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
                    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
                    app.window.width = w;
                    app.window.height = h;
                    app.window.rgba.resize(bottomUp.size());
                    for (int y = 0; y < h; ++y)
                        std::copy_n(bottomUp.data() + static_cast<size_t>(h - 1 - y) * w * 4, w * 4,
                                    app.window.rgba.data() + static_cast<size_t>(y) * w * 4);
                }
                swap();
            };
            auto device = gfx::CreateGlDevice(std::move(hooks));
            app.device = device.get();
            return device;
        });
        DXViewImpl* view = DXViewImpl::create("Quorvella Arcade", engine2d::Rect(0, 0, 480, 320), 1.0f, true);
        if (!view)
            return false;
        Director* d = Director::getInstance();
        d->setGLView(view);
        d->setFrameInterval(0);  // as fast as llvmpipe goes
        d->setDrawCountdown(-1);
        const engine2d::Size size = view->getDesignResolutionSize();
        d->runWithScene(enginedemo::DemoScene::create(size.width, size.height));
        return true;
    };

    windowtest::XTestConnection* x = windowtest::OpenXTest();
    ASSERT_NE(x, nullptr);
    int frames = 0;
    int stage = 0;
    int stageStart = 0;
    DXViewImpl* view = nullptr;
    int pageTexture = 0;
    auto next = [&] {
        ++stage;
        stageStart = frames;
    };
    app.pollJoysticks = [&] {
        ++frames;
        view = static_cast<DXViewImpl*>(Director::getInstance()->getOpenGLView());
        if (frames > kMaxFrames) {
            ADD_FAILURE() << "stuck at stage " << stage;
            view->windowSystem()->setWindowShouldClose(true);
            return;
        }
        const engine2d::Size frame = view->getFrameSize();
        switch (stage) {
        case 0:  // a few frames in: the render target holds the board, and so does the window
            if (frames < 3)
                return;
            {
                EXPECT_EQ(static_cast<int>(frame.width), kScreenW);
                EXPECT_EQ(static_cast<int>(frame.height), kScreenH);
                Pixels target;
                target.width = kScreenW;
                target.height = kScreenH;
                ASSERT_TRUE(app.device->ReadBack(target.rgba));
                expectBoard(target, "render target");
                // The moving quad is yellow, somewhere in the middle band.
                bool yellow = false;
                for (int py = kScreenH / 4; py < 3 * kScreenH / 4 && !yellow; py += 2) {
                    for (int px = 0; px < kScreenW && !yellow; px += 2) {
                        auto c = target.at(px, py);
                        yellow = c.r > 250 && c.g > 250 && c.b < 5;
                    }
                }
                EXPECT_TRUE(yellow) << "no moving quad";
            }
            app.readWindowAtNextSwap = true;
            next();
            return;
        case 1:
            if (app.readWindowAtNextSwap)
                return;
            expectBoard(app.window, "window");
            // Halve the window: the frame follows and the picture is stretched into it.
            view->windowSystem()->setWindowSize(kScreenW / 2, kScreenH / 2);
            next();
            return;
        case 2:
            if (static_cast<int>(frame.width) != kScreenW / 2)
                return;
            EXPECT_EQ(DXRenderer::getInstance()->frameWidth, kScreenW / 2);
            app.readWindowAtNextSwap = true;
            next();
            return;
        case 3:
            if (app.readWindowAtNextSwap)
                return;
            EXPECT_EQ(app.window.width, kScreenW / 2);
            expectBoard(app.window, "resized window");
            // An Escape through the X server, at the window.
            view->focusWindow();
            windowtest::PressEscapeAt(x, 40, 40);
            next();
            return;
        case 4:
            if (backs == 0)
                return;
            if (frames - stageStart < 10)
                return;  // any second delivery would have come by now
            EXPECT_EQ(backs, 1);
            {
                // The page overlay, drawn last over the whole window: BGRA bytes of (0, 128, 255).
                std::vector<uint8_t> page(16 * 16 * 4);
                for (size_t i = 0; i < page.size(); i += 4) {
                    page[i] = 255;
                    page[i + 1] = 128;
                    page[i + 2] = 0;
                    page[i + 3] = 255;
                }
                const uint8_t* rows = page.data();
                int w = 16, h = 16;
                DXRenderer* r = DXRenderer::getInstance();
                pageTexture = r->registerTexture(&rows, 0, DXRenderer::kPixelRGBA8888, &w, &h, false);
                r->overlayTexture = pageTexture;
                r->overlayU = r->overlayV = 1.0f;
                r->overlayVisible = true;
            }
            app.readWindowAtNextSwap = true;
            next();
            return;
        case 5:
            if (app.readWindowAtNextSwap)
                return;
            expectColour(app.window, 10, 10, {0, 128, 255}, "overlay");
            expectColour(app.window, app.window.width - 10, app.window.height - 10, {0, 128, 255}, "overlay");
            DXRenderer::getInstance()->overlayVisible = false;
            view->windowSystem()->setWindowShouldClose(true);
            next();
            return;
        default:
            return;
        }
    };
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(stage, 6);
    EXPECT_EQ(Director::getInstance(), nullptr) << "closing purged the Director";
    windowtest::CloseXTest(x);
}

TEST(WindowEndToEnd, SceneInARealWindow)
{
#ifdef QV_TEST_TSAN
    GTEST_SKIP() << "GL under ThreadSanitizer";
#endif
    if (!XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
    QV_IN_FRESH_PROCESS(runEndToEnd());
}

}  // namespace
