// The desktop view over the scripted window system: creation, input turned
// into engine events, text input, resizes in the X11 order, zoom, full
// screen, the back action, and what happens after the purge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/EscapeInterceptor.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/IMEDispatcher.h"
#include "engine/scene/Touch.h"
#include "platform/dialog/MessageBoxApi.h"
#include "tests/engine/window/WindowTestSupport.h"

using engine2d::Director;
using engine2d::DXViewImpl;
using engine2d::Event;
using engine2d::EventKeyboard;
using engine2d::EventMouse;
using engine2d::FakeWindowSystem;
using engine2d::WindowEvents;
namespace window = engine2d::window;

namespace {

using Log = std::vector<std::string>;

// Joins title and message with a bar, so a test checks both with one string, such as "Error launch
// application|Can't create window...". The API is set by plain pointer, so the test that installs
// a box sets it back to null before the box goes out of scope.
class RecordingMessageBox : public MessageBoxApi {
public:
    void Show(const std::string& message, const std::string& title) override { shown.push_back(title + "|" + message); }
    std::vector<std::string> shown;
};

// Agrees to take and to give up text input, so neither request is refused on its side. It keeps
// its own log, apart from the fixture's, which lets a test tell text input from the key events
// that the same key press may also cause.
class TextSink : public engine2d::IMEDelegate {
public:
    bool canTakeTextInput() override { return true; }
    bool canReleaseTextInput() override { return true; }
    // Takes exactly length bytes rather than reading up to a terminator. One character can be
    // several bytes: U+00E9 arrives as the two bytes C3 A9 in a single call.
    void insertText(const char* text, size_t length) override { log.push_back("text " + std::string(text, length)); }
    void deleteBackward() override { log.push_back("delete"); }
    void handleControlKey(EventKeyboard::KeyCode code) override
    {
        log.push_back("control " + std::to_string(static_cast<int>(code)));
    }
    Log log;
};

// A view over the fake, installed in the Director, with listeners that log
// every keyboard, mouse, touch and custom window event.
class ViewTest : public ::testing::Test {
protected:
    // Builds the chain that the tests drive: events queued on the fake system go through the view
    // and the Director's dispatcher to these listeners, which write to log. The view goes to the
    // Director before the listeners are added.
    void SetUp() override
    {
        view = windowtest::makeFakeView(&system);
        ASSERT_NE(view, nullptr);
        d = Director::getInstance();
        d->setGLView(view);
        auto* dispatcher = d->getEventDispatcher();
        auto* keys = engine2d::EventListenerKeyboard::create();
        // Key codes are logged as the engine's numbers, not the window system's: key 65 queued by
        // a test shows up here as 124.
        keys->onKeyPressed = [this](EventKeyboard::KeyCode c, Event*) {
            log.push_back("key down " + std::to_string(static_cast<int>(c)));
        };
        keys->onKeyReleased = [this](EventKeyboard::KeyCode c, Event*) {
            log.push_back("key up " + std::to_string(static_cast<int>(c)));
        };
        dispatcher->addListenerWithPriority(keys, 1);
        auto* mouse = engine2d::EventListenerMouse::create();
        // Makes a handler that starts its entries with the given word. The inner lambda keeps just
        // the pointer, which is fine for the string literals passed below. Events without a button
        // log b-1, and only a scroll event adds its amount, as in "wheel b-1 110,990 scroll -1".
        auto logMouse = [this](const char* what) {
            return [this, what](EventMouse* e) {
                log.push_back(std::string(what) + " b" + std::to_string(e->getMouseButton()) + " " +
                              std::to_string(static_cast<int>(e->getCursorX())) + "," +
                              std::to_string(static_cast<int>(e->getCursorY())) +
                              (e->getMouseEventType() == EventMouse::MouseEventType::MOUSE_SCROLL
                                   ? " scroll " + std::to_string(static_cast<int>(e->getScrollY()))
                                   : ""));
            };
        };
        mouse->onMouseDown = logMouse("down");
        mouse->onMouseUp = logMouse("up");
        mouse->onMouseMove = logMouse("move");
        mouse->onMouseScroll = logMouse("wheel");
        dispatcher->addListenerWithPriority(mouse, 1);
        auto* touches = engine2d::EventListenerTouchAllAtOnce::create();
        // Writes one entry for each touch in the report and says whether it came from the mouse or
        // a finger. View locations count y from the top, so the cursor position that logMouse
        // writes as 100,1000 appears here as 100,80.
        auto logTouch = [this](const char* what) {
            return [this, what](const std::vector<engine2d::Touch*>& ts, Event*) {
                for (auto* t : ts)
                    log.push_back(std::string(what) + (t->isMouse() ? " mouse " : " finger ") +
                                  std::to_string(static_cast<int>(t->getLocationInView().x)) + "," +
                                  std::to_string(static_cast<int>(t->getLocationInView().y)));
            };
        };
        touches->onTouchesBegan = logTouch("touch began");
        touches->onTouchesMoved = logTouch("touch moved");
        touches->onTouchesEnded = logTouch("touch ended");
        dispatcher->addListenerWithPriority(touches, 1);
        for (const char* name : {"glview_window_resized", "glview_window_focused", "glview_window_unfocused"})
            dispatcher->addCustomListener(name, [this, name](engine2d::EventCustom*) { log.push_back(name); });
    }
    // The listeners hold a pointer to this fixture, so they are removed before anything else is
    // torn down; an event sent later would otherwise write to a log that no longer exists.
    void TearDown() override
    {
        d->getEventDispatcher()->removeAllListeners();
        d->setGLView(nullptr);  // the last reference: the view goes
        // Lets go of what the test autoreleased, so that no object lasts into the next test.
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    }
    // Queued events are delivered here, in the order they were queued. A test has to call this
    // before it looks at log.
    void poll() { view->pollEvents(); }

