/*
 * Checks plain, coloured and gradient layers in two stages. The first tests create layers against
 * a recording device and read back their size, corner colours, corner positions and draw
 * statistics. The later ones put a logging layer into a running scene, dispatch touch and
 * acceleration events by hand, and compare the log with the expected order of handler calls. The
 * director, its dispatcher and its renderer are shared between tests, so listener counts are
 * compared with a starting value and changed switches are put back.
 */
#include "engine/2d/Layer.h"

#include "engine/renderer/GLStateCache.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Touch.h"
#include "tests/engine/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using engine2d::Color3B;
using engine2d::Color4B;
using engine2d::Color4F;
using engine2d::Layer;
using engine2d::LayerColor;
using engine2d::LayerGradient;
using engine2d::Mat4;
using engine2d::Size;
using engine2d::Vec2;

namespace {

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = scenetest::recordingDevice();
        // Must come before a test creates a layer, because a new layer takes its size from the
        // window.
        scenetest::director()->setWinSize(Size(480, 320));
    }
    // The tests hold plain pointers from create() and do not release them; the autorelease pool is
    // emptied here, once the test body is done with them.
    void TearDown() override { scenetest::clearPool(); }

    gfx::RecordingDevice* device = nullptr;
};

// The tolerance absorbs rounding from byte channels, such as 51 / 255 = 0.2. The corner name goes
// into the trace because one test compares four corners through this helper.
void expectColour(const Color4F& got, const Color4F& want, const char* corner)
{
    SCOPED_TRACE(corner);
    EXPECT_NEAR(got.r, want.r, 1e-5);
    EXPECT_NEAR(got.g, want.g, 1e-5);
    EXPECT_NEAR(got.b, want.b, 1e-5);
    EXPECT_NEAR(got.a, want.a, 1e-5);
}

TEST_F(LayerTest, LayersAreWindowSizedAndDescribeThemselves)
{
    Layer* layer = Layer::create();
    EXPECT_TRUE(layer->getContentSize().equals(Size(480, 320)));
    EXPECT_TRUE(layer->isIgnoreAnchorPointForPosition());
    layer->setTag(4);
    EXPECT_EQ(layer->getDescription(), "<Layer | Tag = 4>");
    LayerColor* colour = LayerColor::create();
    colour->setTag(5);
    EXPECT_EQ(colour->getDescription(), "<LayerColor | Tag = 5>");
    LayerGradient* gradient = LayerGradient::create();
    gradient->setTag(6);
    EXPECT_EQ(gradient->getDescription(), "<LayerGradient | Tag = 6>");
}

// The second enable must find the existing listener and add none, or one key press would be
// handled twice. Disabling goes through setKeypadEnabled to show that both setters drive the same
// listener.
TEST_F(LayerTest, KeyboardListenerIsRegisteredOnceAndRemovedWhenDisabled)
{
    Layer* layer = Layer::create();
    auto* dispatcher = scenetest::director()->getEventDispatcher();
    size_t before = dispatcher->getListenerCount("__cc_keyboard");
    layer->setKeyboardEnabled(true);
    layer->setKeyboardEnabled(true);
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), before + 1);
    EXPECT_NE(layer->getKeyboardListener(), nullptr);
    layer->setKeypadEnabled(false);
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), before);
    EXPECT_EQ(layer->getKeyboardListener(), nullptr);
}

// Corners run bottom-left, bottom-right, top-left, top-right, and colours use the same order, so
// index 3 is the top right in both. The bytes (255, 0, 51, 102) become 1, 0, 0.2 and 0.4, with the
// last also reported as the opacity 102.
TEST_F(LayerTest, ColourLayerCornersFollowContentSizeAndColour)
{
    LayerColor* layer = LayerColor::create(Color4B(255, 0, 51, 102), 100, 50);
    EXPECT_EQ(layer->getBlendFunc(), (engine2d::BlendFunc{770, 771}));
    EXPECT_EQ(layer->getDisplayedOpacity(), 102);
    expectColour(layer->getCornerColours()[3], Color4F(1, 0, 0.2f, 0.4f), "top-right");
    // Resizing after creation has to recompute the corners, which would otherwise still describe
    // 100 x 50.
    layer->setContentSize(Size(200, 60));
    const Vec2* c = layer->getCorners();
    EXPECT_TRUE(c[0].equals(Vec2(0, 0)));
    EXPECT_TRUE(c[1].equals(Vec2(200, 0)));
    EXPECT_TRUE(c[2].equals(Vec2(0, 60)));
    EXPECT_TRUE(c[3].equals(Vec2(200, 60)));
}

