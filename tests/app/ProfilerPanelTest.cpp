// The profiler's panel over a scene-like root, with its images written to a
// temporary folder: building (and abandoning a build for a missing image),
// the buttons' cycles, pausing and the cursor, group relinking, the
// recording list, and the teardown's recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/NativeUIRoot.h"
#include "tests/app/ProfilerTestImages.h"
#include "app/debug/DebugTools.h"
#include "app/debug/Profiler.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/image/Texture2D.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/scene/Node.h"
#include "engine/scene/NodeBounds.h"
#include "engine/scene/Touch.h"
#include "engine/ui/Button.h"
#include "platform/gfx/RecordingDevice.h"
#include "tests/app/NodeRoot.h"
#include "tools/assets/StandInPictures.h"

namespace fs = std::filesystem;

namespace {

// Drives the profiler directly, without a game view: a test builds it under a bare root node,
// feeds it samples and button or touch events, and reads back its state, node tree and pictures.
// Time, date, folder and clipboard come from stub services, so a test sets the clock by assigning
// now and finds copied text in clipboard. SetUp writes small pictures to a temporary folder that
// the profiler loads and saves from. Later tests swap in pictures of real size to check the
// layout, go through DebugTools, or put a recording device under the renderer to count texture
// uploads.
class ProfilerPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qv_profiler_panel_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        images = base + "/images/";
        recordings = base + "/recordings";
        fs::create_directories(images);
        fs::create_directories(recordings);
        for (const char* image : kProfilerImages)
            WriteImage(image);
        auto* files = engine2d::FileUtils::getInstance();
        savedSearchPaths = files->getOriginalSearchPaths();
        // The saved paths are left out of the new list, so a picture that a test deletes is not
        // picked up from one of them.
        files->setSearchPaths({images});
        services.nowMs = [this] { return now; };
        services.localDate = [](struct tm* out) {
            *out = {};
            // Years count from 1900, and months and days of the year from 0: this is 13 December
            // 2026, day 334 + 12 = 346. The recording names expected below end in 13_12_2026_346.
            out->tm_year = 126;
            out->tm_mon = 11;
            out->tm_mday = 13;
            out->tm_yday = 346;
        };
        services.folder = [this] { return recordings; };
        services.clipboard = [this](const std::string& text) { clipboard = text; };
    }
    void TearDown() override
    {
        engine2d::FileUtils::getInstance()->setSearchPaths(savedSearchPaths);
        // Cached lookups may still point into the folder that is about to be deleted, so they are
        // dropped along with the search path.
        engine2d::FileUtils::getInstance()->clearPathCache();
        fs::remove_all(base);
    }
    void WriteImage(const char* name)
    {
        std::ofstream(images + name, std::ios::binary) << ProfilerPng(8, 8);
    }
    // Feeds one sample with fixed step durations. Only stage 4 varies, the value that the "Frame
    // Received" row draws. It goes through Sample whether the profiler is live, paused or unbuilt,
    // and tests rely on all three.
    void SampleOnce(int frameReceived = 5)
    {
        int steps[15] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
        int stage[33] = {};
        stage[4] = frameReceived;
        profiler->Sample(steps, 15, stage, 33, nullptr);
    }
    void Press(engine2d::ui::Button* button, int type) { profiler->OnButton(button, type); }
    // Type 0 presses and type 2 releases. The clock does not move between them, so the press lasts
    // 0 ms and counts as a tap even on the left and right buttons, which ignore a long press.
    void Tap(engine2d::ui::Button* button)
    {
        Press(button, 0);
        Press(button, 2);
    }

    std::string base, images, recordings, clipboard;
    std::vector<std::string> savedSearchPaths;
    uint64_t now = 0;
    ProfilerServices services;
    NodeRoot root;
    std::unique_ptr<Profiler> profiler;
};

}  // namespace

