#pragma once
// The engine's window: a GLFWViewImpl whose frames are drawn and presented
// by the renderer (DXRenderer) over an OpenGL 3.3 device on the window's
// context. The only view the application creates. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "engine/base/Rect.h"
#include "engine/window/GLFWViewImpl.h"
#include "platform/gfx/GlDevice.h"

namespace engine2d {

class DXViewImpl : public GLFWViewImpl {
public:
    // The window over the real library: a maximised window of the primary
    // monitor's size (the rectangle's size when there is no monitor), frame
    // and design size the client size. Autoreleased, or null: "Can't create
    // window" is shown when the window cannot be made; nothing is shown when
    // the renderer cannot start.
    static DXViewImpl* create(const std::string& title, const Rect& rect, float zoom, bool resizable);
    static DXViewImpl* create(const std::string& title, const Rect& rect, float zoom, bool resizable,
                              std::unique_ptr<WindowSystem> system);
    // How the renderer's device is made on the window's context (the GL
    // device by default; tests without a context pass a recording one).
    using DeviceFactory = std::function<std::unique_ptr<gfx::RenderDevice>(gfx::GlWindowHooks hooks)>;
    static void setDeviceFactory(DeviceFactory factory);

    // Why the last create() returned null, for the program to tell its user:
    // the step that failed and the window library's own error text (empty
    // when it reported none). Main thread.
    enum class Failure { None = 0, WindowSystem = 1, Window = 2, Renderer = 3 };
    struct CreateFailure {
        Failure step = Failure::None;
        std::string detail;
    };
    static const CreateFailure& lastCreateFailure();

    ~DXViewImpl() override;

    void swapBuffers() override;
    void setFrameSize(float width, float height, bool keepDesign) override;
    void setScissorInPoints(float, float, float, float) override {}
    Rect getScissorRect() const override { return Rect::ZERO; }
    int32_t getSwapInterval() const override { return m_swapInterval; }
    bool isFullscreen() const override;
    void enterFullscreen() override;
    void leaveFullscreen(int width, int height) override;
    void updateWindowSize() override;
    // The window layer reports the framebuffer size before the window size;
    // following it would undo a resize. The window size decides.
    void onFramebufferSize(int width, int height) override { forwardFramebufferSize(width, height); }

protected:
    DXViewImpl(bool initLibrary, std::unique_ptr<WindowSystem> system);
    bool initWithRect(const std::string& title, const Rect& rect, float zoom, bool resizable);

private:
    bool m_rendererStarted = false;
};

}  // namespace engine2d
