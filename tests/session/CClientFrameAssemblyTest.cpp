// The client's frame assembly part on its own: a video stream with a
// recording coder, packets by frame and index, and what reaches the
// delivery, the frame marks, the frame reports and the loss count.
#include "session/client/CClientFrameAssembly.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingCoder.h"
#include "session/engine/CCoderInfo.h"
#include "session/stats/CClientFrameTimings.h"
#include "session/stats/CClientStatistics.h"
#include "session/stats/VidEfficiencyStats.h"
#include "support/CapturingLogDestination.h"

namespace {

// One video packet in short notation, which AvHeaderBytes and Assembly::Add turn into the
// arguments of Receive. The data is a C string, so its length ends at the first zero byte.
struct Packet {
    uint16_t frame;
    uint8_t index;
    int count;  // packets in the frame; < 0: short form
    const char* data;
};

// The header bytes as a server writes them.
std::vector<uint8_t> AvHeaderBytes(const Packet& p)
{
    // The index fills bits 9 to 15 of the flags, so it can be at most 127 and index 2 gives
    // 0x0400. The bits below it stay zero, which leaves instance and stream number at 0.
    uint16_t flags = static_cast<uint16_t>(p.index << 9);
    if (p.count >= 0)
        flags |= kCGAvFlagLongForm;
    // Frame, time stamp and flags go out as 16-bit values, low byte first, so frame 65535 is FF FF
    // and frame 7 is 07 00. The time stamp stays zero. This makes 6 bytes, or 8 once the count
    // follows.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(p.frame), static_cast<uint8_t>(p.frame >> 8), 0, 0,
                               static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
    if (p.count >= 0) {
        bytes.push_back(static_cast<uint8_t>(p.count));
        bytes.push_back(static_cast<uint8_t>(p.count >> 8));
    }
    return bytes;
}

// One part with its stream, driven as the client drives it: each packet
// added is followed by a flush of a whole frame.
struct Assembly {
    // The method string sets how the RecordingCoder behaves: with partial=0, for example, it
    // refuses incomplete frames. Set-up is checked with EXPECT because the ASSERT macros return
    // from the function and cannot be used in a constructor.
    explicit Assembly(const std::string& method = "[R]")
    {
        stream.coder = std::make_unique<RecordingCoder>(&coderLog);
        stream.coder->SetMediaType(CG_MEDIA_VIDEO);
        EXPECT_TRUE(stream.coder->Setup(method));
    }

    // Returns what Receive said, so a test can tell a packet that was taken (0) from an old one
    // that was refused (1). A refused packet triggers no flush.
    int Add(const Packet& p)
    {
        const std::vector<uint8_t> header = AvHeaderBytes(p);
        const CGAvHeader av = ReadAvHeader(header.data());
        // Header and data live only until Add returns, while the three packets of a frame arrive
        // in three calls. The part therefore has to hold its own copy of what it keeps.
        const std::string data = p.data;
        const int result = part.Receive(stream, av, header.data(), reinterpret_cast<const uint8_t*>(data.data()),
                                        static_cast<uint32_t>(data.size()), now, nullptr);
        // The clock moves after the packet is received, so the first one arrives at 1000 and the
        // second at 1016.
        now += 16;
        if (result == 0)
            part.SendBufferedFrame(stream, 1);
        return result;
    }

