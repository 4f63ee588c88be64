// The audio packet path against a coder that records its calls: frame ends,
// subframe and frame numbering, the wrap at 65535, set-up and target rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "MediaTestClient.h"
#include "support/CapturingLogDestination.h"

using namespace mediatest;

namespace {

// A client whose one audio stream is set up and whose target is unmuted, ready for packets. The
// method string chooses how the coder behaves.
struct AudioFixture {
    explicit AudioFixture(const std::string& method = "[R]")
    {
        target.Unmute();
        EXPECT_EQ(client.AudioSetup(method), 1);
        // Empties the call log, so a test finds only the calls its own packets caused.
        client.coderLog.Take();
    }
    std::string Played()
    {
        // The samples are copied out under the target's own lock.
        std::lock_guard<std::mutex> lock(target.mutex);
        return std::string(target.pcm.begin(), target.pcm.end());
    }
    clienttest::FakeAudioTarget target;  // before the client, which it outlives
    MediaClient client{{.audio = &target}};
};

}  // namespace

TEST(AudioPacketPath, FrameEndsWhenTheNextFrameStartsBeforeItIsCoded)
{
    CapturingLogDestination log;
    AudioFixture f;
    f.client.Audio(1, 0, "x");  // the stream's first frame
    f.client.Audio(2, 0, "a");
    f.client.Audio(2, 1, "b");
    f.client.Audio(2, 2, "c");
    // Drops the calls of frames 1 and 2, leaving only what the start of frame 3 causes.
    f.client.coderLog.Take();
    f.client.Audio(3, 0, "d");
    // The end of frame 2 comes first, then d is coded; the other way round, d would be counted
    // into the frame before it.
    EXPECT_EQ(f.client.coderLog.Take(), (std::vector<std::string>{"E", "C0/0:d"}));
    // Frames 1 and 2 have been played; d is still held, since nothing has ended frame 3 yet.
    EXPECT_EQ(f.Played(), "xabc");
    EXPECT_FALSE(log.Contains("Audio subframe sequence bad"));
    EXPECT_FALSE(log.Contains("Audio frame number bad"));
}

TEST(AudioPacketPath, NumberingFaultsAreLoggedAndTheirOutputWithheld)
{
    struct Step {
        uint16_t frame;
        uint8_t subframe;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* line;
        int badFrameLines;
        const char* played;  // with the decoder handing out every packet at once
    };
    // Each packet's payload is its subframe number, so the played text shows which packets got
    // through. In the first case 0 and 1 play and 3 is withheld, giving "01"; in the wrap cases
    // 65534 is withheld and the three packets after it give "000".
    const Case kCases[] = {
        {"subframe 3 after 1", {{1, 0}, {1, 1}, {1, 3}}, "Audio subframe sequence bad. (Got 3, expected 2 or 0.)", 0,
         "01"},
        {"frame 3 after 1", {{1, 0}, {3, 0}}, "Audio frame number bad. (Got 3, expected 2.)", 1, "0"},
        {"subframe 2 of frame 2 while on 1", {{1, 0}, {2, 2}}, "Audio frame number bad. (Got 2, expected 1.)", 1, "0"},
        // A stream that starts high is refused once (it is checked against
        // frame 1); across the wrap it keeps playing, whether the sender
        // goes on with 0 or with 1.
        {"wrap to 0", {{65534, 0}, {65535, 0}, {0, 0}, {1, 0}}, "(Got 65534, expected 1.)", 1, "000"},
        {"wrap to 1", {{65534, 0}, {65535, 0}, {1, 0}, {2, 0}}, "(Got 65534, expected 1.)", 1, "000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        AudioFixture f("[R:now=1]");
        for (const Step& s : c.steps)
            f.client.Audio(s.frame, s.subframe, std::to_string(s.subframe));
        EXPECT_TRUE(log.Contains(c.line));
        // Counted rather than searched for: a subframe jump must give no frame line at all, and a
        // bad frame exactly one, so the numbering has to pick up again from the faulty packet.
        int badFrameLines = 0;
        for (const std::string& line : log.Lines())
            badFrameLines += line.find("Audio frame number bad") != std::string::npos;
        EXPECT_EQ(badFrameLines, c.badFrameLines);
        // The faulty packet was still coded.
        EXPECT_EQ(std::count_if(f.client.coderLog.calls.begin(), f.client.coderLog.calls.end(),
                                [](const std::string& call) { return call[0] == 'C'; }),
                  static_cast<long>(c.steps.size()));
        EXPECT_EQ(f.Played(), c.played);
    }
}

TEST(AudioPacketPath, PacketBeforeTheSetUpIsRefusedAndNotStored)
{
    CapturingLogDestination log;
    clienttest::FakeAudioTarget target;
    target.Unmute();
    MediaClient client({.audio = &target});
    // 0 is the refusal; an accepted packet gives 1, as in the test without a target.
    EXPECT_EQ(client.Audio(1, 0, "a"), 0);
    EXPECT_TRUE(log.Contains("CGEngine: Could not find an audio decoder. There should be one."));
    ASSERT_EQ(client.AudioSetup("[R:now=1]"), 1);
    // Had the early packet been kept, the new coder would have been handed it by now.
    EXPECT_TRUE(client.coderLog.Take().empty());
}

TEST(AudioPacketPath, WithoutATargetPacketsAreNotCounted)
{
    MediaClient client;
    ASSERT_EQ(client.AudioSetup("[R:now=1]"), 1);
    // Read after the set-up, so that only the packet could change it.
    const uint32_t before = client.GetPacketsReceivedTotal();
    // The packet is accepted, not refused, although it is neither counted nor coded.
    EXPECT_EQ(client.Audio(1, 0, "a"), 1);
    EXPECT_EQ(client.GetPacketsReceivedTotal(), before);
    EXPECT_TRUE(client.coderLog.Take().empty());
}

TEST(AudioPacketPath, ASecondSetUpReplacesTheStreamsCoder)
{
    AudioFixture f("[R:now=1]");
    EXPECT_EQ(f.client.GetCoderCount(), 1u);
    ASSERT_EQ(f.client.AudioSetup("[R:now=1;x]"), 1);
    // Still one coder: the second set-up took the first one's place instead of adding to it.
    EXPECT_EQ(f.client.GetCoderCount(), 1u);
    f.client.Audio(1, 0, "z");
    EXPECT_EQ(f.Played(), "z");
}
