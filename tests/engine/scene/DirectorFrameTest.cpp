// The Director with a view: frame interval and its reasons, delta time and
// frame rate on a fake clock, swaps between the scene's hooks, projections,
// point conversion, eye projections, the state-cache reset, the
// "config_file_loaded" wiring, and the purge (in a child process, since it
// destroys the Director for good).
#include <gtest/gtest.h>

#include "engine/scene/Touch.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/FakeOperationClock.h"
#include "engine/base/Scheduler.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/scene/Camera.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Scene.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/engine/scene/TestView.h"

using engine2d::Director;
using engine2d::GLView;
using engine2d::MATRIX_STACK_TYPE;
using engine2d::Mat4;
using engine2d::ResolutionPolicy;
using engine2d::Scene;
using engine2d::Vec2;
using scenetest::Log;
using scenetest::TestView;

namespace {

// The time, in nanoseconds, that the fake clock reports. Tests move it by hand, so expected delta
// times are exact and do not depend on how fast the machine runs. It is a global because the
// Director takes the clock as a plain function, which cannot capture the fixture.
int64_t g_nowNs = 0;
int64_t fakeNow() { return g_nowNs; }

// The Director on the fake clock, with a 480 x 320 view installed.
class DirectorFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenetest::recordingDevice();
        // Each test begins at one second, whatever the test before it added to the clock.
        g_nowNs = 1'000'000'000;
        Director::setClock(&fakeNow);
        // Records each report as an interval and a reason code, in order of arrival. The handler
        // captures this fixture, so TearDown has to take it out again before the fixture is
        // destroyed.
        Director::setFrameIntervalHandler([this](float s, int reason) { intervals.emplace_back(s, reason); });
        d = scenetest::director();
        view = new TestView();
        view->setFrameSize(480, 320, false);
        // The design size equals the frame size, so the scale is 1 in both directions. The point
        // conversions tested below then differ only by the flip of y.
        view->setDesignResolutionSize(480, 320, ResolutionPolicy::STRETCH);
        d->setGLView(view);
    }
    void TearDown() override
    {
        // Goes first, so that the resume below does not add one more entry to the recorded
        // intervals.
        Director::setFrameIntervalHandler(nullptr);
        Director::setClock(nullptr);
        // The pause is state of the Director, not of the fixture, so it would carry over into the
        // next test.
        if (d->isPaused())
            d->resume();
        // A pushed scene takes over only in drawScene, so both calls are needed to get the test's
        // own scene off the stage before the view goes.
        d->pushScene(Scene::create());
        d->drawScene();
        scenetest::setDrawn(false);
        // Reset by hand because a member is otherwise destroyed only after TearDown has returned,
        // which would be after the pool is cleared and the view released.
        guard.reset();
        scenetest::clearPool();
        // Gives up the reference that came with new in SetUp.
        view->release();
    }
    // Created together with the fixture, so it exists before SetUp changes the clock, the handler
    // or the view.
    std::unique_ptr<scenetest::DirectorStateGuard> guard = std::make_unique<scenetest::DirectorStateGuard>();
    Director* d = nullptr;
    TestView* view = nullptr;
    std::vector<std::pair<float, int>> intervals;
};

// Four reports are expected: the start gives 1/60 with reason 1, the new interval 1/30 with reason
// 0, the pause 0.25 with reason 4, and the resume brings back 1/30 with reason 1. The pause
// therefore must not overwrite the stored interval.
TEST_F(DirectorFrame, FrameIntervalAndPauseReachTheFrameLoop)
{
    d->startFrameLoop();
    d->setFrameInterval(1.0f / 30);
    d->pause();
    d->pause();  // already paused: nothing
    d->resume();
    const std::vector<std::pair<float, int>> want = {
        {1.0f / 60, 1}, {1.0f / 30, 0}, {0.25f, 4}, {1.0f / 30, 1}};
    // The pairs are compared with ==, so the handler has to receive exactly these floats, not
    // values that are merely close.
    EXPECT_EQ(intervals, want);
    // A stopped loop only stores the interval.
    d->stopFrameLoop();
    d->setFrameInterval(0.5f);
    EXPECT_EQ(intervals.size(), want.size());
    EXPECT_FLOAT_EQ(d->getFrameInterval(), 0.5f);
    // The interval and the running loop both belong to the Director, so they are put back for
    // whatever follows.
    d->setFrameInterval(1.0f / 60);
    d->startFrameLoop();
}

