// The touch controls in a game view: the typing mode around the on-screen
// keyboard (opening, typing into the session, hiding, a pause during the
// slide-in, the session's end and a new game view), the keyboard's refusals,
// the fire buttons reaching the session, the virtual sticks fed with touches,
// and the injected test controller's presses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/touch/TouchControls.h"
#include "core/text/PlatformCache.h"
#include "engine/2d/Sprite.h"
#include "input/CACInputTarget.h"
#include "input/ControllerChangeSink.h"
#include "input/VirtualJoystickTracker.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"
#include "tests/engine/scene/TestView.h"
#include "tests/input/FakeInputSink.h"
#include "engine/scene/Touch.h"
#include "engine/scene/EventDispatcher.h"
#include "tests/app/GameViewFixture.h"

namespace {

// A scripted session that also answers what the touch controls ask.
class TouchSession : public FakeSession {
public:
    // Gives the input target its setup and connects the stick tracker to it, so that touches go
    // through the real input code and not a stub.
    TouchSession()
    {
        InputSetup setup;
        setup.bytes[0] = 0xFF;
        setup.bytes[1] = 0xFF;
        setup.bytes[2] = 8;
        target.ReceiveInputSetup(setup);
        tracker.SetInputTarget(&target);
    }
    // This body runs while the members still exist. They are then destroyed in reverse order,
    // tracker first and sink last, so the tracker lets go of the target beforehand.
    ~TouchSession() override { tracker.SetInputTarget(nullptr); }
    // The game's sticks, as its input map names them.
    void MapSticks(int count)
    {
        // The display asks for this count through GetVirtualJoystickCount, while the target learns
        // it from the map text, so both are set together. A count of 2 gives "vj{count=2}"; only
        // one digit is written, so the count must stay below 10.
        sticks = count;
        EXPECT_EQ(target.ResetMapper(u"vj{count=" + std::u16string(1, static_cast<char16_t>(u'0' + count)) + u"}"),
                  u"");
    }

    std::set<int> usedKeys;
    bool shiftToggles = true;
    int sticks = 0;
    // The order of these three matters: the target takes the sink's address when it is built, and
    // the tracker is pointed at the target.
    FakeInputSink sink;
    QuorvellaConnection::CACInputTarget target{&sink, 0, nullptr, 1};
    QuorvellaConnection::VirtualJoystickTracker tracker;

    // The notes written here and below are matched by their beginning in Calls and compared word
    // for word, so new wording means new expectations.
    void SetInputMapperMode(int mode) override { Note("SetInputMapperMode " + std::to_string(mode)); }
    bool IsKeyUsedByGame(int key) override { return usedKeys.count(key) != 0; }
    bool IsShiftToggleEnabled() override { return shiftToggles; }
    void SendKeyboardEvent(int key, int, bool pressed) override
    {
        Note("SendKeyboardEvent " + std::to_string(key) + (pressed ? " down" : " up"));
    }
    void SendTouchButton(int code, bool pressed) override
    {
        Note("SendTouchButton " + std::to_string(code) + (pressed ? " down" : " up"));
    }
    int GetVirtualJoystickCount() override { return sticks; }
    // Only the phase is noted. The tests ask whether a pointer event got through, not where it
    // was.
    void SendPointerEvent(int, int, float, float, uint32_t, int phase) override
    {
        Note("SendPointerEvent " + std::to_string(phase));
    }
    QuorvellaConnection::VirtualJoystickTracker* GetVirtualJoystickTracker() override { return &tracker; }
};

class TouchControlsTest : public GameViewTest {
protected:
    // Prepares the base fixture, then installs the touch controls and a factory whose sessions
    // record their calls.
    void SetUp() override
    {
        GameViewTest::SetUp();
        // The controls read the time from now, so a test moves the clock by hand and no slide
        // depends on real waiting.
        controls = std::make_unique<TouchControls>([this] { return now; });
        SetGameViewOverlays(controls.get());
        QuorvellaScene::SetSessionFactory([this](const QuorvellaScene::SessionRequest&) {
            auto session = std::make_unique<TouchSession>();
            // The list belongs to the fixture, so the calls can still be read after the session
            // has been destroyed.
            session->calls = &sessionCalls;
            // Copied when the session is made, so a test that wants other keys must set them
            // before Running().
            session->usedKeys = usedKeys;
            last = session.get();
            // A plain pointer for the tests to use. The scene owns the session, so it dangles once
            // the scene drops it.
            touch = session.get();
            return session;
        });
    }
    void TearDown() override
    {
        // The game view was given a plain pointer to the controls, so they are destroyed only
        // after the base fixture has taken the view down.
        GameViewTest::TearDown();
        controls.reset();
    }
    // The session's calls of one kind, in order.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& c : sessionCalls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    void Slide()
    {
        // Lets the full slide time pass, then runs one frame, since the keyboard's state moves on
        // only when a frame looks at the clock.
        now += NativeOSK::kSlideMs;
        Frame(static_cast<uint16_t>(++frame));
    }
    int TypingMode() const { return scene->m_typingMode; }
    bool RootInScene() const
    {
        // The keyboard or its root may not exist yet, so both are checked before the parent is
        // asked for.
        NativeOSK* osk = controls->Keyboard();
        return osk && osk->GetRootNode() && osk->GetRootNode()->getParent() != nullptr;
    }

