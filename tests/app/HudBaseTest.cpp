// The HUD base and the animating HUD over a scripted data display, with the
// engine's fades stepped by fixed deltas on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/hud/ChallengeHUDs.h"
#include "app/hud/NativeHUD.h"
#include "app/hud/NotificationDisplay.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "session/targets/CCGDataDisplay.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/HudFixture.h"

namespace {

using hudtest::HudTest;

// Builds one item for the scripted data display. The final flag is stored as 1 or 0, not as a
// bool, and text matters just to the string items, so numeric and image cases leave it empty.
DataDisplayItem Item(const std::string& name, int32_t type, uint32_t value, const std::string& text = "",
                     bool final = false)
{
    DataDisplayItem item;
    item.name = name;
    item.type = type;
    item.value = value;
    item.text = text;
    item.final = final ? 1 : 0;
    return item;
}

// Counts matching log lines, not matches within a line. Contains() can tell that something was
// logged, but not that it was logged once, which is what the repeated-text test needs.
size_t CountLines(CapturingLogDestination& log, const std::string& fragment)
{
    size_t count = 0;
    for (const std::string& line : log.Lines())
        if (line.find(fragment) != std::string::npos)
            ++count;
    return count;
}

// Keeps one HUD on the running root for the whole test, so a test can check how an update depends
// on the one before it. Tests that need a HUD with no past make their own and destroy it
// themselves.
class NativeHudTest : public HudTest {
protected:
    void SetUp() override
    {
        // The base has to run first: it creates root and puts the client's images on the search
        // path, and Create and addChild below use both.
        HudTest::SetUp();
        hud.Create(root->visible, 1.0f);
        root->addChild(hud.GetTemplateNode(), 4);
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the HUD lets go of its nodes while root still exists,
        // because the base then removes root's children and releases it.
        hud.Destroy();
        HudTest::TearDown();
    }
    // Replaces the whole item map and then lets the HUD read it. The same data object is reused
    // between calls, so an item left out of the second map counts as removed, and Show({}) is the
    // way to take all items away.
    void Show(const DataDisplayItemMap& items)
    {
        data.UpdateDataDisplayItems(items);
        hud.UpdateData(&data);
    }
    ChallengeHUD hud;
    CCGDataDisplay data;
};

TEST_F(NativeHudTest, ItemCountsChooseTheLayout)
{
    ASSERT_NE(hud.GetBackground(), nullptr);
    struct Case {
        DataDisplayItemMap items;
        int state;
        bool visible;
        bool captionOne;
        bool valueTwo;
    };
    // The state follows from the number of items: none gives 0, one gives 2, two or more give 3.
    // An empty name changes the caption but not the state: the third case stays at 2 and merely
    // drops the caption label.
    const Case cases[] = {
        {{}, 0, true, false, false},  // a fresh HUD: not hidden until it had items
        {{{1, Item("Time", DATA_DISPLAY_STRING, 0, "a")}}, 2, true, true, false},
        {{{1, Item("", DATA_DISPLAY_STRING, 0, "a")}}, 2, true, false, false},
        {{{1, Item("A", DATA_DISPLAY_STRING, 0, "a")}, {2, Item("B", DATA_DISPLAY_STRING, 0, "b")}}, 3, true, true,
         true},
        {{{1, Item("A", DATA_DISPLAY_STRING, 0, "a")},
          {2, Item("B", DATA_DISPLAY_STRING, 0, "b")},
          {3, Item("C", DATA_DISPLAY_STRING, 0, "c")}},
         3, true, true, true},
    };
    for (const Case& c : cases) {
        // A new HUD for each case, because what an update does also depends on earlier ones: an
        // empty map leaves a fresh HUD visible but hides one that has had items.
        ChallengeHUD fresh;
        fresh.Create(root->visible, 1.0f);
        data.UpdateDataDisplayItems(c.items);
        fresh.UpdateData(&data);
        SCOPED_TRACE(c.items.size());
        EXPECT_EQ(fresh.GetLayoutState(), c.state);
        // The layout takes labels it doesn't use out of the node tree, so a null parent is the
        // sign that a caption or value is not shown.
        EXPECT_EQ(fresh.GetCategoryOneLabel()->getParent() != nullptr, c.captionOne);
        EXPECT_EQ(fresh.GetCategoryTwoValue()->getParent() != nullptr, c.valueTwo);
        if (c.state == 3) {
            EXPECT_EQ(fresh.GetCategoryTwoValue()->getString(), "b");  // the third item is not shown
        }
        fresh.Destroy();
    }
}

TEST_F(NativeHudTest, OneItemSpansBothCategoriesAndAnEmptyNamePutsTheValueMidHeight)
{
    Show({{1, Item("", DATA_DISPLAY_STRING, 0, "hello")}});
    const engine2d::Size box = hud.GetBackground()->getBoundingBox().size;
    // The challenge HUD hangs right of nothing: its anchor is at the right,
    // so fractions count back from there; centre (0.1 + 0.65) / 2.
    EXPECT_NEAR(hud.GetCategoryOneValue()->getPositionY(), -0.5f * box.height, 0.01f);
    // With a centre at 0.375 of the width and the anchor at the right edge, the label sits 0.625
    // of the width to the left: for a box 400 wide, x is -250. Heights count down from the top,
    // hence the negative half height above.
    EXPECT_NEAR(hud.GetCategoryOneValue()->getPositionX(), -(1.0f - 0.375f) * box.width, 0.01f);
    EXPECT_EQ(hud.GetCategoryOneValue()->getString(), "hello");

    // Going from one item to none resets the layout state and hides the node. The next item must
    // undo both, which the last two lines check on the same HUD.
    Show({});
    EXPECT_EQ(hud.GetLayoutState(), 0);
    EXPECT_FALSE(hud.GetTemplateNode()->isVisible());
    Show({{1, Item("", DATA_DISPLAY_STRING, 0, "again")}});
    EXPECT_TRUE(hud.GetTemplateNode()->isVisible());
}

TEST_F(NativeHudTest, TimesAreFormattedPerQuarterSecondAndSetOnlyWhenTheTextChanges)
{
    // Between the two updates the label is scribbled on: a second format
    // writes it back, a skipped one leaves the scribble.
    struct Case {
        uint32_t first, second;
        bool secondFinal;
        bool formatted;
    };
    // The quarter second is the value divided by 250 and rounded down: 1250 gives 5, 1100 and 1001
    // both give 4. The third case has 200 and 0 in the same quarter, so without the special rule
    // for zero the last text before the end would stay on screen. The fourth changes nothing but
    // the final flag.
    const Case cases[] = {
        {1250, 1100, false, true},   // quarter seconds 5 and 4
        {1100, 1001, false, false},  // both quarter second 4
        {200, 0, false, true},       // reaching 0 is always written
        {1100, 1100, true, true},    // final: formatted again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ChallengeHUD fresh;
        fresh.Create(root->visible, 1.0f);
        data.UpdateDataDisplayItems({{1, Item("T", DATA_DISPLAY_TIME_DESCENDING, c.first)}});
        fresh.UpdateData(&data);
        EXPECT_EQ(fresh.GetCategoryOneValue()->getString(), CCGDataDisplay::FormatTime(c.first, true));
        fresh.GetCategoryOneValue()->setString("scribble");
        data.UpdateDataDisplayItems({{1, Item("T", DATA_DISPLAY_TIME_DESCENDING, c.second, "", c.secondFinal)}});
        fresh.UpdateData(&data);
        EXPECT_EQ(fresh.GetCategoryOneValue()->getString(),
                  c.formatted ? CCGDataDisplay::FormatTime(c.second, true) : "scribble");
        fresh.Destroy();
        // The data object is shared by all the cases, so it is emptied here to keep one case's
        // final item from reaching the next.
        data.UpdateDataDisplayItems({});
    }
}

TEST_F(NativeHudTest, AnUnchangedTextIsSetOnceAndAFinalOneSaysSo)
{
    CapturingLogDestination log;
    Show({{1, Item("T", DATA_DISPLAY_TIME_DESCENDING, 1250)}});
    // 1250 and 1100 lie in different quarter seconds, so the text is formatted a second time. The
    // result equals the text already set, so the label is left alone and no second line is logged.
    Show({{1, Item("T", DATA_DISPLAY_TIME_DESCENDING, 1100)}});  // formatted, same text
    EXPECT_EQ(CountLines(log, "HUD: Time HUD 0 updated to"), 1u);
    // The item keeps its key but changes type, so it now takes the integer path: the log line says
    // Int instead of Time, and the final flag adds the suffix.
    Show({{1, Item("T", DATA_DISPLAY_INTEGER, 7, "", true)}});
    EXPECT_TRUE(log.Contains("HUD: Int HUD 0 updated to '7' (final)"));
}

TEST_F(NativeHudTest, ImageIdsOutOfRangeAreLoggedAndSwitchingMovesTheSprite)
{
    // Ids are handed out in the order of the calls, starting at 0. An image item carries such an
    // id in its value field, so the two calls here make 0 and 1 valid and 2 the first id out of
    // range.
    ASSERT_EQ(hud.AddImage("hud_overlay/tournament_hud/GoingDown.png"), 0);
    ASSERT_EQ(hud.AddImage("hud_overlay/tournament_hud/GoingUp.png"), 1);
    CapturingLogDestination log;
    Show({{1, Item("", DATA_DISPLAY_IMAGE, 0)}});
    // The sprite hangs under the value label instead of replacing it, so it moves along wherever
    // the layout puts that label.
    EXPECT_EQ(hud.GetImage(0)->getParent(), hud.GetCategoryOneValue());
    EXPECT_TRUE(hud.GetImage(0)->isVisible());

    Show({{1, Item("", DATA_DISPLAY_IMAGE, 0xFFFFFFFFu)}});  // -1: the image stays
    EXPECT_TRUE(log.Contains("HUD image component has no image to display (INVALID_HUD_IMAGE_ID)"));
    EXPECT_EQ(hud.GetImage(0)->getParent(), hud.GetCategoryOneValue());

    Show({{1, Item("", DATA_DISPLAY_IMAGE, 2)}});
    EXPECT_TRUE(log.Contains("HUD attempt to display image 2, which is not available"));

    // A valid id after two bad ones: the old sprite must be both detached and hidden before the
    // new one takes its place, otherwise two images would overlap on the same label.
    Show({{1, Item("", DATA_DISPLAY_IMAGE, 1)}});
    EXPECT_EQ(hud.GetImage(0)->getParent(), nullptr);
    EXPECT_FALSE(hud.GetImage(0)->isVisible());
    EXPECT_EQ(hud.GetImage(1)->getParent(), hud.GetCategoryOneValue());
    EXPECT_TRUE(log.Contains("HUD image changed to 1"));
}

TEST_F(NativeHudTest, AnImageThatCannotBeMadeTakesNoId)
{
    // A sprite factory that gives nothing (out of memory).
    class NoSprites : public ChallengeHUD {
    public:
        bool fail = false;
        // Fails on demand, so one HUD can go through a good, a failed and another good AddImage in
        // a row.
        engine2d::Sprite* CreateHudSprite(const std::string& file) override
        {
            return fail ? nullptr : ChallengeHUD::CreateHudSprite(file);
        }
    };
    NoSprites probe;
    probe.Create(root->visible, 1.0f);
    EXPECT_EQ(probe.AddImage("hud_overlay/tournament_hud/GoingUp.png"), 0);
    probe.fail = true;
    // The failed call must not use up an id. The next good call gets 1, not 2, and the count ends
    // at 2, so ids keep matching the positions of the stored images.
    EXPECT_EQ(probe.AddImage("hud_overlay/tournament_hud/GoingDown.png"), INVALID_HUD_IMAGE_ID);
    probe.fail = false;
    EXPECT_EQ(probe.AddImage("hud_overlay/tournament_hud/GoingDown.png"), 1);
    EXPECT_EQ(probe.GetImageCount(), 2u);
    probe.Destroy();
}

// ---------------------------------------------------------------------------

class AnimatingHudTest : public HudTest {
protected:
    void SetUp() override
    {
        HudTest::SetUp();
        // The clock is set before anything is shown, since the stay between the fades is measured
        // on it. Step moves this clock and the engine's actions together, so stay and fades run on
        // the same time.
        hud.SetTimeProvider(&clock);
        hud.Create(root->visible, 1.0f);
        root->addChild(hud.GetTemplateNode(), 4);
        // An animating HUD starts suspended, and a suspended one never lets its stay run out.
        // Without this call, the tests that wait for a fade out would hang in the Shown state.
        hud.Resume();
    }
    void TearDown() override
    {
        hud.Destroy();
        HudTest::TearDown();
    }
    // Runs after the clock and the actions have moved on for the frame. The fades advance through
    // the engine's actions, but the end of the stay is noticed in Update, so it has to be called
    // once a frame.
    void OnFrame() override
    {
        hud.Update();
        states.push_back(hud.GetDisplayState());
    }
    NotificationDisplay hud;  // rests hidden
    std::vector<int> states;
};

TEST_F(AnimatingHudTest, ShowFadesInStaysAndFadesOutCallingBackOnce)
{
    int calls = 0;
    // Fade in 500 ms, stay 2000 ms, fade out 500 ms. The steps below look at about 0.4 s (fading
    // in), 0.6 s and 2.5 s (shown), 2.8 s (fading out) and 3.5 s (hidden). The checks keep clear
    // of the exact limits because state changes fall on 50 ms frames.
    hud.Show(500, 2000, 500, [&] { ++calls; });
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::AnimatingIn);
    Step(0.4f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::AnimatingIn);
    Step(0.2f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Shown);
    Step(1.9f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Shown);
    Step(0.3f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::AnimatingOut);
    Step(0.7f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Hidden);
    EXPECT_FALSE(hud.GetTemplateNode()->isVisible());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(hud.IsAtRest());
}

