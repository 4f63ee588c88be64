extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "H264TestEncoder.h"
#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/stages/CCoderStageDecH264.h"
#include "media/stages/CDecoder.h"
#include "support/CapturingLogDestination.h"

namespace {

using h264_test::Rgb;

// Lossy coding moves flat colours a little.
constexpr int kTolerance = 16;

// An "HD" stage wired to an input and an output buffer, for a stream whose
// pictures are declared width x height.
template <typename Stage = CCoderStageDecH264>
struct H264Rig {
    H264Rig(int width, int height) : stage(std::make_unique<Stage>())
    {
        stage->SetMediaType(CG_MEDIA_VIDEO);
        input = StreamBuffer({}, width, height);
        const CDataBufferInfo* formats[1] = {&input->GetInfo()};
        ready = stage->SetInputFormat(1, formats);
        output = stage->CreateOutputBuffer();
        if (ready)
            output->SetFormat(*stage->GetOutputFormats()[0], 0);
    }

    uint32_t Code(const Bytes& chunk)
    {
        return CodeStagePacket(*stage, *input, *output, chunk, 0);
    }
    uint32_t EndFrame() { return EndStageFrame(*stage, *input, *output, CF_FINAL); }

    std::unique_ptr<Stage> stage;
    bool ready = false;
    std::unique_ptr<CVideoBuffer> input;
    std::unique_ptr<CDataBuffer> output;
};

// Compares the centre of each flat quadrant of an RGBA picture of the given
// size with the colours it was made of.
void ExpectQuadrants(const uint8_t* rgba, int width, int height, int shift = 0)
{
    const auto expected = h264_test::Quadrants(width, height, shift);
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            const int x = width / 4 + qx * width / 2;
            const int y = height / 4 + qy * height / 2;
            const uint8_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
            const Rgb& e = expected[static_cast<size_t>(y) * width + x];
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            EXPECT_NEAR(p[0], e.r, kTolerance);
            EXPECT_NEAR(p[1], e.g, kTolerance);
            EXPECT_NEAR(p[2], e.b, kTolerance);
            EXPECT_EQ(p[3], 255);
        }
}

// A log line or hook run inside a decode: get_buffer2 is called by the
// decoder while it decodes, on the decoding thread.
struct DecodeHook {
    AVCodecContext* logAs = nullptr;  // the context the message is logged with
    int level = AV_LOG_WARNING;
    const char* message = nullptr;
    bool threadNotice = false;  // FFmpeg's thread-emulation notice, word for word
    std::function<void()> action;
};
thread_local DecodeHook* t_hook = nullptr;

DecodeHook LogHook(AVCodecContext* logAs, int level, const char* message, bool threadNotice = false)
{
    DecodeHook hook;
    hook.logAs = logAs;
    hook.level = level;
    hook.message = message;
    hook.threadNotice = threadNotice;
    return hook;
}

int HookedGetBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    if (t_hook) {
        AVCodecContext* logAs = t_hook->logAs ? t_hook->logAs : context;
        if (t_hook->message)
            av_log(logAs, t_hook->level, "%s", t_hook->message);
        if (t_hook->threadNotice)
            av_log(logAs, AV_LOG_WARNING, "Warning: not compiled with thread support, using thread emulation\n");
        if (t_hook->action)
            t_hook->action();
    }
    return avcodec_default_get_buffer2(context, frame, flags);
}

}  // namespace

