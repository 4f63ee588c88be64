// Delivery order, edits during a delivery, pausing with nodes, and the
// refusals of the dispatcher; the listener kinds' callbacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/scene/Camera.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/Scene.h"
#include "tests/engine/scene/SceneTestSupport.h"

using engine2d::Camera;
using engine2d::Event;
using engine2d::EventCustom;
using engine2d::EventDispatcher;
using engine2d::EventKeyboard;
using engine2d::EventListener;
using engine2d::EventListenerCustom;
using engine2d::EventListenerKeyboard;
using engine2d::EventListenerMouse;
using engine2d::EventMouse;
using engine2d::Node;
using engine2d::Scene;
using scenetest::Log;

namespace {

// A running scene with nodes n0 (z -1), n1 (z 1) and n1's child n2, and a
// dispatcher of its own (enabled). Listeners log "<name>" when called.
class DispatchTest : public ::testing::Test {
public:  // the case tables reach in through the fixture
    void SetUp() override
    {
        dispatcher = scenetest::director()->getEventDispatcher();
        // The dispatcher is the Director's and is shared between tests, so it may have been left
        // disabled.
        dispatcher->setEnabled(true);
        scene = Scene::create();
        n0 = Node::createWithName("n0");
        n1 = Node::createWithName("n1");
        n2 = Node::createWithName("n2");
        // A negative z-order draws n0 before the scene itself and a positive one draws n1 after
        // it. The drawing order is thus n0, scene, n1, n2, and the expected logs below depend on
        // it.
        scene->addChild(n0, -1);
        scene->addChild(n1, 1);
        n1->addChild(n2);
        scenetest::director()->pushScene(scene);
        scenetest::director()->drawScene();  // makes it the running scene
        ASSERT_EQ(scenetest::director()->getRunningScene(), scene);
    }
    void TearDown() override
    {
        // The listeners capture this fixture, so none may stay registered once it is destroyed.
        dispatcher->removeAllListeners();
        // Another scene takes over, so this one exits.
        scenetest::director()->pushScene(Scene::create());
        scenetest::director()->drawScene();
        scenetest::clearPool();
    }

    // Makes a listener without registering it. The name is logged before the extra action runs, so
    // the log keeps the order of the calls even when that action removes a listener or dispatches
    // again.
    EventListenerKeyboard* keyboard(const std::string& name, std::function<void()> also = nullptr)
    {
        auto* l = EventListenerKeyboard::create();
        l->onKeyPressed = [this, name, also](EventKeyboard::KeyCode, Event*) {
            log.push_back(name);
            if (also)
                also();
        };
        return l;
    }
    // The event lives on the stack and is delivered before dispatchEvent returns, so the log can
    // be checked right afterwards. The key code does not matter, as the listeners here ignore it.
    void pressKey()
    {
        EventKeyboard e(static_cast<EventKeyboard::KeyCode>(1), true);
        dispatcher->dispatchEvent(&e);
    }

