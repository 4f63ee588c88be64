// Video frame assembly against a coder that records its calls: packet order,
// duplicates, old frames, wrap-around, loss, partial frames, early packets,
// the video set-up and the frame-debug information.
#include <string>

#include <gtest/gtest.h>

#include "MediaTestClient.h"
#include "support/CapturingLogDestination.h"

using namespace mediatest;

namespace {

struct Fixture {
    // ASSERT macros cannot be used in a constructor, so a failed set-up is only recorded and the
    // test runs on.
    Fixture(const std::string& method = "[R]") { EXPECT_EQ(client.VideoSetup(method), 1); }
    RecordingVideoTarget target;  // before the client, which it outlives
    MediaClient client{{.video = &target}};
};

// The router's slow-handler lines measure the machine, not the stream: on a
// loaded one, a set-up under the sanitizers takes longer than 32 ms.
bool HasLineAtOrAbove(CapturingLogDestination& log, int level)
{
    for (const auto& record : log.Records())
        if (record.level >= level && record.text.find("ProcessReceivePacket: Took a") == std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(VideoFrameAssembly, PacketsAreCodedInIndexOrderAndTheFrameGoesWhenComplete)
{
    struct Case {
        const char* method;
        std::vector<std::string> calls;
    };
    const Case kCases[] = {
        {"[R]", {"C0/0:p0p1p2", "E"}},                      // one copy of the whole frame
        {"[R:whole=0]", {"C0/0:p0", "C0/0:p1", "C0/0:p2", "E"}},  // packet by packet
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.method);
        Fixture f(c.method);
        f.client.Video(7, 2, 3, "p2");
        f.client.Video(7, 0, 3, "p0");
        // Index 0 is already here, but not even the packet-by-packet method codes it yet: coding
        // waits until all three packets are present.
        EXPECT_TRUE(f.target.frames.empty());
        EXPECT_TRUE(f.client.coderLog.Take().empty());
        f.client.Video(7, 1, 3, "p1");
        EXPECT_EQ(f.client.coderLog.Take(), c.calls);
        ASSERT_EQ(f.target.frames.size(), 1u);
        EXPECT_EQ(f.target.frames[0], "p0p1p2");
        EXPECT_EQ(f.target.numbers[0], 7);
    }
}

TEST(VideoFrameAssembly, DuplicateIndexIsDroppedAndTheFrameStillCompletes)
{
    Fixture f;
    f.client.Video(3, 0, 3, "a");
    f.client.Video(3, 0, 3, "X");
    f.client.Video(3, 2, 3, "c");
    // Three packets have arrived for a frame of three, but only two different indices. Counting
    // packets instead of indices would submit the frame with a hole here.
    EXPECT_TRUE(f.target.frames.empty());
    f.client.Video(3, 1, 3, "b");
    ASSERT_EQ(f.target.frames.size(), 1u);
    // The first copy stays, so the later X leaves no trace.
    EXPECT_EQ(f.target.frames[0], "abc");
    // A late copy of a packet of a submitted frame is not coded again.
    f.client.Video(3, 1, 3, "b");
    EXPECT_EQ(f.target.frames.size(), 1u);
}

// 65530 and 3 differ by 65527, which is read as a wrap. 65530 and 60000 differ by only 5530, so
// that packet is late and dropped.
TEST(VideoFrameAssembly, FrameNumberWrapIsANewFrameNotAnOldOne)
{
    CapturingLogDestination log;
    Fixture f;
    f.client.Video(65530, 0, 1, "w0");
    f.client.Video(3, 0, 1, "w1");
    EXPECT_TRUE(log.Contains("Video frame number wrap. Was 65530 now 3"));
    ASSERT_EQ(f.target.frames.size(), 2u);
    EXPECT_EQ(f.target.frames[1], "w1");
    // 60000 against 65530 has not wrapped: it is old.
    Fixture g;
    g.client.Video(65530, 0, 1, "x");
    g.client.Video(60000, 0, 1, "old");
    EXPECT_TRUE(log.Contains("Video decoder: Old packet received"));
    EXPECT_EQ(g.target.frames.size(), 1u);
}

TEST(VideoFrameAssembly, SkippedFrameNumbersCountFiveLostPacketsEach)
{
    struct Case {
        uint16_t first;
        uint16_t next;
        uint32_t lost;
    };
    const Case kCases[] = {
        {10, 13, 10},     // two frames skipped
        {10, 11, 0},
        {65535, 1, 0},    // 0 is not a frame number
        {65533, 2, 15},   // 65534, 65535 and 1 skipped across the wrap
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.first << " -> " << c.next);
        CapturingLogDestination log;
        Fixture f;
        f.client.Video(c.first, 0, 1, "a");
        // The first frame of a stream can itself add losses for the numbers before it, so only the
        // difference shows what the step to the next frame costs.
        const uint32_t before = f.client.GetPacketsLostTotal();
        f.client.Video(c.next, 0, 1, "b");
        EXPECT_EQ(f.client.GetPacketsLostTotal() - before, c.lost);
        // A plain 2 - 65533 would be negative; the step across the wrap has to be worked out
        // without that.
        EXPECT_FALSE(log.Contains("Negative packet loss requested"));
        EXPECT_EQ(f.target.frames.size(), 2u);
    }
}

TEST(VideoFrameAssembly, PartialFrameIsMarkedBadAndDroppedUnlessTheCoderAcceptsIt)
{
    struct Case {
        const char* method;
        size_t frames;  // decoded frames once frame 6 has started
    };
    // With partial=0 the coder refuses an incomplete frame; otherwise frame 1 is decoded from the
    // three packets it has.
    const Case kCases[] = {{"[R:partial=0]", 0}, {"[R]", 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.method);
        CapturingLogDestination log;
        Fixture f(c.method);
        f.client.Video(1, 0, 4, "a");
        f.client.Video(1, 1, 4, "b");
        f.client.Video(1, 2, 4, "c");
        f.client.Video(2, 0, 1, "n");  // the next frame pushes frame 1 out
        EXPECT_TRUE(log.Contains("Sending partial frame (packets missing)"));
        // Only the missing fourth packet is counted. The stream starts at frame 1, so no skipped
        // numbers add to it.
        EXPECT_EQ(f.client.GetPacketsLostTotal(), 1u);
        // The recording stage decodes at the end of a frame, so only the bad
        // mark reaches the frame reports.
        const CoderErrorTracker tracker = f.client.Tracker();
        EXPECT_EQ(tracker.GetLastFrame(), 1u);
        // The last frame is 1, so bit 0 is its bit. It is 0 even in the row where the coder
        // accepts the partial frame and delivers it.
        EXPECT_EQ(tracker.GetHistory() & 1u, 0u) << "frame 1 reported as decoded";
        EXPECT_EQ(log.Contains("Corrupt frame 1 Missing final packet got 3 of 4"), c.frames == 0);
        // Frame 2 is complete and decoded in both rows, hence the one added.
        ASSERT_EQ(f.target.frames.size(), c.frames + 1);
        if (c.frames) {
            EXPECT_EQ(f.target.frames[0], "abc");
        }
        EXPECT_EQ(f.target.frames.back(), "n");
    }
}

TEST(VideoFrameAssembly, FirstFrameOfANewStreamIsDecoded)
{
    Fixture f;
    // With a count of -1, this single packet at index 0 is a whole frame.
    f.client.Video(1, 0, -1, "first");
    ASSERT_EQ(f.target.frames.size(), 1u);
    EXPECT_EQ(f.target.frames[0], "first");
}

TEST(VideoFrameAssembly, EarlyPacketIsReplayedAfterTheSetUp)
{
    RecordingVideoTarget target;
    MediaClient client({.video = &target});
    // Packets that come before the set-up are held, here with index 1 ahead of index 0. The set-up
    // replays them before it returns, and the usual index ordering gives ab.
    client.Video(4, 1, 2, "b");
    client.Video(4, 0, 2, "a");
    EXPECT_EQ(client.GetEarlyVideoPacketCount(), 2u);
    EXPECT_TRUE(target.frames.empty());
    ASSERT_EQ(client.VideoSetup("[R]"), 1);
    EXPECT_EQ(client.GetEarlyVideoPacketCount(), 0u);
    ASSERT_EQ(target.frames.size(), 1u);
    EXPECT_EQ(target.frames[0], "ab");
}

TEST(VideoFrameAssembly, EarlyPacketsAreCappedOldestFirst)
{
    RecordingVideoTarget target;
    MediaClient client({.video = &target});
    const size_t cap = CCGEngineClient::kMaxEarlyVideoPackets;
    // Frame numbers start at 1 because 0 is not one. Each frame is a single packet whose text is
    // its own number, so the first text delivered tells which packets were dropped: 1 to 10.
    for (size_t i = 0; i < cap + 10; ++i)
        client.Video(static_cast<uint16_t>(i + 1), 0, -1, std::to_string(i + 1));
    EXPECT_EQ(client.GetEarlyVideoPacketCount(), cap);
    EXPECT_EQ(client.GetEarlyVideoPacketsDropped(), 10u);
    ASSERT_EQ(client.VideoSetup("[R]"), 1);
    ASSERT_EQ(target.frames.size(), cap);
    EXPECT_EQ(target.frames.front(), "11");  // the ten oldest went
}

TEST(VideoFrameAssembly, NoTargetMeansNothingIsCountedOrCoded)
{
    MediaClient client;
    ASSERT_EQ(client.VideoSetup("[R]"), 1);
    // Taken after the set-up, so that only the video packet could change the count.
    const uint32_t before = client.GetPacketsReceivedTotal();
    client.Video(1, 0, -1, "x");
    EXPECT_EQ(client.GetPacketsReceivedTotal(), before);
    EXPECT_TRUE(client.coderLog.Take().empty());
}

TEST(VideoFrameAssembly, ShortSetUpPayloadsAreDroppedWithALine)
{
    CapturingLogDestination log;
    RecordingVideoTarget target;
    MediaClient client({.video = &target});
    struct Case {
        uint16_t type;
        size_t bytes;
    };
    // 17 and 5 are one byte short of the 18 and 6 that the two set-up packets need, and the first
    // row has not a single byte to read.
    const Case kCases[] = {
        {CG_PACKET_VIDEO_SETUP, 0}, {CG_PACKET_VIDEO_SETUP, 17}, {CG_PACKET_AUDIO_SETUP, 5},
        {CG_PACKET_VIDEO, 5},       {CG_PACKET_AUDIO, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.bytes << " bytes");
        // Exactly the bytes the header announces, so ASan sees any read past them.
        Bytes payload(c.bytes, 0x11);
        // In the five-byte payloads this is the last byte, so the flag announces a longer form
        // with nothing behind it.
        if (c.bytes > 4)
            payload[4] = 0x01;  // a long-form flag where there is room for one
        EXPECT_EQ(client.Send(c.type, payload), 0);
    }
    EXPECT_TRUE(log.Contains("shorter than 18"));
    EXPECT_TRUE(log.Contains("shorter than 6"));
    EXPECT_EQ(client.GetCoderCount(), 0u);
}

TEST(VideoFrameAssembly, ANormalStreamLogsNothingUnexpected)
{
    CapturingLogDestination log;
    Fixture f;
    uint32_t lostAfterFirst = 0;
    // The step from 65535 to 1 is written out, since a uint16_t would go to 0 by itself. The
    // stream has 36 frames from 65500 to 65535 and 39 from 1 to 39.
    for (uint16_t frame = 65500; frame != 40; frame = frame == 65535 ? 1 : frame + 1) {
        for (uint8_t i = 0; i < 3; ++i)
            f.client.Video(frame, i, 3, std::string(1, static_cast<char>('a' + i)));
        if (frame == 65500)
            lostAfterFirst = f.client.GetPacketsLostTotal();  // the numbers before the first count as skipped
    }
    EXPECT_EQ(f.target.frames.size(), 36u + 39u);
    // No loss may be added after the first frame, not at the wrap either, where 0 is absent from
    // the numbers.
    EXPECT_EQ(f.client.GetPacketsLostTotal(), lostAfterFirst);
    EXPECT_FALSE(HasLineAtOrAbove(log, CGLOG_WARNING));
}

TEST(FrameDebugInfo, BadItemsAreRefusedAndTheRestStillRead)
{
    using streamserver::FrameDebugItem;
    using streamserver::U16Values;
    struct Case {
        const char* name;
        std::vector<FrameDebugItem> items;
        const char* line;
        bool acknowledged;  // the trailing type-0 item was read
    };
    // The second item of each row says that frame 40 holds input 11. It is found only if the
    // reader steps over the refused item by exactly its length.
    const Case kCases[] = {
        {"length 3", {{1, {1, 2, 3}}, {0, U16Values({40, 11})}}, "too short/odd (3)", true},
        {"length 5", {{1, {1, 2, 3, 4, 5}}, {0, U16Values({40, 11})}}, "too short/odd (5)", true},
        {"unknown type", {{9, {1, 2}}, {0, U16Values({40, 11})}}, nullptr, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        CCGReportingBase reporting;
        MediaClient client({.reporting = &reporting});
        // Refused items do not fail the packet, which still returns 1.
        EXPECT_EQ(client.Send(CG_PACKET_FRAME_DEBUG_INFO, streamserver::EncodeFrameDebug(c.items)), 1);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
        std::set<uint16_t> inputs;
        reporting.GetFrameInputs(40, &inputs);
        EXPECT_EQ(inputs.count(11), c.acknowledged ? 1u : 0u);
    }
}

TEST(FrameDebugInfo, ItemRunningPastThePayloadIsNotRead)
{
    CapturingLogDestination log;
    CCGReportingBase reporting;
    MediaClient client({.reporting = &reporting});
    // Count 2; a type-0 item that claims 40 bytes where 4 remain.
    const Bytes payload{2, 0, 40, 7, 0, 9, 0};
    EXPECT_EQ(client.Send(CG_PACKET_FRAME_DEBUG_INFO, payload), 1);
    EXPECT_TRUE(log.Contains("runs past the end of the payload"));
    // Four bytes would do for a frame number and one input index, so a count of 0 shows that the
    // item is dropped whole and not read as far as it goes.
    EXPECT_EQ(reporting.GetAcknowledgedFrameCount(), 0u);
}

TEST(FrameDebugInfo, CorrectedInputIndicesAreMarkedReceivedInTheirFrame)
{
    MediaClient client;
    streamserver::IdFields id;
    id.peerType = 4;
    id.major = 4;
    id.minor = 0;
    id.patch = 4;  // the first version that sends indices one too high
    id.style = 1;
    id.players = 1;
    ASSERT_EQ(client.Send(CG_PACKET_ID, streamserver::EncodeId(id)), 1);
    ASSERT_TRUE(client.IsInputIndexCorrectionOn());
    client.FrameTimings().OnFirstPacket(40, 5000, 5000);
    // Inputs 10 and 11 are prepared because the packet's 11 and 12 are each lowered by one.
    for (uint32_t input : {10u, 11u}) {
        client.InputTimings().AddEntry(input);
        client.InputTimings().SetStageTime(input, MESSAGE_GENERATED, 4900);
    }
    client.Send(CG_PACKET_FRAME_DEBUG_INFO,
                streamserver::EncodeFrameDebug({{0, streamserver::U16Values({40, 11, 12})}}));
    // Both inputs get the arrival time of frame 40. Without the correction 11 would be marked but
    // 10 would stay unset.
    EXPECT_EQ(client.InputTimings().GetStageTime(10, FRAME_RECEIVED), 5000u);
    EXPECT_EQ(client.InputTimings().GetStageTime(11, FRAME_RECEIVED), 5000u);
}