// The rate is the inverse of the delta: 0.02 s gives 50 and 0.01 s gives 100. A delta of zero has
// no inverse, so the last two rows must still show 100.
TEST_F(DirectorFrame, DeltaIsZeroAfterStartAndResumeAndTheRateKeepsItsLastValue)
{
    struct Step {
        const char* what;
        int64_t advanceNs;
        float delta;
        float rate;
    };
    d->startFrameLoop();
    // The rows build on each other, since the clock is not reset between them. The first frame
    // reports zero although 5 ms have passed since the start, and a clock that steps back 5 ms
    // gives zero, not a negative delta.
    const Step kSteps[] = {
        {"first frame after start", 5'000'000, 0.0f, NAN},  // the rate of earlier frames
        {"20 ms later", 20'000'000, 0.02f, 50.0f},
        {"10 ms later", 10'000'000, 0.01f, 100.0f},
        {"resume", 0, 0.0f, 100.0f},
        {"clock went back", -5'000'000, 0.0f, 100.0f},
    };
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.what);
        // The row is recognised by its label, so renaming it in the table means changing this line
        // as well.
        if (std::string(s.what) == "resume") {
            d->pause();
            d->resume();
        }
        g_nowNs += s.advanceNs;
        d->drawScene();
        EXPECT_FLOAT_EQ(d->getDeltaTime(), s.delta);
        // NAN marks a rate that is not checked. It needs isnan, because NAN compares unequal even
        // to itself.
        if (!std::isnan(s.rate)) {
            EXPECT_NEAR(d->getFrameRate(), s.rate, 1e-3);
        }
    }
}

TEST_F(DirectorFrame, PauseSkipsUpdatesAndQueuedOperationsUntilResumed)
{
    int updates = 0;
    int operations = 0;
    engine2d::Scheduler* scheduler = d->getScheduler();
    // Operations cost nothing on this clock, so the frame's budget holds both.
    FakeOperationClock clock;
    // The scheduler keeps a pointer to this local clock, so the override is removed at the end of
    // the test, before the clock goes out of scope.
    scheduler->getOperationClock().Override(&clock);
    // The callback is registered under the fixture's address, which is also the key that removes
    // it below.
    scheduler->schedulePerFrame([&](float) { ++updates; }, this, 0, false);
    d->startFrameLoop();
    d->pause();
    scheduler->queueUnnamedOperation([&] { ++operations; });
    scheduler->queueUnnamedOperation([&] { ++operations; });
    // Operations can be run one at a time, all at once or by a frame. All three ways are tried
    // during the pause, and the counters must stay at zero.
    EXPECT_FALSE(d->runNextOperation());
    d->runAllOperations();
    d->drawScene();  // not drawn: runs the queued operations, unless paused
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(operations, 0);
    d->resume();
    // The pause held the operations back without dropping them: this single frame makes one update
    // and runs both.
    d->drawScene();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(operations, 2);
    EXPECT_FLOAT_EQ(d->getDeltaTime(), 0.0f) << "the first frame after a resume";
    // The callback refers to a local counter, so it must be gone before the test returns.
    scheduler->unschedulePerFrame(this);
    scheduler->getOperationClock().Override(nullptr);
}

