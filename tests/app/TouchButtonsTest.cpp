// The touch buttons and their manager: layouts read from the session's text
// (templates, overrides, hostile numbers), what a press, a release, a reset
// and a show send, the kinds left out of show and hide, the hit test and a
// button deleted by its own press.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/NativeUIRoot.h"
#include "app/touch/TouchButtons.h"
#include "core/text/PlatformCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/scene/Director.h"
#include "engine/scene/Node.h"
#include "engine/ui/Button.h"
#include "support/CapturingLogDestination.h"

namespace {

using TouchType = engine2d::ui::Widget::TouchEventType;

// A native UI root that holds what is added, as the scene's layer would.
class RecordingRoot : public NativeUIRoot {
public:
    // Gives back the one reference held for each child that was never removed.
    ~RecordingRoot() override
    {
        for (engine2d::Node* node : children)
            node->release();
    }
    // The retain keeps the node alive for as long as it is listed here, whatever its creator does
    // with its own reference. Layer order and name are ignored.
    void AddChildLayer(engine2d::Node* child, int, const std::string&) override
    {
        child->retain();
        children.push_back(child);
    }
    void RemoveChildLayer(engine2d::Node* child, bool) override
    {
        // A node that is not listed is ignored, so removing it twice cannot release it twice. The
        // release comes before the erase because the iterator is needed to reach the node.
        auto it = std::find(children.begin(), children.end(), child);
        if (it != children.end()) {
            (*it)->release();
            children.erase(it);
        }
    }
    // A fixed size keeps the results independent of any real window.
    engine2d::Size GetVisibleSize() override { return engine2d::Size(1280, 720); }
    std::vector<engine2d::Node*> children;
};

// One callback from a fire button, with the event as a plain number so that whole sequences can be
// compared. In these tests a press reads 0, a release 1 and a reset 2.
struct FireEvent {
    unsigned code;
    int event;
    bool operator==(const FireEvent&) const = default;
};

class TouchButtonsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without a director the widgets cannot be made, so the fixture stops here instead of
        // failing later in each test.
        ASSERT_NE(engine2d::Director::getInstance(), nullptr);
        // Forces a touch screen, so that the machine running the tests does not decide whether
        // buttons are made.
        PlatformCache::GetInstance().OverridePointingDevices(1, 1);
    }
    void TearDown() override
    {
        // The manager goes first, while the root it was given still exists. No frame loop runs
        // here to drain the autorelease pool, so the pool is then cleared by hand.
        manager.reset();
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        // The cache is shared by the whole process, so the forced counts must not stay behind for
        // the next test.
        PlatformCache::GetInstance().OverridePointingDevices(-1, -1);
    }
    // Builds a manager from layout text and records its fire events in fired, which is not cleared
    // here. The new manager is complete before the assignment destroys the old one, so a test that
    // wants them apart resets the manager first.
    void Make(const std::string& text, int style = 0)
    {
        manager = TouchButtonManager::Create(PageValue(text), &root,
                                             [this](FireButtonIndex i, BUTTON_EVENT e) {
                                                 fired.push_back({i.value, static_cast<int>(e)});
                                             },
                                             style);
    }
    // Picks out the fire buttons in the manager's order. The pointers belong to the manager and
    // dangle once it is reset.
    std::vector<FireButton*> Fire() const
    {
        std::vector<FireButton*> out;
        for (TouchButton* b : manager->Buttons())
            if (auto* f = dynamic_cast<FireButton*>(b))
                out.push_back(f);
        return out;
    }

    RecordingRoot root;
    std::unique_ptr<TouchButtonManager> manager;
    std::vector<FireEvent> fired;
};

struct Colour {
    int r, g, b;
};

