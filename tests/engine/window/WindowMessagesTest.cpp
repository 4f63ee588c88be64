// The window's input as desktop window messages: virtual keys and their
// extended bit, key-up and repeat bits, Alt as system keys, characters as
// UTF-16 units, mouse key-state words, the wheel in steps of 120, size,
// focus and the mouse leaving.
#include <gtest/gtest.h>

#include <vector>

#include "engine/window/WindowMessages.h"

namespace wm = engine2d::wm;
namespace vk = engine2d::vk;
using engine2d::WindowMessage;
using engine2d::WindowMessageTranslator;

namespace {

// Actions and modifier bits as the translator takes them. The locks travel as modifier bits too,
// so their state is read from the event that carries it: the repeat sent with no modifiers below
// reports num lock as off.
constexpr int kPress = 1, kRelease = 0, kRepeat = 2;
constexpr int kModShift = 0x01, kModAlt = 0x04, kModCapsLock = 0x10, kModNumLock = 0x20;

// Keys that share a virtual key are told apart by the extended flag: 257 and 335 both give
// kReturn, and 335 alone sets it. The two Shifts, 340 and 344, come out alike. Num lock matters on
// the keypad, where 326 is kRight with it off and 0x66 with it on. Keys without a counterpart,
// such as 162 and -1, give code 0.
TEST(WindowMessages, VirtualKeysAndTheExtendedBit)
{
    struct Case {
        int key;
        bool numLock;
        int code;
        bool extended;
    };
    const std::vector<Case> cases = {
        {65, false, 'A', false},          {48, false, '0', false},          {32, false, vk::kSpace, false},
        {257, false, vk::kReturn, false},  // the main Enter
        {335, false, vk::kReturn, true},   // the keypad's Enter
        {262, false, vk::kRight, true},    // the separate arrows
        {326, false, vk::kRight, false},   // keypad 6 with num lock off
        {326, true, 0x66, false},          // keypad 6 with num lock on
        {325, false, vk::kClear, false},   {330, false, vk::kDelete, false}, {330, true, vk::kDecimal, false},
        {331, false, vk::kDivide, true},   {332, false, vk::kMultiply, false},
        {340, false, vk::kShift, false},   {344, false, vk::kShift, false},
        {341, false, vk::kControl, false}, {345, false, vk::kControl, true},
        {342, false, vk::kMenu, false},    {346, false, vk::kMenu, true},
        {343, false, vk::kLWin, true},     {347, false, vk::kRWin, true},
        {260, false, vk::kInsert, true},   {268, false, vk::kHome, true},   {282, false, vk::kNumLock, true},
        {290, false, vk::kF1, false},      {299, false, vk::kF10, false},   {59, false, 0xBA, false},
        {96, false, 0xC0, false},          {162, false, 0, false},          {-1, false, 0, false},
    };
    for (const Case& c : cases) {
        const engine2d::VirtualKey got = engine2d::VirtualKeyFromWindowKey(c.key, c.numLock);
        EXPECT_EQ(got.code, c.code) << c.key;
        EXPECT_EQ(got.extended, c.extended) << c.key;
    }
}

TEST(WindowMessages, KeyMessagesCarryTheDesktopsBits)
{
    WindowMessageTranslator t;
    // A down, a repeat and an up of the keypad Enter (X11 key code 104).
    std::vector<WindowMessage> m = t.key(335, 104, kPress, kModNumLock, 1);
    ASSERT_EQ(m.size(), 2u);   // Enter also gives its character
    EXPECT_EQ(m[0].message, wm::kKeyDown);
    EXPECT_EQ(m[0].wParam, static_cast<uint64_t>(vk::kReturn));
    // The low word is the repeat count of 1 and the scan code starts at bit 16. X11 key codes sit
    // 8 above the kernel's, so 104 becomes 96.
    EXPECT_EQ(m[0].lParam, 1 | (96 << 16) | wm::kExtendedKeyBit);
    EXPECT_TRUE(m[0].keys.numLock);
    EXPECT_TRUE(m[0].keys.isDown(vk::kReturn));
    EXPECT_EQ(m[1].message, wm::kChar);
    EXPECT_EQ(m[1].wParam, 13u);
    m = t.key(335, 104, kRepeat, 0, 2);
    // Bit 30 says the key was already down, which tells a repeat from a first press.
    EXPECT_EQ(m.at(0).lParam & (int64_t{1} << 30), int64_t{1} << 30);
    EXPECT_FALSE(m.at(0).keys.numLock);
    m = t.key(335, 104, kRelease, 0, 3);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, wm::kKeyUp);
    // A release sets bit 30 (was down) and bit 31 (going up). The 64-bit ones keep bit 31 a plain
    // positive value, with no sign extension into the upper half.
    EXPECT_EQ(m[0].lParam & ((int64_t{1} << 30) | (int64_t{1} << 31)), (int64_t{1} << 30) | (int64_t{1} << 31));
    EXPECT_FALSE(m[0].keys.isDown(vk::kReturn));
    // A key without a virtual key gives nothing.
    EXPECT_TRUE(t.key(162, 0, kPress, 0, 4).empty());
}