TEST_F(ProfilerPanel, BuildsOnceWithTheEngineGroupExpandedAndMinimises)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    // A second build must succeed without adding nodes: the root still has two children, not four.
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    EXPECT_EQ(root.node->getChildrenCount(), 2u);
    ASSERT_EQ(profiler->Groups().size(), 3u);
    EXPECT_FALSE(profiler->Groups()[0].expanded);
    EXPECT_FALSE(profiler->Groups()[1].expanded);
    EXPECT_TRUE(profiler->Groups()[2].expanded);
    EXPECT_EQ(profiler->Groups()[0].entries.size(), 5u);
    EXPECT_EQ(profiler->Groups()[1].entries.size(), 10u);
    // 5 + 10 + 10 entries make 25 graph rows, the number of uploads that the device test at the
    // end expects for one sample.
    EXPECT_EQ(profiler->Groups()[2].entries.size(), 10u);
    EXPECT_EQ(profiler->TitleBar()->getPosition().y, 720 - 48);

    profiler->ToggleMinimised();
    EXPECT_FALSE(profiler->TitleBar()->isVisible());
    EXPECT_TRUE(profiler->DesktopButton()->isVisible());
    EXPECT_EQ(profiler->DesktopButton()->getPosition().x, 64);
    Tap(profiler->DesktopButton());
    EXPECT_TRUE(profiler->TitleBar()->isVisible());
    // Closing only hides the title bar, as minimising does. The profiler stays built until
    // Teardown.
    Tap(profiler->Button("close"));
    EXPECT_FALSE(profiler->TitleBar()->isVisible());

    // The title bar keeps its distance from the top edge: 720 - 48 = 672 becomes 800 - 48 = 752.
    profiler->OnResize({1280, 720}, {1280, 800});
    EXPECT_EQ(profiler->TitleBar()->getPosition().y, 800 - 48);
    profiler->Teardown(root, "abc");
    EXPECT_EQ(root.node->getChildrenCount(), 0u);
    EXPECT_FALSE(profiler->Built());
}

TEST_F(ProfilerPanel, AMissingImageAbandonsTheBuildCleanly)
{
    // Each round removes one picture and writes it back at the end, so exactly one is missing at a
    // time. An abandoned build must leave no child on the root, whichever picture it stopped at.
    for (const char* missing : {"profilerPlay.png", "profilerEntryBar.png", "profilerGroupBar.png"}) {
        fs::remove(images + missing);
        // A path found in an earlier round or test could still be cached and hide that the file is
        // gone.
        engine2d::FileUtils::getInstance()->clearPathCache();
        profiler = std::make_unique<Profiler>(services);
        EXPECT_FALSE(profiler->Build(root, {1280, 720})) << missing;
        EXPECT_FALSE(profiler->Built()) << missing;
        EXPECT_EQ(root.node->getChildrenCount(), 0u) << missing;
        SampleOnce();  // nothing to draw into, nothing recorded
        EXPECT_FALSE(profiler->Data().Started());
        // Teardown must also cope with a profiler that was never built, and must not save a
        // recording for it. The empty folder after the loop proves this.
        profiler->Teardown(root, "abc");
        WriteImage(missing);
    }
    EXPECT_TRUE(fs::is_empty(recordings));
    // With all the pictures back, a build under the same root succeeds, so the abandoned ones left
    // nothing in its way.
    profiler = std::make_unique<Profiler>(services);
    EXPECT_TRUE(profiler->Build(root, {1280, 720}));
    profiler->Teardown(root, "abc");
}

TEST_F(ProfilerPanel, ButtonsCycleScaleZoomAndMode)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    // The fourth tap gives 1.5 again, which shows that the cycle wraps after 1.0 instead of
    // stopping there.
    const float scales[] = {1.5f, 2.0f, 1.0f, 1.5f};
    for (float scale : scales) {
        Tap(profiler->Button("scale"));
        EXPECT_FLOAT_EQ(profiler->Scale(), scale);
        EXPECT_FLOAT_EQ(profiler->TitleBar()->getScaleX(), scale);
    }
    const struct {
        int zoom;
        // The extension's scale is (zoom - 1) * 0.625: zoom 2 gives 0.625, zoom 3 gives 1.25, and
        // zoom 1 shrinks it to nothing.
        float extension;
    } zooms[] = {{2, 0.625f}, {3, 1.25f}, {1, 0.0f}};
    for (const auto& z : zooms) {
        Tap(profiler->Button("zoom"));
        EXPECT_EQ(profiler->Zoom(), z.zoom);
        EXPECT_FLOAT_EQ(profiler->Groups()[1].extension->getScaleX(), z.extension);
        EXPECT_FLOAT_EQ(profiler->Groups()[2].entries[0].graph->getScaleX(), float(z.zoom));
        EXPECT_FLOAT_EQ(profiler->LagSprite()->getScaleX(), float(z.zoom));
    }
    EXPECT_EQ(profiler->Mode(), 0);
    EXPECT_FALSE(profiler->LagSprite()->isVisible());
    Tap(profiler->Button("mode"));
    EXPECT_EQ(profiler->Mode(), 1);
    EXPECT_TRUE(profiler->LagSprite()->isVisible());
    EXPECT_FALSE(profiler->Groups()[0].button->isVisible());
    // Each mode has its own button for leaving it: "mode" goes from the groups to the lag graph,
    // and "lagMode" goes back.
    Tap(profiler->Button("lagMode"));
    EXPECT_EQ(profiler->Mode(), 0);
    EXPECT_TRUE(profiler->Groups()[0].button->isVisible());
    profiler->Teardown(root, "abc");
}