TEST_F(AnimatingHudTest, AppearStaysUntilDisappearAndOnlyTheLaterCallbackRuns)
{
    std::vector<std::string> calls;
    // Appear sets no end to the stay, so ten seconds later the HUD is still shown. Its callback is
    // not run when the fade in ends; it stays pending, and Disappear replaces it with its own.
    hud.Appear(500, [&] { calls.push_back("first"); });
    Step(10.0f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Shown);
    hud.Disappear(500, [&] { calls.push_back("second"); });
    Step(0.6f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Hidden);
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
}

TEST_F(AnimatingHudTest, ACallbackThatStartsAnotherAnimationKeepsItsOwnCallback)
{
    int second = 0;
    hud.Appear(0, nullptr);
    Step(0.1f);
    // The old fade's completion calls back into the HUD, which at once stores a new callback. The
    // HUD must therefore let go of the old callback before running it: clearing it afterwards
    // would wipe the one that Show has just set, and second would stay 0.
    hud.Disappear(100, [&] { hud.Show(0, 100, 100, [&] { ++second; }); });
    Step(0.2f);
    // Disappear is done after 0.1 s, so at 0.2 s the HUD would be hidden had the inner Show not
    // taken hold.
    ASSERT_NE(hud.GetDisplayState(), AnimatingHUD::Hidden);
    Step(1.0f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Hidden);
    EXPECT_EQ(second, 1);
}