// The direction points from the start colour towards the end colour. With (1, 0) both left corners
// get the start and both right corners the end; a zero vector has no such axis, so all four
// corners stay at the start colour.
TEST_F(LayerTest, GradientShadesAlongItsDirection)
{
    const Color4F start(1, 0, 0, 1);
    const Color4F end(0, 0, 1, 1);
    struct Case {
        const char* name;
        Vec2 direction;
        Color4F bl, br, tl, tr;
    };
    const Case kCases[] = {
        // Default: start along the top, end along the bottom.
        {"down", Vec2(0, -1), end, end, start, start},
        {"right", Vec2(1, 0), start, end, start, end},
        // No direction keeps the node's flat colour.
        {"none", Vec2(0, 0), start, start, start, start},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LayerGradient* layer = LayerGradient::create(Color4B(255, 0, 0, 255), Color4B(0, 0, 255, 255), c.direction);
        const Color4F* got = layer->getCornerColours();
        expectColour(got[0], c.bl, "bottom-left");
        expectColour(got[1], c.br, "bottom-right");
        expectColour(got[2], c.tl, "top-left");
        expectColour(got[3], c.tr, "top-right");
    }
}

TEST_F(LayerTest, ColourLayerDrawStepRecordsStateAndReachesNoDevice)
{
    LayerColor* layer = LayerColor::create(Color4B(10, 20, 30, 255), 100, 50);
    layer->setPosition(5, 6);
    auto* renderer = scenetest::director()->getRenderer();
    // The switch is shared by all tests, so it is turned off again at the end. Clearing the
    // statistics next makes the batch and vertex counts belong to this layer alone.
    scenetest::setDrawn(true);
    renderer->clearDrawStats();
    // Puts values in the cache that the layer does not use, so finding 770 and 771 afterwards
    // proves that drawing set them.
    engine2d::GLStateCache::setBlendFunc(-1, -1);
    device->ClearLog();
    // The visit comes first and render() second; the counts and the blend state are read after
    // both. The log was cleared just before, so a draw call from either step would show up in it.
    layer->visit(renderer, Mat4::IDENTITY, 0);
    renderer->render();
    EXPECT_EQ(device->Count(gfx::Op::Draw), 0u);
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 0u);
    EXPECT_EQ(renderer->getDrawnBatches(), 1);
    EXPECT_EQ(renderer->getDrawnVertices(), 4);
    EXPECT_EQ(engine2d::GLStateCache::blendSource(), 770);
    EXPECT_EQ(engine2d::GLStateCache::blendDestination(), 771);
    // The position is added to the local corner (100, 50): 5 + 100 = 105 and 6 + 50 = 56.
    const engine2d::Vec3& topRight = layer->getTransformedCorners()[3];
    EXPECT_FLOAT_EQ(topRight.x, 105);
    EXPECT_FLOAT_EQ(topRight.y, 56);
    scenetest::setDrawn(false);
}


// A layer that logs its touch and acceleration handlers, in a running scene
// whose dispatcher delivers.
class RecordingLayer : public Layer {
public:
    // Construction and init() are separate steps, as in the engine's own create() functions. The
    // autoreleased layer survives the test because the scene it is added to holds it.
    static RecordingLayer* create()
    {
        auto* layer = new RecordingLayer();
        layer->init();
        layer->autorelease();
        return layer;
    }
    // The comma operator logs first and then makes true the return value, which tells the
    // dispatcher that the layer takes this touch.
    bool onTouchBegan(engine2d::Touch*, engine2d::Event*) override { return note("began"), true; }
    void onTouchMoved(engine2d::Touch*, engine2d::Event*) override { note("moved"); }
    void onTouchEnded(engine2d::Touch*, engine2d::Event*) override { note("ended"); }
    void onTouchCancelled(engine2d::Touch*, engine2d::Event*) override { note("cancelled"); }
    void onTouchesBegan(const std::vector<engine2d::Touch*>& t, engine2d::Event*) override { note("all-began", t); }
    void onTouchesMoved(const std::vector<engine2d::Touch*>& t, engine2d::Event*) override { note("all-moved", t); }
    void onTouchesEnded(const std::vector<engine2d::Touch*>& t, engine2d::Event*) override { note("all-ended", t); }
    void onTouchesCancelled(const std::vector<engine2d::Touch*>& t, engine2d::Event*) override
    {
        note("all-cancelled", t);
    }
    void onAcceleration(engine2d::Acceleration* reading, engine2d::Event*) override
    {
        // The cast drops the fraction, so a reading of 3.0 is logged as "acc 3 " without the
        // decimals to_string would print for a double.
        log += "acc " + std::to_string(static_cast<int>(reading->x)) + " ";
    }

