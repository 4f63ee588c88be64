#pragma once
// RenderDevice over OpenGL 3.3 core. The render target is a framebuffer
// object of the size given to Init, as the Direct3D swap chain keeps the size
// it was created with; Present blits it, scaled, to the window and swaps.
// A frame begun while the window's drawable has exactly that size is drawn
// straight into the window instead: the blit would be one more full-window
// pass, which the software renderer pays for every frame.
// The caller makes a context current before Init and calls Shutdown before
// that context goes away.
#include "platform/gfx/RenderDevice.h"

#include <functional>
#include <memory>

namespace gfx {

struct GlWindowHooks {
    // The window's drawable size in pixels; unset when there is no window
    // (an off-screen context), in which case Present only flushes.
    std::function<void(int& width, int& height)> drawableSize;
    // Swaps the window's buffers; the window layer sets swap interval 0.
    std::function<void()> swapBuffers;
    // The primary monitor's size; unset means the render target's size.
    std::function<void(int& width, int& height)> desktopSize;
};

std::unique_ptr<RenderDevice> CreateGlDevice(GlWindowHooks hooks = {});

} // namespace gfx