TEST_F(AnimatingHudTest, DestroyStopsTheFadesSoNoCompletionReachesAnInactiveHud)
{
    int calls = 0;
    // With no fade in and no stay, the HUD is already fading out after 0.2 s, and the fade has a
    // good part of its 500 ms left when Destroy comes.
    hud.Show(0, 0, 500, [&] { ++calls; });
    Step(0.2f);
    ASSERT_EQ(hud.GetDisplayState(), AnimatingHUD::AnimatingOut);
    engine2d::Sprite* background = hud.GetBackground();
    background->retain();  // as the template node still would
    CapturingLogDestination log;
    hud.Destroy();
    // Steps well past the rest of the fade. The retained sprite is still alive, so an action left
    // running on it would now complete and report to the destroyed HUD.
    Step(1.0f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Inactive);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(log.Contains("but I was not animating out"));
    background->release();
}

TEST_F(AnimatingHudTest, ExpiryWaitsWhileSuspended)
{
    hud.Show(0, 100, 100, nullptr);
    Step(0.1f);
    hud.Suspend();
    EXPECT_FALSE(hud.IsAtRest());
    // Ten times the 100 ms stay goes by without effect. After Resume a single 50 ms frame is
    // enough to start the fade out, so the expiry was put off, not lost.
    Step(1.0f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::Shown);
    hud.Resume();
    Step(0.05f);
    EXPECT_EQ(hud.GetDisplayState(), AnimatingHUD::AnimatingOut);
}