    DXViewImpl* view = nullptr;
    // Set by makeFakeView and not owned by the fixture. The view owns the fake, so this pointer is
    // good only while the view lives.
    FakeWindowSystem* system = nullptr;
    Director* d = nullptr;
    Log log;
};

// Runs real view creation against a scripted fake for each row, then checks the view, the recorded
// calls, the failure record and the message box. Two further parts check the order of shutdown and
// a renderer that fails to start.
TEST(ViewCreation, SizesHintsAndFailures)
{
    RecordingMessageBox box;
    SetMessageBoxApi(&box);
    struct Case {
        const char* name;
        // Passed to makeFakeView rather than applied to the result, because creation itself reads
        // these settings: the monitor's mode decides the size asked for.
        std::function<void(FakeWindowSystem&)> script;
        bool created;
        std::string wantCreate;  // the create call
        float frameW, frameH;
        std::string wantBox;
        DXViewImpl::Failure failure;  // what lastCreateFailure names
        std::string failureDetail;
        float refreshRate;  // the view's, when made
    };
    const Case kCases[] = {
        {"the monitor's size replaces the rectangle's; the frame follows the client", [](FakeWindowSystem& s) {
             // The window is asked for at 1920x1080 but granted 1900x1000. The frame and design
             // sizes must take the granted numbers, or drawing would not match the client area.
             s.grantedWidth = 1900;
             s.grantedHeight = 1000;
         },
         true, "create 1920x1080", 1900, 1000, "", DXViewImpl::Failure::None, "", 60},
        {"no monitor: the caller's rectangle", [](FakeWindowSystem& s) { s.hasMonitor = false; }, true,
         "create 480x320", 480, 320, "", DXViewImpl::Failure::None, "", 60},
        {"the monitor's refresh rate", [](FakeWindowSystem& s) { s.monitorMode.refreshRate = 75; }, true,
         "create 1920x1080", 1920, 1080, "", DXViewImpl::Failure::None, "", 75},
        // Xvfb's mode has no rate: the session would refuse a nominal rate of 0.
        {"a mode without a refresh rate keeps the default", [](FakeWindowSystem& s) { s.monitorMode.refreshRate = 0; },
         true, "create 1920x1080", 1920, 1080, "", DXViewImpl::Failure::None, "", 60},
        {"the library cannot start: no window, no box, the library's reason kept", [](FakeWindowSystem& s) {
             s.initSucceeds = false;
             s.creationErrors = {{65544, "X11: Failed to open display garbage"}};
         },
         false, "", 0, 0, "", DXViewImpl::Failure::WindowSystem, "X11: Failed to open display garbage", 0},
        {"a failed window shows the library's errors", [](FakeWindowSystem& s) {
             // Two errors show both ways of joining them: the box gives each its own line, while
             // the failure detail puts "; " between them.
             s.createSucceeds = false;
             s.creationErrors = {{65543, "no GLX"}, {65544, "no visual"}};
         },
         false, "create 1920x1080", 0, 0,
         "Error launch application|Can't create window\nMore info: \nGLFWError #65543 Happen, no GLX\n"
         "GLFWError #65544 Happen, no visual\n", DXViewImpl::Failure::Window, "no GLX; no visual", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // One box serves every row, so an entry left from the row before would fail the count
        // below.
        box.shown.clear();
        FakeWindowSystem* system = nullptr;
        DXViewImpl* view = windowtest::makeFakeView(&system, c.script);
        EXPECT_EQ(view != nullptr, c.created);
        EXPECT_EQ(DXViewImpl::lastCreateFailure().step, c.failure);
        EXPECT_EQ(DXViewImpl::lastCreateFailure().detail, c.failureDetail);
        // These checks need a live view, so the wanted create call, frame size and refresh rate
        // have no part in the rows where creation fails.
        if (view) {
            EXPECT_FLOAT_EQ(view->getRefreshRate(), c.refreshRate);
            // The calls are checked by position: one call comes before the create call, and the
            // context is made current directly after it.
            EXPECT_EQ(system->calls.at(1), c.wantCreate);
            EXPECT_TRUE(system->lastHints.maximized);
            EXPECT_TRUE(system->lastHints.decorated);
            EXPECT_STREQ(system->lastHints.className, "QuorvellaArcade");
            EXPECT_FLOAT_EQ(view->getFrameSize().width, c.frameW);
            EXPECT_FLOAT_EQ(view->getDesignResolutionSize().height, c.frameH);
            // With an interval of 0, buffer swaps do not wait for the display's refresh.
            EXPECT_EQ(system->swapInterval, 0);
            // The context was current before the renderer made anything.
            EXPECT_EQ(system->calls.at(2), "current");
            EXPECT_EQ(engine2d::DXRenderer::getInstance()->frameWidth, static_cast<int>(c.frameW));
            engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();  // destroys it
        }
        if (c.wantBox.empty()) {
            EXPECT_TRUE(box.shown.empty());
        } else {
            // Must stop the test on a mismatch, since the next line reads the first entry.
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0], c.wantBox);
        }
    }
    // The renderer's device goes while the window's context lives: before the library ends.
    {
        FakeWindowSystem* system = nullptr;
        DXViewImpl* view = windowtest::makeFakeView(&system);
        ASSERT_NE(view, nullptr);
        // Neither the live value 0 nor the shut-down value -1, so the last check fails if the
        // terminate callback never runs.
        int shaderAtTerminate = 99;
        // Samples the renderer at the moment the library ends. Reading it after the pool is
        // cleared would show that the device was gone, but not that it went first.
        system->onTerminate = [&] { shaderAtTerminate = engine2d::DXRenderer::getInstance()->currentShader(); };
        EXPECT_EQ(engine2d::DXRenderer::getInstance()->currentShader(), 0) << "live";
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        EXPECT_EQ(shaderAtTerminate, -1) << "shut down first";
    }
    // The renderer cannot start: no view, and no message box.
    box.shown.clear();
    // Gives the view a device whose initialisation fails. The window system itself works here, so
    // the failure recorded must be the renderer's and not one of the earlier steps.
    engine2d::DXViewImpl::setDeviceFactory([](gfx::GlWindowHooks) {
        auto d = std::make_unique<gfx::RecordingDevice>();
        d->failInit = true;
        return d;
    });
    EXPECT_EQ(DXViewImpl::create("t", engine2d::Rect(0, 0, 480, 320), 1, true,
                                 std::make_unique<FakeWindowSystem>()),
              nullptr);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(DXViewImpl::lastCreateFailure().step, DXViewImpl::Failure::Renderer);
    // The box is a local, so the API must stop pointing at it before the test returns.
    SetMessageBoxApi(nullptr);
}