// Records the scene's frame hooks around the view's swap.
class HookScene : public Scene {
public:
    // The new scene is handed to the autorelease pool, so the caller does not release it. It has
    // to be pushed before the pool is next cleared.
    static HookScene* make(Log* log)
    {
        auto* s = new HookScene(log);
        s->init();
        s->autorelease();
        return s;
    }
    void onBeforeFrame() override { m_log->push_back("beforeFrame"); }
    void onFrameStart() override { m_log->push_back("frameStart"); }
    void onBeforeSwapBuffers() override { m_log->push_back("beforeSwap"); }
    void onAfterSwapBuffers() override { m_log->push_back("afterSwap"); }

private:
    explicit HookScene(Log* log) : m_log(log) {}
    // Not owned: the log must outlive the scene, which is why the test replaces the scene before
    // it returns.
    Log* m_log;
};

TEST_F(DirectorFrame, DrawnFramesSwapBetweenTheHooksAndEveryFramePolls)
{
    Log log;
    // The view writes into the same log as the scene's hooks, so one comparison shows how the two
    // interleave. Both callbacks refer to a local, while the view lives on into TearDown, which
    // draws another frame. They are therefore cleared at the end of the test.
    view->onSwap = [&] { log.push_back("swap"); };
    view->onPoll = [&] { log.push_back("poll"); };
    d->pushScene(HookScene::make(&log));
    d->drawScene();  // switches to the scene; not drawn
    log.clear();
    d->drawScene();
    EXPECT_EQ(log, (Log{"beforeFrame", "frameStart", "poll"})) << "a frame that is not drawn presents nothing";
    log.clear();
    scenetest::setDrawn(true);
    log.clear();
    d->drawScene();
    EXPECT_EQ(log, (Log{"beforeFrame", "frameStart", "poll", "beforeSwap", "swap", "afterSwap"}));
    // The view's default frame buffer: kept by the Director, made once.
    ASSERT_NE(d->getDefaultFBO(), nullptr);
    // Asking again for the same view must return the object the Director already holds, not a
    // second one.
    EXPECT_EQ(engine2d::experimental::FrameBuffer::getOrCreateDefaultFBO(view), d->getDefaultFBO());
    EXPECT_TRUE(d->getEventDispatcher()->isEnabled());
    // The hook scene logs into this test's log: hand over before it goes.
    view->onSwap = nullptr;
    view->onPoll = nullptr;
    d->pushScene(Scene::create());
    d->drawScene();
}

TEST_F(DirectorFrame, ProjectionsAndPointConversion)
{
    d->setProjection(Director::Projection::_2D);
    Mat4 ortho;
    Mat4::createOrthographicOffCenter(0, 480, 0, 320, -1024, 1024, &ortho);
    // A comparison of bytes, stricter than one of floats: even 0 and -0 would differ. The Director
    // has to build its matrix from the same bounds, including the depth range of -1024 to 1024.
    EXPECT_EQ(0, std::memcmp(d->getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION).m, ortho.m, sizeof ortho.m));
    struct Case {
        Vec2 view, gl;
    };
    // The view's origin is top left; GL's bottom left.
    const Case kCases[] = {{{0, 0}, {0, 320}}, {{480, 320}, {480, 0}}, {{120, 80}, {120, 240}}};
    // With a height of 320 each y becomes 320 - y, so 80 turns into 240, while x stays as it is.
    for (const auto& c : kCases) {
        Vec2 gl = d->convertToGL(c.view);
        EXPECT_NEAR(gl.x, c.gl.x, 1e-2);
        EXPECT_NEAR(gl.y, c.gl.y, 1e-2);
    }
    // A touch reports its view points through the same conversion.
    engine2d::Touch touch;
    // The first call sets the start point and the second moves the touch, which makes (120, 80)
    // the previous point as well. In GL terms the touch goes from (120, 240) to (130, 260), hence
    // the delta of (10, 20).
    touch.setTouchInfo(0, 120, 80, false);
    touch.setTouchInfo(0, 130, 60, false);
    const struct {
        Vec2 got, want;
        const char* what;
    } kTouchPoints[] = {
        {touch.getLocationInView(), {130, 60}, "in view, as stored"},
        {touch.getLocation(), {130, 260}, "current"},
        {touch.getPreviousLocation(), {120, 240}, "previous"},
        {touch.getStartLocation(), {120, 240}, "start"},
        {touch.getDelta(), {10, 20}, "delta, GL's y pointing up"},
    };
    for (const auto& c : kTouchPoints) {
        EXPECT_NEAR(c.got.x, c.want.x, 1e-2) << c.what;
        EXPECT_NEAR(c.got.y, c.want.y, 1e-2) << c.what;
    }
    d->setProjection(Director::Projection::_3D);
    // The eye distance follows from the height alone: 320 / 1.1566 is about 276.7.
    EXPECT_FLOAT_EQ(d->getZEye(), 320 / 1.1566f);
    // In 3D the plane z = 0 still maps the view's corners onto the window's.
    for (const auto& c : kCases) {
        Vec2 gl = d->convertToGL(c.view);
        EXPECT_NEAR(gl.x, c.gl.x, 0.5);  // single-precision perspective
        EXPECT_NEAR(gl.y, c.gl.y, 0.5);
    }
}