TEST_F(ProfilerPanel, GroupsRelinkTheChainBelowThem)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    auto& groups = profiler->Groups();
    auto* pause = profiler->Button("pause");
    // The panel is a chain in which each element is the child of the one above it, so moving one
    // moves everything below. The pause button hangs from the last visible row: the last entry of
    // the last group if that is expanded, otherwise the group's button.
    EXPECT_EQ(pause->getParent(), groups[2].entries.back().bar);
    profiler->OnGroupButton(groups[2], 2);
    EXPECT_FALSE(groups[2].expanded);
    EXPECT_EQ(pause->getParent(), groups[2].button);
    profiler->OnGroupButton(groups[0], 2);
    EXPECT_TRUE(groups[0].expanded);
    EXPECT_EQ(groups[0].entries.front().bar->getParent(), groups[0].button);
    // The expanded entries are spliced in between the two group buttons, so the second group now
    // hangs from the first group's last entry.
    EXPECT_EQ(groups[1].button->getParent(), groups[0].entries.back().bar);
    profiler->OnGroupButton(groups[0], 2);
    EXPECT_EQ(groups[1].button->getParent(), groups[0].button);
    // A collapsed entry has no parent, yet it is read here and can be linked in again, so the
    // profiler must keep it alive itself.
    EXPECT_EQ(groups[0].entries.front().bar->getParent(), nullptr);

    // Paused, the play button takes the pause button's place in the chain.
    Tap(pause);
    EXPECT_TRUE(profiler->Paused());
    EXPECT_EQ(pause->getParent(), nullptr);
    EXPECT_EQ(profiler->Button("play")->getParent(), groups[2].button);
    EXPECT_EQ(profiler->Button("mode")->getParent(), profiler->Button("play"));
    // Relinking while paused has to move the play button. Moving the pause button would bring a
    // detached node back and lose the rest of the chain.
    profiler->OnGroupButton(groups[2], 2);
    EXPECT_EQ(profiler->Button("play")->getParent(), groups[2].entries.back().bar);
    Tap(profiler->Button("play"));
    EXPECT_FALSE(profiler->Paused());
    // Resuming puts the pause button where the play button is now, below the entries, and not
    // where it was when the pause began.
    EXPECT_EQ(pause->getParent(), groups[2].entries.back().bar);
    profiler->Teardown(root, "abc");
}

