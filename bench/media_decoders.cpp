// The picture and sound decoder stages:
// - H.264 decode and colour conversion per frame at 640 x 480 and 1280 x 720,
//   through the coder ("[I:...][HD]") against the same FFmpeg decode and
//   sws_scale called directly on the same packets. The stage should stay
//   within 5% of the direct calls: compare the medians of BM_MediaH264_Stage
//   and BM_MediaH264_Direct, or, on a busy machine, BM_MediaH264_Paired,
//   which runs both frame by frame in turn and reports the overhead itself.
// - Diff/RLE pictures per second at 640 x 480 (items_per_second), for a
//   typical delta picture and for a picture of literal pixels.
// - CELT time per 10 ms packet (48 kHz stereo).
// Streams are encoded once, on the spot, with the test encoders (libx264 and
// libopus's custom mode; the Diff/RLE stream with the test-side writer).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "media/buffers/CAudioBuffer.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBuffer.h"
#include "tests/media/CeltTestEncoder.h"
#include "tests/media/DiffStreamWriter.h"
#include "tests/media/H264TestEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- H.264 ----

// A moving scene, one key frame then P frames, at a game stream's quality.
constexpr int kH264Frames = 120;
constexpr int kH264Quality = 23;

const std::vector<Bytes>& H264Stream(int width, int height)
{
    static std::map<std::pair<int, int>, std::vector<Bytes>> cache;
    auto& chunks = cache[{width, height}];
    if (chunks.empty()) {
        h264_test::Encoder encoder(width, height, kH264Quality, kH264Frames);
        for (int i = 0; i < kH264Frames; ++i)
            chunks.push_back(encoder.Encode(h264_test::Scene(width, height, i)));
    }
    return chunks;
}

void SetH264Label(benchmark::State& state, int width, int height)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " frame");
}

// The stream through the coder: the input stage, then "HD".
class StagePipeline {
public:
    StagePipeline(int width, int height, const std::vector<Bytes>& chunks)
    {
        m_decoder.SetMediaType(CG_MEDIA_VIDEO);
        m_ready = m_decoder.Setup("[I:[" + std::to_string(width) + "," + std::to_string(height) + ",1,3]][HD]");
        // The engine's packets, loaded once: the input stage copies them.
        for (const Bytes& chunk : chunks) {
            auto packet = std::make_unique<CVideoBuffer>();
            CVideoBufferInfo info;
            info.width = info.regionWidth = width;
            info.height = info.regionHeight = height;
            info.pixelFormat = CG_FORMAT_BGRX;
            info.dataFormat = CG_FORMAT_STREAM;
            packet->SetFormat(info, 0);
            packet->Overwrite(chunk.data(), chunk.size(), false);
            m_packets.push_back(std::move(packet));
        }
    }

    bool Ready() const { return m_ready; }

    // Decodes and converts the next frame; false when no picture came out.
    bool DecodeNext()
    {
        const bool ok = m_decoder.Code(0, m_packets[m_next].get(), 0) == CR_READY;
        m_decoder.EndFrame();
        m_next = (m_next + 1) % m_packets.size();
        return ok;
    }

private:
    CDecoder m_decoder;
    bool m_ready = false;
    std::vector<std::unique_ptr<CVideoBuffer>> m_packets;
    size_t m_next = 0;
};