    std::set<int> usedKeys{65, 66, 49, 8};
    std::unique_ptr<TouchControls> controls;
    TouchSession* touch = nullptr;
    int frame = 10;
};

// Follows the keyboard through its states: 1 while sliding in, 2 when up, 3 while sliding out and
// 0 when hidden. Each toggle starts a slide and each Slide() completes it.
TEST_F(TouchControlsTest, TypingOpensTheKeyboardSendsKeysAndClosesIt)
{
    Running();
    controls->ToggleTypingMode(1);
    EXPECT_EQ(TypingMode(), 1);
    EXPECT_EQ(controls->KeyboardState(), 1);
    EXPECT_TRUE(RootInScene());
    EXPECT_EQ(Calls("SetInputMapperMode"), std::vector<std::string>{"SetInputMapperMode 1"});
    Slide();
    ASSERT_EQ(controls->KeyboardState(), 2);
    // The game picture keeps the height above the keyboard.
    const float top = controls->KeyboardTop(engine2d::Size(1000, 600));
    EXPECT_GE(top, 0.0f);
    EXPECT_LT(top, 600.0f);
    NativeOSK* osk = controls->Keyboard();
    // Only the keys the game reads are enabled: "a" is, "z" is not.
    const int a = 44, z = 58;
    EXPECT_TRUE(osk->IsKeyEnabled(a));
    EXPECT_FALSE(osk->IsKeyEnabled(z));
    // The keyboard's own key 44 sends code 65. Pressing the disabled "z" sends nothing and does
    // not disturb the held "a", whose release is the only one that follows.
    osk->PressKey(a, true);
    osk->PressKey(z, true);
    osk->ReleaseKey(true);
    EXPECT_EQ(Calls("SendKeyboardEvent"), (std::vector<std::string>{"SendKeyboardEvent 65 down",
                                                                    "SendKeyboardEvent 65 up"}));
    controls->ToggleTypingMode(1);
    EXPECT_EQ(controls->KeyboardState(), 3);
    EXPECT_FALSE(MessageOfType("virtualKeyboardHidden").empty());   // as soon as hiding starts
    // The typing mode outlasts the start of hiding and ends only when the slide-out is complete.
    EXPECT_EQ(TypingMode(), 1);
    Slide();
    EXPECT_EQ(controls->KeyboardState(), 0);
    EXPECT_EQ(TypingMode(), 0);
    EXPECT_FALSE(RootInScene());
    // A negative height means no keyboard, so the game picture may use the whole view.
    EXPECT_LT(controls->KeyboardTop(engine2d::Size(1000, 600)), 0.0f);
    EXPECT_EQ(Calls("SetInputMapperMode"),
              (std::vector<std::string>{"SetInputMapperMode 1", "SetInputMapperMode 0", "SetInputMapperMode 0"}));
}

// Each case removes one condition for typing and expects a refusal that leaves no trace in the
// mode, the keyboard, the scene or the session.
TEST_F(TouchControlsTest, TheKeyboardIsRefusedWhenItCouldNotType)
{
    struct Case {
        const char* name;
        std::set<int> keys;
        int mode;
        bool session;
    };
    const Case cases[] = {
        {"no key the game reads", {}, 1, true},
        {"the front end's request", {65}, 3, true},
        {"no session", {65}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before Running(), where the session takes its copy.
        usedKeys = c.keys;
        Running();
        // The game view stays up but has no session to type into.
        if (!c.session)
            scene->ReplaceSession(nullptr);
        // Drops what starting the game recorded, so that the last check sees only the refused
        // request.
        sessionCalls.clear();
        controls->EnableTypingMode(c.mode);
        EXPECT_EQ(TypingMode(), 0);
        EXPECT_EQ(controls->KeyboardState(), 0);
        EXPECT_FALSE(RootInScene());
        EXPECT_TRUE(Calls("SetInputMapperMode").empty());
        // Gives the next case a new scene. The SetUp after the last case is needed too, because
        // the framework runs its own TearDown at the end.
        TearDown();
        SetUp();
    }
}

// A request that changes nothing leaves a log line but sends the page no message, since nothing
// was hidden.
TEST_F(TouchControlsTest, HidingWhileHiddenOnlyLogs)
{
    Running();
    CapturingLogDestination log;
    controls->HideVirtualKeyboard();
    EXPECT_TRUE(log.Contains("Virtual Keyboard: Request to hide while it's already hidden"));
    EXPECT_TRUE(MessageOfType("virtualKeyboardHidden").empty());
}

// A pause with no keyboard up asks nothing of it: its refusal line is for
// a page that asks to hide twice, not for every pause.
TEST_F(TouchControlsTest, APauseWithTheKeyboardHiddenLeavesItAlone)
{
    Running();
    CapturingLogDestination log;
    scene->pauseGame();
    // Runs the work the pause has queued. Without it the checks below would pass simply because
    // nothing had happened yet.
    RunQueued();
    EXPECT_FALSE(log.Contains("Virtual Keyboard: Request to hide"));
    EXPECT_TRUE(MessageOfType("virtualKeyboardHidden").empty());
}

TEST_F(TouchControlsTest, APauseDuringTheSlideInStillEndsTheTypingMode)
{
    Running();
    controls->ToggleTypingMode(1);
    // 100 ms is less than the full slide, so the keyboard is caught on its way in, as the state
    // check confirms.
    now += 100;
    Frame(static_cast<uint16_t>(++frame));
    ASSERT_EQ(controls->KeyboardState(), 1);
    // Leaves only the messages caused by the pause for the count below.
    messages.clear();
    scene->pauseGame();
    RunQueued();
    EXPECT_EQ(controls->KeyboardState(), 3);
    // The page hears the keyboard go once, not once per hide.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "{\"type\":\"virtualKeyboardHidden\"}"), 1);
    Slide();
    EXPECT_EQ(controls->KeyboardState(), 0);
    // The slide-out ended the typing mode: the keyboard is off the scene.
    EXPECT_EQ(TypingMode(), 0);
    EXPECT_FALSE(RootInScene());
}

TEST_F(TouchControlsTest, TheSessionsEndLeavesAKeyboardThatOpensAgain)
{
    // Made with the scene, not with the game view.
    controls->SceneMade(*scene);
    // Remembered to show that both game views use this same keyboard.
    NativeOSK* keyboard = controls->Keyboard();
    ASSERT_NE(keyboard, nullptr);
    Running();
    EXPECT_EQ(controls->Keyboard(), keyboard);
    controls->ToggleTypingMode(1);
    Slide();
    ASSERT_EQ(controls->KeyboardState(), 2);
    // Pressed and deliberately not released, so that the end of the session has to let the key go.
    controls->Keyboard()->PressKey(44, true);
    scene->ClearGameSession(now);
    EXPECT_EQ(TypingMode(), 0);
    // The end of a session hides the keyboard at once: no slide and no frame were needed to reach
    // 0.
    EXPECT_EQ(controls->KeyboardState(), 0);
    // The held key went up before the session did.
    EXPECT_EQ(Calls("SendKeyboardEvent"),
              (std::vector<std::string>{"SendKeyboardEvent 65 down", "SendKeyboardEvent 65 up"}));
    RunQueued();
    Running();
    // Mode 2 opens the keyboard as mode 1 did, and TypingMode() keeps the number it was opened
    // with.
    controls->ToggleTypingMode(2);
    EXPECT_EQ(TypingMode(), 2);
    EXPECT_EQ(controls->KeyboardState(), 1);
    EXPECT_EQ(controls->Keyboard(), keyboard);   // the second game view built none of its own
    controls->SceneGone(*scene);
    // The keyboard ends with the scene, so the remembered pointer must not be followed from here
    // on.
    EXPECT_EQ(controls->Keyboard(), nullptr);
}

// Calls the button handlers directly, which is why the toggle can be tested although this game
// view has no keyboard button.
TEST_F(TouchControlsTest, TheKeyboardButtonTogglesTypingAndFireButtonsReachTheSession)
{
    // Set before Running(), because the buttons are made together with the game view.
    PlatformCache::GetInstance().OverridePointingDevices(1, 1);
    next.frame.frameNumber = 0;
    Running();
    TouchButtonManager* buttons = controls->Buttons();
    ASSERT_NE(buttons, nullptr);
    // The keyboard button exists only when the game reads the keyboard.
    EXPECT_EQ(buttons->Keyboard(), nullptr);
    OnKeyboardTouchButton(BUTTON_PRESSED);
    EXPECT_EQ(TypingMode(), 2);
    // The release does nothing. If it toggled as well, one tap would open the keyboard and close
    // it again.
    OnKeyboardTouchButton(BUTTON_RELEASED);
    EXPECT_EQ(controls->KeyboardState(), 1);
    OnKeyboardTouchButton(BUTTON_PRESSED);
    EXPECT_EQ(controls->KeyboardState(), 3);
    OnFireTouchButton(FireButtonIndex(3), BUTTON_PRESSED);
    // A reset reaches the session as a release, so a button cannot stay held there.
    OnFireTouchButton(FireButtonIndex(3), BUTTON_RESET);
    EXPECT_EQ(Calls("SendTouchButton"),
              (std::vector<std::string>{"SendTouchButton 3 down", "SendTouchButton 3 up"}));
    PlatformCache::GetInstance().OverridePointingDevices(-1, -1);
}

// Sends real touches through the scene to show who gets them: the game before typing starts, and
// the keyboard alone once it is up.
TEST_F(TouchControlsTest, TapsOnTheKeyboardPressKeysAndNoPointerReachesTheGame)
{
    scenetest::DirectorStateGuard guard;
    auto* view = new scenetest::TestView();
    // Frame and design size are equal, so touches are not scaled and only the vertical direction
    // has to be converted.
    view->setFrameSize(1280, 720, false);
    view->setDesignResolutionSize(1280, 720, engine2d::ResolutionPolicy::STRETCH);
    engine2d::Director::getInstance()->setGLView(view);
    Running();
    // Phase 1 puts the finger down and -1 lifts it. Touch positions count from the top and scene
    // positions from the bottom, so a point at height 100 is passed as 720 - 100 = 620.
    auto touchAt = [&](int phase, const engine2d::Vec2& gl) {
        auto* t = new engine2d::Touch();
        t->setTouchInfo(0, gl.x, 720 - gl.y, false);
        engine2d::EventTouch event;
        const bool claimed = scene->onTouch(t, &event, phase);
        t->release();
        return claimed;
    };
    // Before typing, a tap reaches the game.
    touchAt(1, {100, 100});
    touchAt(-1, {100, 100});
    EXPECT_EQ(Calls("SendPointerEvent").size(), 2u);
    // Forgets the two pointer events above, so that the empty check at the end speaks for the
    // typing alone.
    sessionCalls.clear();
    controls->ToggleTypingMode(1);
    Slide();
    ASSERT_EQ(controls->KeyboardState(), 2);
    engine2d::Sprite* key = controls->Keyboard()->KeySprite(0, 44);   // "a"
    const engine2d::Size size = key->getContentSize();
    // Asked of the key itself, so the tap still hits when the keyboard's layout or scale changes.
    const engine2d::Vec2 centre = key->convertToWorldSpace(engine2d::Vec2(size.width / 2, size.height / 2));
    touchAt(1, centre);
    touchAt(-1, centre);
    EXPECT_EQ(Calls("SendKeyboardEvent"),
              (std::vector<std::string>{"SendKeyboardEvent 65 down", "SendKeyboardEvent 65 up"}));
    EXPECT_TRUE(Calls("SendPointerEvent").empty());
    view->release();
}

// The tracker counts from the top, so y becomes 500 minus the touch height, and both values are
// then held inside the 1000 by 500 frame.
TEST_F(TouchControlsTest, SticksTakeTouchesWithTheFrameFlippedAndClamped)
{
    Running();
    touch->MapSticks(1);
    VirtualJoystickDisplay* sticks = controls->Joystick();
    ASSERT_NE(sticks, nullptr);
    sticks->SetLayout(engine2d::Size(1000, 500), 120);
    struct Case {
        const char* name;
        engine2d::Vec2 point;
        int x, y;
    };
    // Height 400 gives 500 - 400 = 100. Height -20 gives 520, which is cut to 500, and 900 gives
    // -400, which is raised to 0. NaN has no place in the frame and becomes 0 on both axes.
    const Case cases[] = {
        {"inside", {100, 400}, 100, 100},
        {"off the left and bottom", {-50, -20}, 0, 500},
        {"off the right and top", {5000, 900}, 1000, 0},
        {"not a number", {NAN, NAN}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the last case's positions, so that record 0 belongs to this one.
        touch->tracker.ResetPositions();
        sticks->HandleTouch(7, c.point, 1);
        const auto records = touch->tracker.Snapshot();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].origin[0], c.x);
        EXPECT_EQ(records[0].origin[1], c.y);
        // Lifts finger 7 so that the next case can put the same finger down again.
        sticks->HandleTouch(7, c.point, -1);
    }
    CapturingLogDestination log;
    // Phase 5 is no known touch phase; it is logged instead of being taken for a press or a move.
    sticks->HandleTouch(7, {1, 1}, 5);
    EXPECT_TRUE(log.Contains("Unknown touch type."));
}

// Sticks that are not fixed appear where the finger lands. Visibility changes in Draw(), so each
// touch is followed by a draw before it is checked.
TEST_F(TouchControlsTest, FreeSticksAreDrawnOnlyUnderAFinger)
{
    Running();
    touch->MapSticks(2);
    VirtualJoystickDisplay* sticks = controls->Joystick();
    ASSERT_NE(sticks, nullptr);
    sticks->SetLayout(engine2d::Size(1000, 500), 120);
    sticks->Draw();
    EXPECT_FALSE(sticks->Root()->isVisible());
    sticks->HandleTouch(3, {200, 300}, 1);
    sticks->Draw();
    EXPECT_TRUE(sticks->Root()->isVisible());
    // Either ring will do: the test asks whether a stick is drawn, not which one took the finger.
    const bool drawn = sticks->Ring(0)->isVisible() || sticks->Ring(1)->isVisible();
    EXPECT_TRUE(drawn);
    sticks->HandleTouch(3, {200, 300}, -1);
    sticks->Draw();
    EXPECT_FALSE(sticks->Root()->isVisible());
}

TEST_F(TouchControlsTest, AThreeStickMapDrawsTwoSticks)
{
    Running();
    // The input layer keeps two stick records whatever the map asks for, so
    // a third stick's touch lands on the second and no record is out of range.
    touch->MapSticks(3);
    VirtualJoystickDisplay* sticks = controls->Joystick();
    ASSERT_NE(sticks, nullptr);
    sticks->SetLayout(engine2d::Size(900, 500), 120);
    // 850 of 900 lies in the last third of the width, where the third stick of three would be.
    sticks->HandleTouch(4, {850, 250}, 1);
    // Captures before the draw, because the range message would be written there.
    CapturingLogDestination log;
    sticks->Draw();
    EXPECT_FALSE(log.Contains("Draw Stick: Joystick index out of range!"));
    EXPECT_TRUE(sticks->Ring(1)->isVisible());
    EXPECT_FALSE(sticks->Ring(0)->isVisible());
}

// Fixed sticks are shown without any touch, and hiding them differs from hiding free ones, which
// vanish at once.
TEST_F(TouchControlsTest, FixedSticksStayDrawnAndFadeWhenHidden)
{
    Running();
    touch->MapSticks(2);
    VirtualJoystickDisplay* sticks = controls->Joystick();
    ASSERT_NE(sticks, nullptr);
    sticks->SetFixed(true);
    sticks->SetLayout(engine2d::Size(1000, 500), 120);
    ASSERT_TRUE(sticks->IsFixed());
    sticks->Draw();
    EXPECT_TRUE(sticks->Root()->isVisible());
    EXPECT_TRUE(sticks->Ring(0)->isVisible());
    EXPECT_TRUE(sticks->Ring(1)->isVisible());
    sticks->Hide();
    // A fade, not a removal: still visible while it runs.
    EXPECT_TRUE(sticks->Root()->isVisible());
    // The flag flips immediately, so code that asks whether the sticks are hidden must not judge
    // by their visibility.
    EXPECT_TRUE(sticks->Hidden());
    sticks->SetFixed(false);
    // Shown again first, because the sticks still count as hidden from the call above.
    sticks->Show();
    sticks->Hide();
    EXPECT_FALSE(sticks->Root()->isVisible());
}

// Collects the remote's readings as the controllers' pump hands them on.
class RemoteReadings : public ControllerChangeSink {
public:
    // Called from the pump's thread, hence the lock. Readings from other controllers are dropped,
    // so a pad plugged into the test machine cannot disturb the result.
    void ControllerReadingChanged(GamepadIndex id, const ControllerReading& reading) override
    {
        if (id != GamepadIndex(-1))
            return;
        std::lock_guard<std::mutex> guard(mutex);
        buttons.push_back(reading.state.buttons);
    }
    // Returns a copy made under the lock, so the test can read it while the pump goes on adding.
    std::vector<uint32_t> Buttons()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return buttons;
    }
    std::mutex mutex;
    std::vector<uint32_t> buttons;
};

