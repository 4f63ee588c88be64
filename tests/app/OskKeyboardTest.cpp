// The on-screen keyboard on its own: the highlight's moves over the grid
// (edges, the arrow cluster, the cone search around disabled keys), the key
// events a press and a release produce (shift, caps lock, the latch, a key
// held while another is pressed) and the slide in and out on a fake clock.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/touch/NativeOSK.h"
#include "engine/2d/Sprite.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/scene/Director.h"

namespace {

// One call of the key callback. The character is 0 on a release and for keys that type nothing,
// such as shift.
struct KeyEvent {
    unsigned code;
    bool pressed;
    wchar_t character;
    bool operator==(const KeyEvent&) const = default;
};

// Lets gtest print events in failure messages. The character is written as a number, since C++20
// deletes the output of a wchar_t to a narrow stream.
std::ostream& operator<<(std::ostream& os, const KeyEvent& e)
{
    return os << "(" << e.code << (e.pressed ? " down " : " up ") << static_cast<unsigned>(e.character) << ")";
}

// Finds the nth key of that name, counting from 0. The name is compared first, so nth counts down
// only on a match: IndexOf("ALT", 1) passes the first ALT and returns the second. With too few
// matches the result is -1.
int IndexOf(const std::string& name, int nth = 0)
{
    const OSKLayout& layout = GetOSKLayout();
    for (size_t i = 0; i < layout.keys.size(); ++i)
        if (layout.keys[i].name == name && nth-- == 0)
            return static_cast<int>(i);
    return -1;
}

// Holds a keyboard that reads its time from "now" and records its key events in "events". Nothing
// slides until a test moves "now" and calls Update.
class OskKeyboardTest : public testing::Test {
protected:
    // The table tests also call this themselves, to start each case with a new keyboard. The
    // assignment then replaces the one gtest had set up.
    void SetUp() override
    {
        // The sprites' textures come from the director's cache.
        ASSERT_NE(engine2d::Director::getInstance(), nullptr);
        osk = std::make_unique<NativeOSK>([this] { return now; });
        osk->SetKeyCallback([this](unsigned code, unsigned location, bool pressed, wchar_t character) {
            EXPECT_EQ(location, 0u);
            events.push_back({code, pressed, character});
        });
    }
    // Destroys the keyboard first and then empties the pool, since no frame loop runs here to do
    // it. A second call is harmless: resetting an empty pointer does nothing.
    void TearDown() override
    {
        osk.reset();
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    }
    // Brings the keyboard to the shown state in one step by moving the clock over the whole slide.
    // A failed ASSERT leaves only this helper, not the test that called it.
    void Shown()
    {
        ASSERT_TRUE(osk->Show([] {}));
        now += NativeOSK::kSlideMs;
        osk->Update(engine2d::Size(1280, 720));
        ASSERT_EQ(osk->GetState(), NativeOSK::kShown);
    }
    // Highlights the key's first cell.
    void HighlightKey(int key)
    {
        const OSKLayout& layout = GetOSKLayout();
        for (int row = 0; row < OSKLayout::kRows; ++row)
            for (int column = 0; column < OSKLayout::kColumns; ++column)
                if (layout.grid[row][column] == key) {
                    // The call takes the column first, while the grid is indexed by row first.
                    osk->SetHighlightedCell(column, row);
                    return;
                }
        FAIL() << "key " << key << " has no cell";
    }

