#pragma once
// An OpenGL 3.3 core context without a window (EGL, Mesa's surfaceless
// platform), current on the creating thread: for pixel tests and GPU
// benchmarks, which need no X server. One per process is enough.
#include <memory>

namespace gfx {

class HeadlessGlContext {
public:
    // Null when EGL, the surfaceless platform or a 3.3 core context is unavailable.
    static std::unique_ptr<HeadlessGlContext> Create();
    ~HeadlessGlContext();
    HeadlessGlContext(const HeadlessGlContext&) = delete;
    HeadlessGlContext& operator=(const HeadlessGlContext&) = delete;

    // Makes an RGBA8 pbuffer of this size the context's framebuffer 0: a
    // window-system buffer, which drivers rasterise into as into a window's
    // back buffer (not as into a framebuffer object), so the device's
    // draw-into-the-window path runs without X. False when the context's
    // configuration has no such pbuffer. A size of 0 x 0 goes back to no surface.
    bool UseWindowSurface(int width, int height);
    // What a window's swap would be; a pbuffer's swap leaves its pixels.
    void SwapWindowSurface();

private:
    HeadlessGlContext() = default;
    void* display_ = nullptr;
    void* config_ = nullptr; // null: a context without a configuration, which has no pbuffer
    void* context_ = nullptr;
    void* surface_ = nullptr;
};

} // namespace gfx
