/*
 * Drives the engine's frame loop and owns the objects it needs: scheduler, event dispatcher,
 * renderer, console, view and scene stack. init builds them and installs hooks through which the
 * shader and state caches call back. Each mainLoop pass runs console commands, then either tears
 * everything down, does nothing while the loop is stopped, or draws a frame: window events,
 * updates, the pending scene switch, the visit, the render and the buffer swap. Scenes are queued
 * by pushScene and take over inside drawScene. Pausing keeps frames coming at a slower rate but
 * holds back updates and queued operations. The rest manages the matrix stacks and the projection.
 */
#include "engine/scene/Director.h"

#include <algorithm>
#include <chrono>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/platform/UserDefault.h"
#include "engine/renderer/Configuration.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/ActionManager.h"
#include "engine/scene/Console.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Scene.h"

namespace engine2d {

const char* const Director::EVENT_BEFORE_SET_NEXT_SCENE = "director_before_set_next_scene";
const char* const Director::EVENT_AFTER_SET_NEXT_SCENE = "director_after_set_next_scene";
const char* const Director::EVENT_PROJECTION_CHANGED = "director_projection_changed";
const char* const Director::EVENT_BEFORE_UPDATE = "director_before_update";
const char* const Director::EVENT_AFTER_UPDATE = "director_after_update";
const char* const Director::EVENT_RESET = "director_reset";
const char* const Director::EVENT_AFTER_VISIT = "director_after_visit";
const char* const Director::EVENT_AFTER_DRAW = "director_after_draw";

namespace {

Director* s_sharedDirector = nullptr;
// Set by the destructor and not cleared again, so a late getInstance answers null instead of
// building a second Director during shutdown.
bool s_directorDestroyed = false;

int64_t steadyClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t (*g_clock)() = steadyClockNs;
int64_t steadyNowNs() { return g_clock(); }

void (*g_purgeHooks[static_cast<int>(Director::Purge::COUNT)])() = {};
TextureCacheBase* (*g_textureCacheFactory)() = nullptr;
std::function<void(float, int)> g_frameIntervalHandler;

void runPurge(Director::Purge step)
{
    if (void (*purge)() = g_purgeHooks[static_cast<int>(step)])
        purge();
}

// The scene stack is only emptied by reset; 15 covers every push of a run.
constexpr size_t kSceneStackReserve = 15;

}  // namespace

Director* Director::getInstance()
{
    if (!s_sharedDirector && !s_directorDestroyed) {
        // The pointer is stored before init runs, so a getInstance call made from inside init
        // finds this object rather than creating another.
        s_sharedDirector = new Director();
        s_sharedDirector->init();
    }
    return s_sharedDirector;
}

void Director::setPurgeHook(Purge step, void (*purge)())
{
    // A step outside the table, COUNT included, is ignored instead of writing past its end; a null
    // purge clears the step.
    const int i = static_cast<int>(step);
    if (i >= 0 && i < static_cast<int>(Purge::COUNT))
        g_purgeHooks[i] = purge;
}

void Director::setTextureCacheFactory(TextureCacheBase* (*factory)()) { g_textureCacheFactory = factory; }

void Director::setFrameIntervalHandler(std::function<void(float, int)> handler)
{
    g_frameIntervalHandler = std::move(handler);
}

// Null restores the steady clock, so g_clock can be called without a check.
void Director::setClock(int64_t (*now)()) { g_clock = now ? now : steadyClockNs; }

Director::Director() = default;

void Director::resetMatrixStacksOfInstance()
{
    if (s_sharedDirector)
        s_sharedDirector->initMatrixStacks();
}

void Director::init()
{
    Configuration* config = Configuration::getInstance();
    const float fps = config->getValue("engine2d.fps", Value(60)).asFloat();
    // A zero or negative rate from the settings would make the interval useless: keep 60.
    m_frameInterval = m_oldFrameInterval = fps > 0.0f ? 1.0f / fps : 1.0f / 60;
    m_displayStats = config->getValue("engine2d.display_fps", Value(false)).asBool();
    // A name other than these three leaves m_projection at its initial value.
    const std::string projection = config->getValue("engine2d.gl.projection", Value("3d")).asString();
    if (projection == "3d")
        m_projection = Projection::_3D;
    else if (projection == "2d")
        m_projection = Projection::_2D;
    else if (projection == "custom")
        m_projection = Projection::CUSTOM;

    m_scenesStack.reserve(kSceneStackReserve);
    m_lastUpdateNs = steadyNowNs();
    m_console = new Console(this);
    m_scheduler = new Scheduler();
    m_actionManager = new ActionManager();
    // The callback holds the action manager as a bare pointer, which is why the destructor
    // releases the scheduler before the action manager.
    ActionManager* actions = m_actionManager;
    // Actions step before every other per-frame update.
    m_scheduler->schedulePerFrame([actions](float dt) { actions->update(dt); }, m_actionManager,
                                  Scheduler::kPriorityLowest, false);
    m_eventDispatcher = new EventDispatcher();
    // These eight events are made once and reused for every dispatch. The Director keeps the
    // creating reference, given back in the destructor, and listeners find the Director in the
    // user data.
    auto makeEvent = [this](const char* name) {
        auto* event = new EventCustom(name);
        event->setUserData(this);
        return event;
    };
    m_eventBeforeSetNextScene = makeEvent(EVENT_BEFORE_SET_NEXT_SCENE);
    m_eventAfterSetNextScene = makeEvent(EVENT_AFTER_SET_NEXT_SCENE);
    m_eventProjectionChanged = makeEvent(EVENT_PROJECTION_CHANGED);
    m_eventBeforeUpdate = makeEvent(EVENT_BEFORE_UPDATE);
    m_eventAfterUpdate = makeEvent(EVENT_AFTER_UPDATE);
    m_eventResetDirector = makeEvent(EVENT_RESET);
    m_eventAfterVisit = makeEvent(EVENT_AFTER_VISIT);
    m_eventAfterDraw = makeEvent(EVENT_AFTER_DRAW);
    if (g_textureCacheFactory)
        m_textureCache = g_textureCacheFactory();
    initMatrixStacks();
    m_renderer = std::make_unique<Renderer>();
    GLStateCache::setMatrixStackResetHook(&Director::resetMatrixStacksOfInstance);
    EventDispatcher* dispatcher = m_eventDispatcher;
    // Lets the program cache listen for events without knowing the dispatcher. Null is answered
    // when the listener can't be created or registered. Both lambdas hold the dispatcher as a bare
    // pointer, so the hooks have to be cleared before it is released.
    GLProgramCache::setListenerHooks(GLProgramCache::ListenerHooks{
        [dispatcher](const char* name, int priority, std::function<void()> callback) -> Ref* {
            EventListenerCustom* listener =
                EventListenerCustom::create(name, [callback](EventCustom*) { callback(); });
            if (!listener || !dispatcher->addListenerWithPriority(listener, priority))
                return nullptr;
            return listener;
        },
        [dispatcher](Ref* listener) { dispatcher->removeEventListener(static_cast<EventListener*>(listener)); }});
}

// Leaves each stack with one identity matrix, the floor that popMatrix and popProjectionMatrix
// never go below. Projection stacks added by initProjectionMatrixStack are dropped; just index 0
// remains.
void Director::initMatrixStacks()
{
    m_modelViewStack.clear();
    m_projectionStacks.clear();
    m_textureStack.clear();
    // Visiting pushes one matrix per tree level: room for deep trees.
    m_modelViewStack.reserve(32);
    m_modelViewStack.push_back(Mat4::IDENTITY);
    m_projectionStacks.emplace_back();
    m_projectionStacks[0].reserve(8);
    m_projectionStacks[0].push_back(Mat4::IDENTITY);
    m_textureStack.push_back(Mat4::IDENTITY);
}

Director::~Director()
{
    s_directorDestroyed = true;
    // Needs the dispatcher, scheduler and console still alive, so it comes before the releases.
    // After a purge in mainLoop this is a second reset: the scenes and the texture cache are
    // already gone and their branches are skipped, but the reset event and the purge hooks run
    // again.
    reset();
    m_scheduler->release();
    m_actionManager->release();
    // It came autoreleased: released, never deleted, or it is freed twice.
    if (m_defaultFBO)
        m_defaultFBO->release();
    m_defaultFBO = nullptr;
    for (EventCustom* e : {m_eventBeforeSetNextScene, m_eventAfterSetNextScene, m_eventProjectionChanged,
                           m_eventBeforeUpdate, m_eventAfterUpdate, m_eventResetDirector, m_eventAfterVisit,
                           m_eventAfterDraw})
        e->release();
    m_renderer.reset();
    // After the scheduler: no queued operation of the console is left to run.
    m_console->release();
    m_console = nullptr;
    // The program cache outlives nothing it could reach through these.
    GLProgramCache::setListenerHooks({});
    GLStateCache::setMatrixStackResetHook(nullptr);
    m_eventDispatcher->release();
    if (m_glView)
        m_glView->release();
    m_glView = nullptr;
    Configuration::destroyInstance();
    // Cleared last, so code reached during the teardown, such as the matrix stack hook, still
    // finds the instance.
    s_sharedDirector = nullptr;
}

// Returns the Director to a state without scenes, listeners or scheduled work, and drops the
// shared caches. The running scene gives back the reference taken in setNextScene, and each stack
// entry the one taken in pushScene.
void Director::reset()
{
    if (m_runningScene) {
        m_runningScene->onExit();
        m_runningScene->cleanup();
        m_runningScene->release();
    }
    m_runningScene = nullptr;
    // Just forgotten, not released: m_nextScene holds no reference of its own, the scene stack
    // does.
    m_nextScene = nullptr;
    // Has to precede removeAllListeners, or nobody would hear of the reset.
    m_eventDispatcher->dispatchEvent(m_eventResetDirector);
    m_scheduler->unscheduleAll();
    m_eventDispatcher->removeAllListeners();
    for (Scene* scene : m_scenesStack)
        scene->release();
    m_scenesStack.clear();
    // Stops mainLoop from drawing until the frame loop is started again.
    m_invalid = true;

    runPurge(Purge::BITMAP_FONT_CONFIGURATIONS);
    runPurge(Purge::FONT_ATLASES);
    runPurge(Purge::TRUETYPE_LIBRARY);
    runPurge(Purge::ANIMATIONS);
    runPurge(Purge::SPRITE_FRAMES);
    GLProgramCache::destroyInstance();
    GLProgramState::destroyCache();
    // The texture loader, the pool's workers and the settings writers read
    // or save files through the file utilities' singleton: all are joined
    // before it is deleted.
    if (m_textureCache)
        m_textureCache->stopLoaderThread();
    runPurge(Purge::TASK_POOL);
    // A settings writer given up at its bound is still in its save, which
    // uses both: they are left to the process's end, which comes next.
    if (LocalSettingsEngineBackend::StopAll()) {
        FileUtils::destroyInstance();
        UserDefault::destroyInstance();
    }
    // Resets the matrix stacks as at initialisation, through the hook.
    GLStateCache::invalidateStateCache();
    RenderState::StateBlock::releaseDefault();
    if (m_textureCache) {
        m_textureCache->release();
        m_textureCache = nullptr;
    }
}

void Director::mainLoop()
{
    // Before the checks below: the console's "start" and "resume" must get
    // through while the frame loop is stopped or the Director paused.
    m_console->runDirectorCommands();
    // The teardown happens between frames, never in the middle of drawScene, where the scene and
    // the renderer are still in use.
    if (m_purgeDirectorInNextLoop) {
        m_purgeDirectorInNextLoop = false;
        reset();
        if (GLView* view = m_glView) {
            // end releases the view: that is the Director's reference going.
            m_glView = nullptr;
            view->end();
        }
        // Gives up the reference from getInstance's new. This may destroy the Director, so no
        // member may be touched afterwards.
        release();
        return;
    }
    if (m_invalid)
        return;
    drawScene();
    // Objects autoreleased during the frame live until this point; one needed in a later frame
    // must be retained before it.
    AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
}

void Director::calculateDeltaTime()
{
    int64_t now = steadyNowNs();
    if (m_nextDeltaTimeZero) {
        m_deltaTime = 0.0f;
        m_nextDeltaTimeZero = false;
    } else {
        // Whole microseconds: a gap of 16,666,667 ns becomes 16,666 and a delta of 0.016666 s. A
        // clock that steps back gives 0, so updates never receive a negative step.
        int64_t micros = (now - m_lastUpdateNs) / 1000;
        m_deltaTime = micros < 0 ? 0.0f : static_cast<float>(micros) / 1000000.0f;
    }
    m_lastUpdateNs = now;
}

void Director::drawScene()
{
    // Read once, so the clear, the matrix push and pop, and the swap all follow the same decision
    // within a frame. The visit and the render run on undrawn frames too.
    const bool drawn = m_drawThisFrame != 0;
    startFrameOperations();
    if (m_runningScene) {
        m_runningScene->onBeforeFrame();
        m_runningScene->onFrameStart();
    }
    calculateDeltaTime();
    if (m_glView) {
        // Window callbacks run here and may end the Director (a purge waits
        // for the next pass) or drop the view: hold it for the frame.
        GLView* view = m_glView;
        view->retain();
        view->pollEvents();
        view->release();
    }
    // While paused, neither the update events nor the scheduler run, but the scene is still
    // visited and rendered.
    if (!m_paused) {
        m_eventDispatcher->dispatchEvent(m_eventBeforeUpdate);
        m_scheduler->update(m_deltaTime);
        m_eventDispatcher->dispatchEvent(m_eventAfterUpdate);
    }
    if (drawn) {
        m_renderer->clear();
        // The default frame buffer's clear begins the device frame, which runs the queued operations.
        experimental::FrameBuffer::clearAllFBOs();
    } else {
        // With no clear to begin the device frame, the queued operations are run from here;
        // otherwise they would wait for as long as frames go undrawn.
        runFrameOperations();
    }
    // After the updates and before the visit, so a scene pushed by an update is already shown in
    // this frame.
    if (m_nextScene)
        setNextScene();
    // Works on a copy of the top matrix, so whatever the visit loads there is gone again after the
    // matching pop below.
    if (drawn)
        pushMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    if (m_runningScene) {
        m_renderer->clearDrawStats();
        m_renderPending = true;
        if (m_glView)
            m_glView->renderScene(m_runningScene, m_renderer.get());
        else
            m_runningScene->render(m_renderer.get(), Mat4::IDENTITY, nullptr);
        m_eventDispatcher->dispatchEvent(m_eventAfterVisit);
    }
    // A zero delta (the first frame, a resume) has no rate: keep the last.
    if (m_deltaTime > 0.0f)
        m_frameRate = 1.0f / m_deltaTime;
    if (m_runningScene)
        m_renderer->render();
    m_renderPending = false;
    m_eventDispatcher->dispatchEvent(m_eventAfterDraw);
    if (drawn)
        popMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    ++m_totalFrames;
    if (m_glView && drawn) {
        if (m_runningScene)
            m_runningScene->onBeforeSwapBuffers();
        m_glView->swapBuffers();
        if (m_runningScene)
            m_runningScene->onAfterSwapBuffers();
    }
    // A running average that moves a tenth of the way to each new sample: with an average of 0.010
    // s, a frame of 0.020 s gives 0.011 s. The sample is the time since calculateDeltaTime, swap
    // included.
    if (m_displayStats) {
        const int64_t micros = (steadyNowNs() - m_lastUpdateNs) / 1000;
        m_secondsPerFrame = static_cast<float>(micros) / 1000000.0f * 0.1f + 0.9f * m_secondsPerFrameAverage;
        m_secondsPerFrameAverage = m_secondsPerFrame;
    }
    // Decides the next frame: -1 draws without end, 0 stops drawing, and a positive count runs
    // down. A countdown of 2 found here lets the next two frames be drawn and the ones after them
    // not.
    m_drawThisFrame = m_drawCountdown;
    if (m_drawCountdown != -1 && m_drawCountdown != 0)
        --m_drawCountdown;
}

// The old scene leaves completely before the new one enters. The running scene has a reference of
// its own beside the stack's, so releasing it here does not free a scene that is still on the
// stack.
void Director::setNextScene()
{
    m_eventDispatcher->dispatchEvent(m_eventBeforeSetNextScene);
    if (m_runningScene) {
        m_runningScene->onExitTransitionDidStart();
        m_runningScene->onExit();
        // pushScene turns this off: the scene being covered stays on the stack and keeps what
        // cleanup would remove.
        if (m_sendCleanupToScene)
            m_runningScene->cleanup();
        m_runningScene->release();
    }
    m_runningScene = m_nextScene;
    if (m_runningScene)
        m_runningScene->retain();
    // Cleared before onEnter, so a scene pushed from there stays pending and is switched to in the
    // next frame.
    m_nextScene = nullptr;
    if (m_runningScene) {
        m_runningScene->onEnter();
        m_runningScene->onEnterTransitionDidFinish();
    }
    m_eventDispatcher->dispatchEvent(m_eventAfterSetNextScene);
}

// Only queues the scene; drawScene makes the switch. Of two scenes pushed before that point, the
// later one runs and the earlier stays on the stack without having been entered. A null scene is
// ignored.
void Director::pushScene(Scene* scene)
{
    if (!scene)
        return;
    m_sendCleanupToScene = false;
    m_scenesStack.push_back(scene);
    scene->retain();
    m_nextScene = scene;
}

void Director::runWithScene(Scene* scene)
{
    pushScene(scene);
    startFrameLoop();
}

// Passes the interval and the reason unchanged to the handler, if one is set. The time spent
// stopped is not counted: the first frame afterwards gets a delta of zero.
void Director::startFrameLoopWithReason(int reason)
{
    m_lastUpdateNs = steadyNowNs();
    m_invalid = false;
    if (g_frameIntervalHandler)
        g_frameIntervalHandler(m_frameInterval, reason);
    m_nextDeltaTimeZero = true;
}

void Director::setFrameIntervalWithReason(float seconds, int reason)
{
    m_frameInterval = seconds;
    // A stopped loop just remembers the interval and uses it when it is next started; a running
    // one is restarted so the handler learns of the change.
    if (m_invalid)
        return;
    m_invalid = true;
    startFrameLoopWithReason(reason);
}

// While paused the loop only needs to keep the window alive: four frames a second.
constexpr float kPausedFrameInterval = 0.25f;

void Director::pause()
{
    // A second pause must not get further: it would save the paused interval of 0.25 s as the old
    // one, and resume would then stay at four frames a second.
    if (m_paused)
        return;
    m_oldFrameInterval = m_frameInterval;
    setFrameIntervalWithReason(kPausedFrameInterval, 4);
    m_paused = true;
}

void Director::resume()
{
    if (!m_paused)
        return;
    setFrameIntervalWithReason(m_oldFrameInterval, 1);
    m_deltaTime = 0.0f;
    m_paused = false;
    // Set here as well, because setFrameIntervalWithReason returns early on a stopped loop and
    // would leave the flag untouched.
    m_nextDeltaTimeZero = true;
}

// Runs at most what is left of the main thread's share of this frame, then charges the time the
// scheduler reports back to that share. The answer is false while paused, even when operations are
// waiting.
bool Director::runNextOperation()
{
    if (m_paused)
        return false;
    FrameShare& share = FrameShare::Main();
    uint32_t outsideMs = 0;
    const bool more = m_scheduler->runNextOperationWithin(share.LeftMs(share.Now()), &outsideMs);
    share.Charge(outsideMs);
    return more;
}

// Takes no account of the frame's share, unlike the two methods around it.
void Director::runAllOperations()
{
    if (!m_paused)
        m_scheduler->runAllOperations();
}

void Director::runFrameOperations()
{
    if (m_paused || m_scheduler->getQueuedOperationCount() == 0)
        return;
    FrameShare& share = FrameShare::Main();
    uint32_t outsideMs = 0;
    const bool waiting = m_scheduler->runOperationsWithin(share.LeftMs(share.Now()), &outsideMs);
    share.Charge(outsideMs);
    // Noted only when operations are still waiting and the share is used up, not when they remain
    // for another reason.
    if (waiting && share.LeftMs(share.Now()) == 0)
        share.NoteHeld();
}

// ---- matrix stacks -------------------------------------------------------

std::vector<Mat4>* Director::stack(MATRIX_STACK_TYPE type)
{
    switch (type) {
    case MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW:
        return &m_modelViewStack;
    case MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION:
        return &m_projectionStacks[0];
    case MATRIX_STACK_TYPE::MATRIX_STACK_TEXTURE:
        return &m_textureStack;
    }
    // Reached by a type with no case above; push, pop and load then answer false.
    return nullptr;
}

// Duplicates the top, so the caller can change the copy with loadMatrix and get the old matrix
// back with popMatrix.
bool Director::pushMatrix(MATRIX_STACK_TYPE type)
{
    std::vector<Mat4>* s = stack(type);
    if (!s)
        return false;
    s->push_back(s->back());
    return true;
}

bool Director::popMatrix(MATRIX_STACK_TYPE type)
{
    std::vector<Mat4>* s = stack(type);
    // The last matrix stays: every reader takes the top.
    if (!s || s->size() <= 1)
        return false;
    s->pop_back();
    return true;
}

bool Director::loadMatrix(MATRIX_STACK_TYPE type, const Mat4& matrix)
{
    std::vector<Mat4>* s = stack(type);
    if (!s)
        return false;
    s->back() = matrix;
    return true;
}

bool Director::loadIdentityMatrix(MATRIX_STACK_TYPE type)
{
    return loadMatrix(type, Mat4::IDENTITY);
}

// A type that is neither projection nor texture reads the model-view stack.
const Mat4& Director::getMatrix(MATRIX_STACK_TYPE type) const
{
    if (type == MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION)
        return m_projectionStacks[0].back();
    if (type == MATRIX_STACK_TYPE::MATRIX_STACK_TEXTURE)
        return m_textureStack.back();
    return m_modelViewStack.back();
}

size_t Director::getMatrixStackDepth(MATRIX_STACK_TYPE type) const
{
    return const_cast<Director*>(this)->stack(type)->size();
}

// Index 0 is the same stack that the MATRIX_STACK_PROJECTION type reaches. An index with no stack
// is refused; stacks are added by initProjectionMatrixStack.
bool Director::pushProjectionMatrix(size_t index)
{
    if (index >= m_projectionStacks.size())
        return false;
    m_projectionStacks[index].push_back(m_projectionStacks[index].back());
    return true;
}

bool Director::popProjectionMatrix(size_t index)
{
    if (index >= m_projectionStacks.size() || m_projectionStacks[index].size() <= 1)
        return false;
    m_projectionStacks[index].pop_back();
    return true;
}

bool Director::loadProjectionMatrix(const Mat4& matrix, size_t index)
{
    if (index >= m_projectionStacks.size())
        return false;
    m_projectionStacks[index].back() = matrix;
    return true;
}

// An index with no stack reads as the identity instead of failing.
const Mat4& Director::getProjectionMatrix(size_t index) const
{
    if (index >= m_projectionStacks.size())
        return Mat4::IDENTITY;
    return m_projectionStacks[index].back();
}

// Only grows: a count of 3 with one stack present adds two, each starting with the current top of
// stack 0; a smaller count changes nothing.
void Director::initProjectionMatrixStack(size_t count)
{
    while (m_projectionStacks.size() < count) {
        m_projectionStacks.emplace_back();
        m_projectionStacks.back().push_back(m_projectionStacks[0].back());
    }
}

void Director::setProjection(Projection projection)
{
    const Size& size = m_winSizeInPoints;
    // Without a size there is no aspect ratio to divide by. The requested projection is not stored
    // in that case and no event is sent.
    if (size.width == 0.0f || size.height == 0.0f)
        return;
    setViewport();
    // Both modes put the whole camera into the projection matrix and leave the model view at
    // identity. CUSTOM loads nothing, but is still stored and announced, so a listener of the
    // projection event can load its own matrix.
    if (projection == Projection::_2D) {
        Mat4 ortho;
        Mat4::createOrthographicOffCenter(0, size.width, 0, size.height, -1024, 1024, &ortho);
        loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION, ortho);
        loadIdentityMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    } else if (projection == Projection::_3D) {
        float zeye = getZEye();
        Mat4 perspective;
        Mat4 look;
        // The aspect of a 960 by 640 size is 1.5. The eye sits over the centre of the design area
        // and looks straight at the plane z = 0; the far plane lies half a height behind it.
        Mat4::createPerspective(60, size.width / size.height, 10, zeye + size.height / 2, &perspective);
        Mat4::createLookAt(Vec3(size.width / 2, size.height / 2, zeye), Vec3(size.width / 2, size.height / 2, 0),
                           Vec3(0, 1, 0), &look);
        loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION, perspective * look);
        loadIdentityMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    }
    m_projection = projection;
    GLStateCache::setProjectionMatrixDirty();
    m_eventDispatcher->dispatchEvent(m_eventProjectionChanged);
}

