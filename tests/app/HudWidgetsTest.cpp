// The concrete HUDs, the notification queue, the connection indicator and
// the challenge animation, each over the HUD group with a fake clock and the
// engine's actions stepped by fixed deltas.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/hud/HudGroup.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/Director.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/HudFixture.h"

namespace {

using hudtest::HudTest;

// Runs the real HUD group over the fixture's root. Tests feed it page commands or call its HUDs
// directly, and Step then drives everything through OnFrame, in the order a game frame would.
class HudGroupTest : public HudTest {
protected:
    void SetUp() override
    {
        HudTest::SetUp();
        group = std::make_unique<HudGroup>();
        group->SetRoot(root);
        group->SetHudOpacity(255);
        group->SetTimeProvider(&clock);
    }
    void TearDown() override
    {
        // Teardown may leave work queued on the director. The queue is run after the group is gone
        // but before the base releases root, so nothing queued here can touch a dead root or leak
        // into the next test.
        group->Teardown();
        group.reset();
        engine2d::Director::getInstance()->runAllOperations();
        HudTest::TearDown();
    }
    // Stands in for the scene's build step. The tests pass style 2 for the tournament HUD, 1 for
    // the giant HUDs and the intro, and 0 when they need notifications alone. The url is the
    // page's own command, from which the group reads values such as giantScore.
    void Build(int style, int role = 0, const std::u16string& url = u"quorvella://createGameView")
    {
        GameViewOverlays::BuildContext context;
        context.root = root;
        context.visible = root->visible;
        context.uiScale = 1.0f;
        context.challengeStyle = style;
        context.role = role;
        context.url = PageValue(url);
        group->Build(context);
    }
    void OnFrame() override
    {
        // Queued operations run before Update, so whatever they change is seen by the HUDs in the
        // same frame.
        engine2d::Director::getInstance()->runAllOperations();
        group->Update(nullptr, health);
    }
    std::unique_ptr<HudGroup> group;
    // The best rating: the indicator shows no picture for it, so the connection icon stays out of
    // tests about other HUDs.
    int health = 4;
};

// ---- tournament and giant HUDs ----

TEST_F(HudGroupTest, RankDirectionsFollowThePlace)
{
    Build(2);
    TournamentHUD& hud = group->Tournament();
    struct Case {
        uint32_t position;
        int direction;  // image id shown on category two, -1 for none
        std::string text;
    };
    // The cases run on one HUD, each starting from the rank before it. A smaller number is a
    // better place: 3 to 5 shows image 0, 5 to 2 shows image 1. The first place after none counts
    // as a rise, and going back to 0 shows dashes with image 1.
    const Case cases[] = {{3, 1, "3"}, {5, 0, "5"}, {2, 1, "2"}, {0, 1, "- - -"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        hud.SetRank(c.position);
        // No frame is stepped in this test, so the update that would come with it is made by hand.
        hud.Update();
        EXPECT_EQ(hud.GetCategoryOneValue()->getString(), c.text);
        engine2d::Sprite* shown = hud.GetImage(c.direction);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->getParent(), hud.GetCategoryTwoValue());
    }
    // Created after the loop, so it holds nothing from the earlier changes. Setting the rank that
    // is already there must be silent.
    CapturingLogDestination log;
    hud.SetRank(0);
    EXPECT_FALSE(log.Contains("Changing rank"));
}

TEST_F(HudGroupTest, PositionTextsFromThePage)
{
    Build(2);
    struct Case {
        const char16_t* command;
        uint32_t rank;
        const char* logged;
    };
    // The order matters, as the logged text names the rank left by the line before. Text that is
    // no number counts as no place and sets 0, while a missing, negative or too large position
    // leaves the rank at 4. 4294967295 is the largest value that fits in 32 bits and is still
    // accepted.
    const Case cases[] = {
        {u"quorvella://updateTournamentPosition?position=3", 3, "Changing rank: From 0 to 3"},
        {u"quorvella://updateTournamentPosition?position=abc", 0, "Changing rank: From 3 to 0"},
        {u"quorvella://updateTournamentPosition?position=4", 4, nullptr},
        {u"quorvella://updateTournamentPosition", 4, "Message didn't specify a position"},
        {u"quorvella://updateTournamentPosition?position=-5", 4, "is not a place"},
        {u"quorvella://updateTournamentPosition?position=99999999999", 4, "is not a place"},
        {u"quorvella://updateTournamentPosition?position=4294967295", 4294967295u, nullptr},
    };
    for (const Case& c : cases) {
        // A new log for each command, so a message from an earlier one can't satisfy this check.
        CapturingLogDestination log;
        group->UpdateTournamentPosition(c.command);
        EXPECT_EQ(group->Tournament().GetRank(), c.rank);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
        }
    }
}