// Follows one drag, a right click and a scroll through both routes. A left press, drag and release
// yields a touch entry as well as a mouse entry; the right button yields mouse entries only. Mouse
// y is the frame height minus cursor y: 1080 - 80 = 1000, then 1080 - 90 = 990.
TEST_F(ViewTest, MouseButtonsBecomeTouchesAndMouseEvents)
{
    // Frame 1920 x 1080 over the same design: cursor y flips to the bottom.
    system->queue([](WindowEvents& e) { e.onCursorMove(100, 80); });
    // Button events carry no position, so the view uses the last cursor move. This is why the move
    // to 100,80 is queued first.
    system->queue([](WindowEvents& e) { e.onMouseButton(window::kMouseLeft, window::kPress, 0); });
    system->queue([](WindowEvents& e) { e.onCursorMove(110, 90); });
    system->queue([](WindowEvents& e) { e.onMouseButton(window::kMouseLeft, window::kRelease, 0); });
    system->queue([](WindowEvents& e) { e.onMouseButton(window::kMouseRight, window::kPress, 0); });
    system->queue([](WindowEvents& e) { e.onMouseButton(window::kMouseRight, window::kRelease, 0); });
    // The sign is turned round on the way: 1 from the window system reaches the listener as -1.
    system->queue([](WindowEvents& e) { e.onScroll(0, 1); });
    poll();
    const Log want = {
        "move b-1 100,1000",
        "touch began mouse 100,80",
        "down b0 100,1000",
        "touch moved mouse 110,90",
        "move b-1 110,990",
        "touch ended mouse 110,90",
        "up b0 110,990",
        "down b1 110,990",
        "up b1 110,990",
        "wheel b-1 110,990 scroll -1",
    };
    // Compares the whole log, so the order counts too: the touch comes before the mouse event on
    // press and release, but also on the move while the button is held.
    EXPECT_EQ(log, want);
}