namespace {

// A node's own box in world space (no rotation; positive scales).
engine2d::Rect WorldBox(const engine2d::Node* node)
{
    const engine2d::Size size = node->getContentSize();
    // Two opposite corners are enough for a box without rotation. Converting both to world space
    // also takes in the scales of all the parents in the chain.
    const engine2d::Vec2 a = node->convertToWorldSpace(engine2d::Vec2(0, 0));
    const engine2d::Vec2 b = node->convertToWorldSpace(engine2d::Vec2(size.width, size.height));
    return engine2d::Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

// Boxes overlap only if they share more than kEdge on both axes. Rows spanning 0 to 32 and 32 to
// 64 do not, because 32 + 0.01 < 32 is false.
bool Overlap(const engine2d::Rect& a, const engine2d::Rect& b)
{
    constexpr float kEdge = 0.01f;   // touching edges are not an overlap
    return a.getMinX() + kEdge < b.getMaxX() && b.getMinX() + kEdge < a.getMaxX() &&
           a.getMinY() + kEdge < b.getMaxY() && b.getMinY() + kEdge < a.getMaxY();
}

}  // namespace

TEST_F(ProfilerPanel, StandInPicturesStackTheRowsApartAndTheScrubberSpansThem)
{
    // The installation's own stand-ins, at the sizes the generator writes.
    for (const char* image : kProfilerImages) {
        const StandInPicture* picture = FindStandInPicture(image);
        ASSERT_NE(picture, nullptr) << image;
        std::ofstream(images + image, std::ios::binary) << ProfilerPng(picture->width, picture->height);
    }
    engine2d::FileUtils::getInstance()->clearPathCache();
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1920, 1080}));
    // The last group starts expanded, so toggling without the check would collapse it. With all
    // three open there are 3 group rows and 25 entry rows.
    for (auto& group : profiler->Groups())
        if (!group.expanded)
            profiler->ToggleExpanded(group);

    // Each row: its bar (a group's button, an entry's bar) with its graph.
    struct Row {
        std::string name;
        std::vector<engine2d::Rect> boxes;
    };
    std::vector<Row> rows;
    // The start values lie far outside the panel on the wrong side, so the first box replaces
    // both.
    float top = -1e9f, bottom = 1e9f;
    for (const auto& group : profiler->Groups()) {
        rows.push_back({group.row->name, {WorldBox(group.button)}});
        for (const auto& entry : group.entries) {
            ASSERT_NE(entry.graph, nullptr);
            rows.push_back({entry.row->name, {WorldBox(entry.bar), WorldBox(entry.graph)}});
            // The graph lies within its bar's height.
            EXPECT_GE(rows.back().boxes[1].getMinY() + 0.01f, rows.back().boxes[0].getMinY()) << entry.row->name;
            EXPECT_LE(rows.back().boxes[1].getMaxY(), rows.back().boxes[0].getMaxY() + 0.01f) << entry.row->name;
        }
    }
    for (const Row& row : rows) {
        for (const engine2d::Rect& box : row.boxes) {
            top = std::max(top, box.getMaxY());
            bottom = std::min(bottom, box.getMinY());
        }
    }
    // Only boxes of different rows are compared, each pair once. A row's own bar and graph are
    // meant to lie over each other.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            for (const engine2d::Rect& a : rows[i].boxes)
                for (const engine2d::Rect& b : rows[j].boxes)
                    EXPECT_FALSE(Overlap(a, b)) << rows[i].name << " overlaps " << rows[j].name;
    // The rows must also leave no gaps: 28 rows of 32 make 896 from the top edge to the bottom
    // one.
    EXPECT_FLOAT_EQ(top - bottom, 32.0f * static_cast<float>(rows.size()));

    // Paused, the scrubber runs from the title bar's bottom past every row.
    Tap(profiler->Button("pause"));
    SampleOnce();
    ASSERT_TRUE(profiler->Scrubber()->isVisible());
    const engine2d::Rect scrubber = WorldBox(profiler->Scrubber());
    EXPECT_NEAR(scrubber.getMaxY(), top, 0.5f);
    EXPECT_NEAR(scrubber.getMinY(), bottom, 0.5f);
    // The title bar is not one of the rows, so top is the edge where it ends and the first row
    // begins.
    EXPECT_NEAR(WorldBox(profiler->TitleBar()).getMinY(), top, 0.5f);
    profiler->Teardown(root, "abc");
}

