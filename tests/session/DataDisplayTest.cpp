// Data displays: items, freezing, removal, getters and formatting, and the
// engine client's set-up and update packets.
#include <gtest/gtest.h>

#include "MediaTestClient.h"
#include "session/targets/CCGDataDisplay.h"
#include "support/CapturingLogDestination.h"

using namespace mediatest;

namespace {

DataDisplayItem Item(const char* name, int32_t type, uint32_t value, bool final = false)
{
    DataDisplayItem item;
    item.name = name;
    item.type = type;
    item.value = value;
    // The flag is stored as an integer, so the bool is turned into an explicit 1 or 0.
    item.final = final ? 1 : 0;
    return item;
}

}  // namespace

// Updates that arrive during a freeze are kept rather than lost: the getter goes on reading 10,
// and Unfreeze alone makes 20 visible, with no further update call.
TEST(DataDisplay, FreezeHoldsChangesUntilUnfreeze)
{
    CCGDataDisplay display;
    display.UpdateDataDisplayItems({{1, Item("score", DATA_DISPLAY_INTEGER, 10)}});
    display.Freeze();
    display.UpdateDataDisplayItems({{1, Item("score", DATA_DISPLAY_INTEGER, 20)}});
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(0), 10);
    display.Unfreeze();
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(0), 20);
}

TEST(DataDisplay, FinalItemsSurviveUpdatesAndRemoval)
{
    CCGDataDisplay display;
    display.UpdateDataDisplayItems({{3, Item("a", DATA_DISPLAY_INTEGER, 1)}, {4, Item("b", DATA_DISPLAY_INTEGER, 2, true)}});
    // One call checks two rules. Item 3 is absent from the new map and goes away, while item 4 was
    // stored as final, so its 99 is ignored. Item 4 then moves from position 1 to position 0,
    // which is where its old value 2 is read.
    display.UpdateDataDisplayItems({{4, Item("b", DATA_DISPLAY_INTEGER, 99)}});
    ASSERT_EQ(display.GetDataDisplayItemCount(), 1);  // 3 was missing from the source
    EXPECT_EQ(display.GetDataDisplayItemAsUInt(0), 2);
    // An empty map names no item at all, which would remove any ordinary item; the final one
    // stays.
    display.UpdateDataDisplayItems({});
    EXPECT_EQ(display.GetDataDisplayItemCount(), 1);
}

TEST(DataDisplay, GettersByPositionAndTypeMismatches)
{
    CapturingLogDestination log;
    CCGDataDisplay display;
    // The keys are given out of order on purpose: index 2 sorts before 9, so "t" is at position 0
    // and "n" at position 1.
    display.UpdateDataDisplayItems({{9, Item("n", DATA_DISPLAY_INTEGER, 5)}, {2, Item("t", DATA_DISPLAY_TIME_ASCENDING, 7)}});
    EXPECT_EQ(display.GetDataDisplayItemName(0), "t");  // position 0 is the smallest index
    EXPECT_EQ(display.GetDataDisplayItemAsTime(1), -1);
    EXPECT_TRUE(log.Contains("Item is not a time type"));
    // On a frozen display the same call on the integer item returns its raw value 5 instead of -1,
    // so the type check holds for the unfrozen state.
    display.Freeze();
    EXPECT_EQ(display.GetDataDisplayItemAsTime(1), 5);
    // Positions outside the two items give a fallback, an empty string or -1, instead of failing.
    EXPECT_EQ(display.GetDataDisplayItemAsString(5), "");
    EXPECT_TRUE(log.Contains("Unknown item index 5"));
    EXPECT_EQ(display.GetDataDisplayItemType(-1), -1);
}