TEST(AnimatingHudRestTest, RestDependsOnTheRestingStateAndSuspension)
{
    struct Case {
        uint32_t startsHidden;
        int state;
        bool suspended;
        bool atRest;
    };
    // At rest means that the HUD is in the state it starts from, Hidden or Shown depending on
    // startsHidden, and is not suspended. The same state can thus give different answers: Shown is
    // rest for 0 but not for 1.
    const Case cases[] = {
        {1, AnimatingHUD::Hidden, false, true},  {1, AnimatingHUD::Hidden, true, false},
        {1, AnimatingHUD::Shown, false, false},  {0, AnimatingHUD::Shown, false, true},
        {0, AnimatingHUD::Hidden, false, false}, {0, AnimatingHUD::AnimatingIn, false, false},
        {0, AnimatingHUD::Inactive, false, false},
    };
    class Probe : public AnimatingHUD {
    public:
        explicit Probe(uint32_t hidden) : AnimatingHUD({}, "Probe", hidden, 0.35f, 0.6f) {}
        // Sets the state directly, so the table can test states such as AnimatingIn without nodes,
        // fades or a clock.
        void Force(int state) { m_displayState = state; }
    };
    for (const Case& c : cases) {
        Probe probe(c.startsHidden);
        probe.Force(c.state);
        // No Suspend call is needed for the suspended case, because a new HUD starts that way.
        if (!c.suspended)
            probe.Resume();
        EXPECT_EQ(probe.IsAtRest(), c.atRest) << c.startsHidden << " " << c.state << " " << c.suspended;
    }
}

TEST_F(AnimatingHudTest, ABannerIconAtTheRightEdgeIsHiddenWhileShown)
{
    hud.AddBannerIcon("hud_overlay/tournament_hud/Podium.png", 1.0f, 0.5f);
    hud.SetLayout(root->visible, 1.0f);
    ASSERT_NE(hud.GetBannerIcon(), nullptr);
    // Made visible by hand first, so the check at the end can't pass just because the icon was
    // hidden from the start.
    hud.GetBannerIcon()->setVisible(true);
    hud.Show(0, 5000, 0, nullptr);
    Step(0.1f);
    EXPECT_FALSE(hud.GetBannerIcon()->isVisible());
}

}  // namespace