// The same decode and colour conversion called directly.
class DirectPipeline {
public:
    DirectPipeline(int width, int height, const std::vector<Bytes>& chunks)
        : m_rgba(static_cast<size_t>(width) * height * 4 + 16)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->flags2 |= AV_CODEC_FLAG2_CHUNKS;  // as the stage decodes
        m_ready = avcodec_open2(m_context, codec, nullptr) >= 0;
        m_frame = av_frame_alloc();
        for (const Bytes& chunk : chunks) {
            AVPacket* packet = av_packet_alloc();
            av_new_packet(packet, static_cast<int>(chunk.size()));
            std::memcpy(packet->data, chunk.data(), chunk.size());
            m_packets.push_back(packet);
        }
    }
    ~DirectPipeline()
    {
        sws_freeContext(m_conversion);
        for (AVPacket*& packet : m_packets)
            av_packet_free(&packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    DirectPipeline(const DirectPipeline&) = delete;
    DirectPipeline& operator=(const DirectPipeline&) = delete;

    bool Ready() const { return m_ready; }

    bool DecodeNext()
    {
        avcodec_send_packet(m_context, m_packets[m_next]);
        m_next = (m_next + 1) % m_packets.size();
        bool got = false;
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            got = true;
            if (!m_conversion || m_key[0] != m_frame->width || m_key[1] != m_frame->height ||
                m_key[2] != m_frame->format) {
                sws_freeContext(m_conversion);
                m_conversion = sws_getContext(m_frame->width, m_frame->height,
                                              static_cast<AVPixelFormat>(m_frame->format), m_frame->width,
                                              m_frame->height, AV_PIX_FMT_RGBA, 0, nullptr, nullptr, nullptr);
                m_key[0] = m_frame->width;
                m_key[1] = m_frame->height;
                m_key[2] = m_frame->format;
            }
            uint8_t* planes[4] = {m_rgba.data(), nullptr, nullptr, nullptr};
            int strides[4] = {m_frame->width * 4, 0, 0, 0};
            sws_scale(m_conversion, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
        }
        return got;
    }

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    bool m_ready = false;
    std::vector<AVPacket*> m_packets;
    size_t m_next = 0;
    SwsContext* m_conversion = nullptr;
    int m_key[3] = {0, 0, -1};
    std::vector<uint8_t> m_rgba;
};

template <typename Pipeline>
void RunH264(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Pipeline pipeline(width, height, H264Stream(width, height));
    if (!pipeline.Ready()) {
        state.SkipWithError("no H.264 decoder");
        return;
    }
    int failures = 0;
    for (auto _ : state)
        failures += pipeline.DecodeNext() ? 0 : 1;
    if (failures)
        state.SkipWithError("a frame did not decode");
    SetH264Label(state, width, height);
}

void BM_MediaH264_Stage(benchmark::State& state)
{
    RunH264<StagePipeline>(state);
}

void BM_MediaH264_Direct(benchmark::State& state)
{
    RunH264<DirectPipeline>(state);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Both pipelines frame by frame in turn, each frame timed on its own: load on
// the machine then slows both alike, which two separate runs cannot promise.
// Reports the median frame time of each and the stage's overhead in percent.
void BM_MediaH264_Paired(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto& chunks = H264Stream(width, height);
    StagePipeline stage(width, height, chunks);
    DirectPipeline direct(width, height, chunks);
    if (!stage.Ready() || !direct.Ready()) {
        state.SkipWithError("no H.264 decoder");
        return;
    }
    std::vector<double> stageUs, directUs;
    int failures = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        failures += stage.DecodeNext() ? 0 : 1;
        auto t1 = std::chrono::steady_clock::now();
        failures += direct.DecodeNext() ? 0 : 1;
        auto t2 = std::chrono::steady_clock::now();
        stageUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        directUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    if (failures)
        state.SkipWithError("a frame did not decode");
    const double s = Median(stageUs);
    const double d = Median(directUs);
    state.counters["stage_median_us"] = s;
    state.counters["direct_median_us"] = d;
    state.counters["overhead_pct"] = d > 0 ? 100.0 * (s - d) / d : 0;
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", stage and direct per iteration");
}

// ---- Diff/RLE ----

constexpr int kDiffWidth = 640;
constexpr int kDiffHeight = 480;
const char kDiffParameters[] = "43[S](1:0,0:-1,0:-h,1:m2)";

// 0: a game's typical delta picture: per row, most pixels kept from the
// previous picture, a stretch of new pixels and a flat run. 1: a picture of
// literal pixels only (a key picture).
Bytes DiffPicture(int kind)
{
    DiffStreamWriter w(kDiffParameters, CG_FORMAT_BGRX);
    for (int y = 0; y < kDiffHeight; ++y) {
        if (kind == 1) {
            for (int x = 0; x < kDiffWidth; x += 128) {
                std::vector<int> pixels(128);
                for (int i = 0; i < 128; ++i)
                    pixels[static_cast<size_t>(i)] = (x + i + y) & 0xFF;
                w.Literal(pixels);
            }
            continue;
        }
        w.Copy(1, 560);  // the previous picture in place
        std::vector<int> fresh(40);
        for (int i = 0; i < 40; ++i)
            fresh[static_cast<size_t>(i)] = (i * 7 + y) & 0xFF;
        w.Literal(fresh);
        w.Copy(2, 40);  // a flat run repeating the last new pixel
    }
    return w.Stream();
}

void BM_MediaDiff_Stage(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    if (!decoder.Setup("[I:[640,480,1,3]][DRD:" + std::string(kDiffParameters) + "]")) {
        state.SkipWithError("no Diff/RLE pipeline");
        return;
    }
    const Bytes stream = DiffPicture(kind);
    CVideoBuffer packet;
    CVideoBufferInfo info;
    info.width = info.regionWidth = kDiffWidth;
    info.height = info.regionHeight = kDiffHeight;
    info.pixelFormat = CG_FORMAT_BGRX;
    info.dataFormat = CG_FORMAT_STREAM;
    packet.SetFormat(info, 0);
    packet.Overwrite(stream.data(), stream.size(), false);
    int failures = 0;
    for (auto _ : state) {
        if (decoder.Code(0, &packet, 0) != CR_READY)
            ++failures;
        decoder.EndFrame();
    }
    if (failures)
        state.SkipWithError("a picture did not decode");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDiffWidth * kDiffHeight * 4));
    state.SetLabel(kind == 0 ? "640x480 delta picture" : "640x480 literal picture");
}