void Director::setViewport()
{
    if (m_glView)
        m_glView->setViewPortInPoints(0, 0, m_winSizeInPoints.width, m_winSizeInPoints.height);
}

Size Director::getVisibleSize() const { return m_glView ? m_glView->getVisibleSize() : Size::ZERO; }

Vec2 Director::getVisibleOrigin() const { return m_glView ? m_glView->getVisibleOrigin() : Vec2(0, 0); }

// Maps a view point, with y running down from the top, to world coordinates by undoing projection
// and model view. The point comes back unchanged when there is no view, no design size or no
// usable transform.
Vec2 Director::convertToGL(const Vec2& point) const
{
    if (!m_glView)
        return point;
    const Mat4 transform = getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION) *
                           getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    const Size& design = m_glView->getDesignResolutionSize();
    if (design.width == 0.0f || design.height == 0.0f || transform.m[15] == 0.0f)
        return point;
    // The clip depth of the world origin; the point is mapped back at this depth.
    const float zClip = transform.m[14] / transform.m[15];
    Mat4 inverse = transform;
    // A singular transform (no projection yet) maps nothing back.
    if (!inverse.inverse())
        return point;
    // For a 960 by 640 design, the point (480, 160) becomes clip (0, 0.5); under the 2D projection
    // that maps back to (480, 480).
    Vec4 clip(2.0f * point.x / design.width - 1.0f, 1.0f - 2.0f * point.y / design.height, zClip, 1.0f);
    inverse.transformVector(&clip);
    if (clip.w == 0.0f)
        return point;
    // The division undoes perspective; under the 2D projection w is 1 and changes nothing.
    return Vec2(clip.x / clip.w, clip.y / clip.w);
}