    EventDispatcher* dispatcher = nullptr;
    Scene* scene = nullptr;
    Node* n0 = nullptr;
    Node* n1 = nullptr;
    Node* n2 = nullptr;
    Log log;
};

TEST_F(DispatchTest, KeyboardDeliveryOrderAndEdits)
{
    struct Case {
        const char* name;
        // Receives the fixture as an argument, so the table's functions need not capture anything.
        // It runs once, before the counted dispatches.
        std::function<void(DispatchTest&)> setup;
        int dispatches;
        Log expected;
    };
    const Case kCases[] = {
        {"fixed priorities around node listeners, ties in order of adding",
         [](DispatchTest& t) {
             // Sorted by priority this gives -2, -1, the node listener in the place of 0, then 1,
             // 1 and 2. p1 comes before p1b only because it was added earlier.
             t.dispatcher->addListenerWithPriority(t.keyboard("p2"), 2);
             t.dispatcher->addListenerWithPriority(t.keyboard("p1"), 1);
             t.dispatcher->addListenerForNode(t.keyboard("node"), t.n0);
             t.dispatcher->addListenerWithPriority(t.keyboard("m1"), -1);
             t.dispatcher->addListenerWithPriority(t.keyboard("m2"), -2);
             t.dispatcher->addListenerWithPriority(t.keyboard("p1b"), 1);
         },
         1, {"m2", "m1", "node", "p1", "p1b", "p2"}},
        {"the node drawn last is asked first",
         [](DispatchTest& t) {
             // Delivery is the reverse of the drawing order n0, scene, n1, n2.
             t.dispatcher->addListenerForNode(t.keyboard("scene"), t.scene);
             t.dispatcher->addListenerForNode(t.keyboard("n0"), t.n0);
             t.dispatcher->addListenerForNode(t.keyboard("n1"), t.n1);
             t.dispatcher->addListenerForNode(t.keyboard("n2"), t.n2);
         },
         1, {"n2", "n1", "scene", "n0"}},
        {"a z-order change re-ranks",
         [](DispatchTest& t) {
             t.dispatcher->addListenerForNode(t.keyboard("n0"), t.n0);
             t.dispatcher->addListenerForNode(t.keyboard("n1"), t.n1);
             // This first press makes the dispatcher rank the nodes with n1 in front. The later
             // change to z-order 5 has to displace that ranking, not merely precede it.
             t.pressKey();
             t.log.clear();
             t.n0->setLocalZOrder(5);
         },
         1, {"n0", "n1"}},
        {"a global z-order outranks drawing order",
         [](DispatchTest& t) {
             t.dispatcher->addListenerForNode(t.keyboard("n0"), t.n0);
             t.dispatcher->addListenerForNode(t.keyboard("n1"), t.n1);
             // By drawing order n0 would come last; its global z-order of 1 against 0 puts it
             // first.
             t.n0->setGlobalZOrder(1);
         },
         1, {"n0", "n1"}},
        {"a listener removed by an earlier one is not called",
         [](DispatchTest& t) {
             EventListener* victim = t.keyboard("victim");
             // Priority 1 runs before the victim's 2, so the removal comes before the victim's
             // turn. In the second dispatch the victim is no longer registered, and removing it
             // again must change nothing.
             t.dispatcher->addListenerWithPriority(
                 t.keyboard("remover", [&t, victim] { t.dispatcher->removeEventListener(victim); }), 1);
             t.dispatcher->addListenerWithPriority(victim, 2);
         },
         2, {"remover", "remover"}},
        {"a listener added during a dispatch is called from the next one",
         [](DispatchTest& t) {
             // A shared flag, because this setup function has returned by the time the callback
             // runs; a reference to a local would be dangling.
             auto added = std::make_shared<bool>(false);
             t.dispatcher->addListenerWithPriority(t.keyboard("adder",
                                                              [&t, added] {
                                                                  // Adds its listener only once. The first dispatch
                                                                  // logs "adder" alone, the second "adder" and "late".
                                                                  if (!*added)
                                                                      t.dispatcher->addListenerWithPriority(
                                                                          t.keyboard("late"), 2);
                                                                  *added = true;
                                                              }),
                                                  1);
         },
         2, {"adder", "adder", "late"}},
        {"a nested dispatch delivers, and changes wait for the outermost",
         [](DispatchTest& t) {
             // One press gives two entries. At depth 0 the callback removes the victim and presses
             // again; the nested call finds depth 1, logs its name and stops. Without the counter
             // it would call itself without end. The victim is still pending removal during both
             // deliveries but must be called in neither.
             auto depth = std::make_shared<int>(0);
             EventListener* victim = t.keyboard("victim");
             t.dispatcher->addListenerWithPriority(t.keyboard("outer",
                                                              [&t, depth, victim] {
                                                                  if ((*depth)++ == 0) {
                                                                      t.dispatcher->removeEventListener(victim);
                                                                      t.pressKey();
                                                                  }
                                                              }),
                                                  1);
             t.dispatcher->addListenerWithPriority(victim, 2);
         },
         1, {"outer", "outer"}},
        {"stopping ends the delivery",
         [](DispatchTest& t) {
             auto* l = EventListenerKeyboard::create();
             // Written out rather than made with keyboard(), because the callback needs the event
             // to stop it.
             l->onKeyPressed = [&t](EventKeyboard::KeyCode, Event* e) {
                 t.log.push_back("stopper");
                 e->stopPropagation();
             };
             t.dispatcher->addListenerWithPriority(l, -1);
             t.dispatcher->addListenerWithPriority(t.keyboard("after"), 1);
         },
         1, {"stopper"}},
        {"a node listener of a node off stage waits until it enters",
         [](DispatchTest& t) {
             Node* loose = Node::create();
             // The node has no parent yet, so the press below must log nothing. It enters the
             // stage when the running n0 adopts it, and the counted dispatch then gives the only
             // entry. An early delivery would show as a second "loose".
             t.dispatcher->addListenerForNode(t.keyboard("loose"), loose);
             t.pressKey();
             t.n0->addChild(loose);
         },
         1, {"loose"}},
        {"paused with its node", [](DispatchTest& t) {
             t.dispatcher->addListenerForNode(t.keyboard("n1"), t.n1);
             // Called directly, so n1 stops running but stays in the tree. The loop below brings
             // it back with onEnter.
             t.n1->onExit();
         },
         1, {}},
        {"a node freed in its own callback",
         [](DispatchTest& t) {
             // As a child of n1 this node is drawn after n0 and so is asked first. Its callback
             // removes it, and the delivery must still go on to n0. The second dispatch finds n0
             // only.
             Node* doomed = Node::create();
             t.n1->addChild(doomed);
             t.dispatcher->addListenerForNode(
                 t.keyboard("doomed", [&t, doomed] { t.n1->removeChild(doomed, true); }), doomed);
             t.dispatcher->addListenerForNode(t.keyboard("n0"), t.n0);
         },
         2, {"doomed", "n0", "n0"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.setup(*this);
        for (int i = 0; i < c.dispatches; ++i)
            pressKey();
        EXPECT_EQ(log, c.expected);
        // The rows share one scene and one dispatcher, so every change a row can make is undone
        // here. A new row that alters anything else needs its own step.
        dispatcher->removeAllListeners();
        scenetest::clearPool();
        n0->setLocalZOrder(-1);
        n0->setGlobalZOrder(0);
        // Only the row that called onExit leaves n1 stopped; entering a node that is already
        // running is avoided.
        if (!n1->isRunning())
            n1->onEnter();
        // Takes out the node that an earlier row attached to n0.
        n0->removeAllChildren();
    }
}

TEST_F(DispatchTest, RefusesRegistrationsThatWouldBreakIt)
{
    EventListener* l = keyboard("k");
    EXPECT_FALSE(dispatcher->addListenerWithPriority(l, 0));      // 0 marks node listeners
    EXPECT_FALSE(dispatcher->addListenerForNode(l, nullptr));
    EXPECT_FALSE(dispatcher->addListenerWithPriority(nullptr, 1));
    EXPECT_FALSE(dispatcher->addListenerWithPriority(EventListenerKeyboard::create(), 1));  // no callback
    ASSERT_TRUE(dispatcher->addListenerWithPriority(l, 1));
    EXPECT_FALSE(dispatcher->addListenerWithPriority(l, 2));  // already registered
    EXPECT_FALSE(dispatcher->addListenerForNode(l, n0));
    // Keyboard listeners are counted under this ID. One entry shows that the refused attempts left
    // nothing behind.
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), 1u);

    // The same while a dispatch is running: the pending one is not added twice.
    EventListener* late = keyboard("late");
    // Both calls happen inside one callback, so the second must notice a listener that is still
    // waiting to be added. This works for a single press only, as the first expectation would fail
    // on another.
    EventListener* adder = keyboard("adder", [this, late] {
        EXPECT_TRUE(dispatcher->addListenerWithPriority(late, 3));
        EXPECT_FALSE(dispatcher->addListenerWithPriority(late, 3));
    });
    dispatcher->addListenerWithPriority(adder, 2);
    pressKey();
    dispatcher->removeEventListener(adder);
    // With the adder gone, the first listener and the late one remain.
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), 2u);
    dispatcher->removeEventListener(late);
    dispatcher->removeEventListener(l);
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), 0u);

    // A custom listener without a callback is still created and returned, but it is not
    // registered, so callers cannot take a non-null result as proof of registration.
    EventListenerCustom* empty = dispatcher->addCustomListener("x", nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->isRegistered());
}