// ---- CELT ----

void BM_MediaCelt_Stage(benchmark::State& state)
{
    constexpr int kRate = 48000, kChannels = 2, kFrameSize = 480;  // 10 ms
    const auto packets = celt_test::Encode(kRate, kChannels, kFrameSize,
                                           celt_test::Tone(kRate, kChannels, 100, kFrameSize), 160);
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_AUDIO);
    if (packets.empty() || !decoder.Setup("[I:[2,16,48000,1,3]][ACD:480,160]")) {
        state.SkipWithError("no CELT pipeline");
        return;
    }
    std::vector<std::unique_ptr<CAudioBuffer>> buffers;
    for (const auto& bytes : packets) {
        auto buffer = std::make_unique<CAudioBuffer>();
        CAudioBufferInfo info;
        info.channels = kChannels;
        info.bitsPerSample = 16;
        info.sampleRate = kRate;
        info.sampleFormat = 1;
        info.dataFormat = 3;
        buffer->SetFormat(info, 0);
        buffer->Reserve(bytes.size());
        std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
        buffer->SetSize(bytes.size());
        buffers.push_back(std::move(buffer));
    }
    size_t next = 0;
    int failures = 0;
    for (auto _ : state) {
        if (decoder.Code(0, buffers[next].get(), 0) != CR_READY)
            ++failures;
        decoder.EndFrame();
        decoder.GetOutputBuffer()->Reset();  // the audio path takes each frame
        next = (next + 1) % buffers.size();
    }
    if (failures)
        state.SkipWithError("a packet did not decode");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel("10 ms packet, 48 kHz stereo");
}

}  // namespace

// Medians of several runs: the stage should stay within 5% of the direct calls.
BENCHMARK(BM_MediaH264_Stage)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MediaH264_Direct)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MediaH264_Paired)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(BM_MediaDiff_Stage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MediaCelt_Stage)->Unit(benchmark::kMicrosecond);
