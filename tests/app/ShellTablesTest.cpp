// The shell's fixed tables: the direction transitions, the view modes and
// the start-up parameters made of a command line, the stand-in pictures.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "input/DirectionTransitions.h"
#include "tools/assets/StandInPictures.h"

TEST(DirectionTransitions, PerpendicularMovesReportTheDiagonalOthersPassThrough)
{
    struct Case { uint32_t previous, next, want; };
    const Case cases[] = {
        {1, 8, 9}, {8, 2, 10}, {4, 1, 5}, {2, 4, 6},  // perpendicular singles
        {1, 2, 2}, {9, 8, 8}, {1, 1, 1}, {5, 4, 4},   // opposite, same, diagonal involved
        {0, 4, 4}, {3, 1, 1},                          // not in the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.next);
        EXPECT_EQ(TransitionDirection(c.previous, c.next), c.want);
    }
    EXPECT_EQ(DirectionTransitionTable().size(), 64u);
    EXPECT_EQ(DirectionTransitionTable().at(0x0108), 9u);
}

TEST(ViewModes, TextSelectsModeAndFraming)
{
    struct Case { const char* text; ViewMode mode; bool framed; };
    const Case cases[] = {
        {"Maximised", ViewMode::Maximised, true},
        {"maximised", ViewMode::Default, true},
        {"WindowedFullscreen", ViewMode::WindowedFullscreen, false},
        {"TrueFullscreen", ViewMode::TrueFullscreen, false},
        {"", ViewMode::Default, true},
        {"Fullscreen", ViewMode::Default, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseViewMode(c.text), c.mode);
        EXPECT_EQ(IsFramedViewMode(ParseViewMode(c.text)), c.framed);
    }
}

TEST(StartupParams, ArgumentsJoinedByBlanksWithBlankHoldingOnesQuoted)
{
    const char* argv[] = {"quorvella", "-EpicPortal", "a b", "", "x\ty", "-AUTH_PASSWORD=k"};
    EXPECT_EQ(JoinStartupParams(6, argv), "-EpicPortal \"a b\" \"\" \"x\ty\" -AUTH_PASSWORD=k");
    EXPECT_EQ(JoinStartupParams(1, argv), "");
}

// The client's own options never reach the front end (nor a running client).
TEST(StartupParams, TheClientsOwnOptionsAreLeftOut)
{
    const char* argv[] = {"quorvella",          "--front-end=ms-appx-web:///testfront/index.html?token=S",
                          "--log-file=l.txt",   "quorvella://play?x=1",
                          "--browser=chromium", "--log-level=3",
                          "-EpicPortal"};
    EXPECT_EQ(JoinStartupParams(7, argv), "quorvella://play?x=1 -EpicPortal");
    EXPECT_EQ(JoinStartupParams(3, argv), "");
}

// The renderer pads a texture of odd size and warns each time: the pictures
// the installation writes are all even-sized.
TEST(StandInPictures, EverySizeIsEven)
{
    for (const StandInPicture& picture : kStandInPictures) {
        SCOPED_TRACE(picture.path);
        EXPECT_EQ(picture.width % 2, 0);
        EXPECT_EQ(picture.height % 2, 0);
    }
}
