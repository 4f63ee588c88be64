// Design resolution policies, the visible area and the touch entry of the
// view, and touch delivery through the dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Camera.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Touch.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/engine/scene/TestView.h"

using engine2d::Event;
using engine2d::EventCustom;
using engine2d::EventDispatcher;
using engine2d::EventListenerCustom;
using engine2d::EventListenerTouchAllAtOnce;
using engine2d::EventListenerTouchOneByOne;
using engine2d::EventTouch;
using engine2d::GLView;
using engine2d::ResolutionPolicy;
using engine2d::Touch;
using scenetest::Log;
using scenetest::TestView;

namespace {

// Checks how a view fits design points into frame pixels and how raw touches reach listeners. The
// first two tests drive a bare TestView and read back its scale, viewport rectangle and visible
// area. The touch tests send platform touch ids into the view, which gives them slots and design
// points and passes them through the Director's dispatcher to listeners that write lines into a
// log. The slots are managed by static functions of GLView and outlast a single view, so the
// fixture empties them after each test.
TEST(GLViewTest, PoliciesMapTheDesignOntoTheFrame)
{
    scenetest::DirectorStateGuard guard;
    struct Case {
        const char* name;
        float frameW, frameH, designW, designH;
        ResolutionPolicy policy;
        float scaleX, scaleY;
        float vx, vy, vw, vh;           // viewport rectangle
        float visibleW, visibleH;       // visible size
        float originX, originY;         // visible origin
        float designWAfter, designHAfter;
    };
    // Scales are frame over design: 1920 / 480 = 4 and 1080 / 320 = 3.375. CONTAIN takes the
    // smaller for both axes, so the viewport is 480 * 3.375 = 1620 wide, centred at (1920 - 1620)
    // / 2 = 150. COVER takes the larger: 320 * 4 = 1280 is 200 too tall, hence y = -100, and 1080
    // / 4 = 270 points stay visible from (320 - 270) / 2 = 25. FIXED_HEIGHT scales by 600 / 320 =
    // 1.875 and widens the design to 1000 / 1.875 = 533.3, rounded up to 534; FIXED_WIDTH mirrors
    // it.
    const Case kCases[] = {
        {"stretch", 1920, 1080, 480, 320, ResolutionPolicy::STRETCH, 4, 3.375f, 0, 0, 1920, 1080, 480, 320, 0, 0, 480, 320},
        {"contain", 1920, 1080, 480, 320, ResolutionPolicy::CONTAIN, 3.375f, 3.375f, 150, 0, 1620, 1080, 480, 320, 0, 0,
         480, 320},
        {"cover", 1920, 1080, 480, 320, ResolutionPolicy::COVER, 4, 4, 0, -100, 1920, 1280, 480, 270, 0, 25, 480, 320},
        {"fixed height", 1000, 600, 480, 320, ResolutionPolicy::FIXED_HEIGHT, 1.875f, 1.875f, -0.625f, 0, 1001.25f, 600,
         534, 320, 0, 0, 534, 320},
        {"fixed width", 600, 1000, 320, 480, ResolutionPolicy::FIXED_WIDTH, 1.875f, 1.875f, 0, -0.625f, 600, 1001.25f,
         320, 534, 0, 0, 320, 534},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto* view = new TestView();
        view->setFrameSize(c.frameW, c.frameH, false);
        view->setDesignResolutionSize(c.designW, c.designH, c.policy);
        EXPECT_FLOAT_EQ(view->getScaleX(), c.scaleX);
        EXPECT_FLOAT_EQ(view->getScaleY(), c.scaleY);
        const auto& r = view->getViewPortRect();
        EXPECT_NEAR(r.origin.x, c.vx, 1e-3);
        EXPECT_NEAR(r.origin.y, c.vy, 1e-3);
        EXPECT_NEAR(r.size.width, c.vw, 1e-3);
        EXPECT_NEAR(r.size.height, c.vh, 1e-3);
        EXPECT_NEAR(view->getVisibleSize().width, c.visibleW, 1e-3);
        EXPECT_NEAR(view->getVisibleSize().height, c.visibleH, 1e-3);
        EXPECT_NEAR(view->getVisibleOrigin().x, c.originX, 1e-3);
        EXPECT_NEAR(view->getVisibleOrigin().y, c.originY, 1e-3);
        EXPECT_FLOAT_EQ(view->getDesignResolutionSize().width, c.designWAfter);
        EXPECT_FLOAT_EQ(view->getDesignResolutionSize().height, c.designHAfter);
        // The Director's window size in points follows the design size.
        EXPECT_FLOAT_EQ(scenetest::director()->getWinSize().width, c.designWAfter);
        view->release();
    }
}

TEST(GLViewTest, FrameAndDesignSizeRules)
{
    scenetest::DirectorStateGuard guard;
    auto* view = new TestView();
    // A first frame size becomes the design size too.
    view->setFrameSize(800, 600, false);
    EXPECT_FLOAT_EQ(view->getDesignResolutionSize().width, 800);
    view->setDesignResolutionSize(400, 300, ResolutionPolicy::STRETCH);
    // With the design set and keepDesign false only the frame changes.
    view->setFrameSize(1000, 500, false);
    EXPECT_FLOAT_EQ(view->getFrameSize().width, 1000);
    EXPECT_FLOAT_EQ(view->getDesignResolutionSize().width, 400);
    // The scale is still 800 / 400 = 2, where a new one would be 1000 / 400 = 2.5. A caller that
    // changes just the frame has to set the design resolution again to refit it.
    EXPECT_FLOAT_EQ(view->getScaleX(), 2.0f) << "not recomputed";
    // A zero dimension leaves the design resolution alone.
    view->setDesignResolutionSize(0, 300, ResolutionPolicy::COVER);
    EXPECT_EQ(view->getResolutionPolicy(), ResolutionPolicy::STRETCH);
    // keepDesign true makes the design follow the frame.
    view->setFrameSize(640, 480, true);
    EXPECT_FLOAT_EQ(view->getDesignResolutionSize().width, 640);
    EXPECT_FLOAT_EQ(view->getScaleX(), 1.0f);
    // The cameras' default viewport: points scaled into the frame.
    view->setDesignResolutionSize(320, 240, ResolutionPolicy::STRETCH);
    // The scale is now 640 / 320 = 2 on both axes and the viewport starts at 0, 0, so 10, 20, 100,
    // 50 becomes 20, 40, 200, 100.
    view->setViewPortInPoints(10, 20, 100, 50);
    const auto& vp = engine2d::Camera::getDefaultViewport();
    EXPECT_FLOAT_EQ(vp.x, 20);
    EXPECT_FLOAT_EQ(vp.y, 40);
    EXPECT_FLOAT_EQ(vp.width, 200);
    EXPECT_FLOAT_EQ(vp.height, 100);
    view->release();
}

// A view of 960 x 640 frame pixels over a 480 x 320 design: touch points are halved.
class TouchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guard = std::make_unique<scenetest::DirectorStateGuard>();
        dispatcher = scenetest::director()->getEventDispatcher();
        dispatcher->setEnabled(true);
        view = new TestView();
        view->setFrameSize(960, 640, false);
        view->setDesignResolutionSize(480, 320, ResolutionPolicy::STRETCH);
        all = EventListenerTouchAllAtOnce::create();
        // Makes one callback per phase. A call with the touches in slots 0 and 1 adds the single
        // line "began 0 1", since getID gives the slot and not the platform id. The captured phase
        // points to a string literal and so outlives the callback.
        auto record = [this](const char* phase) {
            return [this, phase](const std::vector<Touch*>& touches, Event*) {
                std::string line = phase;
                for (Touch* t : touches)
                    line += " " + std::to_string(t->getID());
                log.push_back(line);
                last = touches;
            };
        };
        all->onTouchesBegan = record("began");
        all->onTouchesMoved = record("moved");
        all->onTouchesEnded = record("ended");
        all->onTouchesCancelled = record("cancelled");
        ASSERT_TRUE(dispatcher->addListenerWithPriority(all, 1));
    }
    void TearDown() override
    {
        // The callbacks hold this fixture's address, so they go first. A test may end with touches
        // still down, as the one that fills all fifteen slots does, and slots left taken would
        // change the ids the next test sees. The guard made first in SetUp goes after the view.
        dispatcher->removeAllListeners();
        GLView::releaseAllTouches();
        view->release();
        guard.reset();
        scenetest::clearPool();
    }
    std::unique_ptr<scenetest::DirectorStateGuard> guard;
    void begin(intptr_t id, float x = 100, float y = 100) { view->handleTouchesBegin(1, &id, &x, &y); }
    void move(intptr_t id, float x = 100, float y = 100) { view->handleTouchesMove(1, &id, &x, &y); }
    void end(intptr_t id, float x = 100, float y = 100) { view->handleTouchesEnd(1, &id, &x, &y); }

    EventDispatcher* dispatcher = nullptr;
    TestView* view = nullptr;
    EventListenerTouchAllAtOnce* all = nullptr;
    Log log;
    std::vector<Touch*> last;
};