TEST(DataDisplay, FormatTimeRounding)
{
    struct Case {
        uint32_t ms;
        bool descending;
        const char* text;
    };
    // Rounding comes before the split into minutes, so 59999 carries over to 01:00. Descending
    // times round up only past 250 ms: 250 gives 0 and 251 gives 1. The largest value is 71582
    // minutes and 47.295 seconds, shown as 48; a rounding sum kept in 32 bits would wrap round to
    // almost zero. Minutes do not roll over into hours.
    const Case kCases[] = {
        {65000, false, "01:05"}, {59999, false, "01:00"}, {250, true, "00:00"},
        {251, true, "00:01"},    {4294967295u, true, "71582:48"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(CCGDataDisplay::FormatTime(c.ms, c.descending), c.text) << c.ms;
}

TEST(DataDisplay, SetupPayloadNameIsCutAt255)
{
    CapturingLogDestination log;
    // The name's length travels in a single byte, at offset 3, so 255 is the longest name that
    // fits; the other 5 bytes are the same for any name.
    EXPECT_EQ(BuildDataDisplaySetupPayload(0, 1, 2, std::string(255, 'x')).size(), 255u + 5u);
    EXPECT_FALSE(log.Contains("too long for HUD packet"));
    const std::string cut = BuildDataDisplaySetupPayload(0, 1, 2, std::string(256, 'x'));
    EXPECT_EQ(cut.size(), 255u + 5u);
    // The cast matters where char is signed: 255 would otherwise read as -1.
    EXPECT_EQ(static_cast<uint8_t>(cut[3]), 255u);
    EXPECT_TRUE(log.Contains("is too long for HUD packet (255 characters)"));
}

TEST(DataDisplayPackets, FinalFlagStopsUpdatesUntilTheNextSetUp)
{
    MediaClient client;
    ASSERT_EQ(client.Send(CG_PACKET_DATA_DISPLAY_SETUP, streamserver::EncodeDataDisplaySetup(0, 1, 3, "Thugs")), 1);
    // The third argument carries the flags, and 2 marks the item final. The next update is still
    // accepted with 1, but its value 6 is not stored.
    EXPECT_EQ(client.Send(CG_PACKET_DATA_DISPLAY_UPDATE, streamserver::EncodeDataDisplayUpdate(0, 1, 2, 5)), 1);
    EXPECT_EQ(client.Send(CG_PACKET_DATA_DISPLAY_UPDATE, streamserver::EncodeDataDisplayUpdate(0, 1, 0, 6)), 1);
    EXPECT_EQ(client.GetDataDisplayItems(0)[1].value, 5u);
    // Setting up the same index again clears the final state, so the update that was ignored
    // before now takes effect.
    ASSERT_EQ(client.Send(CG_PACKET_DATA_DISPLAY_SETUP, streamserver::EncodeDataDisplaySetup(0, 1, 3, "Thugs")), 1);
    EXPECT_EQ(client.Send(CG_PACKET_DATA_DISPLAY_UPDATE, streamserver::EncodeDataDisplayUpdate(0, 1, 0, 6)), 1);
    EXPECT_EQ(client.GetDataDisplayItems(0)[1].value, 6u);
}

TEST(DataDisplayPackets, BadPacketsAreDroppedWithALine)
{
    CapturingLogDestination log;
    MediaClient client;
    // A valid item 1 comes first, so the checks after the loop can show that no bad packet changed
    // its name or text.
    ASSERT_EQ(client.Send(CG_PACKET_DATA_DISPLAY_SETUP, streamserver::EncodeDataDisplaySetup(0, 1, 0, "Name")), 1);
    struct Case {
        uint16_t type;
        Bytes payload;
        const char* line;
    };
    // For a text item the update's value is the text's length: 20 is announced here but only the 5
    // characters of "short" follow. The last two cases are well formed and fail on lookup, as only
    // item 1 of player 0 was set up.
    const Case kCases[] = {
        {CG_PACKET_DATA_DISPLAY_SETUP, {0, 1, 0, 9, 'a'}, "too short for its name"},  // name past the payload
        {CG_PACKET_DATA_DISPLAY_SETUP, {0, 1}, "too short for its name"},
        {CG_PACKET_DATA_DISPLAY_UPDATE, {0, 1, 0, 5}, "shorter than 7"},
        {CG_PACKET_DATA_DISPLAY_UPDATE, streamserver::EncodeDataDisplayUpdate(0, 1, 0, 20, "short"), "runs past the payload"},
        {CG_PACKET_DATA_DISPLAY_UPDATE, streamserver::EncodeDataDisplayUpdate(3, 1, 0, 0), "Unknown player 3"},
        {CG_PACKET_DATA_DISPLAY_UPDATE, streamserver::EncodeDataDisplayUpdate(0, 8, 0, 0), "Unknown item index 8 for player 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(client.Send(c.type, c.payload), 0);
        EXPECT_TRUE(log.Contains(c.line));
    }
    EXPECT_EQ(client.GetDataDisplayItems(0)[1].name, "Name");
    EXPECT_EQ(client.GetDataDisplayItems(0)[1].text, "");
}

TEST(DataDisplayPackets, ItemsReachTheTargetsDisplayBeforeEachFrame)
{
    // The target is declared before the client that holds its address, so it is destroyed after
    // it.
    RecordingVideoTarget target;
    MediaClient client({.video = &target});
    ASSERT_EQ(client.VideoSetup("[R]"), 1);
    client.Send(CG_PACKET_DATA_DISPLAY_SETUP, streamserver::EncodeDataDisplaySetup(0, 0, 0, "Level"));
    client.Send(CG_PACKET_DATA_DISPLAY_UPDATE, streamserver::EncodeDataDisplayUpdate(0, 0, 0, 4, "Moon"));
    // Set-up and update change only the client's own items; the target has no display until a
    // frame is handled.
    EXPECT_EQ(target.FindDataDisplay(0), nullptr);
    client.Video(1, 0, -1, "x");
    ASSERT_NE(target.FindDataDisplay(0), nullptr);
    EXPECT_EQ(target.FindDataDisplay(0)->GetDataDisplayItemAsString(0), "Moon");
}