TEST(WindowMessages, ModifierSidesAltAsSystemKeysAndLocks)
{
    WindowMessageTranslator t;
    t.key(340, 50, kPress, kModShift, 0);   // left Shift
    t.key(344, 62, kPress, kModShift, 0);   // right Shift
    EXPECT_TRUE(t.keys().isDown(vk::kLShift));
    EXPECT_TRUE(t.keys().isDown(vk::kRShift));
    // The generic kShift is the union of both sides, so it must outlive the first release and
    // clear only with the second.
    t.key(340, 50, kRelease, kModShift, 0);
    EXPECT_TRUE(t.keys().isDown(vk::kShift));   // the right one is still down
    t.key(344, 62, kRelease, 0, 0);
    EXPECT_FALSE(t.keys().isDown(vk::kShift));

    // Alt counts as a system key on its own press, even though the modifier bits do not show it
    // yet.
    std::vector<WindowMessage> m = t.key(342, 64, kPress, 0, 0);   // left Alt
    EXPECT_EQ(m.at(0).message, wm::kSysKeyDown);
    m = t.key(70, 41, kPress, kModAlt, 0);   // Alt+F
    EXPECT_EQ(m.at(0).message, wm::kSysKeyDown);
    // Bit 29 marks a key pressed while Alt is held.
    EXPECT_NE(m.at(0).lParam & (int64_t{1} << 29), 0);
    m = t.key(70, 41, kRelease, kModAlt, 0);
    EXPECT_EQ(m.at(0).message, wm::kSysKeyUp);
    m = t.key(342, 64, kRelease, kModAlt, 0);
    EXPECT_EQ(m.at(0).message, wm::kSysKeyUp);
    // The same key as before, now with Alt up, is back to an ordinary message.
    m = t.key(70, 41, kPress, kModCapsLock, 0);
    EXPECT_EQ(m.at(0).message, wm::kKeyDown);
    EXPECT_TRUE(m.at(0).keys.capsLock);
    EXPECT_EQ(t.key(299, 76, kPress, 0, 0).at(0).message, wm::kSysKeyDown);   // F10

    // Losing the focus forgets what was held.
    t.key(341, 37, kPress, 0, 0);
    // The key-up of a key held now would go to another window, so without this reset Control would
    // stay down for good.
    m = t.focus(false, 0);
    EXPECT_EQ(m.at(0).message, wm::kKillFocus);
    EXPECT_FALSE(t.keys().isDown(vk::kControl));
    EXPECT_EQ(t.focus(true, 0).at(0).message, wm::kSetFocus);
}