TEST_F(ViewTest, LeftPressOutsideTheViewportCapturesWithoutATouch)
{
    // The scale is the smaller of 1920 / 480 = 4 and 1080 / 320 = 3.375. The width used is 480 *
    // 3.375 = 1620, leaving 150 on each side, so a cursor at x 20 lies outside.
    view->setDesignResolutionSize(480, 320, engine2d::ResolutionPolicy::CONTAIN);  // viewport x 150 .. 1770
    // Drops anything logged before the input under test, so the count of three below covers just
    // the move, the press and the release.
    log.clear();
    system->queue([](WindowEvents& e) { e.onCursorMove(20, 500); });
    system->queue([](WindowEvents& e) { e.onMouseButton(window::kMouseLeft, window::kPress, 0); });
    system->queue([](WindowEvents& e) { e.onMouseButton(window::kMouseLeft, window::kRelease, 0); });
    poll();
    ASSERT_EQ(log.size(), 3u);
    // Finding the text at position 0 makes this a prefix test; the coordinates after it are left
    // unchecked.
    EXPECT_EQ(log[1].rfind("down b0", 0), 0u) << log[1];
    EXPECT_EQ(log[2].rfind("up b0", 0), 0u) << log[2];
    // The release has to end the capture even though no touch began with the press.
    EXPECT_FALSE(view->isCaptured());
}