    uint32_t now = 1000;
    std::unique_ptr<NativeOSK> osk;
    std::vector<KeyEvent> events;
};

TEST_F(OskKeyboardTest, TheLayoutHasItsKeysAndEveryCellAKey)
{
    const OSKLayout& layout = GetOSKLayout();
    ASSERT_EQ(layout.keys.size(), 79u);
    EXPECT_EQ(osk->GetKeyCount(), 79);
    EXPECT_EQ(osk->GetKeyCode(IndexOf("Backspace")), 8);
    // 79 is one past the last index and gives code 0 instead of reading outside the keys.
    EXPECT_EQ(osk->GetKeyCode(79), 0);
    EXPECT_EQ(layout.keys[54].shiftedIdle, "keyboard/active_s_i/at.png");
    EXPECT_EQ(layout.keys[65].shiftedIdle, "keyboard/active_n_i/comma.png");
    EXPECT_EQ(layout.keys[57].shiftedPressed, "keyboard/active_s_p/tilde.png");
    EXPECT_EQ(layout.keys[42].highlight, "keyboard/outline_blue/Return.png");
    // Keys 57 and 71 have no cell.
    std::set<int> reachable;
    // A wide key fills several cells, so a set counts it once. Of the 79 keys, two have no cell,
    // which leaves 77.
    for (const auto& row : layout.grid)
        for (int key : row)
            reachable.insert(key);
    EXPECT_EQ(reachable.count(57), 0u);
    EXPECT_EQ(reachable.count(71), 0u);
    EXPECT_EQ(reachable.size(), 77u);
}

TEST_F(OskKeyboardTest, MovesFollowTheGridAndItsCone)
{
    struct Case {
        const char* name;
        int startKey;
        int direction;
        std::vector<int> disabled;
        int expected;
    };
    const int g = IndexOf("g"), t = IndexOf("t"), five = IndexOf("5"), six = IndexOf("6");
    const int left = IndexOf("LEFT"), up = IndexOf("UP"), down = IndexOf("DOWN"), right = IndexOf("RIGHT");
    // Directions are 0 up, 1 down, 2 left and 3 right. A move off the grid leaves the highlight
    // where it is. When the nearest key is disabled the search goes on outwards: from g with t
    // disabled it reaches 5 two rows up, and with 5 disabled too it takes 6 on the right. Cells of
    // the starting key are passed over, so Enter and SPACE leave themselves in one move.
    const Case cases[] = {
        {"ESC up: off the top edge", 0, 0, {}, 0},
        {"ESC left: off the left edge", 0, 2, {}, 0},
        {"del right: off the right edge", 14, 3, {}, 14},
        {"CONTROL down: off the bottom edge", IndexOf("CONTROL"), 1, {}, IndexOf("CONTROL")},
        {"ESC right", 0, 3, {}, 1},
        {"g up", g, 0, {}, t},
        {"g up with t disabled lands two rows up", g, 0, {t}, five},
        {"g up with t and 5 disabled tries the right first", g, 0, {t, five}, six},
        {"LEFT right reaches DOWN", left, 3, {}, down},
        {"UP right reaches RIGHT", up, 3, {}, right},
        {"Enter left skips its own cells", IndexOf("Enter"), 2, {}, IndexOf("]")},
        {"SPACE right skips its own cells", IndexOf("SPACE"), 3, {}, IndexOf("ALT", 1)},
        {"g up with the whole row above disabled", g, 0, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 29, 42},
         five},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Enables every key first, so that the case's own list alone decides which are disabled.
        for (int i = 0; i < osk->GetKeyCount(); ++i)
            osk->EnableKey(i);
        for (int key : c.disabled)
            osk->DisableKey(key);
        // Has to come before the move, which is ignored unless the keyboard is shown.
        Shown();
        HighlightKey(c.startKey);
        osk->MoveHighlight(c.direction);
        EXPECT_EQ(osk->GetHighlightedKey(), c.expected);
        TearDown();
    }
}

TEST_F(OskKeyboardTest, MovesOnlyWhileShown)
{
    HighlightKey(IndexOf("g"));
    // The highlight can be set while hidden, but moving it has no effect yet.
    osk->MoveHighlight(0);
    EXPECT_EQ(osk->GetHighlightedKey(), IndexOf("g"));
    osk->MoveHighlight(7);
    Shown();
    osk->MoveHighlight(7);   // no such direction
    EXPECT_EQ(osk->GetHighlightedKey(), IndexOf("g"));
}

TEST_F(OskKeyboardTest, TheFirstEnabledCellIsHighlighted)
{
    for (int i = 0; i < osk->GetKeyCount(); ++i)
        osk->DisableKey(i);
    osk->EnableKey(IndexOf("q"));
    osk->EnsureValidHighlightedKey();
    EXPECT_EQ(osk->GetHighlightedKey(), IndexOf("q"));
    // Image set 4 is the highlight outline.
    EXPECT_TRUE(osk->KeySprite(4, IndexOf("q"))->isVisible());
    // Now no key is enabled, so there is nowhere to go and the highlight stays on a disabled key.
    osk->DisableKey(IndexOf("q"));
    EXPECT_FALSE(osk->HasEnabledKey());
    osk->EnsureValidHighlightedKey();   // logs, stays
    EXPECT_EQ(osk->GetHighlightedKey(), IndexOf("q"));
}