TEST_F(HudGroupTest, GiantScoreShowsAsOneFinalItem)
{
    CapturingLogDestination log;
    // The label arrives percent-encoded, as the page sends it. The single frame that follows is
    // what carries the score from the command into the label.
    Build(1, 2, u"quorvella://createGameView?giantScore=1234&giantScoreLabel=Giant%20score");
    Step(0.05f);
    GiantScoreHUD& hud = group->GiantScore();
    EXPECT_EQ(hud.GetCategoryOneValue()->getString(), "1234");
    EXPECT_TRUE(log.Contains("HUD: String HUD 0 updated to '1234' (final)"));
    EXPECT_NE(group->GiantSlayerAttempt().GetBannerIcon(), nullptr);
    EXPECT_EQ(group->GiantSlayerAttempt().GetBannerIcon()->getName(),
              "HUDSprite_hud_overlay/giantslayer_hud/slayerScoreIcon.png");
}

// ---- notifications ----

TEST_F(HudGroupTest, TwoNotificationsPlayInTurnWithTheTournamentHudOutAndBackIn)
{
    Build(2);
    group->SetNotificationsSuspended(false);
    NotificationDisplay& display = group->Notifications();
    // Both arrive before any frame has run, so the second must wait in the queue until the first
    // is done.
    group->ReceiveNotification(u"quorvella://notification?title=One&message=First");
    group->ReceiveNotification(u"quorvella://notification?title=Two&message=Second&show=1000");
    std::vector<std::string> titles;
    std::vector<int> tournamentStates;
    // 200 frames of 0.05 s make 10 s, enough for both notifications and for the tournament HUD to
    // come back afterwards.
    for (int frame = 0; frame < 200; ++frame) {
        Step(0.05f);
        const std::string title = display.GetCategoryOneValue()->getString();
        // A title is noted just while fully shown, and once for the many frames it stays, so the
        // list gives the order of play.
        if (display.GetDisplayState() == AnimatingHUD::Shown && (titles.empty() || titles.back() != title))
            titles.push_back(title);
        tournamentStates.push_back(group->Tournament().GetDisplayState());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two"}));
    // Faded out before the first, shown again after the last.
    EXPECT_NE(std::find(tournamentStates.begin(), tournamentStates.end(), AnimatingHUD::Hidden),
              tournamentStates.end());
    EXPECT_EQ(group->Tournament().GetDisplayState(), AnimatingHUD::Shown);
}

TEST_F(HudGroupTest, NotificationInputIsCheckedAndBounded)
{
    Build(0);
    NotificationDisplay& display = group->Notifications();
    {
        CapturingLogDestination log;
        // Carries a time but neither title nor message. It is refused before it gets into the
        // queue, so it can't hold up later ones.
        group->ReceiveNotification(u"quorvella://notification?appear=1");
        EXPECT_TRUE(log.Contains("Asked to show a blank notification"));
        EXPECT_EQ(display.QueuedCount(), 0u);
    }
    struct Case {
        const char16_t* text;
        int ms;
    };
    // -1 stands for no usable time and covers empty text, words and negative numbers. 4294967295
    // is -1 in 32 bits and is read that way, although the smaller 3000000000 counts as a real time
    // and is cut to 60000 ms. Numbers too long for any integer type are cut as well instead of
    // wrapping round.
    const Case times[] = {{u"", -1},           {u"-1", -1},         {u"4294967295", -1}, {u"abc", -1},
                          {u"250", 250},       {u" 7", 7},          {u"3000000000", 60000},
                          {u"-5", -1},         {u"99999999999999999999", 60000}};
    for (const Case& c : times)
        EXPECT_EQ(ParseNotificationTime(c.text), c.ms) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).size();

    // A full queue drops and logs the rest.
    CapturingLogDestination log;
    // No frame runs in between, so nothing leaves the queue and exactly the last three are
    // dropped.
    for (size_t i = 0; i < NotificationDisplay::kMaxQueued + 3; ++i)
        group->ReceiveNotification(u"quorvella://notification?title=t");
    EXPECT_EQ(display.QueuedCount(), NotificationDisplay::kMaxQueued);
    EXPECT_TRUE(log.Contains("Notification queue full"));
}

