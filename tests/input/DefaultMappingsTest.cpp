// The builders of default and automatic mappings and the clean-up pass.
#include <gtest/gtest.h>

#include "InputMapTestSupport.h"
#include "input/DefaultMappings.h"

using namespace inputtest;

namespace {

// The 152 entries are 108 keys, three joysticks with four directions and eight buttons each (36),
// six axes, start and coin. Adding a default source changes this total here and in the
// MapAllSources test.
TEST(DefaultMappings, IdentityDefaultsCoverTheDefaultSources)
{
    SignalMap map;
    AddDefaultMappings(map, SignalCode::ALL_MARKER);
    ASSERT_EQ(map.size(), 152u);
    for (const auto& [source, targets] : map)
        EXPECT_EQ(targets, SignalTargetList{source}) << std::hex << source;
    // Keys 0-107, joysticks 1-3 with directions and buttons 1-8, six axes, start, coin.
    EXPECT_TRUE(map.count(K(0)) && map.count(K(107)) && !map.count(K(108)));
    // Buttons count from 0, so 7 is the eighth button and 8 is the first one past the end.
    EXPECT_TRUE(map.count(J(3, SignalCode::JOY_RIGHT)) && map.count(J(3, 7)) && !map.count(J(3, 8)));
    EXPECT_TRUE(map.count(0x04001000) && map.count(0x04051000) && !map.count(0x04061000));
    EXPECT_TRUE(map.count(SignalCode::START) && map.count(SignalCode::COIN) && !map.count(SignalCode::NONE));
}

// ALL_MARKER in the target list stands for the source itself, so joystick 1's up gets itself in
// the second place. NONE is kept as a 0 entry, and an empty target list leaves the map without any
// sources.
TEST(DefaultMappings, MapAllSourcesGivesEverySourceTheTargetsInOrder)
{
    SignalMap map{{0x03000000, {K(KEY_A)}}};
    MapAllSources(map, {K(KEY_B), SignalCode::ALL_MARKER, SignalCode::NONE});
    EXPECT_EQ(map.size(), 152u);
    EXPECT_FALSE(map.count(0x03000000));  // emptied first
    EXPECT_EQ(map.at(J1(SignalCode::JOY_UP)), (SignalTargetList{K(KEY_B), J1(SignalCode::JOY_UP), 0}));

    MapAllSources(map, {});
    EXPECT_TRUE(map.empty());
}

// Keys 1 to 107 end up with an entry, which makes 107. The existing list for KEY_A survives, and a
// key that had none, such as KEY_PRTSCR, is given K(0) as its target.
TEST(DefaultMappings, FillKeyboardMapGapsLeavesKeyZeroAlone)
{
    SignalMap map{{K(KEY_A), {K(KEY_B)}}};
    FillKeyboardMapGaps(map);
    EXPECT_EQ(map.size(), 107u);
    EXPECT_FALSE(map.count(K(0)));
    EXPECT_EQ(map.at(K(KEY_A)), SignalTargetList{K(KEY_B)});
    EXPECT_EQ(map.at(K(KEY_PRTSCR)), SignalTargetList{K(0)});
}

// A list of one entry is left alone, even when that entry is 0, while {0, 0} loses both and
// becomes empty. Of repeated targets the first stays in its place, so C 0 B C B A becomes C B A.
// The source keeps its entry even with an empty list.
TEST(DefaultMappings, NormaliseDropsNoneAndRepeatsFromLongerLists)
{
    struct Case {
        SignalTargetList in;
        SignalTargetList out;
    };
    const Case cases[] = {
        {{0, 0}, {}},
        {{0}, {0}},
        {{K(KEY_B), K(KEY_B)}, {K(KEY_B)}},
        {{K(KEY_C), 0, K(KEY_B), K(KEY_C), K(KEY_B), K(KEY_A)}, {K(KEY_C), K(KEY_B), K(KEY_A)}},
        {{}, {}},
        {{SignalCode::ALL_MARKER}, {SignalCode::ALL_MARKER}},
    };
    for (const auto& c : cases) {
        SignalMap map{{K(KEY_A), c.in}};
        NormaliseTargetLists(map);
        EXPECT_EQ(map.at(K(KEY_A)), c.out);
    }
}

TEST(DefaultMappings, AutoSettingsCopyListsOnceInOrder)
{
    PlayerInputMap map;
    AddDefaultMappings(map.signalMap, SignalCode::ALL_MARKER);
    map.autowsadjoy = false;
    map.autowsadcursor = true;
    map.signalMap[J1(SignalCode::JOY_UP)] = {K(KEY_Q)};
    ApplyAutoSettings(map);
    EXPECT_EQ(map.signalMap.at(K(KEY_UP)), SignalTargetList{K(KEY_Q)});
    // W copies the cursor key's list, which by then already holds joystick 1's Q; with the steps
    // the other way round W would get KEY_UP's old list.
    EXPECT_EQ(map.signalMap.at(K(KEY_W)), SignalTargetList{K(KEY_Q)});  // after the cursor step
    EXPECT_EQ(map.signalMap.at(K(KEY_Z)), SignalTargetList{J1(0)});
    // A later change of the joystick's list does not reach the copies.
    map.signalMap[J1(SignalCode::JOY_UP)] = {K(KEY_A)};
    EXPECT_EQ(map.signalMap.at(K(KEY_UP)), SignalTargetList{K(KEY_Q)});
}

// Key 1 and START share the one appended delay, so the count goes from 1 to 2. The entry already
// present puts the new one at index 1, the number that 0x05000001 ends in.
TEST(DefaultMappings, AutoCoinStartAddsOneDelayPerBlock)
{
    PlayerInputMap map;
    map.autocoinstart = true;
    map.delays = {{1, 2, 3}};
    ApplyAutoSettings(map);
    ASSERT_EQ(map.delays.size(), 2u);
    EXPECT_EQ(map.delays[1], (InputDelayEntry{500, SignalCode::START, 0}));
    EXPECT_EQ(map.signalMap.at(K(KEY_1)), (SignalTargetList{SignalCode::COIN, 0x05000001}));
    EXPECT_EQ(map.signalMap.at(SignalCode::START), (SignalTargetList{SignalCode::COIN, 0x05000001}));
}

}  // namespace
