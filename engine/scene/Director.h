#pragma once
// The engine's main-loop singleton: owns the Scheduler, the action manager,
// the event dispatcher and the renderer, keeps the matrix stacks that node
// visiting uses, the draw countdown and the running scene. Main thread only.
//
// The window layer installs the view and runs mainLoop once per pass of its
// frame loop; layers above the scene graph hand in their caches' purges.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/os/FrameBudget.h"
#include "engine/base/Mat4.h"
#include "engine/base/Ref.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"
#include "engine/image/TextureCacheBase.h"

namespace engine2d {

class ActionManager;
class Console;
class EventCustom;
class GLView;
class Renderer;
namespace experimental {
class FrameBuffer;
}

class EventDispatcher;
class Renderer;
class Scene;
class Scheduler;

enum class MATRIX_STACK_TYPE : int { MATRIX_STACK_MODELVIEW = 0, MATRIX_STACK_PROJECTION = 1, MATRIX_STACK_TEXTURE = 2 };

class Director : public Ref {
public:
    static const char* const EVENT_BEFORE_SET_NEXT_SCENE;
    static const char* const EVENT_AFTER_SET_NEXT_SCENE;
    static const char* const EVENT_PROJECTION_CHANGED;
    static const char* const EVENT_BEFORE_UPDATE;
    static const char* const EVENT_AFTER_UPDATE;
    static const char* const EVENT_RESET;
    static const char* const EVENT_AFTER_VISIT;
    static const char* const EVENT_AFTER_DRAW;

    enum class Projection : int { _2D = 0, _3D = 1, CUSTOM = 2 };

    // Caches of the layers above, purged by reset in this order (after the
    // scenes and listeners have gone, before the program caches).
    enum class Purge : int {
        BITMAP_FONT_CONFIGURATIONS = 0,
        FONT_ATLASES,
        TRUETYPE_LIBRARY,
        ANIMATIONS,
        SPRITE_FRAMES,
        TASK_POOL,  // purged before the file utilities, whose operations it runs
        COUNT
    };
    static void setPurgeHook(Purge step, void (*purge)());
    // Made by init when set; null leaves the Director without a texture cache.
    static void setTextureCacheFactory(TextureCacheBase* (*factory)());
    // Where the frame interval goes: the application's frame loop (seconds,
    // reason: 0 set, 1 start, 4 pause).
    static void setFrameIntervalHandler(std::function<void(float seconds, int reason)> handler);
    // The Director's clock in nanoseconds (steady by default); tests pass a fake.
    static void setClock(int64_t (*now)());

    // Creates and initialises the Director on first use; null for ever once
    // it has been destroyed.
    static Director* getInstance();

    ~Director() override;

    // One frame: drawScene, then the autorelease pool's clear. With the purge
    // flag set (end), resets and destroys the Director instead.
    void mainLoop();
    void drawScene();
    void end() { m_purgeDirectorInNextLoop = true; }
    void reset();

    // pushScene followed by starting the frame loop.
    void runWithScene(Scene* scene);
    void runFirstScene(Scene* scene) { runWithScene(scene); }
    void pushScene(Scene* scene);
    Scene* getRunningScene() const { return m_runningScene; }
    void startFrameLoop() { startFrameLoopWithReason(1); }
    void startFrameLoopWithReason(int reason);
    void stopFrameLoop() { m_invalid = true; }
    void setFrameInterval(float seconds) { setFrameIntervalWithReason(seconds, 0); }
    void setFrameIntervalWithReason(float seconds, int reason);
    float getFrameInterval() const { return m_frameInterval; }
    float getFrameRate() const { return m_frameRate; }
    float getSecondsPerFrame() const { return m_secondsPerFrame; }
    void setDisplayStats(bool on) { m_displayStats = on; }
    bool isDisplayStats() const { return m_displayStats; }
    bool isInvalid() const { return m_invalid; }
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }
    // The frame's operations draw on the frame's one share for all outside
    // work (FrameShare::Main(), which the page's pump draws on too): the
    // client's own all run, in order, and outside ones (the page's, a
    // server's) while something of the share is left, the rest in a later
    // frame. The client's own operations are not held to it: they must not
    // wait behind a budget meant for a flood.
    //
    // One operation, for the frame's pacing wait in a game: false while
    // paused or when none may run now, else true when more wait.
    bool runNextOperation();
    // Every operation queued so far, outside the share (tests, and shutdown's last pass).
    void runAllOperations();
    // The frame's paths that run operations together.
    void runFrameOperations();
    // A frame begins (drawScene calls it first).
    void startFrameOperations() { FrameShare::Main().BeginFrame(); }

    Scheduler* getScheduler() const { return m_scheduler; }
    ActionManager* getActionManager() const { return m_actionManager; }
    EventDispatcher* getEventDispatcher() const { return m_eventDispatcher; }
    Renderer* getRenderer() const { return m_renderer.get(); }
    TextureCacheBase* getTextureCache() const { return m_textureCache; }
    // The debug console, made with the Director; nothing opens its socket.
    Console* getConsole() const { return m_console; }

    // Installs the view (retained): the window size follows its design size,
    // the render defaults are set and the event dispatcher is enabled.
    void setGLView(GLView* view);
    GLView* getOpenGLView() const { return m_glView; }
    experimental::FrameBuffer* getDefaultFBO() const { return m_defaultFBO; }