TEST_F(HudGroupTest, HugeTimesDoNotBlockTheQueue)
{
    Build(0);
    group->SetNotificationsSuspended(false);
    // Uncut, 3000000000 ms would keep this title up for more than 34 days. With the cap it is gone
    // after 60 s, and zero fades add nothing to that.
    group->ReceiveNotification(u"quorvella://notification?title=Long&show=3000000000&appear=0&disappear=0");
    group->ReceiveNotification(u"quorvella://notification?title=Next");
    // Coarse frames are enough for the long wait, 244 instead of 1220. The finer steps after it
    // give the second notification time to appear.
    Step(61.0f, 0.25f);
    Step(1.0f, 0.05f);
    EXPECT_EQ(group->Notifications().GetCategoryOneValue()->getString(), "Next");
}

TEST_F(HudGroupTest, NotificationsWaitWhilePausedAndTitleOnlySitsMidHeight)
{
    Build(0);
    group->SetNotificationsSuspended(true);
    group->ReceiveNotification(u"quorvella://notification?title=Paused");
    // A full second of frames leaves the notification queued, so the wait comes from the
    // suspension and not from a lack of updates.
    Step(1.0f);
    EXPECT_EQ(group->Notifications().QueuedCount(), 1u);
    group->SetNotificationsSuspended(false);
    Step(0.2f);
    NotificationDisplay& display = group->Notifications();
    EXPECT_EQ(display.QueuedCount(), 0u);
    EXPECT_EQ(display.GetCategoryOneValue()->getString(), "Paused");
    // The title goes into the value label. With no message the caption is taken out of the tree
    // and the title moves to half height, the same layout as for a data item with an empty name.
    EXPECT_EQ(display.GetCategoryOneLabel()->getParent(), nullptr);
    const float height = display.GetBackground()->getBoundingBox().size.height;
    EXPECT_NEAR(display.GetCategoryOneValue()->getPositionY(), -0.5f * height, 0.01f);
}

// ---- connection indicator ----