TEST(H264Stage, FactoryAndInputFormat)
{
    CDecoder factory;
    EXPECT_EQ(factory.CreateStage(CG_MEDIA_AUDIO, STAGE_DEC_H264, "", 0), nullptr);
    auto stage = factory.CreateStage(CG_MEDIA_VIDEO, STAGE_DEC_H264, "whatever", 0);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->GetEncoderDescription(), "");
    EXPECT_TRUE(stage->WantsWholeFrame());

    struct Case {
        int pixelFormat, dataFormat, count;
        bool ok;
    };
    const Case kCases[] = {{1, 3, 1, true}, {2, 3, 1, false}, {6, 3, 1, false}, {1, 1, 1, false}, {1, 3, 2, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.pixelFormat) + "," + std::to_string(c.dataFormat) + " x" +
                     std::to_string(c.count));
        CCoderStageDecH264 h264;
        CVideoBufferInfo info;
        info.width = info.regionWidth = 64;
        info.height = info.regionHeight = 48;
        info.pixelFormat = c.pixelFormat;
        info.dataFormat = c.dataFormat;
        const CDataBufferInfo* formats[2] = {&info, &info};
        EXPECT_EQ(h264.SetInputFormat(c.count, formats), c.ok);
        if (c.ok) {
            auto out = h264.GetOutputFormats();
            EXPECT_EQ(static_cast<CVideoBufferInfo&>(*out[0]).dataFormat, CG_FORMAT_JSXRGB);
            EXPECT_NE(h264.GetCodecContext(), nullptr);
            // FFmpeg 5.1's H.264 decoder takes no truncated input.
            EXPECT_FALSE(h264.AcceptsPartialFrame());
        }
    }
}

TEST(H264Stage, DecodesPicturesThroughTheCoder)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[64,48,1,3]][HD]"));
    h264_test::Encoder encoder(64, 48);
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        auto packet = StreamBuffer(encoder.Encode(h264_test::Quadrants(64, 48, frame)), 64, 48);
        ASSERT_EQ(decoder.Code(0, packet.get(), 0), CR_READY);
        ASSERT_EQ(decoder.EndFrame(), CR_READY);
        CDataBuffer* out = decoder.GetOutputBuffer();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(static_cast<const CVideoBufferInfo&>(out->GetInfoBase()).dataFormat, CG_FORMAT_JSXRGB);
        EXPECT_EQ(out->GetSize(), 64u * 48 * 4);
        ExpectQuadrants(out->GetData(), 64, 48, frame);
    }
}

TEST(H264Stage, ChunkWithoutAPictureOrEmptyAsksForMore)
{
    h264_test::Encoder encoder(64, 48);
    const Bytes chunk = encoder.Encode(h264_test::Quadrants(64, 48));
    Bytes parameterSets, slices;
    for (const auto& unit : h264_test::NalUnits(chunk)) {
        const int type = h264_test::NalType(unit);
        Bytes& to = (type == 7 || type == 8 || type == 6 || type == 9) ? parameterSets : slices;
        to.insert(to.end(), unit.begin(), unit.end());
    }
    ASSERT_FALSE(parameterSets.empty());
    ASSERT_FALSE(slices.empty());
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(rig.ready);
    // Regression: an empty chunk used to reach the decoder as the end of the
    // stream, after which it decoded nothing.
    EXPECT_EQ(rig.Code({}), SR_MOREDATA);
    EXPECT_EQ(rig.Code(parameterSets), SR_MOREDATA);
    EXPECT_EQ(rig.EndFrame(), SR_MOREDATA);
    EXPECT_EQ(rig.input->GetSize(), 0u);
    EXPECT_EQ(rig.Code(slices), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.EndFrame(), SR_READY);
    ExpectQuadrants(rig.output->GetData(), 64, 48);
}