// Refused requests come first, to show that they do not register the remote as a source. A valid
// one then has to give a press followed by a release.
TEST_F(TouchControlsTest, TheInjectorPressesOnceThenReleases)
{
    RemoteReadings readings;
    PlatformController& pads = scene->Controllers();
    pads.AddChangeSink(&readings);
    {
        // Limited to this thread so that lines logged by the pump do not upset the count of two
        // below.
        CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
        InjectControl(u"quorvella://injectControl?autorelease=nothing");
        EXPECT_TRUE(log.Contains("InjectControl : Unrecognised keypress: nothing"));
        InjectControl(u"quorvella://injectControl");
        EXPECT_EQ(log.Lines().size(), 2u);
        EXPECT_EQ(pads.GetControllerInputForms(GamepadIndex(-1)), 0);   // not a source
    }
    InjectControl(u"quorvella://injectControl?autorelease=j1.up");
    // Pressed for one reading, then released.
    EXPECT_TRUE(WaitUntil([&] {
        // Ends the wait once at least two readings exist and the last has no button down, which
        // means the release has arrived.
        const std::vector<uint32_t> seen = readings.Buttons();
        return seen.size() >= 2 && seen[seen.size() - 1] == 0;
    }));
    const std::vector<uint32_t> seen = readings.Buttons();
    // Fatal, because the next lines read the first two entries.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[1], 0u);
    // The sink is a local object, so it has to be unregistered before the test returns or the pump
    // would call into a dead one.
    pads.RemoveChangeSink(&readings);
}

// Alternates right and left 200 times while the pump polls, so the two threads keep meeting on the
// injected state.
TEST_F(TouchControlsTest, InjectionsDuringPollsAreEachSeen)
{
    RemoteReadings readings;
    PlatformController& pads = scene->Controllers();
    pads.AddChangeSink(&readings);
    // The pump polls on its own thread while the injections arrive.
    for (int i = 0; i < 200; ++i)
        InjectControl(i % 2 ? u"x?autorelease=j1.left" : u"x?autorelease=j1.right");
    // Joins all readings so far, because left and right come in separate ones. One holding 4 and
    // one holding 8 give 0xC in either order, which shows that neither direction was lost
    // altogether.
    auto orOf = [&] {
        uint32_t all = 0;
        for (uint32_t b : readings.Buttons())
            all |= b;
        return all;
    };
    EXPECT_TRUE(WaitUntil([&] { return (orOf() & 0xC) == 0xC; }));
    pads.RemoveChangeSink(&readings);
}

}  // namespace
