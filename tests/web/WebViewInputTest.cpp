// The window's messages forwarded to the off-screen browser over the scripted
// browser: key events and their flags, click counting, shift-drags, input
// while hidden, the wheel, leave, focus and resizing against the texture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/DXRenderer.h"
#include "engine/scene/Director.h"
#include "engine/window/WindowMessages.h"
#include "engine/window/WindowSystem.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/fake/FakeBrowser.h"
#include "tests/engine/scene/TestView.h"
#include "web/UIWebViewImplCEF.h"

namespace wm = engine2d::wm;
namespace vk = engine2d::vk;
using engine2d::WindowKeyState;
using engine2d::WindowMessage;

namespace {

// Builds a message as the window would deliver it. The held keys travel in the message itself, so
// a test sets them here and does not depend on the real keyboard.
WindowMessage Message(uint32_t message, uint64_t wParam, int64_t lParam, double time = 0,
                      WindowKeyState keys = {})
{
    WindowMessage m;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = time;
    m.keys = keys;
    return m;
}

// Marks just the listed keys as down. The left and right variants are separate entries, so a test
// for the side of a modifier has to list both the general key and the sided one.
WindowKeyState Keys(std::initializer_list<int> down, bool caps = false, bool num = false)
{
    WindowKeyState keys;
    for (int key : down)
        keys.down[key] = true;
    keys.capsLock = caps;
    keys.numLock = num;
    return keys;
}

// A shown 1280 x 720 view over the scripted browser (no engine window).
class WebViewInputTest : public ::testing::Test {
protected:
    // The scripted backend has to be in place before CefInitialize, and the view is created after
    // that. Taking mark last leaves the calls made by start-up and Show out of the first Sent().
    void SetUp() override
    {
        browser = std::make_shared<FakeBrowser>();
        CefSetBackend(browser);
        CefInitialize(CefMainArgs{}, CefSettings{}, nullptr, nullptr);
        ASSERT_TRUE(ensureWebView(UIWebViewImplCEF::kStartAddress));
        view = UIWebViewImplCEF::Instance();
        ASSERT_TRUE(view && view->HasBrowser());
        view->Show();
        mark = browser->Calls().size();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the view lets go of its browser while CEF is still
        // running, and the backend is taken away last.
        UIWebViewImplCEF::Shutdown();
        CefShutdown();
        CefSetBackend(nullptr);
    }
    // What the browser was sent since the last call, input lines only.
    std::vector<std::string> Sent()
    {
        // The browser keeps its whole history, and mark is where the previous reading stopped.
        // Calling Sent() twice in a row therefore gives an empty second list, which the tests use
        // to throw away lines they do not want to check.
        const std::vector<std::string> calls = browser->Calls();
        std::vector<std::string> out;
        for (size_t i = mark; i < calls.size(); ++i)
            for (const char* prefix : {"Key ", "Click ", "Move ", "Wheel ", "Focus ", "WasResized", "Invalidate "})
                if (calls[i].rfind(prefix, 0) == 0)
                    out.push_back(calls[i]);
        // Moves past the lines that were filtered out as well, so they are not looked at again.
        mark = calls.size();
        return out;
    }
    // Goes through the engine's hook and not straight to the view, so the tests also cover the
    // view having registered itself there.
    void Hook(const WindowMessage& m) { engine2d::CallWindowHook(m); }

    std::shared_ptr<FakeBrowser> browser;
    UIWebViewImplCEF* view = nullptr;
    size_t mark = 0;
};

}  // namespace