TEST_F(ProfilerPanel, PausedTheScrubberShowsTheCursorFrameAndItsTime)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    // This clock value, 65432 ms, is 1 min 5 s 432 ms, which the label must later show as
    // 01:05:432.
    now = 65432;
    SampleOnce(150);
    // Live: "Frame Received" (150 ms and over) fills its newest column.
    const auto& received = profiler->Groups()[0].entries[3];
    ASSERT_STREQ(received.row->name, "Frame Received");
    int filled = 0;
    for (int y = 1; y < 31; ++y)
        filled += GetPixel(received.picture.data(), kGraphWidth, 319, y).a == 192;
    // Rows 1 to 30 of the newest column, 319, are examined, so a count of 30 means that it is
    // filled over its whole inner height.
    EXPECT_EQ(filled, 30);
    EXPECT_FALSE(profiler->Scrubber()->isVisible());

    Tap(profiler->Button("pause"));
    profiler->SetCursor(319);
    // This is a copy, so the comparison below would notice a change made to the profiler's picture
    // in place.
    const auto lagBefore = profiler->LagPicture();
    // The clock moves on while paused. A label that followed it would read 01:10:000 instead of
    // the time stored with the frame under the cursor.
    now = 70000;
    SampleOnce();
    EXPECT_TRUE(profiler->Scrubber()->isVisible());
    EXPECT_EQ(profiler->TimeLabel()->getString(), "01:05:432");
    EXPECT_EQ(profiler->LagPicture(), lagBefore);  // the lag graph stands still
    profiler->Teardown(root, "abc");
}

TEST_F(ProfilerPanel, LeftAndRightTapOrRepeatWhileHeld)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    Tap(profiler->Button("pause"));
    profiler->SetCursor(100);
    now = 1000;
    Press(profiler->Button("left"), 0);
    now = 1100;
    // Held for 100 ms, this is a tap and moves the cursor one column on release. The right button
    // is held for 300 ms below, and its release moves nothing.
    Press(profiler->Button("left"), 2);
    EXPECT_EQ(profiler->Cursor(), 99);
    Press(profiler->Button("right"), 0);
    now = 1400;
    Press(profiler->Button("right"), 2);  // a long press is no tap
    EXPECT_EQ(profiler->Cursor(), 99);

    // Held: 4 columns a sample after 250 ms; past the edge the view scrolls by 2.
    profiler->SetCursor(6);
    now = 2000;
    Press(profiler->Button("left"), 0);
    // The repeat is driven by samples, even while paused. This one comes 0 ms after the press, so
    // the cursor stays; the one at 300 ms takes it from 6 to 2.
    SampleOnce();
    EXPECT_EQ(profiler->Cursor(), 6);
    now = 2300;
    SampleOnce();
    EXPECT_EQ(profiler->Cursor(), 2);
    const uint32_t viewEnd = profiler->Data().m_viewEnd;
    // Another step of 4 from column 2 would end at -2. The cursor stops at 0 and the view's end
    // moves back by 2 frames instead.
    SampleOnce();
    EXPECT_EQ(profiler->Cursor(), 0);
    // The frames form a ring of 1800. Adding 1800 before subtracting keeps the unsigned value from
    // wrapping: an end of 1 would become 1799, not a huge number.
    EXPECT_EQ(profiler->Data().m_viewEnd, (viewEnd + 1800 - 2) % 1800);
    // The button was held past the repeat delay, so this release ends the repeat and is not a tap.
    Press(profiler->Button("left"), 2);
    profiler->Teardown(root, "abc");
}