    std::string log;

private:
    void note(const char* what) { log += std::string(what) + " "; }
    // Adds the number of touches, as in "all-began(1) ". Entries end with a space, and so the
    // expected strings do too.
    void note(const char* what, const std::vector<engine2d::Touch*>& touches)
    {
        log += std::string(what) + "(" + std::to_string(touches.size()) + ") ";
    }
};

class LayerInputTest : public LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        dispatcher = scenetest::director()->getEventDispatcher();
        // Delivery is switched on explicitly, since the dispatcher belongs to the shared director
        // and may have been left disabled.
        dispatcher->setEnabled(true);
        engine2d::Scene* scene = engine2d::Scene::create();
        layer = RecordingLayer::create();
        scene->addChild(layer);
        scenetest::director()->pushScene(scene);
        // A pushed scene becomes the running one when a frame is drawn, so this has to happen
        // before events are sent. The assertion that follows stops the setup if the switch did not
        // take place.
        scenetest::director()->drawScene();
        ASSERT_EQ(scenetest::director()->getRunningScene(), scene);
        touch = new engine2d::Touch();
        touch->setTouchInfo(0, 10, 20, false);
    }
    void TearDown() override
    {
        touch->release();
        dispatcher->removeAllListeners();
        // An empty scene replaces the test's scene, and drawing a frame completes the switch.
        // Doing this before the base TearDown means the pool is cleared when the director no
        // longer runs the test layer.
        scenetest::director()->pushScene(engine2d::Scene::create());
        scenetest::director()->drawScene();
        LayerTest::TearDown();
    }
    void sendTouch(engine2d::EventTouch::EventCode code)
    {
        // The event lives on the stack, so handlers must be done with it when dispatchEvent
        // returns. Tests rely on the same thing when they read the log straight afterwards.
        engine2d::EventTouch event;
        event.setEventCode(code);
        event.addTouch(touch);
        dispatcher->dispatchEvent(&event);
    }
    void sendAllPhases()
    {
        using Code = engine2d::EventTouch::EventCode;
        // ENDED closes the first touch, so a second BEGAN is needed before CANCELLED can be
        // delivered. That makes five log entries for four phases.
        for (Code code : {Code::BEGAN, Code::MOVED, Code::ENDED, Code::BEGAN, Code::CANCELLED})
            sendTouch(code);
    }

    engine2d::EventDispatcher* dispatcher = nullptr;
    RecordingLayer* layer = nullptr;
    engine2d::Touch* touch = nullptr;
};

