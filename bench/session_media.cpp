// The session's video path at 720p60: from the last packet of a frame to the
// picture staged in the video target, against the decode alone, frame by
// frame in turn on the same H.264 stream (libx264, long form: several
// packets per frame). Reported per run:
// - staged_p50_us / staged_p99_us: last packet handed to the engine client's
//   handler until the handler returns (the picture is staged by then);
// - decode_p50_us / decode_p99_us: the same frame's Code and EndFrame on a
//   second coder given the whole frame;
// - copies_per_frame: full-picture copies the video target made (decoder
//   output to the staged picture);
// - news_per_frame: operator new calls per frame in steady state on the
//   session's path, after a warm-up, and decode_news_per_frame the same for
//   the decode alone (FFmpeg's own allocations go through av_malloc and are
//   not counted here).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BenchAllocations.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBuffer.h"
#include "session/targets/CACVideoTarget.h"
#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "tests/media/H264TestEncoder.h"
#include "tools/streamserver/WireCodec.h"

using benchalloc::g_countAlone;
using benchalloc::g_countNews;
using benchalloc::g_news;

namespace {

std::atomic<uint64_t> g_newsAlone{0};

}  // namespace

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 120;  // one key frame, so the stream loops cleanly
constexpr size_t kPacketBytes = 1400;

struct EncodedStream {
    std::vector<std::vector<uint8_t>> chunks;
};

const EncodedStream& Stream720()
{
    static const EncodedStream stream = [] {
        EncodedStream s;
        h264_test::Encoder encoder(kWidth, kHeight, 23, kFrames);
        for (int f = 0; f < kFrames; ++f)
            s.chunks.push_back(encoder.Encode(h264_test::Scene(kWidth, kHeight, f), f == 0));
        return s;
    }();
    return stream;
}

class BenchClient final : public CCGEngineClient {
public:
    explicit BenchClient(const CCGEngineClientTargets& targets) : CCGEngineClient(targets) {}
    ~BenchClient() override { StopThreads(); }
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[i];
}

void BM_SessionVideo720p_LastPacketToStaged(benchmark::State& state)
{
    const EncodedStream& stream = Stream720();
    QuorvellaConnection::CACVideoTarget target;
    BenchClient client({.video = &target});
    CConnectionInfo record;
    record.connection = std::make_unique<CCGConnection>();
    record.peerType = kCGPeerTypeServerDefault;
    CCGConnection* connection = client.AddConnectionRecord(std::move(record))->connection.get();
    const std::string method = "[I:[1280,720,1,3]][HD]";
    const auto setup = streamserver::EncodeVideoSetup(0, kWidth, kHeight, 0.0f, method);
    client.ProcessReceivePacket(connection, CGNetHeader{CG_PACKET_VIDEO_SETUP, static_cast<uint32_t>(setup.size())},
                                setup.data(), 0);
    if (client.GetCoderCount() != 1) {
        state.SkipWithError("video set-up failed");
        return;
    }
    CDecoder alone;
    alone.SetMediaType(CG_MEDIA_VIDEO);
    if (!alone.Setup(method)) {
        state.SkipWithError("decoder set-up failed");
        return;
    }
    CVideoBuffer whole;
    {
        CVideoBufferInfo info;
        info.width = kWidth;
        info.height = kHeight;
        info.pixelFormat = CG_FORMAT_BGRX;
        info.dataFormat = CG_FORMAT_STREAM;
        whole.SetFormat(info, 0);
    }

    std::vector<double> staged, decode;
    std::vector<uint8_t> payload;
    uint16_t frameNumber = 0;
    size_t index = 0;
    uint64_t newsAtSteady = 0;
    uint64_t framesAtSteady = 0;
    uint64_t copiesBefore = 0;
    uint64_t frames = 0;
    uint32_t now = 1;
    for (auto _ : state) {
        const std::vector<uint8_t>& chunk = stream.chunks[index];
        index = (index + 1) % stream.chunks.size();
        frameNumber = static_cast<uint16_t>(frameNumber == 65535 ? 1 : frameNumber + 1);
        const size_t packets = (chunk.size() + kPacketBytes - 1) / kPacketBytes;
        double stagedUs = 0;
        for (size_t p = 0; p < packets; ++p) {
            // The payload is built in place: AV header, then the packet's bytes.
            const size_t begin = p * kPacketBytes;
            const size_t end = std::min(chunk.size(), begin + kPacketBytes);
            payload.resize(8 + end - begin);
            const uint16_t flags = static_cast<uint16_t>(1 | (p << 9));
            const uint16_t count = static_cast<uint16_t>(packets);
            std::memcpy(payload.data(), &frameNumber, 2);
            std::memset(payload.data() + 2, 0, 2);
            std::memcpy(payload.data() + 4, &flags, 2);
            std::memcpy(payload.data() + 6, &count, 2);
            std::memcpy(payload.data() + 8, chunk.data() + begin, end - begin);
            const CGNetHeader header{CG_PACKET_VIDEO, static_cast<uint32_t>(payload.size())};
            const auto t0 = std::chrono::steady_clock::now();
            client.ProcessReceivePacket(connection, header, payload.data(), now);
            if (p + 1 == packets)
                stagedUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        }
        now += 16;
        whole.Reserve(chunk.size());
        std::memcpy(whole.GetData(), chunk.data(), chunk.size());
        whole.SetSize(chunk.size());
        const bool counting = g_countNews.exchange(false);
        const uint64_t before = g_news.load();
        g_countAlone.store(counting);
        const auto d0 = std::chrono::steady_clock::now();
        alone.Code(0, &whole, 0);
        alone.EndFrame();
        g_countAlone.store(false);
        g_newsAlone.fetch_add(g_news.load() - before);
        g_news.store(before);
        g_countNews.store(counting);
        const double decodeUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - d0).count();
        staged.push_back(stagedUs);
        decode.push_back(decodeUs);
        state.SetIterationTime(stagedUs / 1e6);
        ++frames;
        if (frames == 30) {  // warmed up: buffers have their sizes
            g_news.store(0);
            g_newsAlone.store(0);
            g_countNews.store(true);
            framesAtSteady = frames;
            copiesBefore = target.GetFullFrameCopies();
        }
    }
    g_countNews.store(false);
    newsAtSteady = g_news.load();
    const uint64_t steadyFrames = frames > framesAtSteady ? frames - framesAtSteady : 0;
    state.counters["staged_p50_us"] = Percentile(staged, 0.50);
    state.counters["staged_p99_us"] = Percentile(staged, 0.99);
    state.counters["decode_p50_us"] = Percentile(decode, 0.50);
    state.counters["decode_p99_us"] = Percentile(decode, 0.99);
    if (steadyFrames) {
        state.counters["copies_per_frame"] =
            static_cast<double>(target.GetFullFrameCopies() - copiesBefore) / static_cast<double>(steadyFrames);
        state.counters["news_per_frame"] = static_cast<double>(newsAtSteady) / static_cast<double>(steadyFrames);
        state.counters["decode_news_per_frame"] =
            static_cast<double>(g_newsAlone.load()) / static_cast<double>(steadyFrames);
    }
}
BENCHMARK(BM_SessionVideo720p_LastPacketToStaged)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
