#pragma once
// The engine's abstract view: the frame size in pixels, the design resolution
// the scene is laid out in and the policy between the two, the visible part
// of the design area, the cameras' default viewport, and raw touch points
// turned into Touch objects and touch events. The window views derive from
// it. Main thread only; the touch bookkeeping is process-wide and unlocked.
#include <cstdint>
#include <string>

#include "engine/base/Mat4.h"
#include "engine/base/Rect.h"
#include "engine/base/Ref.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

namespace engine2d {

class Renderer;
class Scene;

enum class ResolutionPolicy : int32_t { STRETCH = 0, COVER = 1, CONTAIN = 2, FIXED_HEIGHT = 3, FIXED_WIDTH = 4, UNSET = 5 };

// Bits per channel, depth and stencil that the window asks its library for.
struct GLContextAttrs {
    int redBits = 5, greenBits = 6, blueBits = 5, alphaBits = 0, depthBits = 16, stencilBits = 0;
};

class GLView : public Ref {
public:
    // The most touches that can be down at once; a sixteenth is ignored.
    static constexpr int kMaxTouches = 15;

    ~GLView() override = default;

    virtual void end() = 0;
    virtual bool isWindowReady() = 0;
    virtual void swapBuffers() = 0;
    virtual void setIMEKeyboardState(bool open) = 0;
    virtual bool windowShouldClose() { return false; }
    virtual void pollInputEvents() { pollEvents(); }
    virtual void pollEvents() {}
    virtual const Size& getFrameSize() const { return m_screenSize; }
    // With the design size still zero, or keepDesign set, the design size
    // follows the frame size.
    virtual void setFrameSize(float width, float height, bool keepDesign);
    virtual void setFrameZoomFactor(float) {}
    virtual float getFrameZoomFactor() const { return 1.0f; }
    virtual void setCursorMode(int32_t) {}
    virtual int getRetinaFactor() const { return 1; }
    virtual bool setContentScaleFactor(float) { return false; }
    virtual float getContentScaleFactor() const { return 1.0f; }
    virtual bool isRetinaDisplay() const { return false; }
    virtual Size getVisibleSize() const;
    virtual Vec2 getVisibleOrigin() const;
    virtual Rect getVisibleRect() const;
    // Nothing happens when either size is 0.
    virtual void setDesignResolutionSize(float width, float height, ResolutionPolicy policy);
    virtual const Size& getDesignResolutionSize() const { return m_designResolutionSize; }
    // Sets the cameras' default viewport; nothing reaches the device.
    virtual void setViewPortInPoints(float x, float y, float w, float h);
    // The scissor calls have no graphics-library context behind them.
    virtual void setScissorInPoints(float, float, float, float) {}
    virtual bool isScissorEnabled() { return false; }
    virtual Rect getScissorRect() const { return Rect::ZERO; }
    virtual void setViewName(const std::string& name) { m_viewName = name; }
    const std::string& getViewName() const { return m_viewName; }

    // Parallel arrays of count ids and positions in frame pixels, origin at
    // the top left of the client area; the mouse is id -1.
    virtual void handleTouchesBegin(int count, const intptr_t ids[], const float xs[], const float ys[]);
    virtual void handleTouchesMove(int count, const intptr_t ids[], const float xs[], const float ys[],
                                   const float forces[], const float maxForces[]);
    virtual void handleTouchesMove(int count, const intptr_t ids[], const float xs[], const float ys[]);
    virtual void handleTouchesEnd(int count, const intptr_t ids[], const float xs[], const float ys[]);
    virtual void handleTouchesCancel(int count, const intptr_t ids[], const float xs[], const float ys[]);

    // The native window handle (the X11 window id on this platform), or null.
    virtual void* getWin32Window() const = 0;
    virtual float getRefreshRate() const { return 60.0f; }
    virtual void focusWindow() {}
    virtual void setClipboardString(const char*) {}
    virtual int32_t getSwapInterval() const { return m_swapInterval; }
    void setSwapInterval(int32_t interval) { m_swapInterval = interval; }

    float getScaleX() const { return m_scaleX; }
    float getScaleY() const { return m_scaleY; }
    const Rect& getViewPortRect() const { return m_viewPortRect; }
    ResolutionPolicy getResolutionPolicy() const { return m_resolutionPolicy; }

    static void setContextAttributes(const GLContextAttrs& attrs);
    static const GLContextAttrs& getContextAttributes();

    // One eye with the identity transform and no eye projection.
    void renderScene(Scene* scene, Renderer* renderer);

    // Touches still down, for tests and diagnostics.
    static int touchesInUse();
    // Forgets (releases) every touch still down; a view going away calls it.
    static void releaseAllTouches();

protected:
    GLView() = default;
    void updateDesignResolutionSize();

    Size m_screenSize;
    Size m_designResolutionSize;
    Rect m_viewPortRect;
    std::string m_viewName;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    ResolutionPolicy m_resolutionPolicy = ResolutionPolicy::UNSET;
    int32_t m_swapInterval = 1;

private:
    enum class Phase { ENDED, CANCELLED };
    void handleTouchesOfEndOrCancel(Phase phase, int count, const intptr_t ids[], const float xs[],
                                    const float ys[]);
};

}  // namespace engine2d