// Each key shows a different split between listeners and text input. A repeat reaches no key
// listener, but Backspace and Left repeats still act on the text. Escape's press and repeat go to
// the back action, and only its release is logged as a key.
TEST_F(ViewTest, KeysRepeatsEscapeAndText)
{
    TextSink text;
    // Text input must be held before the poll, or the characters and control keys would have no
    // delegate to go to.
    ASSERT_TRUE(text.requestTextInput());
    int backs = 0;
    engine2d::Application* app = nullptr;
    windowtest::TestApp testApp;
    app = &testApp;
    app->backButtonPressed = [&] { ++backs; };
    const int kA = 65, kBackspace = 259, kLeft = 263;
    system->queueKey(kA, window::kPress);
    system->queueKey(kA, window::kRepeat);
    system->queueKey(kA, window::kRelease);
    system->queueKey(kBackspace, window::kPress);
    system->queueKey(kBackspace, window::kRepeat);
    system->queueKey(kLeft, window::kRepeat);
    system->queueKey(window::kKeyEscape, window::kPress);
    system->queueKey(window::kKeyEscape, window::kRepeat);
    system->queueKey(window::kKeyEscape, window::kRelease);
    // Three of the six code points must be dropped: 0xF700 from the private use area, 0xD800,
    // which is half a surrogate pair, and 0x110000, one past Unicode's last. The others arrive as
    // UTF-8 of one, four and two bytes.
    for (unsigned cp : {0xF700u, 0x61u, 0x1F600u, 0xD800u, 0x110000u, 0xE9u})
        system->queue([cp](WindowEvents& e) { e.onChar(cp); });
    poll();
    const Log wantEvents = {"key down 124", "key up 124", "key down 7", "key up 6"};
    EXPECT_EQ(log, wantEvents);
    // Backspace deletes twice, once for the press and once for the repeat. The single Left repeat
    // gives the control entry.
    const Log wantText = {"delete", "delete", "control 26", "text a", "text \xF0\x9F\x98\x80", "text \xC3\xA9"};
    EXPECT_EQ(text.log, wantText);
    EXPECT_EQ(backs, 2) << "press and repeat, never the window";
    text.releaseTextInput();
}

// Something shown over the scene (the edit dialog) that answers Escape.
class FakeEscapeTaker : public engine2d::EscapeInterceptor {
public:
    // Counts the offer before answering, so a dialog that was asked and declined can be told from
    // one that was not asked.
    bool interceptEscape() override
    {
        ++offers;
        return takes;
    }
    bool takes = true;
    int offers = 0;
};

// The dialog's answer decides: when it takes Escape the back action must not run, and when it
// declines or none is installed the back action runs once.
TEST_F(ViewTest, EscapeGoesToAnOpenDialogBeforeTheBackAction)
{
    struct Case {
        const char* name;
        bool installed;
        bool takes;
        int wantOffers;
        int wantBacks;
    };
    const Case kCases[] = {
        {"dialog takes it: no back action", true, true, 1, 0},
        {"dialog declines it", true, false, 1, 1},
        {"nothing installed", false, false, 0, 1},
    };
    windowtest::TestApp testApp;
    int backs = 0;
    testApp.backButtonPressed = [&] { ++backs; };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The counter outlives the loop body, unlike the taker, so each row starts it from zero.
        backs = 0;
        FakeEscapeTaker taker;
        taker.takes = c.takes;
        if (c.installed)
            engine2d::EscapeInterceptor::install(&taker);
        system->queueKey(window::kKeyEscape, window::kPress);
        poll();
        // Runs for each row, even the one that installed nothing. The taker dies at the end of the
        // loop body, so it must not stay installed.
        engine2d::EscapeInterceptor::uninstall(&taker);
        EXPECT_EQ(taker.offers, c.wantOffers);
        EXPECT_EQ(backs, c.wantBacks);
    }
}