TEST_F(DispatchTest, CustomEventNamedLikeABuiltInIdIsNotReadAsAnotherKind)
{
    int keys = 0;
    int mice = 0;
    // Both key callbacks are set, so a misread event would be counted whether it passed for a
    // press or a release.
    auto* k = EventListenerKeyboard::create();
    k->onKeyPressed = [&](EventKeyboard::KeyCode, Event*) { ++keys; };
    k->onKeyReleased = [&](EventKeyboard::KeyCode, Event*) { ++keys; };
    auto* m = EventListenerMouse::create();
    m->onMouseMove = [&](EventMouse*) { ++mice; };
    m->onMouseDown = [&](EventMouse*) { ++mice; };
    dispatcher->addListenerWithPriority(k, 1);
    dispatcher->addListenerWithPriority(m, 1);
    // The name of a custom event also selects the listeners it goes to, and this one matches the
    // keyboard's ID. The dispatcher must tell the kinds apart by the event and not by that name.
    dispatcher->dispatchCustomEvent("__cc_keyboard");
    dispatcher->dispatchCustomEvent("__cc_mouse");
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(mice, 0);
    // A real key press still arrives, so the zeros above are not due to a dead listener.
    pressKey();
    EXPECT_EQ(keys, 1);
}

TEST_F(DispatchTest, MouseReachesNodeListenersOncePerCameraThatSeesThem)
{
    // A second camera of depth 1 that sees camera mask 2 only.
    Camera* second = Camera::create();
    second->setCameraFlag(2);
    // The higher depth renders later, and delivery begins with the camera rendered last.
    second->setDepth(1);
    scene->addChild(second);
    // Mask 3 is 1 | 2, so both cameras see n2. n0 keeps its mask and is seen by the default camera
    // alone.
    n2->setCameraMask(3, false);
    Log seen;
    auto listen = [&](Node* node, const std::string& name, bool stop) {
        auto* l = EventListenerMouse::create();
        // Logs the name with the flag of the camera being served, for example "n2@2", or 0 when
        // there is none.
        l->onMouseMove = [&seen, name, stop](EventMouse* e) {
            const Camera* camera = Camera::getVisitingCamera();
            seen.push_back(name + "@" + std::to_string(camera ? camera->getCameraFlag() : 0));
            if (stop)
                e->stopPropagation();
        };
        dispatcher->addListenerForNode(l, node);
        return l;
    };
    listen(n2, "n2", false);
    listen(n0, "n0", false);
    EventMouse move(EventMouse::MouseEventType::MOUSE_MOVE);
    move.setCursorPosition(10, 20);
    dispatcher->dispatchEvent(&move);
    // Cameras from the last in render order: the depth-1 camera first.
    EXPECT_EQ(seen, (Log{"n2@2", "n2@1", "n0@1"}));
    // The visiting camera is set only while the delivery lasts.
    EXPECT_EQ(Camera::getVisitingCamera(), nullptr);

    // Type none reaches the listener but calls nothing.
    seen.clear();
    EventMouse none(EventMouse::MouseEventType::MOUSE_NONE);
    dispatcher->dispatchEvent(&none);
    EXPECT_TRUE(seen.empty());

    // The second position moves the current point to 30, while the start and previous points both
    // keep the 10 from the first call.
    move.setCursorPosition(30, 40);
    EXPECT_EQ(move.getLocationInView().x, 30);
    EXPECT_EQ(move.getStartLocationInView().x, 10);
    EXPECT_EQ(move.getPreviousLocationInView().x, 10);
}