TEST_F(DirectorFrame, StateCacheInvalidationResetsTheMatrixStacks)
{
    // Disturbs three things at once: the depth of the model-view stack, the number of projection
    // stacks and the top of the texture stack. One invalidation has to undo them all.
    d->pushMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
    d->initProjectionMatrixStack(2);
    Mat4 m;
    Mat4::createTranslation(5, 0, 0, &m);
    d->loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_TEXTURE, m);
    engine2d::GLStateCache::invalidateStateCache();
    EXPECT_EQ(d->getMatrixStackDepth(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW), 1u);
    EXPECT_EQ(d->getProjectionMatrixStackSize(), 1u);
    // Element 12 holds the x translation, so it was 5 before the reset.
    EXPECT_FLOAT_EQ(d->getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_TEXTURE).m[12], 0);
    // The reset also touched the projection stacks, so the current projection is applied again.
    d->setProjection(d->getProjection());
}

TEST_F(DirectorFrame, ConfigFileLoadedResetsTheLitPrograms)
{
    // A fresh cache gives programs with no remembered uniform values, which the first check in the
    // loop relies on.
    engine2d::GLProgramCache::destroyInstance();
    engine2d::GLProgramCache* cache = engine2d::GLProgramCache::getInstance();
    ASSERT_NE(cache, nullptr);
    engine2d::GLProgram* lit = cache->getGLProgram("Shader3DPositionNormal");
    engine2d::GLProgram* plain = cache->getGLProgram("ShaderPositionColor");
    ASSERT_TRUE(lit && plain);
    for (engine2d::GLProgram* p : {lit, plain}) {
        // The result tells whether the value differs from the remembered one: the first 2.0 is
        // new, the second is not. After the event only the lit program may report 2.0 as new
        // again.
        EXPECT_TRUE(p->setUniformLocationWith1f(0, 2.0f));
        EXPECT_FALSE(p->setUniformLocationWith1f(0, 2.0f)) << "cached";
    }
    d->getEventDispatcher()->dispatchCustomEvent("config_file_loaded");
    EXPECT_TRUE(lit->setUniformLocationWith1f(0, 2.0f)) << "its cache was emptied";
    EXPECT_FALSE(plain->setUniformLocationWith1f(0, 2.0f));
    // A destroyed cache leaves no listener behind.
    engine2d::GLProgramCache::destroyInstance();
    EXPECT_EQ(d->getEventDispatcher()->getListenerCount("config_file_loaded"), 0u);
    // With no listener left this must do nothing. A leftover one would be called for a cache that
    // no longer exists.
    d->getEventDispatcher()->dispatchCustomEvent("config_file_loaded");
}

