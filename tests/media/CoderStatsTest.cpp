/*
 * Codes known amounts of data and compares the coder's statistics, both the printed lines and the
 * getters, with figures worked out by hand. Where the frame rate matters, a ManualClock is set
 * before each frame, so the rate is exact; code times vary between runs and are matched only by
 * pattern or as not negative. A frame's figures are complete once Code has been followed by
 * EndFrame. The last test reads and resets the statistics on a second thread while the first one
 * codes.
 */
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "ScriptedCoder.h"
#include "media/stages/CDecoder.h"

namespace {

// 600 frames of 10,000 bytes at 60 frames a second on a fake clock.
void RunSixHundredFrames(CCoder& coder, ManualClock& clock)
{
    auto packet = StreamBuffer(Bytes(10000, 0x42));
    for (int i = 0; i < 600; ++i) {
        // Multiplying before dividing keeps the average at 60 frames a second: the offsets run 0,
        // 16, 33, 50 ms, so every third frame is back on the exact time. Adding 1000 / 60 = 16 ms
        // per frame would give 62.5.
        clock.Set(5000 + static_cast<uint64_t>(i) * 1000 / 60);
        coder.Code(0, packet.get(), 0);
        coder.EndFrame();
    }
}

}  // namespace

TEST(CoderStatistics, LinesOfASixHundredFrameRun)
{
    CDecoder decoder;
    ManualClock clock;
    decoder.SetTimeProvider(&clock);
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]]"));
    RunSixHundredFrames(decoder, clock);

    std::vector<std::string> lines;
    decoder.PrintStats(lines);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Coder statistics");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Input bytes: 6000000, Output bytes: 0");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Fps: 60\.0, avg\. code time \d+\.\d{3} ms, max\. code time \d+\.\d{3} ms)")))
        << lines[3];
    // A megabit is 1048576 bits here: 10000 bytes * 8 * 60 frames = 4800000 bits, which is 4.578.
    // The next line divides by 1024 in the same way: 10000 / 1024 = 9.77 KB.
    EXPECT_EQ(lines[4], "Input Mbps: 4.578 (4.578 @60Hz), Output Mbps: 0.000 (0.000 @60Hz)");
    EXPECT_EQ(lines[5], "Input:  Avg KB/f:   9.77, Max frame bytes: 10000");
    EXPECT_EQ(lines[6], "Output: Avg B/f:    0.0, Max frame bytes: 0");
    EXPECT_EQ(lines[7], "");

    EXPECT_EQ(decoder.GetFramesCoded(), 600u);
    EXPECT_EQ(decoder.GetTotalBytesIn(), 6000000u);
    EXPECT_EQ(decoder.GetMaxFrameBytesIn(), 10000u);
    EXPECT_EQ(decoder.GetBytesInStat(STATS_MEAN), 10000.0f);
    EXPECT_EQ(decoder.GetBytesOutStat(STATS_WINDOW_MAX), 0.0f);
    EXPECT_EQ(decoder.GetFPSStats().FPSGet(STATS_WINDOW_MIN), 60.0f);
    EXPECT_GE(decoder.GetAverageCodeTime(), 0.0);
    EXPECT_GE(decoder.GetMaxCodeTime(), 0.0);
}

TEST(CoderStatistics, NothingCodedReadsZeroNotNaN)
{
    CDecoder decoder;
    EXPECT_EQ(decoder.GetAverageCodeTime(), 0.0);
    std::vector<std::string> lines;
    decoder.PrintStats(lines);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "Input bytes: 0, Output bytes: 0");
    // rfind with start position 0 is a "starts with" test, so the maximum code time after this
    // text stays open. The line with Mbps figures is left out when nothing was coded, hence seven
    // lines instead of eight.
    EXPECT_EQ(lines[3].rfind("Fps: 0.0, avg. code time 0.000 ms", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "Input:  Avg B/f:    0.0, Max frame bytes: 0");
    EXPECT_EQ(lines[5], "Output: Avg B/f:    0.0, Max frame bytes: 0");
}

TEST(CoderStatistics, ResetClearsTheFiguresButKeepsTheFrameRate)
{
    CDecoder decoder;
    ManualClock clock;
    decoder.SetTimeProvider(&clock);
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]]"));
    RunSixHundredFrames(decoder, clock);
    decoder.ResetStats();
    EXPECT_EQ(decoder.GetFramesCoded(), 0u);
    EXPECT_EQ(decoder.GetTotalBytesIn(), 0u);
    EXPECT_EQ(decoder.GetMaxFrameBytesIn(), 0u);
    EXPECT_EQ(decoder.GetBytesInStat(STATS_MEAN), 0.0f);
    EXPECT_EQ(decoder.GetAverageCodeTime(), 0.0);
    EXPECT_EQ(decoder.GetFPSStats().FPSGet(STATS_MEAN), 60.0f);
}