TEST_F(HudGroupTest, HealthAndTimeChooseTheSignalImage)
{
    struct Case {
        uint64_t at;
        int health;
        const char* image;  // null: none shown
    };
    struct Script {
        const char* name;
        uint64_t start;
        std::vector<Case> steps;
    };
    // The last constructor argument, 1000, is how long in ms a poor picture is held. Set at 5000,
    // it is still there at 5500 and gone at exactly 6000. Across the 32-bit wrap, 0xFFFFFF00 to
    // 0x100000100 is 512 ms, so it is held; to 0x100000400 it is 1280 ms, so it goes. The last
    // script would go wrong if the hold time were subtracted from a clock of 200.
    const Script scripts[] = {
        {"hold after a poor rating", 0,
         {{5000, 1, "signal01.png"}, {5500, 4, "signal01.png"}, {6000, 4, nullptr}}},
        {"poor levels switch at once", 0, {{5000, 0, "signal00.png"}, {5100, 1, "signal01.png"}}},
        {"good to good", 0, {{5000, 4, nullptr}, {5100, 3, nullptr}}},
        {"across the clock's wrap", 0xFFFFFF00ull,
         {{0xFFFFFF00ull, 1, "signal01.png"}, {0x100000100ull, 4, "signal01.png"}, {0x100000400ull, 4, nullptr}}},
        {"a clock below the hold time at start", 0, {{200, 4, nullptr}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // Set before the indicator is built, so it never sees the time at which the previous
        // script ended.
        clock.now = script.start;
        ConnectionStrengthIndicator indicator(root, 4, 4, 120, &clock, 1000);
        EXPECT_EQ(indicator.GetLevel(), 4);
        for (const Case& c : script.steps) {
            clock.now = c.at;
            indicator.Update(c.health);
            engine2d::Sprite* shown = indicator.GetShownImage();
            if (!c.image) {
                EXPECT_EQ(shown, nullptr) << c.at;
            } else {
                ASSERT_NE(shown, nullptr) << c.at;
                // Character 7 of the name is the last digit: signal01.png gives '1', so the
                // picture of level 1 is expected.
                EXPECT_EQ(shown, indicator.GetLevelImage(c.image[7] - '0'));
            }
        }
    }
    ConnectionStrengthIndicator indicator(root, 4, 4, 120, &clock, 1000);
    CapturingLogDestination log;
    // 4 is the highest rating, so 5 is the first invalid one. It is logged and the level stays as
    // it was.
    indicator.Update(5);
    EXPECT_TRUE(log.Contains("Invalid Health value (5) passed to connection strength indicator"));
    EXPECT_EQ(indicator.GetLevel(), 4);
}

TEST_F(HudGroupTest, ALevelWhosePictureFailsKeepsItsSlot)
{
    // signal00.png cannot be made: level 1 must still show signal01.png.
    SetNativeSpriteFactory([](const std::string& file) -> engine2d::Sprite* {
        if (file == "signal00.png")
            return nullptr;
        return CreateNativeSpriteWithTexture(GetNativeTexture(file));
    });
    {
        clock.now = 5000;
        // Lives in a block of its own, so it is gone before the factory is put back below.
        ConnectionStrengthIndicator indicator(root, 4, 4, 120, &clock, 1000);
        EXPECT_EQ(indicator.GetLevelImage(0), nullptr);
        // Pictures are stored by level, not packed together. If the failed one were left out of
        // the list, each later level would show the picture of the next.
        ASSERT_NE(indicator.GetLevelImage(1), nullptr);
        indicator.Update(1);
        EXPECT_EQ(indicator.GetShownImage(), indicator.GetLevelImage(1));
        indicator.Update(0);   // its picture is missing: nothing shown, nothing else
        EXPECT_EQ(indicator.GetShownImage(), nullptr);
        EXPECT_EQ(indicator.GetLevel(), 0);
        indicator.Layout(root->visible);   // sized by the level that has a picture
        EXPECT_GT(indicator.GetRoot()->getScale(), 0.0f);
    }
    // The factory is global, so leaving this one in place would take signal00.png away from the
    // tests that follow.
    SetNativeSpriteFactory(nullptr);
}

TEST_F(HudGroupTest, AnAvatarOffsetMovesTheIconAtTheNextLayout)
{
    ConnectionStrengthIndicator indicator(root, 4, 4, 120, &clock, 1000);
    indicator.Layout(root->visible);
    const engine2d::Vec2 corner = indicator.GetRoot()->getPosition();
    indicator.SetOffset(engine2d::Vec2(100, 50));
    // SetOffset just stores the value. Moving the icon is left to Layout, so a caller that changes
    // the offset has to run a layout to see it.
    EXPECT_TRUE(indicator.GetRoot()->getPosition().equals(corner));
    indicator.Layout(root->visible);
    const engine2d::Vec2 moved = indicator.GetRoot()->getPosition();
    const int u = GetNativeUIUnit(root->visible);
    // The pictures are children of the scaled root node, so their size on screen is the content
    // size times that scale.
    const engine2d::Size s = indicator.GetLevelImage(0)->getContentSize() * indicator.GetRoot()->getScale();
    EXPECT_NEAR(moved.x, root->visible.width - 100 - s.width / 2 - u, 0.01f);
    // The icon's centre lies one and a half icon heights and one unit below the offset. With an
    // icon of 40 and a unit of 10, that is 720 - 50 - 60 - 10 = 600, and for x 1280 - 100 - 20 -
    // 10 = 1150.
    EXPECT_NEAR(moved.y, root->visible.height - 50 - 1.5f * s.height - u, 0.01f);
}

// ---- intro and outro ----

TEST_F(HudGroupTest, IntroAndOutroCallBackOnTime)
{
    Build(1);
    struct Mark {
        std::string what;
        float at;
    };
    std::vector<Mark> marks;
    float elapsed = 0;
    // Makes a callback that notes its name and the time. The name is captured by copy, because the
    // parameter is gone by the time the animation calls back.
    auto mark = [&](const std::string& what) { return [&, what] { marks.push_back({what, elapsed}); }; };
    ChallengeAnimation& animation = group->Animation();
    EXPECT_EQ(animation.PlayIntro(root, mark("go"), mark("done")), 6000u);
    ASSERT_NE(animation.GetGreyOut(), nullptr);
    EXPECT_TRUE(animation.GetGreyOut()->isVisible());
    while (elapsed < 6.5f) {
        // The frame is stepped before elapsed is raised, so a mark carries the time at which its
        // frame began. It can be a frame early, which the tolerance of 0.11 s, about two frames,
        // allows for.
        Step(0.05f);
        elapsed += 0.05f;
    }
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].what, "go");
    EXPECT_NEAR(marks[0].at, 3.75f, 0.11f);
    EXPECT_EQ(marks[1].what, "done");
    EXPECT_NEAR(marks[1].at, 6.0f, 0.11f);
    EXPECT_FALSE(animation.GetGreyOut()->isVisible());

    marks.clear();
    elapsed = 0;
    // The value returned is the length of the whole outro, but the callback comes earlier, at 5 s.
    // A caller can't take one for the other.
    EXPECT_EQ(animation.PlayOutro(root, mark("end")), 7500u);
    while (elapsed < 7.6f) {
        Step(0.05f);
        elapsed += 0.05f;
    }
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_NEAR(marks[0].at, 5.0f, 0.11f);
}