TEST_F(TouchTest, FifteenSlotsTheLowestFreeFirst)
{
    // Ids 100 to 114 take slots 0 to 14 in order, so id 103 sits in slot 3, the number the log
    // shows when it ends.
    for (intptr_t id = 100; id < 115; ++id)
        begin(id);
    EXPECT_EQ(GLView::touchesInUse(), 15);
    log.clear();
    begin(115);
    EXPECT_TRUE(log.empty()) << "a sixteenth touch is ignored";
    end(103);
    EXPECT_EQ(log, Log{"ended 3"});
    begin(200);
    EXPECT_EQ(log.back(), "began 3") << "the freed slot is taken again";
    begin(200);
    EXPECT_EQ(log.size(), 2u) << "a touch already down begins nothing";
}

TEST_F(TouchTest, PointsMouseFlagAndUnknownIds)
{
    // Id -1 marks the mouse. Pixel 200, 100 becomes point 100, 50, and the later move to 300, 200
    // updates the same Touch object to x = 150, with 100 kept as its previous and start x.
    begin(-1, 200, 100);
    ASSERT_EQ(last.size(), 1u);
    Touch* mouse = last[0];
    EXPECT_TRUE(mouse->isMouse());
    EXPECT_FLOAT_EQ(mouse->getLocationInView().x, 100);
    EXPECT_FLOAT_EQ(mouse->getLocationInView().y, 50);
    move(-1, 300, 200);
    EXPECT_FLOAT_EQ(mouse->getPreviousLocationInView().x, 100);
    EXPECT_FLOAT_EQ(mouse->getLocationInView().x, 150);
    EXPECT_FLOAT_EQ(mouse->getStartLocationInView().x, 100);
    begin(7);
    EXPECT_FALSE(last[0]->isMouse());
    log.clear();
    move(42);
    end(42);
    intptr_t ids[2] = {99, -1};
    float xs[2] = {0, 0}, ys[2] = {0, 0};
    view->handleTouchesCancel(2, ids, xs, ys);
    EXPECT_EQ(log, Log{"cancelled 0"}) << "unknown ids are skipped";
}

