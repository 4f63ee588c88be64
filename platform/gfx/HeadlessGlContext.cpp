/*
 * Builds an off-screen OpenGL context through EGL and can give it a pbuffer in the role of a
 * window's back buffer. Create goes from extension checks to display, configuration and context,
 * undoes what it opened when a step fails, and returns an object whose context is already current.
 * UseWindowSurface and SwapWindowSurface work on that same display and configuration. EGL binds a
 * context to the calling thread, so surface changes and destruction belong on the thread that
 * called Create.
 */
#include "platform/gfx/HeadlessGlContext.h"

#include <epoxy/egl.h>

namespace gfx {

std::unique_ptr<HeadlessGlContext> HeadlessGlContext::Create()
{
    if (!epoxy_has_egl())
        return nullptr;
    const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExt || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        return nullptr;
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return nullptr;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return nullptr;
    // The display is initialised by now, so failures from here on must terminate it. The extension
    // permits a context to be current with no surface, and the API has to be bound before
    // eglCreateContext because EGL defaults to OpenGL ES.
    if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_API)) {
        eglTerminate(display);
        return nullptr;
    }
    // RGBA8 without depth or stencil, as the device's off-screen target, so a
    // window surface of this configuration differs from it only in kind.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                    EGL_DEPTH_SIZE, 0, EGL_STENCIL_SIZE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1)
        config = nullptr; // EGL_KHR_no_config_context below
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        eglTerminate(display);
        return nullptr;
    }
    std::unique_ptr<HeadlessGlContext> ctx(new HeadlessGlContext);
    ctx->display_ = display;
    ctx->config_ = config;
    ctx->context_ = context;
    return ctx;
}

bool HeadlessGlContext::UseWindowSurface(int width, int height)
{
    EGLSurface next = EGL_NO_SURFACE;
    // With a zero or negative size, next stays EGL_NO_SURFACE and the call below merely detaches
    // the present surface.
    if (width > 0 && height > 0) {
        if (!config_)
            return false;
        const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        next = eglCreatePbufferSurface(display_, config_, attribs);
        if (next == EGL_NO_SURFACE)
            return false;
    }
    // The new surface becomes current before the old one is destroyed, so a failure here drops the
    // new pbuffer and leaves surface_ as it was.
    if (!eglMakeCurrent(display_, next, next, context_)) {
        if (next != EGL_NO_SURFACE)
            eglDestroySurface(display_, next);
        return false;
    }
    if (surface_)
        eglDestroySurface(display_, surface_);
    surface_ = next;
    return true;
}

void HeadlessGlContext::SwapWindowSurface()
{
    if (surface_)
        eglSwapBuffers(display_, surface_);
}

HeadlessGlContext::~HeadlessGlContext()
{
    // Unbinding comes first because EGL postpones the destruction of a context or surface that is
    // still current.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_)
        eglDestroySurface(display_, surface_);
    eglDestroyContext(display_, context_);
    eglTerminate(display_);
}

} // namespace gfx