// One resize by the user arrives as two reports and must end as one new size and one resized
// event, without the view setting a size of its own.
TEST_F(ViewTest, ResizeInTheX11OrderFollowsTheUser)
{
    // Forgets the calls made during creation, so an empty list below means that the resize itself
    // called nothing.
    system->calls.clear();
    // X11 reports the framebuffer size first, then the window size.
    system->queue([](WindowEvents& e) { e.onFramebufferSize(1280, 720); });
    system->queue([](WindowEvents& e) { e.onWindowSize(1280, 720); });
    system->queue([](WindowEvents& e) { e.onWindowSize(0, 720); });  // minimised: ignored
    // Queued events only call the handlers; the fake's own size is set by hand. Both happen before
    // the poll, so a handler that asks for the size gets the new one.
    system->width = 1280;
    system->height = 720;
    poll();
    EXPECT_FLOAT_EQ(view->getFrameSize().width, 1280);
    EXPECT_FLOAT_EQ(view->getDesignResolutionSize().height, 720);
    EXPECT_FLOAT_EQ(d->getWinSize().width, 1280);
    EXPECT_EQ(engine2d::DXRenderer::getInstance()->frameWidth, 1280);
    // The message reads the first call, which is sound because it is evaluated only when the check
    // fails, and then the list is not empty.
    EXPECT_TRUE(system->calls.empty()) << "no size is set back: " << system->calls.front();
    EXPECT_EQ(log, Log{"glview_window_resized"});
    // A zoom change within the float epsilon changes nothing; a real one resizes the window.
    view->setFrameZoomFactor(1.0f + 1e-8f);
    EXPECT_TRUE(system->calls.empty());
    // Works on the size left by the resize above: 1280 * 0.5 = 640 and 720 * 0.5 = 360.
    view->setFrameZoomFactor(0.5f);
    EXPECT_EQ(system->calls, Log{"setWindowSize 640x360"});
}

// Sends three Return presses, of which the first two hold Alt: one enters full screen and the next
// goes back to the old position and size. The third has no modifier and must leave the window
// alone, so there are two window calls but three key entries.
TEST_F(ViewTest, AltReturnTogglesFullScreenFocusAndIconify)
{
    windowtest::TestApp app;
    system->calls.clear();
    system->queueKey(window::kKeyEnter, window::kPress, window::kModAlt);
    system->queueKey(window::kKeyEnter, window::kPress, window::kModAlt);
    system->queueKey(window::kKeyEnter, window::kPress, 0);
    system->queue([](WindowEvents& e) { e.onWindowFocus(1); });
    system->queue([](WindowEvents& e) { e.onWindowFocus(0); });
    system->queue([](WindowEvents& e) { e.onWindowIconify(1); });
    system->queue([](WindowEvents& e) { e.onWindowIconify(0); });
    poll();
    EXPECT_EQ(system->calls, (Log{"fullscreen 0,0 1920x1080", "windowed 0,0 1920x1080"}));
    // The key goes on after the toggle.
    EXPECT_EQ(log, (Log{"key down 164", "key down 164", "key down 164", "glview_window_focused",
                        "glview_window_unfocused"}));
    // Iconify reports go to the application, not to the listeners, which is why the log above has
    // no entry for them.
    EXPECT_EQ(app.backgrounds, 1);
    EXPECT_EQ(app.foregrounds, 1);
}

