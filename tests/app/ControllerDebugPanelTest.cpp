// The controller debug panel: what each reading lights, how a controller
// that is not connected shows, building twice, and sprites kept alive when
// the scene clears its children first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <array>
#include <vector>
#include <string>

#include "app/NativeUIRoot.h"
#include "app/debug/ControllerDebugPanel.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Node.h"
#include "tests/app/NodeRoot.h"
#include "tests/app/ProfilerTestImages.h"
#include "tools/assets/StandInPictures.h"

namespace {

// Compares within a thousandth, since the positions are floats.
void ExpectAt(const engine2d::Vec2& actual, float x, float y)
{
    EXPECT_NEAR(actual.x, x, 1e-3);
    EXPECT_NEAR(actual.y, y, 1e-3);
}

using Inputs = std::array<ControllerDebugPanel::Input, ControllerDebugPanel::kPanels>;

}  // namespace

TEST(ControllerDebugPanel, BuildsFiveDiagramsOnceAndRemovesThemAll)
{
    NodeRoot root;
    ControllerDebugPanel panel;
    ASSERT_TRUE(panel.Create(root));
    // 95 is 5 panels of 19 sprites: one backing and elements 0 to 17. The second Create must
    // succeed without adding another set.
    EXPECT_EQ(root.node->getChildrenCount(), 95u);
    ASSERT_TRUE(panel.Create(root));
    EXPECT_EQ(root.node->getChildrenCount(), 95u);
    // Panel 3 (gamepad 3): right column, second row.
    ExpectAt(panel.Backing(3)->getPosition(), 450, 500);
    // Element 4 (A) of panel 0 at (150 + 235 - 150, 300 + 100 - 83).
    ExpectAt(panel.Element(0, 4)->getPosition(), 235, 317);
    // Panel 1 is centred on (450, 300), so the stick's offset of (67, 64) puts its base at (367,
    // 336).
    ExpectAt(panel.StickBase(1, 0), 450 + 67 - 150, 300 + 100 - 64);

    panel.Destroy(root);
    EXPECT_FALSE(panel.Created());
    EXPECT_EQ(root.node->getChildrenCount(), 0u);
    // Destroying twice must be harmless, and the panel must still be able to build its full set of
    // sprites afterwards.
    panel.Destroy(root);
    ASSERT_TRUE(panel.Create(root));
    EXPECT_EQ(root.node->getChildrenCount(), 95u);
    panel.Destroy(root);
}

// Runs a table of readings through panel 2. The rows share one built panel, so each row also
// checks that whatever the row before lit has gone dark or moved back.
TEST(ControllerDebugPanel, ReadingsLightTheirElements)
{
    NodeRoot root;
    ControllerDebugPanel panel;
    ASSERT_TRUE(panel.Create(root));
    // The resting positions are read from the panel, so the expected stick positions below are
    // offsets from them.
    const engine2d::Vec2 left = panel.StickBase(2, 0), right = panel.StickBase(2, 1);
    struct Case {
        const char* name;
        bool connected;
        ControllerState state;
        uint8_t backing;
        std::vector<int> lit;  // elements 0-15 visible
        uint8_t leftStickOpacity;
        engine2d::Vec2 leftStick, rightStick;
    };
    ControllerState a;
    a.buttons = 0x1000 | 0x1 | 0x200;
    ControllerState triggers;
    // The two readings straddle the threshold: 30 leaves its trigger dark, while 31 lights element
    // 15.
    triggers.leftTrigger = 30;
    triggers.rightTrigger = 31;
    ControllerState sticks;
    // The two ends of a signed 16-bit axis differ by one. 32767 / 32768 of 255 is 254.99, which is
    // expected as 254, while -32768 is a full deflection and gives 255. Either way the stick moves
    // about 15 units from its base.
    sticks.leftX = 32767;
    sticks.rightY = -32768;
    ControllerState disconnected;
    // All the button bits are set so that the last row proves a state is ignored when its
    // controller is not connected: nothing lights and the backing stays at 64.
    disconnected.buttons = 0xFFFF;
    const Case cases[] = {
        {"buttons", true, a, 255, {0, 4, 11}, 0, left, right},
        {"triggers at 30 and 31", true, triggers, 255, {15}, 0, left, right},
        {"sticks at the edges", true, sticks, 255, {}, 254, left + engine2d::Vec2(32767.0f / 32768.0f * 15, 0),
         right + engine2d::Vec2(0, -15)},
        {"centred", true, ControllerState(), 255, {}, 0, left, right},
        {"not connected", false, disconnected, 64, {}, 0, left, right},
    };
    for (const auto& c : cases) {
        // A fresh array leaves the other panels unconnected, which is why panel 0 must stay at 64
        // whatever panel 2 shows.
        Inputs inputs{};
        inputs[2] = {c.connected, c.state};
        panel.Update(inputs);
        EXPECT_EQ(panel.Backing(2)->getOpacity(), c.backing) << c.name;
        EXPECT_EQ(panel.Backing(0)->getOpacity(), 64) << c.name;
        for (int e = 0; e < 16; ++e) {
            const bool lit = std::find(c.lit.begin(), c.lit.end(), e) != c.lit.end();
            EXPECT_EQ(panel.Element(2, e)->isVisible(), lit) << c.name << " element " << e;
        }
        // Elements 16 and 17 are the left and right sticks. They show their deflection by opacity
        // and position, so they are left out of the visibility loop. Only the axis that the table
        // moves is compared for each: x for the left, y for the right.
        EXPECT_EQ(panel.Element(2, 16)->getOpacity(), c.leftStickOpacity) << c.name;
        EXPECT_NEAR(panel.Element(2, 16)->getPosition().x, c.leftStick.x, 1e-3) << c.name;
        EXPECT_NEAR(panel.Element(2, 17)->getPosition().y, c.rightStick.y, 1e-3) << c.name;
    }
    Inputs inputs{};
    inputs[1] = {true, triggers};
    panel.Update(inputs);
    // A lit trigger takes its raw reading as opacity, so 31 gives 31.
    EXPECT_EQ(panel.Element(1, 15)->getOpacity(), 31);
    inputs[1].state.rightY = -32768;
    panel.Update(inputs);
    EXPECT_EQ(panel.Element(1, 17)->getOpacity(), 255);
    panel.Destroy(root);
}