    // The draw decision of the frame being run: 0 = not drawn.
    int32_t getDrawThisFrame() const { return m_drawThisFrame; }
    // -1 draws every frame, 0 none, n > 0 the next n frames.
    void setDrawCountdown(int32_t countdown) { m_drawCountdown = countdown; }
    int32_t getDrawCountdown() const { return m_drawCountdown; }
    uint32_t getTotalFrames() const { return m_totalFrames; }
    // True between the scene's visit and the renderer's render, while queued
    // commands still point into the visited nodes.
    bool isRenderPending() const { return m_renderPending; }
    float getDeltaTime() const { return m_deltaTime; }

    // Matrix stacks. Pushing copies the top; popping the last matrix of a
    // stack, or naming a projection stack that does not exist, is refused
    // (false) so that the top can always be read.
    bool pushMatrix(MATRIX_STACK_TYPE type);
    bool popMatrix(MATRIX_STACK_TYPE type);
    bool loadMatrix(MATRIX_STACK_TYPE type, const Mat4& matrix);
    bool loadIdentityMatrix(MATRIX_STACK_TYPE type);
    // Any kind other than projection and texture reads the model-view stack.
    const Mat4& getMatrix(MATRIX_STACK_TYPE type) const;
    bool pushProjectionMatrix(size_t index);
    bool popProjectionMatrix(size_t index);
    bool loadProjectionMatrix(const Mat4& matrix, size_t index);
    // The identity for a stack that does not exist.
    const Mat4& getProjectionMatrix(size_t index) const;
    // Makes sure stacks 0 to count - 1 exist; new ones hold the first stack's top.
    void initProjectionMatrixStack(size_t count);
    size_t getProjectionMatrixStackSize() const { return m_projectionStacks.size(); }
    size_t getMatrixStackDepth(MATRIX_STACK_TYPE type) const;

    // The window size in points: the view's design resolution size, which the
    // window layer stores here when it installs the view.
    const Size& getWinSize() const { return m_winSizeInPoints; }
    Size getWinSizeInPixels() const { return m_winSizeInPoints * m_contentScaleFactor; }
    void setWinSize(const Size& size) { m_winSizeInPoints = size; }
    float getContentScaleFactor() const { return m_contentScaleFactor; }
    float getZEye() const { return m_winSizeInPoints.height / 1.1566f; }
    // Orthographic (2D) or perspective (3D) over the window; nothing with a zero window size.
    void setProjection(Projection projection);
    Projection getProjection() const { return m_projection; }
    // The view's setViewPortInPoints over the whole window; nothing without a view.
    void setViewport();
    Size getVisibleSize() const;
    Vec2 getVisibleOrigin() const;
    // A point of the view (design units, origin top left) in GL coordinates
    // through the current projection and model-view; unchanged without a view.
    Vec2 convertToGL(const Vec2& point) const;

private:
    Director();
    void init();
    void initMatrixStacks();
    static void resetMatrixStacksOfInstance();
    void calculateDeltaTime();
    void setNextScene();
    std::vector<Mat4>* stack(MATRIX_STACK_TYPE type);

    bool m_purgeDirectorInNextLoop = false;
    std::vector<Mat4> m_modelViewStack;
    std::vector<std::vector<Mat4>> m_projectionStacks;
    std::vector<Mat4> m_textureStack;

    Console* m_console = nullptr;  // owned
    Scheduler* m_scheduler = nullptr;
    ActionManager* m_actionManager = nullptr;
    EventDispatcher* m_eventDispatcher = nullptr;
    EventCustom* m_eventBeforeSetNextScene = nullptr;
    EventCustom* m_eventAfterSetNextScene = nullptr;
    EventCustom* m_eventProjectionChanged = nullptr;
    EventCustom* m_eventBeforeUpdate = nullptr;
    EventCustom* m_eventAfterUpdate = nullptr;
    EventCustom* m_eventResetDirector = nullptr;
    EventCustom* m_eventAfterVisit = nullptr;
    EventCustom* m_eventAfterDraw = nullptr;

    float m_deltaTime = 0.0f;
    bool m_paused = false;
    int32_t m_drawThisFrame = 0;
    int32_t m_drawCountdown = 0;
    uint32_t m_totalFrames = 0;
    float m_frameRate = 0.0f;
    float m_frameInterval = 1.0f / 60;
    float m_oldFrameInterval = 1.0f / 60;
    float m_secondsPerFrame = 1.0f;
    float m_secondsPerFrameAverage = 0.0f;  // the smoothing's previous value
    bool m_displayStats = false;

    Scene* m_runningScene = nullptr;  // retained
    Scene* m_nextScene = nullptr;     // held by the scene stack
    bool m_sendCleanupToScene = false;
    std::vector<Scene*> m_scenesStack;  // retained

    int64_t m_lastUpdateNs = 0;
    bool m_nextDeltaTimeZero = false;
    Projection m_projection = Projection::_3D;
    Size m_winSizeInPoints;
    float m_contentScaleFactor = 1.0f;
    std::unique_ptr<Renderer> m_renderer;
    GLView* m_glView = nullptr;                           // retained
    experimental::FrameBuffer* m_defaultFBO = nullptr;    // retained (it comes autoreleased)
    TextureCacheBase* m_textureCache = nullptr;           // retained
    bool m_invalid = false;
    bool m_renderPending = false;
};

}  // namespace engine2d