TEST_F(ProfilerPanel, TouchesDragThePanelAndScrubTheGraphs)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    // A touch in view coordinates whose GL point is the one wanted.
    auto* touch = new engine2d::Touch();
    // Sets the touch so that its GL location is the point asked for. The probe measures how far
    // the conversion shifts a point, and that shift is taken off again: if 100 came out as 103,
    // the touch is set at 97.
    auto touchAt = [&](float x, float y) {
        engine2d::Touch probe;
        probe.setTouchInfo(0, x, y, false);
        const engine2d::Vec2 gl = probe.getLocation();
        touch->setTouchInfo(0, x + (x - gl.x), y + (y - gl.y), false);
    };
    const engine2d::Vec2 bar = profiler->TitleBar()->getPosition();
    // Below the panel but within the rows' reach: scrubbing without dragging.
    const float below = engine2d::EngineUtils::boundingBoxWithChildren(profiler->TitleBar()).getMinY() - 5;
    // At scale and zoom 1 the graphs start 192 to the right of the title bar's origin, with one
    // column per unit, so this x is column 100.
    touchAt(bar.x + 192 + 100, below);
    profiler->OnTouch(touch, 1);
    EXPECT_EQ(profiler->Cursor(), 100);
    const uint32_t viewEnd = profiler->Data().m_viewEnd;
    // Near the left edge the view scrolls back a frame per touch event.
    touchAt(bar.x + 192 + 10, below);
    profiler->OnTouch(touch, 0);
    EXPECT_EQ(profiler->Cursor(), 10);
    // Adding 1799 modulo 1800 is one step back in the ring, and an end of 0 would give 1799.
    EXPECT_EQ(profiler->Data().m_viewEnd, (viewEnd + 1799) % 1800);
    // Beside the title bar the panel stays where it is.
    EXPECT_NEAR(profiler->TitleBar()->getPosition().x, bar.x, 1e-3);
    profiler->OnTouch(touch, -1);

    // On the title bar the panel follows a new touch until it ends.
    touch->release();
    touch = new engine2d::Touch();
    touchAt(bar.x + 4, bar.y + 4);
    profiler->OnTouch(touch, 1);
    // Grabbed at an offset of 4 and moved to 54, the panel shifts by the difference of 50 and does
    // not jump to the finger.
    touchAt(bar.x + 54, bar.y + 4);
    profiler->OnTouch(touch, 0);
    EXPECT_NEAR(profiler->TitleBar()->getPosition().x, bar.x + 50, 1e-3);
    profiler->OnTouch(touch, -1);
    // After type -1 has ended the touch, a further move must not drag the panel, even though it is
    // the same touch object.
    touchAt(bar.x + 200, bar.y + 4);
    profiler->OnTouch(touch, 0);
    EXPECT_NEAR(profiler->TitleBar()->getPosition().x, bar.x + 50, 1e-3);
    touch->release();
    profiler->Teardown(root, "abc");
}

TEST_F(ProfilerPanel, RecordingsAreListedLoadedAndSavedAtTeardown)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    for (int k = 0; k < 50; ++k)
        SampleOnce(k);
    profiler->Teardown(root, "abc-1");
    // The name is built from the session id, day, month, year and zero-based day of the year. The
    // list below shows only the id part.
    const std::string saved = recordings + "/abc-1_13_12_2026_346.profile.bin";
    ASSERT_TRUE(fs::exists(saved));

    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    auto* fileSelect = profiler->Button("file");
    Tap(fileSelect);
    ASSERT_TRUE(profiler->RecordingListOpen());
    ASSERT_EQ(profiler->Recordings().size(), 1u);
    EXPECT_EQ(profiler->Recordings()[0].shortName, "abc-1");
    EXPECT_EQ(fileSelect->getChildrenCount(), 1u);
    auto* recordingButton = static_cast<engine2d::ui::Button*>(fileSelect->getChildren()[0]);
    // One tap on a listed recording does three things: it copies the session id to the clipboard,
    // pauses, and loads the file.
    Tap(recordingButton);
    EXPECT_EQ(clipboard, "abc-1");
    EXPECT_TRUE(profiler->Paused());
    EXPECT_TRUE(profiler->Data().Loaded());
    // The 50 samples come back as 321 frames, enough to fill a view. The range of 320 to N - 1 is
    // then the single value 320, so scrolling back by 1000 leaves the view there.
    EXPECT_EQ(profiler->Data().FrameCount(), 321u);
    // The view of a loaded recording stays within 320 and N - 1.
    profiler->Redraw(-1000);
    EXPECT_EQ(profiler->Data().m_viewEnd, 320u);
    Tap(fileSelect);
    EXPECT_FALSE(profiler->RecordingListOpen());
    EXPECT_EQ(fileSelect->getChildrenCount(), 0u);

    // A session that loaded a recording writes none.
    fs::remove(saved);
    profiler->Teardown(root, "abc-2");
    EXPECT_TRUE(fs::is_empty(recordings));
}