TEST_F(HudGroupTest, ClearFromTheAnimationsOwnCallbacksIsSafe)
{
    // The scene clears the animation from the intro's end and may end the
    // game from the outro's: the target goes while its sequence is stepped.
    Build(1);
    // The reference stays valid across ClearAnimation: the group drops the animation's nodes, not
    // the animation itself, which is why it can be played again below.
    ChallengeAnimation& animation = group->Animation();
    int done = 0;
    animation.PlayIntro(root, [] {}, [&] {
        ++done;
        group->ClearAnimation();
    });
    Step(6.5f);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(animation.GetBase(), nullptr);

    // The base node is null at this point, so the outro has to make its nodes anew instead of
    // relying on those of the intro.
    animation.PlayOutro(root, [&] {
        ++done;
        group->ClearAnimation();
    });
    Step(8.0f);
    EXPECT_EQ(done, 2);
    // A second intro after the clear makes new nodes and a new grey-out.
    animation.PlayIntro(root, nullptr, nullptr);
    ASSERT_NE(animation.GetGreyOut(), nullptr);
    EXPECT_TRUE(animation.GetGreyOut()->isVisible());
    EXPECT_EQ(animation.GetBase()->getParent(), root);
    Step(6.5f);  // empty callbacks are skipped
}

TEST_F(HudGroupTest, TextsAreFittedWithTheFontCappedAndAnEmptyLabelKeepsItsSize)
{
    ChallengeAnimation& animation = group->Animation();
    animation.PlayIntro(root, nullptr, nullptr);
    engine2d::Label* text = animation.GetText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(animation.GetTextHeight(), 288);  // 720 x 0.4
    // Text without content height can't be fitted, so these checks are left out when the label has
    // none, for instance because no font could be loaded.
    if (text->getContentSize().height > 0) {
        EXPECT_LE(text->getTTFConfig().fontSize, 128.0f);
        EXPECT_GT(text->getScale(), 1.0f);  // the excess above 128 is made up by the scale
    }
    // A placeholder without content height keeps its size (no division by 0).
    auto* empty = new engine2d::Label();
    // Hands the label to the autorelease pool, which the base TearDown clears, so no release is
    // needed here.
    empty->autorelease();
    const float before = empty->getTTFConfig().fontSize;
    ChallengeAnimation::FitText(empty, 288);
    EXPECT_EQ(empty->getTTFConfig().fontSize, before);
    EXPECT_EQ(empty->getScale(), 1.0f);
}

}  // namespace