TEST_F(WebViewInputTest, KeyboardFlags)
{
    const int64_t ext = wm::kExtendedKeyBit;
    struct Case {
        int key;
        int64_t lParam;
        WindowKeyState keys;
        uint32_t flags;
    };
    // The extended bit tells twin keys apart, and it works in opposite ways: Enter is on the
    // keypad with the bit, arrows and Delete are on the keypad without it. For Shift, Control and
    // Alt the side comes from the sided key held in the state, while each Windows key has its side
    // in its own code and needs no state.
    const std::vector<Case> cases = {
        {vk::kReturn, ext, {}, EVENTFLAG_IS_KEY_PAD},       // the keypad's Enter
        {vk::kReturn, 0, {}, 0},                            // the main Enter
        {vk::kLeft, 0, {}, EVENTFLAG_IS_KEY_PAD},           // keypad 4, num lock off
        {vk::kLeft, ext, {}, 0},                            // the separate arrow
        {vk::kDelete, 0, {}, EVENTFLAG_IS_KEY_PAD},
        {0x65, 0, Keys({}, false, true), EVENTFLAG_IS_KEY_PAD | EVENTFLAG_NUM_LOCK_ON},
        {vk::kClear, 0, {}, EVENTFLAG_IS_KEY_PAD},
        {vk::kNumLock, ext, {}, EVENTFLAG_IS_KEY_PAD},
        {vk::kShift, 0, Keys({vk::kShift, vk::kLShift}), EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_LEFT},
        {vk::kShift, 0, Keys({vk::kShift, vk::kRShift}), EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT},
        {vk::kControl, ext, Keys({vk::kControl, vk::kRControl}), EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_RIGHT},
        {vk::kMenu, 0, Keys({vk::kMenu, vk::kLMenu}), EVENTFLAG_ALT_DOWN | EVENTFLAG_IS_LEFT},
        {vk::kLWin, ext, {}, EVENTFLAG_IS_LEFT},
        {vk::kRWin, ext, {}, EVENTFLAG_IS_RIGHT},
        {'A', 0, Keys({vk::kShift}, true), EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CAPS_LOCK_ON},
        {'A', 0, Keys({vk::kControl, vk::kMenu}), EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UIWebViewImplCEF::KeyboardModifiers(c.key, c.lParam, c.keys), c.flags) << c.key;
}

TEST_F(WebViewInputTest, KeyMessagesBecomeKeyEvents)
{
    struct Case {
        uint32_t message;
        std::string sent;
    };
    // A line reads type, key code, native code, system flag and modifiers. Types 0, 2 and 3 are
    // down, up and character. The native code is the lParam unchanged, 1 plus the extended bit
    // 16777216, and 512 is the keypad flag, because an Enter with that bit is the keypad's.
    const std::vector<Case> cases = {
        {wm::kKeyDown, "Key 0 13 16777217 sys=0 mods=512"},  {wm::kKeyUp, "Key 2 13 16777217 sys=0 mods=512"},
        {wm::kChar, "Key 3 13 16777217 sys=0 mods=512"},     {wm::kSysKeyDown, "Key 0 13 16777217 sys=1 mods=512"},
        {wm::kSysKeyUp, "Key 2 13 16777217 sys=1 mods=512"}, {wm::kSysChar, "Key 3 13 16777217 sys=1 mods=512"},
    };
    for (const Case& c : cases) {
        Hook(Message(c.message, vk::kReturn, 1 | wm::kExtendedKeyBit));
        EXPECT_EQ(Sent(), std::vector<std::string>{c.sent});
    }
    // Keys go to the browser even while hidden; the page's key filter drops them.
    view->Hide();
    // Drops whatever hiding the view sent, so that the next reading holds the key alone.
    Sent();
    Hook(Message(wm::kKeyDown, 'A', 1));
    EXPECT_EQ(Sent(), std::vector<std::string>{"Key 0 65 1 sys=0 mods=0"});
}

TEST_F(WebViewInputTest, ClickSequences)
{
    const int64_t at = engine2d::PackPoint(100, 50);
    const int64_t near = engine2d::PackPoint(102, 48);
    // Three to the right of near, the click it is compared with, while near is two away from at.
    // Two still counts as the same place and three does not.
    const int64_t far = engine2d::PackPoint(105, 48);
    struct Step {
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
        double time;
        std::vector<std::string> sent;
    };
    // The steps share one view and build on each other, so their order and times matter. The press
    // at 1400 comes 400 after the first and counts 2; the one at 2101 comes 501 after its
    // predecessor and counts 1. A release repeats the count of its press. In mods, 16, 32 and 64
    // are the left, middle and right buttons held, so a release shows 0.
    const std::vector<Step> steps = {
        {wm::kLButtonDown, wm::kMkLButton, at, 1000, {"Click 100,50 button=0 down count=1 mods=16"}},
        {wm::kLButtonUp, 0, at, 1050, {"Click 100,50 button=0 up count=1 mods=0"}},
        {wm::kLButtonDown, wm::kMkLButton, near, 1400, {"Click 102,48 button=0 down count=2 mods=16"}},
        {wm::kLButtonUp, 0, near, 1450, {"Click 102,48 button=0 up count=2 mods=0"}},
        // A right click in between restarts the count.
        {wm::kRButtonDown, wm::kMkRButton, near, 1500, {"Click 102,48 button=2 down count=1 mods=64"}},
        {wm::kRButtonUp, 0, near, 1510, {"Click 102,48 button=2 up count=1 mods=0"}},
        {wm::kLButtonDown, wm::kMkLButton, near, 1600, {"Click 102,48 button=0 down count=1 mods=16"}},
        // Too late for a double click.
        {wm::kLButtonDown, wm::kMkLButton, near, 2101, {"Click 102,48 button=0 down count=1 mods=16"}},
        // Too far (more than half the double-click width).
        {wm::kLButtonDown, wm::kMkLButton, far, 2200, {"Click 105,48 button=0 down count=1 mods=16"}},
        // A move away cancels the previous click.
        {wm::kMouseMove, 0, engine2d::PackPoint(300, 300), 2250, {"Move 300,300 mods=0"}},
        {wm::kLButtonDown, wm::kMkLButton, far, 2300, {"Click 105,48 button=0 down count=1 mods=16"}},
        {wm::kMButtonDown, wm::kMkMButton, far, 2310, {"Click 105,48 button=1 down count=1 mods=32"}},
    };
    for (const Step& s : steps) {
        Hook(Message(s.message, s.wParam, s.lParam, s.time));
        EXPECT_EQ(Sent(), s.sent) << s.time;
    }
}

TEST_F(WebViewInputTest, ShiftDragsAndHiddenInput)
{
    const int64_t at = engine2d::PackPoint(10, 10);
    const WindowKeyState shift = Keys({vk::kShift});
    // A shift-click is never sent, and moves wait for the release.
    Hook(Message(wm::kLButtonDown, wm::kMkLButton | wm::kMkShift, at, 0, shift));
    // The button is still down after a shift-click the page never saw, so passing this move on
    // would show the page a drag without a beginning.
    Hook(Message(wm::kMouseMove, wm::kMkLButton | wm::kMkShift, engine2d::PackPoint(20, 20), 10, shift));
    Hook(Message(wm::kLButtonUp, wm::kMkShift, at, 20, shift));
    EXPECT_TRUE(Sent().empty());
    // Neither Shift nor a button is held now. This move getting through shows that the release
    // ended the drag, although the release itself was not sent.
    Hook(Message(wm::kMouseMove, 0, engine2d::PackPoint(30, 30), 30));
    EXPECT_EQ(Sent(), std::vector<std::string>{"Move 30,30 mods=0"});

    // While hidden, clicks stay here but moves and the wheel go through.
    view->Hide();
    Sent();
    Hook(Message(wm::kLButtonDown, wm::kMkLButton, at, 100));
    Hook(Message(wm::kLButtonUp, 0, at, 110));
    Hook(Message(wm::kMouseMove, 0, at, 120));
    // The wheel's turn is a signed 16-bit number in the upper half of the low 32 bits. Going
    // through uint16_t turns -120 into 0xFF88 and keeps the sign from filling the higher bits;
    // widening before the shift keeps it from overflowing int.
    Hook(Message(wm::kMouseWheel, static_cast<uint64_t>(static_cast<uint16_t>(-120)) << 16, at, 130));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"Move 10,10 mods=0", "Wheel 10,10 0,-120"}));
}