// The decoder reads each chunk in place (no copy of its own); it must be done
// with the chunk's storage when the call returns, since the storage is then
// reused for the next chunk.
TEST(H264Stage, DecoderLetsGoOfTheChunkStorageByTheEndOfTheCall)
{
    h264_test::Encoder encoder(64, 48);
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(rig.ready);
    CapturingLogDestination log;
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Bytes chunk = encoder.Encode(h264_test::Quadrants(64, 48, frame));
        // Parameter sets first: the decoder waits for the picture's slices.
        Bytes headers, slices;
        for (const auto& unit : h264_test::NalUnits(chunk)) {
            const int type = h264_test::NalType(unit);
            Bytes& to = (type == 7 || type == 8 || type == 6 || type == 9) ? headers : slices;
            to.insert(to.end(), unit.begin(), unit.end());
        }
        if (!headers.empty()) {
            EXPECT_EQ(rig.Code(headers), SR_MOREDATA);
            EXPECT_FALSE(rig.stage->DecoderHoldsChunk());
            // Scribble over the storage the parameter sets were read from.
            std::memset(rig.input->GetData(), 0xEE, rig.input->GetCapacity());
        }
        EXPECT_EQ(rig.Code(slices), SR_OUTPUT | SR_READY);
        EXPECT_FALSE(rig.stage->DecoderHoldsChunk());
        std::memset(rig.input->GetData(), 0xEE, rig.input->GetCapacity());
        EXPECT_EQ(rig.EndFrame(), SR_READY);
        ExpectQuadrants(rig.output->GetData(), 64, 48, frame);
    }
    EXPECT_FALSE(log.Contains("kept the chunk"));
}

TEST(H264Stage, CorruptedChunkIsCorruptionAndTheNextKeyFrameDecodes)
{
    h264_test::Encoder encoder(64, 48);
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(rig.ready);
    ASSERT_EQ(rig.Code(encoder.Encode(h264_test::Scene(64, 48, 0))), SR_OUTPUT | SR_READY);
    rig.EndFrame();
    Bytes chunk = encoder.Encode(h264_test::Scene(64, 48, 1));
    // Wipe the slice data past its header (the decoder notices this damage;
    // not every damage is noticeable).
    ASSERT_GT(chunk.size(), 40u);
    std::fill(chunk.begin() + static_cast<long>(chunk.size() / 3), chunk.end(), 0);
    CapturingLogDestination log;
    EXPECT_EQ(rig.Code(chunk), SR_CORRUPTION);
    EXPECT_TRUE(log.Contains(" : AVLOG : "));
    EXPECT_EQ(rig.input->GetSize(), 0u);  // not fed again in front of the next chunk
    rig.EndFrame();
    // Regression: the damaged picture used to stay pending in the decoder,
    // which then refused every later chunk. The next key frame brings the
    // stream back.
    EXPECT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(64, 48), true)), SR_OUTPUT | SR_READY);
    ExpectQuadrants(rig.output->GetData(), 64, 48);
}

TEST(H264Stage, SizeChangeRebuildsTheConversionContext)
{
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(rig.ready);
    h264_test::Encoder large(64, 48);
    h264_test::Encoder small(32, 16);
    struct Step {
        h264_test::Encoder* encoder;
        int width, height;
    };
    const Step kSteps[] = {{&large, 64, 48}, {&large, 64, 48}, {&small, 32, 16}, {&small, 32, 16}, {&large, 64, 48}};
    for (size_t i = 0; i < sizeof(kSteps) / sizeof(kSteps[0]); ++i) {
        const Step& s = kSteps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const bool key = i == 0 || s.encoder != kSteps[i - 1].encoder;
        ASSERT_EQ(rig.Code(s.encoder->Encode(h264_test::Quadrants(s.width, s.height), key)), SR_OUTPUT | SR_READY);
        rig.EndFrame();
        const auto conversion = rig.stage->GetConversionKey();
        EXPECT_EQ(conversion.width, s.width);
        EXPECT_EQ(conversion.height, s.height);
        EXPECT_EQ(conversion.format, AV_PIX_FMT_YUV420P);
        EXPECT_TRUE(rig.stage->HasConversionContext());
        // The picture is converted at its decoded size; the output keeps the
        // size its format declares.
        ASSERT_GE(rig.output->GetCapacity(), static_cast<size_t>(s.width) * s.height * 4);
        EXPECT_EQ(rig.output->GetSize(), 64u * 48 * 4);
        ExpectQuadrants(rig.output->GetData(), s.width, s.height);
    }
}

namespace {

// A stage whose colour conversion context cannot be made.
class NoConversionStage : public CCoderStageDecH264 {
protected:
    SwsContext* MakeConversionContext(int, int, int) override { return nullptr; }
};

}  // namespace