TEST(CoderStatistics, FramesWithoutInputAreNotCounted)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]]"));
    decoder.EndFrame();
    // Neither an EndFrame without a Code nor a frame with an empty packet may count: what makes a
    // frame count is its input bytes.
    auto empty = StreamBuffer({});
    decoder.Code(0, empty.get(), 0);
    decoder.EndFrame();
    EXPECT_EQ(decoder.GetFramesCoded(), 0u);
}

TEST(CoderStatistics, RatioAndOutputFiguresFromReportedOutput)
{
    StageScript script;
    ScriptedCoder coder(&script);
    CountingListener listener;
    coder.SetOutputListener(&listener);
    ASSERT_TRUE(coder.Setup("[A:copy=1;report=1]"));
    auto packet = StreamBuffer(Bytes(2000, 1));
    for (int i = 0; i < 4; ++i) {
        coder.Code(0, packet.get(), 0);
        coder.EndFrame();
    }
    std::vector<std::string> lines;
    coder.PrintStats(lines);
    // copy=1 and report=1 make the stage's output visible to the statistics: 4 frames of 2000
    // bytes each way. Input and output both being present adds the ratio line at index 3 and moves
    // the later lines down by one.
    EXPECT_EQ(lines[2], "Input bytes: 8000, Output bytes: 8000");
    EXPECT_EQ(lines[3], "Ratio: 100.00 %");
    EXPECT_EQ(lines[6], "Output: Avg KB/f:   1.95, Max frame bytes: 2000");
}

TEST(CoderStatistics, StageSectionsFollowTheCoderLines)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]][ZD:3][MFD:3]"));
    const Bytes data(1000, 0);
    auto packet = StreamBuffer(DeflateRaw(data));
    decoder.Code(0, packet.get(), CF_FINAL);
    decoder.EndFrame();
    std::vector<std::string> lines;
    decoder.PrintStats(lines);
    // A stage section has seven lines, from the empty line before the dashes to the one after the
    // figures, so 14 lines hold the sections of steps 1 and 2.
    const std::vector<std::string> tail(lines.end() - 14, lines.end());
    char zlib[128];
    // The compressed size depends on the deflate library, so the expected text is built from the
    // packet. The ratio is input over output: 20 bytes in would print 2.00 %.
    std::snprintf(zlib, sizeof(zlib), "   Zlib dec: bytes in %zu, bytes out 1000, ratio %3.2f %%", packet->GetSize(),
                  100.0 * static_cast<double>(packet->GetSize()) / 1000);
    EXPECT_EQ(tail, (std::vector<std::string>{"", "  ---", "", "  Step 1 Stage 0 stats:", "", zlib, "", "", "  ---",
                                              "", "  Step 2 Stage 0 stats:", "",
                                              "   MTF dec: bytes in 1000, bytes out 1000, ratio 100.00 %", ""}));
}

TEST(CoderStatsConcurrency, ReadersOnAnotherThreadWhileCoding)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    // This fatal check has to stay ahead of the thread: returning from the test while a
    // std::thread is still joinable would end the program.
    ASSERT_TRUE(decoder.Setup("[I:[64,64,1,3]][ZD:3]"));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            std::vector<std::string> lines;
            decoder.PrintStats(lines);
            (void)decoder.GetAverageCodeTime();
            (void)decoder.GetMaxCodeTime();
            (void)decoder.GetBytesInStat(STATS_STDDEV);
            (void)decoder.GetFPSStats().FPSGet(STATS_MEAN);
            decoder.ResetStats();
        }
    });
    // Each frame is a fresh deflate stream marked with the sender's reset.
    auto packet = StreamBuffer(DeflateRaw(MakeByteStream(4000)));
    for (int i = 0; i < 500; ++i) {
        decoder.Code(0, packet.get(), CF_FINAL | CF_RESET);
        decoder.EndFrame();
        decoder.GetOutputBuffer()->Reset();
    }
    // The flag must be set before join, or the reader would loop for ever. The join in turn has to
    // come before decoder and done go out of scope, since the lambda holds references to them.
    done = true;
    reader.join();
}