    CoderCallLog coderLog;
    CCoderInfo stream;
    CCritSect coderLock{"CCGEngineCoderPacketQueue"};
    CVideoBuffer packetTemplate;
    CClientStatistics statistics;
    CClientFrameTimings frameTimings;
    VidEfficiencyStats videoEfficiency{nullptr, VidEfficiencyStats::kDefaultNominalRate};
    uint32_t now = 1000;
    std::string delivered;  // "<frame>:<bytes> " for each picture
    std::string marks;      // "<frame>+" good, "<frame>-" bad
    int framesSent = 0;
    // Declared last because it takes references to members above it and its hooks use the others.
    // Members are built in order of declaration and destroyed in reverse, so the part goes before
    // anything it refers to.
    CClientFrameAssembly part{
        coderLock, packetTemplate, statistics, frameTimings, videoEfficiency,
        CClientFrameAssembly::Hooks{
            .now = [this] { return now; },
            .markFrame = [this](uint16_t frame, bool good) { marks += std::to_string(frame) + (good ? "+" : "-"); },
            .reportFrameError = [this](uint16_t frame) { marks += std::to_string(frame) + "!"; },
            .firstPacket = [](uint16_t) {},
            .frameSent = [this](CCoderInfo& from) {
                EXPECT_EQ(&from, &stream);
                ++framesSent;
            },
            .deliver = [this](CCoderInfo& from, CDataBuffer* output, uint16_t frame) {
                EXPECT_EQ(&from, &stream);
                // An ASSERT in this lambda leaves only the lambda. It keeps the lines below from
                // dereferencing null, but the test itself runs on.
                ASSERT_NE(output, nullptr);
                // The buffer is read by its size, as its bytes carry no terminating zero to rely
                // on.
                delivered += std::to_string(frame) + ":" +
                             std::string(reinterpret_cast<const char*>(output->GetData()), output->GetSize()) + " ";
                output->Reset();
            },
        }};
};

}  // namespace

