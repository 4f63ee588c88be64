// The client's audio receive part on its own: a stream with a recording
// coder, packets by frame and subframe, and what reaches the delivery.
#include "session/client/CClientAudioReceive.h"

#include <gtest/gtest.h>

#include <string>

#include "RecordingCoder.h"
#include "session/engine/CCoderInfo.h"
#include "support/CapturingLogDestination.h"

namespace {

// One packet to feed in: its frame and subframe numbers, and a text payload that shows up in the
// delivered string if the packet gets through.
struct Packet {
    uint16_t frame;
    uint8_t subframe;
    const char* data;
};

// Feeds the packets through one part; returns what was delivered, in order.
std::string Deliveries(const std::vector<Packet>& packets)
{
    // Declared before the stream because the coder is given its address, so it is destroyed after
    // the coder.
    CoderCallLog coderLog;
    CCoderInfo stream;
    stream.coder = std::make_unique<RecordingCoder>(&coderLog);
    stream.coder->SetMediaType(CG_MEDIA_AUDIO);
    EXPECT_TRUE(stream.coder->Setup("[R:now=1]"));
    std::string delivered;
    // Appends each delivery's bytes to one string, so the result shows both which packets came
    // through and their order.
    CClientAudioReceive receive([&](CCoderInfo& from, CAudioBuffer& pcm) {
        EXPECT_EQ(&from, &stream);
        delivered.append(reinterpret_cast<const char*>(pcm.GetData()), pcm.GetSize());
    });
    uint32_t now = 1000;
    for (const Packet& p : packets) {
        CGAvHeader av;
        av.frame = p.frame;
        // The subframe number sits from bit 9 of the flags upwards: subframe 2 gives 1024.
        av.flags = static_cast<uint16_t>(p.subframe << 9);
        const std::string data = p.data;
        // A withheld packet must also return 1, so only the delivered string tells the two
        // outcomes apart.
        EXPECT_EQ(receive.Receive(stream, av, reinterpret_cast<const uint8_t*>(data.data()),
                                  static_cast<uint32_t>(data.size()), static_cast<uint32_t>(6 + data.size()), now),
                  1);
        now += 10;
    }
    return delivered;
}

}  // namespace

TEST(ClientAudioReceive, PacketsThatKeepTheNumberingAreDeliveredAndTheOthersWithheld)
{
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        const char* delivered;
        const char* line;  // nullptr: no numbering line
    };
    // A withheld packet still moves the numbering on: with frames 1, 3, 4, frame 3 is withheld but
    // 4 follows it and is delivered, giving "ac".
    const Case kCases[] = {
        {"in order", {{1, 0, "a"}, {1, 1, "b"}, {2, 0, "c"}}, "abc", nullptr},
        {"a skipped subframe", {{1, 0, "a"}, {1, 2, "b"}, {2, 0, "c"}}, "ac", "Audio subframe sequence bad"},
        {"a skipped frame", {{1, 0, "a"}, {3, 0, "b"}, {4, 0, "c"}}, "ac", "Audio frame number bad"},
        {"a first frame that does not follow 0", {{5, 0, "a"}, {6, 0, "b"}}, "b", "Audio frame number bad"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new log for each case keeps an earlier case's numbering line from satisfying a later
        // check.
        CapturingLogDestination log;
        EXPECT_EQ(Deliveries(c.packets), c.delivered);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        } else {
            EXPECT_FALSE(log.Contains("Audio subframe sequence bad"));
            EXPECT_FALSE(log.Contains("Audio frame number bad"));
        }
    }
}