TEST_F(WebViewInputTest, WheelLeaveAndFocus)
{
    const int64_t at = engine2d::PackPoint(40, 60);
    const uint64_t up = uint64_t{120} << 16;
    Hook(Message(wm::kMouseWheel, up, at));
    // The same turn of 120 moves from the vertical to the horizontal place in the line, with its
    // sign kept.
    Hook(Message(wm::kMouseWheel, up | wm::kMkShift, at, 0, Keys({vk::kShift})));   // sideways with Shift
    Hook(Message(wm::kMouseLeave, 0, at));
    Hook(Message(wm::kSetFocus, 0, 0));
    Hook(Message(wm::kKillFocus, 0, 0));
    Hook(Message(0x1234, 0, 0));   // anything else: nothing
    // Leaving is sent as a move marked leave. Comparing the whole list also proves that the
    // unknown message added no line of its own.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"Wheel 40,60 0,120", "Wheel 40,60 120,0", "Move 40,60 leave mods=0",
                                                "Focus on", "Focus off"}));
}

namespace {
// An engine view that counts the times it was asked for the keyboard focus.
class FocusRecordingView final : public scenetest::TestView {
public:
    void focusWindow() override { ++focusRequests; }
    int focusRequests = 0;
};
}  // namespace

TEST_F(WebViewInputTest, ButtonDownGivesTheWindowTheKeyboardFocus)
{
    scenetest::DirectorStateGuard guard;
    auto* glView = new FocusRecordingView();
    glView->setFrameSize(1280, 720, false);
    engine2d::Director::getInstance()->setGLView(glView);
    const int64_t at = engine2d::PackPoint(100, 50);
    struct Case {
        const char* what;
        uint32_t message;
        uint64_t wParam;
        WindowKeyState keys;
        bool hidden;
        int focusRequests;
    };
    // Only a press on the visible page asks for the focus, and it asks once. Releases, moves, the
    // wheel and leaving must not, or the window would take the keyboard from wherever the user is
    // typing just because the pointer passed over it.
    const Case kCases[] = {
        {"left press", wm::kLButtonDown, wm::kMkLButton, {}, false, 1},
        {"right press", wm::kRButtonDown, wm::kMkRButton, {}, false, 1},
        {"middle press", wm::kMButtonDown, wm::kMkMButton, {}, false, 1},
        // A shift-drag sends the page nothing, but the window still takes the keys.
        {"shift press", wm::kLButtonDown, wm::kMkLButton | wm::kMkShift, Keys({vk::kShift}), false, 1},
        {"release", wm::kLButtonUp, 0, {}, false, 0},
        {"move", wm::kMouseMove, 0, {}, false, 0},
        {"wheel", wm::kMouseWheel, uint64_t{120} << 16, {}, false, 0},
        {"leave", wm::kMouseLeave, 0, {}, false, 0},
        // Hidden, the page takes no clicks, and the press is the client's.
        {"press while hidden", wm::kLButtonDown, wm::kMkLButton, {}, true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.hidden)
            view->Hide();
        else
            view->Show();
        // Cleared after Show or Hide and just before the message, so that only requests made by
        // the message itself are counted.
        glView->focusRequests = 0;
        Hook(Message(c.message, c.wParam, at, 0, c.keys));
        EXPECT_EQ(glView->focusRequests, c.focusRequests);
        // End any shift-drag the press began.
        Hook(Message(wm::kLButtonUp, 0, at));
    }
    // Gives up the reference the test has held since new; the view is not to be used through this
    // pointer afterwards.
    glView->release();
}