void Director::setGLView(GLView* view)
{
    // Setting the same view again only picks up a changed design size; the projection is not
    // rebuilt here.
    if (view == m_glView) {
        if (view)
            m_winSizeInPoints = view->getDesignResolutionSize();
        return;
    }
    Configuration::getInstance()->storeFixedGpuInfo();
    // The new view is retained before the old one is released, and the size is taken before
    // setProjection below, which does nothing while the size is zero.
    if (view)
        view->retain();
    if (m_glView)
        m_glView->release();
    m_glView = view;
    if (view)
        m_winSizeInPoints = view->getDesignResolutionSize();
    if (view) {
        GLStateCache::setBlendFunc(1, 771);
        m_renderer->setDepthTest(false);
        setProjection(m_projection);
    }
    m_renderer->initGLView();
    m_eventDispatcher->setEnabled(true);
    experimental::FrameBuffer* fbo = experimental::FrameBuffer::getOrCreateDefaultFBO(view);
    if (fbo != m_defaultFBO) {
        // The frame buffer comes without a reference for the Director, so one is taken here; the
        // destructor or the next change of buffer gives it back.
        if (fbo)
            fbo->retain();
        if (m_defaultFBO)
            m_defaultFBO->release();
        m_defaultFBO = fbo;
    }
}

}  // namespace engine2d