TEST(ClientFrameAssembly, WhatReachesTheCoderAndTheDelivery)
{
    struct Case {
        const char* name;
        const char* method;
        std::vector<Packet> packets;
        const char* delivered;
        const char* marks;
        int framesSent;
        uint32_t lost;  // counted after the first packet
    };
    // In the duplicate case the second packet with index 0 carries X, and the delivered "ab" shows
    // that the first copy stays. In the partial cases frame 5 has one of its three packets when
    // frame 6 starts, so 2 packets are lost. A refused partial frame is marked bad twice and still
    // counts in framesSent. Going from 65535 to 1 counts no loss, so frame 0 is not taken for a
    // skipped one.
    const Case kCases[] = {
        {"a whole frame out of order", "[R]", {{7, 2, 3, "c"}, {7, 0, 3, "a"}, {7, 1, 3, "b"}}, "7:abc ", "", 1, 0},
        {"packet by packet", "[R:whole=0]", {{7, 1, 2, "b"}, {7, 0, 2, "a"}}, "7:ab ", "", 1, 0},
        {"a duplicate index", "[R]", {{3, 0, 2, "a"}, {3, 0, 2, "X"}, {3, 1, 2, "b"}}, "3:ab ", "", 1, 0},
        {"a late copy of a coded frame", "[R]", {{3, 0, 1, "a"}, {3, 0, 1, "a"}}, "3:a ", "", 1, 0},
        {"an old frame", "[R]", {{9, 0, 1, "a"}, {8, 0, 1, "old"}, {10, 0, 1, "b"}}, "9:a 10:b ", "", 2, 0},
        {"skipped frames", "[R]", {{10, 0, 1, "a"}, {13, 0, 1, "b"}}, "10:a 13:b ", "", 2, 10},
        {"the wrap", "[R]", {{65535, 0, 1, "a"}, {1, 0, 1, "b"}}, "65535:a 1:b ", "", 2, 0},
        {"a partial frame the coder takes", "[R]", {{5, 0, 3, "a"}, {6, 0, 1, "b"}}, "5:a 6:b ", "5-", 2, 2},
        {"a partial frame the coder refuses", "[R:partial=0]", {{5, 0, 3, "a"}, {6, 0, 1, "b"}}, "6:b ", "5-5-", 2,
         2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        Assembly a(c.method);
        uint32_t before = 0;
        for (const Packet& p : c.packets) {
            a.Add(p);
            // The loop takes the packets by reference, so comparing addresses finds the first one.
            // With a copy the test would not match and the baseline would stay 0.
            if (&p == &c.packets.front())
                before = a.statistics.GetPacketsLostTotal();
        }
        EXPECT_EQ(a.delivered, c.delivered);
        EXPECT_EQ(a.marks, c.marks);
        EXPECT_EQ(a.framesSent, c.framesSent);
        EXPECT_EQ(a.statistics.GetPacketsLostTotal() - before, c.lost);
    }
}

TEST(ClientFrameAssembly, OldPacketsAreRefusedWithTheirLine)
{
    CapturingLogDestination log;
    Assembly a;
    EXPECT_EQ(a.Add({9, 0, 1, "a"}), 0);
    EXPECT_EQ(a.Add({8, 0, 1, "old"}), 1);
    EXPECT_TRUE(log.Contains("Video decoder: Old packet received"));
    EXPECT_EQ(a.delivered, "9:a ");
}

TEST(ClientFrameAssembly, AnIncompleteFrameWaitsForAWholeFlushButGoesWhenTheNextStarts)
{
    Assembly a;
    // Add has already tried a flush for a whole frame if the packet was taken. The call below
    // repeats that attempt to get at its return value.
    a.Add({4, 0, 2, "a"});
    EXPECT_FALSE(a.part.SendBufferedFrame(a.stream, 1));
    EXPECT_EQ(a.delivered, "");
    // With 0 as the last argument the part sends what it has, here one packet of two. With 1 it
    // holds the frame back.
    EXPECT_TRUE(a.part.SendBufferedFrame(a.stream, 0));
    EXPECT_EQ(a.delivered, "4:a ");
    EXPECT_EQ(a.framesSent, 1);
    EXPECT_FALSE(a.part.SendBufferedFrame(a.stream, 0));  // nothing left
}

TEST(ClientFrameAssembly, EarlyPacketsAreCappedAndHandedOverOldestFirst)
{
    CapturingLogDestination log;
    // Held by pointer so the part can be destroyed in the middle of the test, while the log
    // capture is still there to receive its last line.
    auto assembly = std::make_unique<Assembly>();
    Assembly& a = *assembly;
    const size_t cap = CClientFrameAssembly::kMaxEarlyVideoPackets;
    // The cap is 512, as the expected log line says, so 515 packets go in and the three oldest
    // fall out. Packet k has frame k + 1 and receive time k, so the oldest one left is k = 3 with
    // frame 4.
    for (size_t k = 0; k < cap + 3; ++k) {
        const Packet p{static_cast<uint16_t>(k + 1), 0, 1, "e"};
        const std::vector<uint8_t> header = AvHeaderBytes(p);
        a.part.StoreEarly(nullptr, ReadAvHeader(header.data()), header.data(),
                          reinterpret_cast<const uint8_t*>(p.data), 1, static_cast<uint32_t>(k));
    }
    EXPECT_EQ(a.part.GetEarlyCount(), cap);
    EXPECT_EQ(a.part.GetEarlyDropped(), 3u);
    // The first drop in full, the rest counted.
    const std::string kDropped = "Video Decoder: 512 early packets waiting for a video set-up; dropping the oldest";
    EXPECT_EQ(log.Count(kDropped), 1u);
    const auto early = a.part.TakeEarly();
    ASSERT_EQ(early.size(), cap);
    EXPECT_EQ(early.front().receiveTime, 3u);
    EXPECT_EQ(ReadAvHeader(early.front().header).frame, 4);
    EXPECT_EQ(early.front().data, std::vector<uint8_t>{'e'});
    EXPECT_EQ(a.part.GetEarlyCount(), 0u);
    // The count still open when the part goes is said then.
    assembly.reset();
    // Of the three drops the first was logged in full, which leaves 2 for the closing line.
    EXPECT_TRUE(log.Contains("Video Decoder: 2 more early packets dropped in the last 0 ms (not logged; the first: " +
                             kDropped + ")"));
}