TEST_F(WebViewInputTest, ResizingAgainstTheTexture)
{
    // The texture stays 1280 x 720; the view follows the window inside it.
    struct Case {
        int w, h;
        int viewW, viewH;
        float scaleX, scaleY;
        float extentX, extentY;
    };
    // In these rows the scale is the larger of w/1280 and h/720, but at least 1. The view is the
    // window divided by the scale, and the extent is the view's share of the texture. For 2560 x
    // 720 the ratios are 2 and 1, so the scale is 2, the view 1280 x 360 and the extents 1 and
    // 0.5. For 640 x 360 the scale stays 1 and only a quarter of the texture is used.
    const std::vector<Case> cases = {
        {1920, 1080, 1280, 720, 1.5f, 1.5f, 1.0f, 1.0f},    // grow, same shape
        {2560, 720, 1280, 360, 2.0f, 2.0f, 1.0f, 0.5f},     // grow wider
        {1280, 1440, 640, 720, 2.0f, 2.0f, 0.5f, 1.0f},     // grow taller
        {640, 360, 640, 360, 1.0f, 1.0f, 0.5f, 0.5f},       // shrink back inside
        {1280, 720, 1280, 720, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    for (const Case& c : cases) {
        // A size message carries the height above bit 16 and the width below it.
        Hook(Message(wm::kSize, 0, (static_cast<int64_t>(c.h) << 16) | c.w));
        EXPECT_EQ(view->ViewWidth(), c.viewW) << c.w << "x" << c.h;
        EXPECT_EQ(view->ViewHeight(), c.viewH) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(view->PointerScaleX(), c.scaleX);
        EXPECT_FLOAT_EQ(view->PointerScaleY(), c.scaleY);
        EXPECT_FLOAT_EQ(renderer->overlayU, c.extentX);
        EXPECT_FLOAT_EQ(renderer->overlayV, c.extentY);
        // Each new size makes the browser ask for its view again and then repaint, in that order.
        EXPECT_EQ(Sent(), (std::vector<std::string>{"WasResized", "Invalidate 0"}));
    }
    // Pointer positions follow the scale: a 2560 x 720 window halves them.
    Hook(Message(wm::kSize, 0, (int64_t{720} << 16) | 2560));
    // Discards the two lines the resize has just sent.
    Sent();
    // Odd positions show the rounding: 1001 and 301 halve to 500.5 and 150.5, and the fraction is
    // dropped.
    Hook(Message(wm::kMouseMove, 0, engine2d::PackPoint(1001, 301)));
    EXPECT_EQ(Sent(), std::vector<std::string>{"Move 500,150 mods=0"});
    // A minimised window (0 x 0) keeps the view.
    Hook(Message(wm::kSize, 0, 0));
    // This is the width left by the 2560 x 720 window. Taking the zeros over would leave a view of
    // no size.
    EXPECT_EQ(view->ViewWidth(), 1280);
}

// Runs without the fixture, so no backend is set and the view has no browser to forward to.
TEST(WebViewInputNoBrowser, MessagesBeforeTheBrowserAreDropped)
{
    auto view = std::make_shared<UIWebViewImplCEF>();
    view->SizeView(1280, 720);
    // The size message would shrink the view to 5 wide if it were acted on, and the left press
    // would raise the click count. Both stay as they were, so the messages are dropped before they
    // change the view's own state, not merely kept from the browser.
    for (uint32_t message : {wm::kSize, wm::kSetFocus, wm::kKeyDown, wm::kMouseMove, wm::kLButtonDown,
                             wm::kMouseWheel, wm::kMouseLeave})
        view->WindowHook(Message(message, wm::kMkLButton, engine2d::PackPoint(5, 5)));
    EXPECT_EQ(view->ViewWidth(), 1280);
    EXPECT_EQ(view->ClickCount(), 0);
}

TEST(WebViewCursor, PageCursorsBecomeTheWindowsStandardCursors)
{
    namespace window = engine2d::window;
    struct Case {
        CefCursorType type;
        int shape;
    };
    // The last row passes a type by number that has no entry of its own in this table. It gets the
    // arrow, the same shape as the plain pointer, so an unmatched type still gives a usable
    // cursor.
    const std::vector<Case> cases = {
        {CT_CROSS, window::kCrosshairCursor},        {CT_HAND, window::kHandCursor},
        {CT_IBEAM, window::kIBeamCursor},            {CT_NORTHSOUTHRESIZE, window::kVResizeCursor},
        {CT_EASTWESTRESIZE, window::kHResizeCursor}, {CT_POINTER, window::kArrowCursor},
        {static_cast<CefCursorType>(9), window::kArrowCursor},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UIWebViewImplCEF::WindowCursorFor(c.type), c.shape) << c.type;
    // Without an engine window there is nothing to set, and nothing breaks.
    auto view = std::make_shared<UIWebViewImplCEF>();
    // The browser argument is null as well, so this call must not depend on it.
    view->OnCursorChange(nullptr, CT_HAND);
}