TEST_F(DispatchTest, RemoveAllListenersDuringADispatchUnregistersEveryoneAtOnce)
{
    // The lower priority number runs first, so the removal happens before "second" has its turn.
    dispatcher->addListenerWithPriority(keyboard("first", [this] { dispatcher->removeAllListeners(); }), 1);
    dispatcher->addListenerWithPriority(keyboard("second"), 2);
    int customs = 0;
    // Registered under another ID than the one being dispatched: the removal has to reach this
    // list as well.
    dispatcher->addCustomListener("other", [&](EventCustom*) { ++customs; });
    pressKey();
    EXPECT_EQ(log, (Log{"first"}));
    // Checked after the dispatch: nothing may remain counted, not even the listener that made the
    // call.
    EXPECT_EQ(dispatcher->getListenerCount("__cc_keyboard"), 0u);
    dispatcher->dispatchCustomEvent("other");
    EXPECT_EQ(customs, 0);
    EXPECT_EQ(dispatcher->getListenerCount("other"), 0u);
}

TEST_F(DispatchTest, DisabledDispatcherDeliversNothing)
{
    dispatcher->addListenerWithPriority(keyboard("k"), 1);
    dispatcher->setEnabled(false);
    pressKey();
    // Enabled again before the check, because the Director's dispatcher outlives this test.
    dispatcher->setEnabled(true);
    EXPECT_TRUE(log.empty());
}

TEST(EventListenerTest, ClonesCopyCallbacksButNotRegistration)
{
    int calls = 0;
    auto* k = EventListenerKeyboard::create();
    k->onKeyReleased = [&](EventKeyboard::KeyCode, Event*) { ++calls; };
    EXPECT_TRUE(k->checkAvailable());  // only the release callback is enough
    // A clone starts unregistered and paused whatever the original's state, so it has to be added
    // to a dispatcher itself.
    auto* copy = k->clone();
    EXPECT_FALSE(copy->isRegistered());
    EXPECT_TRUE(copy->isPaused());
    EventKeyboard press(static_cast<EventKeyboard::KeyCode>(3), true);
    EventKeyboard release(static_cast<EventKeyboard::KeyCode>(3), false);
    // onEvent is called directly, past the dispatcher, so the clone's paused state does not hold
    // it back. The press finds no callback and the release finds the copied one, which makes one
    // call.
    copy->onEvent(&press);
    copy->onEvent(&release);
    EXPECT_EQ(calls, 1);
    // Unlike a keyboard listener, a mouse listener is accepted with no callback set.
    EXPECT_TRUE(EventListenerMouse::create()->checkAvailable());
    auto* custom = EventListenerCustom::create("n", [&](EventCustom*) { ++calls; });
    EXPECT_EQ(custom->clone()->getListenerID(), "n");
    // There is no fixture here to clear the pool after the test.
    scenetest::clearPool();
}

}  // namespace