// Runs each layout text through a new manager and compares the template number and every field of
// the resulting specs.
TEST_F(TouchButtonsTest, LayoutsMakeTheirButtons)
{
    // The floats are, in order, the horizontal and vertical offset, the horizontal and vertical
    // anchor, and the diameter.
    struct Expected {
        unsigned code;
        Colour colour;
        float oh, ov, ah, av, diameter;
    };
    struct Case {
        const char* name;
        int touch;
        std::string text;
        int layoutTemplate;
        std::vector<Expected> buttons;
    };
    // Left open on purpose: each case adds the buttons object and the two braces that close the
    // controls and the root.
    const std::string diamond = R"({"controls":{"generic":{"css":"game-controls-diamond"},"buttons":)";
    // Empty text gives template 7, while broken text, an unknown name or a missing touch screen
    // gives 9. A name the template knows brings its own code, colour and offsets: fire3Button in
    // the diamond is code 3, green, at -3, 2. Other names must supply them all. In the last case
    // "b" follows "a" but gives only a code, and it is refused, so nothing carries over from "a".
    const Case cases[] = {
        {"no text", 1, "", 7, {}},
        {"not JSON", 1, "{controls", 9, {}},
        {"no touch screen", 0, diamond + R"({"fire3Button":{}}}})", 9, {}},
        {"one template button", 1, diamond + R"({"fire3Button":{}}}})", 0, {{3, {0, 255, 0}, -3, 2, 1, 0, 11}}},
        {"side-right is the diamond", 1,
         R"({"controls":{"generic":{"css":"game-controls-side-right"},"buttons":{"fire1Button":{}}}})", 0,
         {{1, {255, 0, 0}, -2, 1, 1, 0, 11}}},
        {"a known specific name replaces the generic", 1,
         R"({"controls":{"generic":{"css":"nope"},"specific":{"css":"game-controls-pinball"},"buttons":{"fire2Button":{}}}})",
         5, {{2, {0, 255, 0}, -0.5f, 0.75f, 1, 0, 22}}},
        {"an unknown generic name makes nothing", 1,
         R"({"controls":{"generic":{"css":"nope"},"buttons":{"fire1Button":{}}}})", 9, {}},
        {"a name in no template without a colour is refused", 1, diamond + R"({"extra":{"mapbutton":5}}}})", 0, {}},
        {"string mapbutton and hex colour", 1,
         diamond + R"({"extra":{"mapbutton":"4","colour":"00ff00","offsetHorizontal":1,"offsetVertical":"2"}}}})", 0,
         {{4, {0, 255, 0}, 1, 2, 1, 0, 11}}},
        {"a hash sign reads as black", 1, diamond + R"({"fire1Button":{"colour":"#00ff00"}}}})", 0,
         {{1, {0, 0, 0}, -2, 1, 1, 0, 11}}},
        {"one offset component alone is ignored", 1, diamond + R"({"fire1Button":{"offsetHorizontal":5}}}})", 0,
         {{1, {255, 0, 0}, -2, 1, 1, 0, 11}}},
        {"anchor and diameter overrides", 1,
         diamond + R"({"fire1Button":{"anchorHorizontal":0,"anchorVertical":"0.5","diameter":"20"}}}})", 0,
         {{1, {255, 0, 0}, -2, 1, 0, 0.5f, 20}}},
        {"each member starts unset", 1,
         diamond + R"({"a":{"mapbutton":5,"colour":"ff0000","offsetHorizontal":1,"offsetVertical":1},"b":{"mapbutton":6}}}})",
         0, {{5, {255, 0, 0}, 1, 1, 1, 0, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before Make, because the layout is read while the manager is being created.
        PlatformCache::GetInstance().OverridePointingDevices(c.touch, 1);
        Make(c.text);
        EXPECT_EQ(manager->Template(), c.layoutTemplate);
        const std::vector<FireButton*> fire = Fire();
        // Fatal on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(fire.size(), c.buttons.size());
        for (size_t i = 0; i < fire.size(); ++i) {
            const TouchButtonSpec& s = fire[i]->Spec();
            const Expected& e = c.buttons[i];
            EXPECT_EQ(s.mapButton.value, e.code);
            EXPECT_EQ(s.colour.r, e.colour.r);
            EXPECT_EQ(s.colour.g, e.colour.g);
            EXPECT_EQ(s.colour.b, e.colour.b);
            EXPECT_EQ(s.colour.a, 255);
            EXPECT_FLOAT_EQ(s.offsetHorizontal, e.oh);
            EXPECT_FLOAT_EQ(s.offsetVertical, e.ov);
            EXPECT_FLOAT_EQ(s.anchorHorizontal, e.ah);
            EXPECT_FLOAT_EQ(s.anchorVertical, e.av);
            EXPECT_FLOAT_EQ(fire[i]->GetDiameter(), e.diameter);
        }
        // Takes the old buttons off the root before the next case builds its own.
        manager.reset();
    }
}

// Separates two kinds of bad value: a bad button code costs the whole button, while a bad size or
// anchor only falls back to the default.
TEST_F(TouchButtonsTest, HostileNumbersAreRefused)
{
    // Ends inside the open button object after a comma, so a case adds its last members and then
    // four braces close the button, the list, the controls and the root.
    const std::string head =
        R"({"controls":{"generic":{"css":"game-controls-diamond"},"buttons":{"x":{"colour":"ff0000","offsetHorizontal":1,"offsetVertical":1,)";
    struct Case {
        const char* overrides;
        bool made;
        float diameter;
    };
    // The code must be a whole number that fits a byte, so 255 passes while 256, -1 and 2.5 do
    // not, and the text forms are held to the same rule. A diameter must be above 0 and at most
    // 100: 100 is kept, but 100.5 gives the default 11.
    const Case cases[] = {
        {R"("mapbutton":1e30)", false, 0},  {R"("mapbutton":-1)", false, 0},
        {R"("mapbutton":2.5)", false, 0},   {R"("mapbutton":256)", false, 0},
        {R"("mapbutton":"-1")", false, 0},  {R"("mapbutton":"99999999999999999999")", false, 0},
        {R"("mapbutton":255)", true, 11},   {R"("mapbutton":[1])", false, 0},
        {R"("mapbutton":7,"diameter":"nan")", true, 11},
        {R"("mapbutton":7,"diameter":"inf")", true, 11},
        {R"("mapbutton":7,"diameter":1e40)", true, 11},
        {R"("mapbutton":7,"diameter":0)", true, 11},
        {R"("mapbutton":7,"diameter":-3)", true, 11},
        {R"("mapbutton":7,"diameter":100.5)", true, 11},
        {R"("mapbutton":7,"diameter":100)", true, 100},
        {R"("mapbutton":7,"anchorHorizontal":"inf","anchorVertical":0.5)", true, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overrides);
        Make(head + c.overrides + "}}}}");
        const std::vector<FireButton*> fire = Fire();
        // Stops before fire[0] is read when no button was made.
        ASSERT_EQ(fire.size(), c.made ? 1u : 0u);
        if (c.made) {
            EXPECT_FLOAT_EQ(fire[0]->GetDiameter(), c.diameter);
            // A refused anchor keeps the default one.
            EXPECT_FLOAT_EQ(fire[0]->Spec().anchorHorizontal, 1.0f);
        }
        manager.reset();
    }
}

// Accepts a number or text holding one, and reports everything else as NaN, which callers have to
// test for. 1e40 is finite as a double but too large for a float, so it is refused as well.
TEST_F(TouchButtonsTest, ReadLayoutFloatTakesOnlyFiniteNumbers)
{
    EXPECT_FLOAT_EQ(ReadLayoutFloat("k", json11::Json(2.5)), 2.5f);
    EXPECT_FLOAT_EQ(ReadLayoutFloat("k", json11::Json("0.25")), 0.25f);
    for (const json11::Json& bad : {json11::Json("nan"), json11::Json("inf"), json11::Json(1e40), json11::Json(true),
                                    json11::Json(json11::Json::array{})})
        EXPECT_TRUE(std::isnan(ReadLayoutFloat("k", bad))) << bad.dump();
    // The "0x" prefix is accepted here, unlike the hash sign in the layout cases, which reads as
    // black.
    const engine2d::Color3B c = ColourFromHex("0x102030");
    EXPECT_EQ(c.r, 0x10);
    EXPECT_EQ(c.g, 0x20);
    EXPECT_EQ(c.b, 0x30);
}

// The layout comes from outside and can be of any length, so a log line may quote only a piece of
// it.
TEST_F(TouchButtonsTest, LogLinesKeepAShortPieceOfTheLayout)
{
    CapturingLogDestination log;
    const std::string junk(5000, 'x');
    // The three layouts put the long text in three places: in JSON that does not parse, in a
    // template name nobody knows, and in the name of a button that is refused.
    Make("{" + junk);
    Make(R"({"controls":{"generic":{"css":")" + junk + R"("}}})");
    Make(R"({"controls":{"generic":{"css":"game-controls-diamond"},"buttons":{")" + junk + R"(":{}}}})");
    size_t seen = 0;
    for (const std::string& line : log.Lines()) {
        if (line.find("xxxx") == std::string::npos)
            continue;
        ++seen;
        EXPECT_LT(line.size(), 600u) << line.substr(0, 120);
    }
    // One line for each layout. Without this count the test would also pass if nothing had been
    // logged.
    EXPECT_EQ(seen, 3u);
}

// Twenty valid buttons are offered and the surplus is dropped without losing the rest.
TEST_F(TouchButtonsTest, AtMostSixteenFireButtons)
{
    std::string text = R"({"controls":{"generic":{"css":"game-controls-diamond"},"buttons":{)";
    // The names run from "ba" to "bt" because equal keys in a JSON object would collapse into one.
    // The code is 1 for all of them, so sharing a code does not merge buttons.
    for (int i = 0; i < 20; ++i)
        text += (i ? "," : "") + std::string("\"b") + static_cast<char>('a' + i) +
                R"(":{"mapbutton":1,"colour":"ff0000","offsetHorizontal":1,"offsetVertical":1})";
    Make(text + "}}}");
    EXPECT_EQ(Fire().size(), TouchButtonManager::kMaxFireButtons);
}

// Feeds touch events straight to the buttons and compares what the callbacks receive, for fire
// buttons and menu buttons alike.
TEST_F(TouchButtonsTest, PressReleaseAndResetReachTheCallbacks)
{
    Make(R"({"controls":{"generic":{"css":"game-controls-diamond"},"buttons":{"fire2Button":{}}}})");
    std::vector<std::string> menu;
    manager->AddStartButton([&](BUTTON_EVENT e) { menu.push_back("start " + std::to_string(e)); }, 120);
    manager->AddBackButton([&](BUTTON_EVENT e) { menu.push_back("back " + std::to_string(e)); }, 0, 120);
    manager->AddKeyboardButton([&](BUTTON_EVENT e) { menu.push_back("keyboard " + std::to_string(e)); }, 0, 120);
    // The call to at() throws if the layout made no button, where an index would be undefined
    // behaviour.
    FireButton* fire = Fire().at(0);
    // Five touches give four events: the move sends nothing, and a cancelled touch releases the
    // button just as a lifted finger does, so no button stays held.
    fire->OnWidgetTouch(fire->Widget(), TouchType::BEGAN);
    fire->OnWidgetTouch(fire->Widget(), TouchType::MOVED);
    fire->OnWidgetTouch(fire->Widget(), TouchType::ENDED);
    fire->OnWidgetTouch(fire->Widget(), TouchType::BEGAN);
    fire->OnWidgetTouch(fire->Widget(), TouchType::CANCELED);
    EXPECT_EQ(fired, (std::vector<FireEvent>{{2, 0}, {2, 1}, {2, 0}, {2, 1}}));
    EXPECT_GT(manager->LatestTouchTime(), 0u);
    fired.clear();
    manager->ResetAll();
    EXPECT_EQ(fired, (std::vector<FireEvent>{{2, 1}}));   // a reset is a release
    // Menu buttons get the reset as an event of its own, 2, where the fire button above got a
    // plain release.
    EXPECT_EQ(menu, (std::vector<std::string>{"start 2", "back 2", "keyboard 2"}));
    menu.clear();
    for (TouchButton* b : manager->Buttons())
        if (!dynamic_cast<FireButton*>(b))
            b->OnWidgetTouch(b->Widget(), TouchType::BEGAN);
    EXPECT_EQ(menu, (std::vector<std::string>{"start 0", "back 0", "keyboard 0"}));
}

// Kind 0 addresses all buttons, 1 the fire buttons and 2 the menu buttons. A call that changes
// nothing must not send its events again.
TEST_F(TouchButtonsTest, ShowAndHideByKindAndOnlyOnChange)
{
    Make(R"({"controls":{"generic":{"css":"game-controls-diamond"},"buttons":{"fire1Button":{}}}})");
    int keyboardResets = 0;
    manager->AddKeyboardButton([&](BUTTON_EVENT e) { keyboardResets += e == BUTTON_RESET; }, 0, 120);
    manager->Hide(0);
    manager->Hide(0);   // no change: nothing again
    EXPECT_TRUE(fired.empty());
    manager->Show(0);
    EXPECT_EQ(fired, (std::vector<FireEvent>{{1, 1}}));   // a shown fire button is released first
    manager->Show(0);
    EXPECT_EQ(fired.size(), 1u);
    // Only the one real change from hidden to shown reset the keyboard button; the two hides and
    // the repeated show did not.
    EXPECT_EQ(keyboardResets, 1);
    // Typing: the keyboard button stays through a hide of everything.
    fired.clear();
    manager->SetKeyboardActive(true);
    // Switching the typing mode on resets the keyboard button once more.
    EXPECT_EQ(keyboardResets, 2);
    manager->Hide(1);   // the fire buttons
    manager->Show(2);   // the menu buttons only: the fire button stays hidden
    // Showing a fire button sends a release first, as seen above, so an empty list proves that
    // Show(2) did not reach it.
    EXPECT_TRUE(fired.empty());
    KeyboardButton* keyboard = manager->Keyboard();
    ASSERT_NE(keyboard, nullptr);
    manager->Hide(0);
    keyboard->Widget()->stopAllActions();
    EXPECT_EQ(keyboard->Widget()->getOpacity(), 255);
}

// The keyboard button sits in slot 2 for style 0 and in slot 1 for styles 1 and 2. The empty
// layout makes no fire buttons, yet the manager still takes menu buttons.
TEST_F(TouchButtonsTest, MenuSlotsFollowTheChallengeStyle)
{
    for (int style : {0, 1, 2}) {
        Make("", style);
        manager->AddKeyboardButton([](BUTTON_EVENT) {}, 0, 120);
        EXPECT_FLOAT_EQ(manager->Keyboard()->Slot(), style == 0 ? 2.0f : 1.0f);
        manager.reset();
    }
    PlatformCache::GetInstance().OverridePointingDevices(0, 0);
    Make("");
    manager->AddStartButton([](BUTTON_EVENT) {}, 120);
    manager->AddBackButton([](BUTTON_EVENT) {}, 0, 120);
    EXPECT_TRUE(manager->Buttons().empty());   // no pointer: no start or back button
}

// The hit test has to follow what the player can see, so opacity and visibility both count.
TEST_F(TouchButtonsTest, AButtonFadedToNothingIsNotHit)
{
    Make("");
    manager->AddBackButton([](BUTTON_EVENT) {}, 0, 120);
    TouchButton* back = manager->Buttons().at(0);
    engine2d::ui::Button* widget = back->Widget();
    // Turned off so that the size set next is the one used. The widget is then 100 by 100 at (400,
    // 300) without scaling, and cannot reach (700, 700) wherever its anchor lies.
    widget->ignoreContentAdaptWithSize(false);
    widget->setContentSize(engine2d::Size(100, 100));
    widget->setScale(1.0f);
    widget->setPosition(400, 300);
    const engine2d::Vec2 centre(400, 300);
    EXPECT_TRUE(manager->ContainsPoint(centre));
    EXPECT_FALSE(manager->ContainsPoint(engine2d::Vec2(700, 700)));
    widget->setOpacity(1);
    EXPECT_TRUE(manager->ContainsPoint(centre));   // still fading
    // The limit is exactly zero: opacity 1 above was still hit.
    widget->setOpacity(0);
    EXPECT_FALSE(manager->ContainsPoint(centre));
    // Full opacity again, so that the miss below can only come from the visibility flag.
    widget->setOpacity(255);
    widget->setVisible(false);
    EXPECT_FALSE(manager->ContainsPoint(centre));
}

// The callback destroys the manager, and with it the owner of the button whose press is still
// running. The button must therefore survive until its handler has returned.
TEST_F(TouchButtonsTest, ABackPressThatEndsTheSessionDeletesItsButtonAfterwards)
{
    Make("");
    manager->AddBackButton(
        [this](BUTTON_EVENT e) {
            // Acts on the press alone, so no other event can start the reset.
            if (e == BUTTON_PRESSED)
                manager.reset();   // the back action ends the game view
        },
        0, 120);
    // Taken before the press, because the manager that lists it is gone afterwards. The pointer
    // must not be used once the call below returns.
    TouchButton* back = manager->Buttons().at(0);
    // Under ASan a deletion inside the press would show as a use after free.
    back->OnWidgetTouch(back->Widget(), TouchType::BEGAN);
    EXPECT_EQ(manager, nullptr);
    // The button also left its parent, so nothing on screen refers to it any more.
    EXPECT_TRUE(root.children.empty());
}

}  // namespace