// The same id, 7, carries one finger through its phases. Finger positions stay as reported, with
// no flip of y.
TEST_F(ViewTest, TouchReportsAndCursorModes)
{
    system->queue([](WindowEvents& e) { e.onTouch(7, window::kTouchDown, 10, 20); });
    system->queue([](WindowEvents& e) { e.onTouch(7, window::kTouchMoved, 30, 40); });
    system->queue([](WindowEvents& e) { e.onTouch(7, 2, 50, 60); });  // no such phase
    system->queue([](WindowEvents& e) { e.onTouch(7, window::kTouchUp, 50, 60); });
    poll();
    EXPECT_EQ(log, (Log{"touch began finger 10,20", "touch moved finger 30,40", "touch ended finger 50,60"}));
    for (int mode : {0, 1, 2, 3}) {
        view->setCursorMode(mode);
        EXPECT_EQ(system->cursorMode, mode);
    }
    // Follows mode 3 in the loop above, so the value still being 3 shows that the call was
    // ignored.
    view->setCursorMode(9);
    EXPECT_EQ(system->cursorMode, 3) << "other modes do nothing";
}

TEST(ViewAfterPurge, CallbacksAndTheBackActionDoNothing)
{
    // The purge destroys the Director for the whole process, which would break the tests that run
    // after this one. The extra retain keeps the view alive past the purge, so its callbacks can
    // be called with no Director there; the release at the end balances it.
    QV_IN_FRESH_PROCESS({
        windowtest::TestApp app;
        int backs = 0;
        app.backButtonPressed = [&] { ++backs; };
        FakeWindowSystem* system = nullptr;
        DXViewImpl* view = windowtest::makeFakeView(&system);
        ASSERT_NE(view, nullptr);
        view->retain();  // as the frame loop holds it
        Director::getInstance()->setGLView(view);
        Director::getInstance()->end();
        Director::getInstance()->mainLoop();
        ASSERT_EQ(Director::getInstance(), nullptr);
        // The same pass still polls the window.
        system->queueKey(window::kKeyEscape, window::kPress);
        system->queueKey(65, window::kPress);
        system->queue([](WindowEvents& e) { e.onMouseButton(0, window::kPress, 0); });
        system->queue([](WindowEvents& e) { e.onWindowSize(800, 600); });
        system->queue([](WindowEvents& e) { e.onChar(0x61); });
        view->pollEvents();
        EXPECT_EQ(backs, 0);
        EXPECT_TRUE(view->windowShouldClose());
        EXPECT_FALSE(view->isWindowReady());
        view->release();
    });
}

}  // namespace

// Eight inputs give eight messages in the same order, and the two Escape events give none.
// Comparing the full list therefore also proves that Escape was held back.
TEST_F(ViewTest, InputAlsoReachesTheWindowHookAsMessages)
{
    std::vector<uint32_t> messages;
    // The hook writes to a local vector by reference, so it is removed after the poll, before that
    // vector goes.
    engine2d::SetWindowHook([&messages](const engine2d::WindowMessage& m) { messages.push_back(m.message); });
    system->queue([](WindowEvents& e) { e.onCursorMove(10, 20); });
    system->queue([](WindowEvents& e) { e.onMouseButton(window::kMouseLeft, window::kPress, 0); });
    system->queue([](WindowEvents& e) { e.onScroll(0, 1); });
    system->queue([](WindowEvents& e) { e.onFramebufferSize(800, 600); });
    system->queue([](WindowEvents& e) { e.onWindowFocus(0); });
    system->queue([](WindowEvents& e) { e.onCursorEnter(0); });
    system->queueKey(65, window::kPress);
    // A key press and its character are separate reports from the window system, so the hook gets
    // a message for each.
    system->queue([](WindowEvents& e) { e.onChar('a'); });
    // Escape is the back action, press and release: the hook sees neither,
    // so a page never gets a key-up without its key-down.
    system->queueKey(window::kKeyEscape, window::kPress);
    system->queueKey(window::kKeyEscape, window::kRelease);
    poll();
    engine2d::SetWindowHook(nullptr);
    namespace wm = engine2d::wm;
    EXPECT_EQ(messages, (std::vector<uint32_t>{wm::kMouseMove, wm::kLButtonDown, wm::kMouseWheel, wm::kSize,
                                               wm::kKillFocus, wm::kMouseLeave, wm::kKeyDown, wm::kChar}));
}