TEST_F(ProfilerPanel, DebugToolsBuildOnlyWhatTheSessionAsksFor)
{
    DebugTools::Sources sources;
    // An id with path parts must not end up in the file name. The recording saved at the end is
    // called "session" instead and lies directly in the recordings folder.
    sources.sessionId = [] { return std::string("../../x"); };
    auto tools = std::make_unique<DebugTools>(sources, services);
    GameViewOverlays::BuildContext context;
    context.root = &root;
    context.visible = {1280, 720};
    tools->Build(context);
    EXPECT_FALSE(tools->GetProfiler().Built());
    EXPECT_FALSE(tools->Panel().Created());
    tools->ToggleProfiler();
    EXPECT_FALSE(tools->GetProfiler().Built());
    // A teardown with nothing built must be harmless and leave the tools ready for another Build,
    // which follows with both flags set.
    tools->Teardown();
    EXPECT_TRUE(fs::is_empty(recordings));  // the panel never existed: no recording

    context.showLagGraph = true;
    context.showControllerDebug = true;
    tools->Build(context);
    EXPECT_TRUE(tools->GetProfiler().Built());
    EXPECT_FALSE(tools->GetProfiler().TitleBar()->isVisible());  // starts minimised
    EXPECT_TRUE(tools->Panel().Created());
    tools->ToggleProfiler();
    EXPECT_TRUE(tools->GetProfiler().TitleBar()->isVisible());
    const int bar[15] = {};
    const int record[33] = {};
    tools->ProfilerSample(bar, 15, record, 33);
    EXPECT_EQ(tools->GetProfiler().Data().WriteIndex(), 1u);
    tools->Teardown();
    EXPECT_TRUE(fs::exists(recordings + "/session_13_12_2026_346.profile.bin"));
    EXPECT_EQ(root.node->getChildrenCount(), 0u);
}

namespace {

// The process's renderer over a recording device, so uploads can be seen.
class ProfilerPanelOnDevice : public ProfilerPanel {
protected:
    void SetUp() override
    {
        ProfilerPanel::SetUp();
        auto recording = std::make_unique<gfx::RecordingDevice>();
        // The renderer takes ownership of the device below, so the raw pointer is taken first. It
        // is meant for use only until the renderer's shutdown.
        device = recording.get();
        ASSERT_TRUE(engine2d::DXRenderer::getInstance()->init(64, 64, nullptr, std::move(recording)));
        // Bindings cached for an earlier device do not hold for this one, and a stale entry could
        // make the renderer skip a call that the log should show.
        engine2d::GLStateCache::invalidateStateCache();
    }
    void TearDown() override
    {
        // The profiler goes before the renderer shuts down, because its textures live on the
        // renderer's device.
        profiler.reset();
        engine2d::DXRenderer::getInstance()->shutdown();
        ProfilerPanel::TearDown();
    }
    // Counts the logged texture updates of one exact size, which is how graph rows and the lag
    // graph are told apart.
    int Uploads(int width, int height) const
    {
        int count = 0;
        for (const auto& call : device->calls)
            count += call.op == gfx::Op::UpdateTexture && call.b == 0 && call.c == width && call.d == height;
        return count;
    }
    gfx::RecordingDevice* device = nullptr;
};

}  // namespace

TEST_F(ProfilerPanelOnDevice, EachLiveSampleUploadsEveryRowAndTheLagGraph)
{
    profiler = std::make_unique<Profiler>(services);
    ASSERT_TRUE(profiler->Build(root, {1280, 720}));
    // The log is cleared after the build, so only the sample's own uploads are counted.
    device->ClearLog();
    SampleOnce(40);
    // All 25 rows are uploaded although two groups are collapsed, so expanding a group later shows
    // a current graph.
    EXPECT_EQ(Uploads(kGraphWidth, kGraphHeight), 25);
    EXPECT_EQ(Uploads(kLagWidth, kLagHeight), 1);
    // The device holds the lag graph's picture byte for byte.
    const auto* entry =
        engine2d::DXRenderer::getInstance()->textureEntry(static_cast<int>(profiler->LagSprite()->getTexture()->getName()));
    ASSERT_NE(entry, nullptr);
    const auto* texture = device->TextureAt(entry->texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pixels, profiler->LagPicture());

    // Paused, nothing scrolls and nothing is uploaded.
    Tap(profiler->Button("pause"));
    // Cleared after the tap, so anything that pausing itself uploads does not count against the
    // paused sample.
    device->ClearLog();
    SampleOnce(40);
    EXPECT_EQ(Uploads(kGraphWidth, kGraphHeight), 0);
    EXPECT_EQ(Uploads(kLagWidth, kLagHeight), 0);
    // A redraw uploads every row once.
    profiler->Redraw(-3);
    EXPECT_EQ(Uploads(kGraphWidth, kGraphHeight), 25);
    profiler->Teardown(root, "abc");
}