// Mode 0 delivers touches as a list and mode 1 one at a time; 7 shows that another non-zero value
// behaves like 1. The second round of events checks that disabling cuts delivery off and does not
// merely clear a flag.
TEST_F(LayerInputTest, TouchesReachTheHandlersOfTheTouchMode)
{
    struct Case {
        int mode;
        const char* log;
    };
    const Case cases[] = {
        {0, "all-began(1) all-moved(1) all-ended(1) all-began(1) all-cancelled(1) "},
        {1, "began moved ended began cancelled "},
        {7, "began moved ended began cancelled "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        layer->log.clear();
        layer->setTouchMode(c.mode);
        layer->setTouchEnabled(true);
        sendAllPhases();
        EXPECT_EQ(layer->log, c.log);
        layer->setTouchEnabled(false);
        layer->log.clear();
        sendAllPhases();
        EXPECT_EQ(layer->log, "") << "a disabled layer still received touches";
    }
}

// A mode change on an enabled layer has to swap the listener: the all-at-once count falls back to
// its start while the one-by-one count rises by one. Leaving the old listener in place would
// deliver a touch twice.
TEST_F(LayerInputTest, EnablingTwiceRegistersOneListenerAndModeChangesReplaceIt)
{
    using engine2d::EventListener;
    const char* single = EventListener::LISTENER_ID_TOUCH_ONE_BY_ONE;
    const char* multi = EventListener::LISTENER_ID_TOUCH_ALL_AT_ONCE;
    const size_t singleBefore = dispatcher->getListenerCount(single);
    const size_t multiBefore = dispatcher->getListenerCount(multi);
    layer->setTouchEnabled(true);
    layer->setTouchEnabled(true);
    EXPECT_EQ(dispatcher->getListenerCount(multi), multiBefore + 1);
    EventListener* first = layer->getTouchListener();
    ASSERT_NE(first, nullptr);
    layer->setTouchMode(1);
    EXPECT_EQ(dispatcher->getListenerCount(multi), multiBefore);
    EXPECT_EQ(dispatcher->getListenerCount(single), singleBefore + 1);
    auto* oneByOne = dynamic_cast<engine2d::EventListenerTouchOneByOne*>(layer->getTouchListener());
    ASSERT_NE(oneByOne, nullptr);
    EXPECT_TRUE(oneByOne->isSwallowTouches());
    layer->setSwallowsTouches(false);
    // Fetched again because changing the swallow setting may give the layer a new listener. The
    // count below shows that there is still just one.
    oneByOne = dynamic_cast<engine2d::EventListenerTouchOneByOne*>(layer->getTouchListener());
    ASSERT_NE(oneByOne, nullptr);
    EXPECT_FALSE(oneByOne->isSwallowTouches());
    EXPECT_EQ(dispatcher->getListenerCount(single), singleBefore + 1);
    layer->setTouchEnabled(false);
    EXPECT_EQ(layer->getTouchListener(), nullptr);
    EXPECT_EQ(dispatcher->getListenerCount(single), singleBefore);
}

// The layer logs both phases in either pass. The second listener, added with priority 1, hears
// "began " when the layer does not swallow and nothing when it does.
TEST_F(LayerInputTest, SwallowingLayerKeepsItsTouchesFromLaterListeners)
{
    for (bool swallows : {true, false}) {
        SCOPED_TRACE(swallows);
        std::string later;
        auto* listener = engine2d::EventListenerTouchOneByOne::create();
        listener->onTouchBegan = [&later](engine2d::Touch*, engine2d::Event*) { return later += "began ", true; };
        ASSERT_TRUE(dispatcher->addListenerWithPriority(listener, 1));
        layer->setTouchMode(1);
        layer->setSwallowsTouches(swallows);
        layer->setTouchEnabled(true);
        sendTouch(engine2d::EventTouch::EventCode::BEGAN);
        sendTouch(engine2d::EventTouch::EventCode::ENDED);
        EXPECT_EQ(layer->log, "began ended ");
        EXPECT_EQ(later, swallows ? "" : "began ");
        layer->setTouchEnabled(false);
        // The callback holds a reference to later, which ends with this pass of the loop, so the
        // listener must be gone before then.
        dispatcher->removeEventListener(listener);
        layer->log.clear();
    }
}

// The reading of 3 arrives while the listener is registered. The reading of 5 is sent after it is
// removed, so it must leave no trace in the log.
TEST_F(LayerInputTest, AccelerometerReadingsReachTheLayerWhileEnabled)
{
    const char* id = engine2d::EventListener::LISTENER_ID_ACCELERATION;
    const size_t before = dispatcher->getListenerCount(id);
    auto send = [this](double x) {
        engine2d::Acceleration reading;
        reading.x = x;
        engine2d::EventAcceleration event(reading);
        dispatcher->dispatchEvent(&event);
    };
    layer->setAccelerometerEnabled(true);
    layer->setAccelerometerEnabled(true);
    EXPECT_EQ(dispatcher->getListenerCount(id), before + 1);
    send(3);
    layer->setAccelerometerEnabled(false);
    EXPECT_EQ(layer->getAccelerationListener(), nullptr);
    EXPECT_EQ(dispatcher->getListenerCount(id), before);
    send(5);
    EXPECT_EQ(layer->log, "acc 3 ");
}

} // namespace
