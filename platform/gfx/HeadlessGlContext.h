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

private:
    HeadlessGlContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

} // namespace gfx