TEST(WindowMessages, CharactersAsUtf16Units)
{
    WindowMessageTranslator t;
    struct Case {
        unsigned int codePoint;
        std::vector<uint64_t> units;
    };
    // 0x1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, make 0xD83D and its low ten, 0x200,
    // make 0xDE00. A lone surrogate, a value past 0x10FFFF and zero give no message.
    const std::vector<Case> cases = {
        {'a', {'a'}}, {0xE9, {0xE9}}, {0x1F600, {0xD83D, 0xDE00}}, {0xD800, {}}, {0x110000, {}}, {0, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> got;
        for (const WindowMessage& m : t.character(c.codePoint, 0)) {
            EXPECT_EQ(m.message, wm::kChar);
            got.push_back(m.wParam);
        }
        EXPECT_EQ(got, c.units) << c.codePoint;
    }
}

TEST(WindowMessages, MouseWheelSizeAndLeave)
{
    WindowMessageTranslator t;
    std::vector<WindowMessage> m = t.cursorMove(100.7, -5.2, 0);
    EXPECT_EQ(m.at(0).message, wm::kMouseMove);
    EXPECT_EQ(engine2d::PointX(m[0].lParam), 100);
    // Rounds down, not towards zero, which would give -5. The sign must also survive the packing
    // into 16 bits.
    EXPECT_EQ(engine2d::PointY(m[0].lParam), -6);
    t.key(340, 50, kPress, kModShift, 0);
    m = t.mouseButton(0, kPress, 0);
    EXPECT_EQ(m.at(0).message, wm::kLButtonDown);
    // The state in wParam already includes the button being pressed, and the Shift comes from the
    // earlier key() call.
    EXPECT_EQ(m[0].wParam, wm::kMkLButton | wm::kMkShift);
    m = t.mouseButton(1, kPress, 0);
    EXPECT_EQ(m.at(0).message, wm::kRButtonDown);
    EXPECT_EQ(m[0].wParam, wm::kMkLButton | wm::kMkRButton | wm::kMkShift);
    EXPECT_EQ(t.mouseButton(0, kRelease, 0).at(0).message, wm::kLButtonUp);
    EXPECT_EQ(t.mouseButton(2, kPress, 0).at(0).message, wm::kMButtonDown);
    EXPECT_TRUE(t.mouseButton(5, kPress, 0).empty());
    t.key(340, 50, kRelease, 0, 0);
    t.mouseButton(1, kRelease, 0);
    t.mouseButton(2, kRelease, 0);

    struct Wheel {
        double dy;
        int delta;
    };
    // Each step is 120 and fractions scale, so 0.5 gives 60. 1000 steps would be 120000, which
    // does not fit the signed 16-bit field and is held at 32767.
    for (const Wheel& w : std::vector<Wheel>{{1, 120}, {-1, -120}, {0.5, 60}, {-3, -360}, {1000, 32767}}) {
        m = t.scroll(0, w.dy, 0);
        ASSERT_EQ(m.size(), 1u) << w.dy;
        EXPECT_EQ(m[0].message, wm::kMouseWheel);
        EXPECT_EQ(static_cast<int16_t>((m[0].wParam >> 16) & 0xFFFF), w.delta) << w.dy;
        // The wheel event has no position of its own, so the last cursorMove supplies it.
        EXPECT_EQ(engine2d::PointX(m[0].lParam), 100);
    }
    EXPECT_TRUE(t.scroll(2, 0, 0).empty());

    m = t.framebufferSize(1920, 1080, 0);
    EXPECT_EQ(m.at(0).message, wm::kSize);
    EXPECT_EQ(m[0].lParam & 0xFFFF, 1920);
    EXPECT_EQ((m[0].lParam >> 16) & 0xFFFF, 1080);
    // 70000 is over the 65535 that a 16-bit half of lParam can hold, so no message is sent.
    EXPECT_TRUE(t.framebufferSize(70000, 10, 0).empty());

    EXPECT_TRUE(t.cursorEnter(true, 0).empty());
    m = t.cursorEnter(false, 0);
    EXPECT_EQ(m.at(0).message, wm::kMouseLeave);
    EXPECT_EQ(engine2d::PointY(m[0].lParam), -6);
}

}  // namespace