TEST(H264Stage, OwnConversionWhenNoContextAtTheDecodedSize)
{
    // Declared smaller than the stream: the own conversion must follow the
    // decoded picture, not the declaration.
    H264Rig<NoConversionStage> rig(16, 16);
    ASSERT_TRUE(rig.ready);
    h264_test::Encoder encoder(48, 32);
    CapturingLogDestination log;
    ASSERT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(48, 32))), SR_OUTPUT | SR_READY);
    EXPECT_TRUE(log.Contains("CGLog : Code: Unable to create the color conversion context"));
    EXPECT_FALSE(rig.stage->HasConversionContext());
    ASSERT_GE(rig.output->GetCapacity(), 48u * 32 * 4);
    ExpectQuadrants(rig.output->GetData(), 48, 32);
}

TEST(H264Stage, OwnConversionTable)
{
    struct Case {
        uint8_t y, u, v;
        uint8_t r, g, b;
    };
    const Case kCases[] = {
        {16, 128, 128, 0, 0, 0},       {235, 128, 128, 255, 255, 255}, {81, 90, 240, 255, 0, 0},
        {145, 54, 34, 0, 255, 1},      {41, 240, 110, 0, 0, 255},      {126, 128, 128, 128, 128, 128},
        {0, 0, 0, 0, 135, 0},          {255, 255, 255, 255, 125, 255},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV444P;
        frame->width = 1;
        frame->height = 1;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        frame->data[0][0] = c.y;
        frame->data[1][0] = c.u;
        frame->data[2][0] = c.v;
        uint8_t rgba[4] = {};
        ASSERT_TRUE(CCoderStageDecH264::ConvertYuvToRgba(*frame, rgba));
        EXPECT_EQ(rgba[0], c.r);
        EXPECT_EQ(rgba[1], c.g);
        EXPECT_EQ(rgba[2], c.b);
        EXPECT_EQ(rgba[3], 255);
        av_frame_free(&frame);
    }
}

TEST(H264Stage, OwnConversionChromaLayouts)
{
    // A 3 x 3 picture (odd width and height) with a distinct chroma sample at
    // each place, so the sample each pixel took can be told from its blue.
    struct Layout {
        AVPixelFormat format;
        int chromaWidth, chromaHeight;
        bool supported;
    };
    const Layout kLayouts[] = {
        {AV_PIX_FMT_YUV420P, 2, 2, true},   {AV_PIX_FMT_YUVJ420P, 2, 2, true}, {AV_PIX_FMT_YUV444P, 3, 3, true},
        {AV_PIX_FMT_YUV422P, 2, 3, true},   {AV_PIX_FMT_NV12, 0, 0, false},    {AV_PIX_FMT_YUV420P10LE, 0, 0, false},
        {AV_PIX_FMT_GRAY8, 0, 0, false},    {AV_PIX_FMT_RGBA, 0, 0, false},
    };
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(av_get_pix_fmt_name(l.format));
        AVFrame* frame = av_frame_alloc();
        frame->format = l.format;
        frame->width = 3;
        frame->height = 3;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        uint8_t rgba[3 * 3 * 4] = {};
        if (!l.supported) {
            EXPECT_FALSE(CCoderStageDecH264::ConvertYuvToRgba(*frame, rgba));
            av_frame_free(&frame);
            continue;
        }
        for (int y = 0; y < 3; ++y)
            std::memset(frame->data[0] + y * frame->linesize[0], 128, 3);
        for (int y = 0; y < l.chromaHeight; ++y)
            for (int x = 0; x < l.chromaWidth; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + 10 * (y * 3 + x));
                frame->data[2][y * frame->linesize[2] + x] = 128;
            }
        ASSERT_TRUE(CCoderStageDecH264::ConvertYuvToRgba(*frame, rgba));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const int cx = l.chromaWidth == 3 ? x : x / 2;
                const int cy = l.chromaHeight == 3 ? y : y / 2;
                const int d = 10 * (cy * 3 + cx);
                const int blue = std::min(255, (298 * 112 + 516 * d + 128) >> 8);
                EXPECT_EQ(rgba[(y * 3 + x) * 4 + 2], blue) << x << "," << y;
            }
        av_frame_free(&frame);
    }

    // No luma plane: nothing to convert.
    AVFrame* empty = av_frame_alloc();
    empty->format = AV_PIX_FMT_YUV420P;
    empty->width = 2;
    empty->height = 2;
    uint8_t rgba[16] = {};
    EXPECT_FALSE(CCoderStageDecH264::ConvertYuvToRgba(*empty, rgba));
    av_frame_free(&empty);
}