// Single-touch listeners claim at began and may swallow; what is left goes to
// the multi-touch listeners.
TEST_F(TouchTest, ClaimingSwallowingAndStopping)
{
    struct Case {
        const char* name;
        bool claims;
        bool swallows;
        bool stopsAtBegan;
        Log want;
    };
    // Both touches are offered to the single-touch listener one by one, then what is left goes to
    // the other listener in one call. Swallowing matters just for a claimed touch: the row that
    // swallows but returns false leaves both touches to the other listener and gets no moves.
    // Stopping ends the delivery of that began event, but the move is a new event and arrives with
    // both touches.
    const Case kCases[] = {
        {"claims and swallows", true, true, false, {"one.began 0", "one.began 1", "one.moved 0", "one.moved 1"}},
        {"claims, lets through", true, false, false,
         {"one.began 0", "one.began 1", "began 0 1", "one.moved 0", "one.moved 1", "moved 0 1"}},
        {"does not claim", false, true, false, {"one.began 0", "one.began 1", "began 0 1", "moved 0 1"}},
        // Stopped at touch 0's began: touch 1 is never offered, so only touch 0 is claimed.
        {"stops the event", true, false, true, {"one.began 0", "one.moved 0", "moved 0 1"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto* one = EventListenerTouchOneByOne::create();
        one->setSwallowTouches(c.swallows);
        one->onTouchBegan = [&](Touch* t, Event* e) {
            log.push_back("one.began " + std::to_string(t->getID()));
            if (c.stopsAtBegan)
                e->stopPropagation();
            return c.claims;
        };
        one->onTouchMoved = [&](Touch* t, Event*) { log.push_back("one.moved " + std::to_string(t->getID())); };
        ASSERT_TRUE(dispatcher->addListenerWithPriority(one, -1));
        intptr_t ids[2] = {1, 2};
        float xs[2] = {10, 20}, ys[2] = {10, 20};
        view->handleTouchesBegin(2, ids, xs, ys);
        EventListenerTouchOneByOne* copy = one->clone();
        EXPECT_EQ(copy->getClaimedTouches(), one->getClaimedTouches()) << "a clone starts with the claims";
        view->handleTouchesMove(2, ids, xs, ys);
        EXPECT_EQ(log, c.want);
        // Ending both touches frees slots 0 and 1, so the next row sees the same ids again.
        view->handleTouchesEnd(2, ids, xs, ys);
        EXPECT_TRUE(one->getClaimedTouches().empty());
        dispatcher->removeEventListener(one);
    }
}

TEST_F(TouchTest, SingleTouchListenerRules)
{
    // Without a began callback it cannot be registered.
    auto* none = EventListenerTouchOneByOne::create();
    EXPECT_FALSE(dispatcher->addListenerWithPriority(none, -2));
    // A custom listener filed under the single-touch id is not read as one.
    int customCalls = 0;
    // A dispatcher that went by the id alone would treat this object as a touch listener.
    // customCalls staying 0 shows that it is passed over.
    auto* impostor =
        EventListenerCustom::create(engine2d::EventListener::LISTENER_ID_TOUCH_ONE_BY_ONE,
                                    [&](EventCustom*) { ++customCalls; });
    ASSERT_TRUE(dispatcher->addListenerWithPriority(impostor, -3));
    // A listener that removes itself at began does not keep the touch.
    auto* leaver = EventListenerTouchOneByOne::create();
    leaver->onTouchBegan = [&](Touch*, Event*) {
        dispatcher->removeEventListener(leaver);
        return true;
    };
    // Removal inside the callback drops the dispatcher's hold on the listener; this extra
    // reference keeps it readable for the check on its claims.
    leaver->retain();
    ASSERT_TRUE(dispatcher->addListenerWithPriority(leaver, -1));
    begin(5);
    EXPECT_EQ(customCalls, 0);
    EXPECT_TRUE(leaver->getClaimedTouches().empty());
    // The callback returned true, but a listener that is no longer registered gets no claim, so
    // touch 0 goes on to the multi-touch listener.
    EXPECT_EQ(log, Log{"began 0"});
    leaver->release();
}

}  // namespace