TEST_F(OskKeyboardTest, KeyPressesProduceTheirEvents)
{
    struct Case {
        const char* name;
        // The flag goes to both the press and the release. With it SHIFT latches for the next key;
        // without it SHIFT acts as an ordinary key that goes down and up.
        std::vector<std::pair<int, bool>> steps;   // key index (-1 release), shiftToggles
        std::vector<KeyEvent> expected;
    };
    const int a = IndexOf("a"), one = IndexOf("1"), minus = IndexOf("-"), caps = IndexOf("CAPS"),
              shift = IndexOf("SHIFT"), three = IndexOf("3"), windows = IndexOf("WINDOWS"), back = 57,
              comma = IndexOf(","), bs = IndexOf("\\");
    // 142 is the code of shift. In the latching case SHIFT sends nothing on its own; pressing 3
    // sends 142 down and then 51 with the shifted character, and releasing it sends 51 up before
    // 142 up. The latch is then used up, so the following a is lower case. Caps lock sends no
    // event of its own and wraps the keys it affects in the same way, but leaves 1 alone.
    const Case cases[] = {
        {"a", {{a, true}, {-1, true}}, {{65, true, L'a'}, {65, false, 0}}},
        {"caps 1: no shift around it", {{caps, true}, {one, true}}, {{49, true, L'1'}}},
        {"caps -: shift around it", {{caps, true}, {minus, true}, {-1, true}},
         {{142, true, 0}, {45, true, L'_'}, {45, false, 0}, {142, false, 0}}},
        {"caps a", {{caps, true}, {a, true}}, {{142, true, 0}, {65, true, L'A'}}},
        {"SHIFT then 3 with latching", {{shift, true}, {-1, true}, {three, true}, {-1, true}, {a, true}, {-1, true}},
         {{142, true, 0}, {51, true, L'\u00A3'}, {51, false, 0}, {142, false, 0}, {65, true, L'a'}, {65, false, 0}}},
        {"SHIFT without latching is a key", {{shift, false}, {-1, false}}, {{142, true, 0}, {142, false, 0}}},
        {"caps then SHIFT with latching does nothing", {{caps, true}, {shift, true}, {-1, true}}, {}},
        {"CAPS sends nothing", {{caps, true}, {-1, true}, {caps, true}}, {}},
        {"key 57 and WINDOWS send code 0", {{back, true}, {-1, true}, {windows, true}, {-1, true}},
         {{0, true, 0}, {0, false, 0}, {0, true, 0}, {0, false, 0}}},
        {"comma keeps its character shifted", {{shift, true}, {comma, true}},
         {{142, true, 0}, {44, true, L','}}},
        {"backslash shifted is a bar", {{shift, true}, {bs, true}}, {{142, true, 0}, {92, true, L'|'}}},
        {"a held while 1 is pressed goes up first", {{a, true}, {one, true}, {-1, true}},
         {{65, true, L'a'}, {65, false, 0}, {49, true, L'1'}, {49, false, 0}}},
        {"a release with nothing held sends nothing", {{-1, true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Shown();
        for (const auto& [key, toggles] : c.steps) {
            if (key < 0)
                osk->ReleaseKey(toggles);
            else
                osk->PressKey(key, toggles);
        }
        EXPECT_EQ(events, c.expected);
        // The list belongs to the fixture, not the keyboard, so it would carry over into the next
        // case.
        events.clear();
        TearDown();
    }
}

TEST_F(OskKeyboardTest, DisabledKeysAndHiddenKeyboardsTypeNothing)
{
    osk->PressKey(IndexOf("a"), true);   // hidden
    Shown();
    osk->DisableKey(IndexOf("a"));
    osk->PressKey(IndexOf("a"), true);
    // No key has code 999, so the lookup finds nothing and no event is sent.
    osk->PressKeyWithCode(999, true);
    EXPECT_TRUE(events.empty());
    // A known code finds its key and presses it like an index would. Backspace types no character,
    // hence the 0.
    osk->PressKeyWithCode(8, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (KeyEvent{8, true, 0}));
}

TEST_F(OskKeyboardTest, ThePressedImageFollowsTheKey)
{
    Shown();
    const int a = IndexOf("a");
    osk->PressKey(a, true);
    // Set 0 holds the idle images and set 1 the pressed ones; a press swaps which of the two is
    // visible.
    EXPECT_FALSE(osk->KeySprite(0, a)->isVisible());
    EXPECT_TRUE(osk->KeySprite(1, a)->isVisible());
    osk->ReleaseKey(true);
    EXPECT_TRUE(osk->KeySprite(0, a)->isVisible());
    EXPECT_FALSE(osk->KeySprite(1, a)->isVisible());
    osk->PressKey(IndexOf("CAPS"), true);
    EXPECT_TRUE(osk->KeySprite(2, a)->isVisible());   // shifted idle
    EXPECT_FALSE(osk->KeySprite(0, a)->isVisible());
    EXPECT_TRUE(osk->KeySprite(0, IndexOf("1"))->isVisible());   // exempt from caps
}

TEST_F(OskKeyboardTest, SlideProgressAndFinishedCallbacks)
{
    int shownCalls = 0, hiddenCalls = 0;
    const engine2d::Size visible(1280, 720);
    ASSERT_TRUE(osk->Show([&] { ++shownCalls; }));
    // A refused call drops its callback too, which is why the count further down is still one.
    EXPECT_FALSE(osk->Show([&] { ++shownCalls; }));   // sliding in
    struct Step {
        uint32_t at;
        float progress;
        int state;
    };
    // States are 0 hidden, 1 sliding in, 2 shown and 3 sliding out. Halfway, at 250 of 500 ms, the
    // part still to go is 0.5 to the fourth power, 0.0625, so the slide starts fast and slows
    // down. The step at 750 checks that the callback does not run again.
    const Step in[] = {{0, 0.0f, 1}, {250, 1.0f - 0.0625f, 1}, {500, 1.0f, 2}, {750, 1.0f, 2}};
    const uint32_t start = now;
    for (const Step& s : in) {
        now = start + s.at;
        EXPECT_NEAR(osk->Update(visible), s.progress, 1e-5f) << s.at;
        EXPECT_EQ(osk->GetState(), s.state) << s.at;
    }
    EXPECT_EQ(shownCalls, 1);
    // With a height of 720 this is 360 - 180 = 180. Hidden, the root sits at -180, so it travels
    // half the visible height.
    EXPECT_FLOAT_EQ(osk->GetRootNode()->getPositionY(), 720 * 0.5f - 720 * 0.25f);
    EXPECT_FALSE(osk->Show([&] { ++shownCalls; }));   // shown

    ASSERT_TRUE(osk->Hide([&] { ++hiddenCalls; }));
    EXPECT_FALSE(osk->Hide([&] { ++hiddenCalls; }));   // sliding out
    // The same curve the other way: at 250 ms only 0.0625 of the progress is left.
    const Step out[] = {{0, 1.0f, 3}, {250, 0.0625f, 3}, {500, 0.0f, 0}, {900, 0.0f, 0}};
    const uint32_t hideStart = now;
    for (const Step& s : out) {
        now = hideStart + s.at;
        EXPECT_NEAR(osk->Update(visible), s.progress, 1e-5f) << s.at;
        EXPECT_EQ(osk->GetState(), s.state) << s.at;
    }
    EXPECT_EQ(hiddenCalls, 1);
    EXPECT_FALSE(osk->Hide([] {}));   // hidden
    EXPECT_FLOAT_EQ(osk->GetRootNode()->getPositionY(), -720 * 0.25f);
}

TEST_F(OskKeyboardTest, AReplacedFinishedCallbackRunsInstead)
{
    int first = 0, second = 0;
    Shown();
    ASSERT_TRUE(osk->Hide([&] { ++first; }));
    // Replaced while the slide runs, so the first callback is discarded and only the second one is
    // called at the end.
    osk->ReplaceFinished([&] { ++second; });
    now += NativeOSK::kSlideMs;
    osk->Update(engine2d::Size(1280, 720));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(OskKeyboardTest, ResetToHiddenReleasesTheHeldKeyAndAllowsShowingAgain)
{
    Shown();
    osk->PressKey(IndexOf("a"), true);
    // Hides at once, with no slide or Update. The held key still gets its release event, so
    // whoever receives the events is not left with a key down.
    osk->ResetToHidden(true);
    EXPECT_EQ(osk->GetState(), NativeOSK::kHidden);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (KeyEvent{65, false, 0}));
    EXPECT_TRUE(osk->Show([] {}));
}

TEST_F(OskKeyboardTest, WithoutACallbackKeysOnlyLog)
{
    osk->ClearKeyCallback();
    Shown();
    osk->PressKey(IndexOf("a"), true);
    osk->ReleaseKey(true);
    EXPECT_TRUE(events.empty());
    // -1 means that no key is held.
    EXPECT_EQ(osk->PressedCode(), -1);
}

}  // namespace