TEST(ControllerDebugPanel, KeepsItsSpritesWhenTheSceneDropsThemFirst)
{
    NodeRoot root;
    ControllerDebugPanel panel;
    ASSERT_TRUE(panel.Create(root));
    // The root lets go of its children here, so the sprites live on only if the panel holds
    // references of its own. Update then writes to sprites without a parent, and Destroy has to
    // cope with sprites that the root no longer has.
    root.node->removeAllChildrenWithCleanup(true);
    Inputs inputs{};
    inputs[0].connected = true;
    inputs[0].state.buttons = 0x1;
    panel.Update(inputs);  // the sprites are still alive (ASan would object)
    EXPECT_TRUE(panel.Element(0, 0)->isVisible());
    panel.Destroy(root);
    EXPECT_FALSE(panel.Created());
}

// Update and Destroy must both do nothing on a panel that was never created, since there are no
// sprites to touch.
TEST(ControllerDebugPanel, UpdatesNothingBeforeItIsBuilt)
{
    ControllerDebugPanel panel;
    Inputs inputs{};
    panel.Update(inputs);
    NodeRoot root;
    panel.Destroy(root);
    EXPECT_FALSE(panel.Created());
}

TEST(ControllerDebugPanel, StandInElementsLightOnlyTheirOwnSpotOnTheDiagram)
{
    // The installation's stand-ins, at the sizes the generator writes.
    char pattern[] = "/tmp/qv_controller_debug_XXXXXX";
    // mkdtemp writes the unique name over the X characters in place, so pattern has to be a
    // writable array, and it holds the real folder name from here on.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/";
    for (const char* image : {"debugController.png", "debugControllerBacking.png"}) {
        const StandInPicture* picture = FindStandInPicture(image);
        ASSERT_NE(picture, nullptr) << image;
        // The temporary stream closes at the end of the statement, so the image is fully written
        // before the panel loads it.
        std::ofstream(folder + image, std::ios::binary) << ProfilerPng(picture->width, picture->height);
    }
    auto* files = engine2d::FileUtils::getInstance();
    const std::vector<std::string> saved = files->getOriginalSearchPaths();
    // The temporary folder becomes the only search path, so the panel can't pick up images of the
    // same name from the usual paths, which are kept in saved.
    files->setSearchPaths({folder});
    {
        NodeRoot root;
        ControllerDebugPanel panel;
        ASSERT_TRUE(panel.Create(root));
        const engine2d::Rect backing = panel.Backing(0)->getBoundingBox();
        // Elements 0-15 (buttons, shoulders, triggers): each on its own spot.
        for (int a = 0; a < 16; ++a) {
            const engine2d::Rect box = panel.Element(0, a)->getBoundingBox();
            // For an upright rectangle, having two opposite corners inside the backing means the
            // whole box is inside.
            EXPECT_TRUE(backing.containsPoint(box.origin) &&
                        backing.containsPoint(engine2d::Vec2(box.getMaxX(), box.getMaxY())))
                << "element " << a << " leaves the diagram";
            // Starting at a + 1 tests each pair once, 120 pairs for 16 elements, and never an
            // element against itself.
            for (int b = a + 1; b < 16; ++b) {
                const engine2d::Rect other = panel.Element(0, b)->getBoundingBox();
                // The comparisons are strict, so boxes that merely share an edge, such as 10 to 20
                // and 20 to 30, don't count as overlapping.
                const bool overlap = box.getMinX() < other.getMaxX() && other.getMinX() < box.getMaxX() &&
                                     box.getMinY() < other.getMaxY() && other.getMinY() < box.getMaxY();
                EXPECT_FALSE(overlap) << "elements " << a << " and " << b;
            }
        }
        panel.Destroy(root);
    }
    files->setSearchPaths(saved);
    // Paths resolved during the test point into the folder about to be deleted, so they are
    // dropped before later tests look up the same names.
    files->clearPathCache();
    std::filesystem::remove_all(pattern);
}