TEST_F(DirectorFrame, EyeProjectionReplacesTheCameraProjectionForTheFrame)
{
    Log log;
    Scene* scene = Scene::create();
    auto* node = scenetest::RecordingNode::make("n", &log);
    Mat4 seen;
    // Reads the projection while the node is being drawn, as the replacement holds only during the
    // render.
    node->onDraw = [&](engine2d::Renderer*, const Mat4&, uint32_t) { seen = d->getProjectionMatrix(0); };
    scene->addChild(node);
    // The scene keeps the node now, so the reference from make is given up.
    node->release();
    d->pushScene(scene);
    scenetest::setDrawn(true);
    Mat4 eye;
    // The bounds are unlike the 480 x 320 view, so a result built from the camera's own projection
    // could not pass by chance.
    Mat4::createOrthographicOffCenter(0, 100, 0, 50, -1, 1, &eye);
    engine2d::Camera* camera = scene->getDefaultCamera();
    scene->render(d->getRenderer(), Mat4::IDENTITY, &eye);
    // Only the projection part is replaced; the camera's view matrix is still applied, on the
    // right.
    const Mat4 want = eye * camera->getViewMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(seen.m[i], want.m[i], 1e-4) << i;
    EXPECT_EQ(d->getProjectionMatrixStackSize(), 1u);
    d->pushScene(Scene::create());  // the node logs into this test's log
    d->drawScene();
}

// ---- purge ---------------------------------------------------------------

std::string* g_purgeLog = nullptr;

// Reports its stop and its destruction through the global log pointer, which must be set before a
// cache is created.
class FakeTextureCache : public engine2d::TextureCacheBase {
public:
    ~FakeTextureCache() override { *g_purgeLog += "textures.released "; }
    void stopLoaderThread() override { *g_purgeLog += "textures.stopped "; }
};

// The expected log holds two rounds of purges. The second, from the destructor, has no texture
// entries because the cache is already gone by then. The Director no longer exists after the
// second mainLoop, so its pointer must not be used from there on.
TEST(DirectorPurge, EndResetsPurgesInOrderEndsTheViewAndDestroysTheDirector)
{
    // Runs in a fresh child process: the Director stays destroyed for the rest
    // of a process, and the texture cache is made only by a new Director.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells what went wrong: 2 means no Director or no texture cache, 3 a wrong
    // order, 4 a Director that still exists after the end. _Exit skips static destructors, so they
    // cannot alter the outcome.
    EXPECT_EXIT(
        {
            std::string log;
            g_purgeLog = &log;
            using P = Director::Purge;
            Director::setPurgeHook(P::BITMAP_FONT_CONFIGURATIONS, [] { *g_purgeLog += "bmfont "; });
            Director::setPurgeHook(P::FONT_ATLASES, [] { *g_purgeLog += "atlases "; });
            Director::setPurgeHook(P::TRUETYPE_LIBRARY, [] { *g_purgeLog += "ttf "; });
            Director::setPurgeHook(P::ANIMATIONS, [] { *g_purgeLog += "animations "; });
            Director::setPurgeHook(P::SPRITE_FRAMES, [] { *g_purgeLog += "frames "; });
            Director::setPurgeHook(P::TASK_POOL, [] { *g_purgeLog += "tasks "; });
            Director::setTextureCacheFactory([]() -> engine2d::TextureCacheBase* { return new FakeTextureCache(); });
            Director* d = Director::getInstance();
            if (!d || !d->getTextureCache())
                std::_Exit(2);
            auto* view = new TestView();
            view->setFrameSize(480, 320, false);
            d->setGLView(view);
            view->release();  // the Director holds it now
            d->getEventDispatcher()->addCustomListener(Director::EVENT_RESET, [&](engine2d::EventCustom*) {
                // Expected once, ahead of the first purge; the second round must not bring it
                // again.
                log += "reset-event ";
            });
            d->runWithScene(Scene::create());
            d->mainLoop();
            d->end();
            d->mainLoop();
            // The destructor resets once more: the purges must bear a second call.
            // The loader and the pool stop before the file utilities go, the
            // cache is released last.
            const std::string want =
                "reset-event bmfont atlases ttf animations frames textures.stopped tasks textures.released "
                "bmfont atlases ttf animations frames tasks ";
            if (log != want) {
                // The actual order goes to stderr, which gtest shows when the child does not exit
                // as expected.
                fprintf(stderr, "purge order: %s\n", log.c_str());
                std::_Exit(3);
            }
            if (Director::getInstance() != nullptr)
                std::_Exit(4);
            engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