// A warning FFmpeg logs while a chunk decodes marks that chunk corrupt, even
// though a picture came out; the thread-emulation notice and messages below
// warning level do not.
TEST(H264Stage, DecoderWarningsMarkTheChunk)
{
    struct Case {
        const char* name;
        DecodeHook hook;
        uint32_t result;
        const char* logged;  // the text the log shows, null for none
    };
    const Case kCases[] = {
        {"warning", LogHook(nullptr, AV_LOG_WARNING, "a decoder warning\n"), SR_CORRUPTION, "a decoder warning"},
        {"error", LogHook(nullptr, AV_LOG_ERROR, "a decoder error\n"), SR_CORRUPTION, "a decoder error"},
        {"thread notice", LogHook(nullptr, AV_LOG_WARNING, nullptr, true), SR_OUTPUT | SR_READY,
         "Warning: not compiled with thread support"},
        {"note", LogHook(nullptr, AV_LOG_INFO, "a decoder note\n"), SR_OUTPUT | SR_READY, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        H264Rig<> rig(64, 48);
        ASSERT_TRUE(rig.ready);
        rig.stage->GetCodecContext()->get_buffer2 = HookedGetBuffer;
        h264_test::Encoder encoder(64, 48);
        DecodeHook hook = c.hook;
        CapturingLogDestination log;
        t_hook = &hook;
        EXPECT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(64, 48))), c.result);
        t_hook = nullptr;
        if (c.logged)
            EXPECT_TRUE(log.Contains(std::string(" : AVLOG : ") + c.logged));
        else
            EXPECT_FALSE(log.Contains(" : AVLOG : "));
        // A clean chunk after a marked one is not held against it.
        EXPECT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(64, 48, 1))), SR_OUTPUT | SR_READY);
    }
}

// Regression: the corruption mark belongs to the stage whose decoder logged,
// not to whichever stage happens to be decoding.
TEST(H264Stage, AnotherDecodersWarningDoesNotMarkThisChunk)
{
    H264Rig<> other(64, 48);
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(other.ready && rig.ready);
    rig.stage->GetCodecContext()->get_buffer2 = HookedGetBuffer;
    h264_test::Encoder encoder(64, 48);
    DecodeHook hook = LogHook(other.stage->GetCodecContext(), AV_LOG_WARNING, "the other decoder's warning\n");
    t_hook = &hook;
    EXPECT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(64, 48))), SR_OUTPUT | SR_READY);
    hook.logAs = nullptr;  // now as this stage's own decoder
    EXPECT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(64, 48, 1))), SR_CORRUPTION);
    t_hook = nullptr;
}

TEST(H264Stage, ReentrantCallIsRefused)
{
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(rig.ready);
    rig.stage->GetCodecContext()->get_buffer2 = HookedGetBuffer;
    h264_test::Encoder encoder(64, 48);
    uint32_t inner = 0xFF;
    DecodeHook hook;
    hook.action = [&] {
        auto other = StreamBuffer({1, 2, 3}, 64, 48);
        CDataBuffer* inputs[1] = {other.get()};
        CDataBuffer* outputs[1] = {rig.output.get()};
        inner = rig.stage->Code(0, 1, 0, inputs, outputs);
    };
    t_hook = &hook;
    EXPECT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(64, 48))), SR_OUTPUT | SR_READY);
    t_hook = nullptr;
    EXPECT_EQ(inner, SR_ERROR);
    EXPECT_EQ(rig.Code(encoder.Encode(h264_test::Quadrants(64, 48, 1))), SR_OUTPUT | SR_READY);
}

// Two stages decoding at the same time on two threads, one fed damaged
// chunks: the clean stream never sees the other's corruption.
TEST(H264Stage, ConcurrentStagesKeepTheirOwnMarks)
{
    constexpr int kFrames = 30;
    std::vector<Bytes> clean, damaged;
    {
        h264_test::Encoder a(64, 48), b(64, 48);
        for (int i = 0; i < kFrames; ++i) {
            clean.push_back(a.Encode(h264_test::Scene(64, 48, i)));
            Bytes chunk = b.Encode(h264_test::Scene(64, 48, i), i % 5 == 0);
            if (i % 5 != 0)
                std::fill(chunk.begin() + static_cast<long>(chunk.size() / 3), chunk.end(), 0);
            damaged.push_back(std::move(chunk));
        }
    }
    H264Rig<> good(64, 48), bad(64, 48);
    ASSERT_TRUE(good.ready && bad.ready);
    std::atomic<int> cleanFailures{0};
    std::atomic<int> damagedCorrupt{0};
    std::thread damagedThread([&] {
        for (int round = 0; round < 3; ++round)
            for (const Bytes& chunk : damaged) {
                if (bad.Code(chunk) == SR_CORRUPTION)
                    ++damagedCorrupt;
                bad.EndFrame();
            }
    });
    for (int round = 0; round < 3; ++round) {
        H264Rig<>* rig = &good;
        for (const Bytes& chunk : clean) {
            if (rig->Code(chunk) != (SR_OUTPUT | SR_READY))
                ++cleanFailures;
            rig->EndFrame();
        }
        // Start the stream again for the next round.
        good.stage = std::make_unique<CCoderStageDecH264>();
        good.stage->SetMediaType(CG_MEDIA_VIDEO);
        const CDataBufferInfo* formats[1] = {&good.input->GetInfo()};
        ASSERT_TRUE(good.stage->SetInputFormat(1, formats));
    }
    damagedThread.join();
    EXPECT_EQ(cleanFailures.load(), 0);
    EXPECT_GT(damagedCorrupt.load(), 0);
}

// A stream may declare any size; the decoder takes no picture larger than a
// format record can declare (4096 x 4096 pixels), so the conversion never
// asks for more than that.
TEST(H264Stage, PictureLargerThanAnyFormatIsRefused)
{
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(rig.ready);
    h264_test::Encoder encoder(4112, 4096, 30);
    const std::vector<Rgb> picture(static_cast<size_t>(4112) * 4096, Rgb{10, 20, 30});
    CapturingLogDestination log;
    EXPECT_EQ(rig.Code(encoder.Encode(picture)), SR_CORRUPTION);
    EXPECT_TRUE(log.Contains(" : AVLOG : "));
    EXPECT_LT(rig.output->GetCapacity(), 4112u * 4096 * 4);
}

// Regression: the decoder's limit is on the area only, so a strip wider than
// any format (4112 x 16) was decoded and converted.
TEST(H264Stage, PictureWiderThanAnyFormatIsRefused)
{
    H264Rig<> rig(64, 48);
    ASSERT_TRUE(rig.ready);
    h264_test::Encoder encoder(4112, 16, 30);
    const std::vector<Rgb> picture(static_cast<size_t>(4112) * 16, Rgb{10, 20, 30});
    CapturingLogDestination log;
    EXPECT_EQ(rig.Code(encoder.Encode(picture)), SR_CORRUPTION);
    EXPECT_TRUE(log.Contains("H264: picture of 4112x16 is larger than any format; rept. corrupt"));
    EXPECT_LT(rig.output->GetCapacity(), 4112u * 16 * 4);
}
