// The whole video road at 720p60: a frame's packets sent as RTP datagrams
// over loopback to a client running its RTP and engine threads, from the send
// of a frame's last datagram to the picture staged in the video target, frame
// by frame on the same H.264 stream as the session_media benchmark. Reported:
// - picture_p50_us / picture_p99_us: last datagram sent until the target's
//   frame-ready callback runs (socket, RTP thread, engine queue, assembly,
//   decode, staging);
// - payload_copies_per_frame: full copies of the frame's payload bytes made
//   on the way, counted by the receive path (bytes copied / bytes sent), in
//   steady state after a warm-up.
// Argument "moved": 1 is the client's road, where the datagram's bytes move
// on to frame assembly; 0 hands each packet to the engine by its pointers
// instead (the copying hand-over), for comparison.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fuzz/RtpStandInServer.h"
#include "session/targets/CACVideoTarget.h"
#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/net/CGAvPacket.h"
#include "session/client/CRTPClientSession.h"
#include "session/rtp/RTPPacket.h"
#include "tests/media/H264TestEncoder.h"
#include "tools/streamserver/WireCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 120;
// Counts only the frame's own bytes; the RTP, net and 8-byte video headers come on top of it.
constexpr size_t kPacketBytes = 1400;
constexpr uint32_t kServerIp = 0x7F00000Du;  // 127.0.0.13: this benchmark's own stand-in
constexpr const char* kServerText = "127.0.0.13";
// Only the copy counter leaves these frames out; the percentiles include them.
constexpr int kWarmUpFrames = 30;

// The frames are encoded once, on the first call, so both runs of the benchmark send the same
// bytes.
const std::vector<std::vector<uint8_t>>& Chunks()
{
    static const std::vector<std::vector<uint8_t>> chunks = [] {
        std::vector<std::vector<uint8_t>> out;
        h264_test::Encoder encoder(kWidth, kHeight, 23, kFrames);
        for (int f = 0; f < kFrames; ++f)
            out.push_back(encoder.Encode(h264_test::Scene(kWidth, kHeight, f), f == 0));
        return out;
    }();
    return chunks;
}

// Stopping the threads in this destructor matters: they call the override below, which reads
// m_moved, and both are gone by the time the base destructor runs.
class RoadClient final : public CCGEngineClient {
public:
    RoadClient(bool moved, const CCGEngineClientTargets& targets) : CCGEngineClient(targets), m_moved(moved) {}
    ~RoadClient() override { StopThreads(); }
    using CCGEngine::QueueReceivedPacket;

    int AddReceivedAvPacket(CCGConnection* connection, CGAvPacket&& packet) override
    {
        // The qualified names switch off virtual dispatch, so the first call cannot come back here
        // and the second skips the client's own override.
        return m_moved ? CCGEngineClient::AddReceivedAvPacket(connection, std::move(packet))
                       : CCGEngine::AddReceivedAvPacket(connection, std::move(packet));
    }

private:
    const bool m_moved;
};

// Passes one result from the thread that runs the callback to the benchmark loop; frame -1 means
// nothing is staged yet.
struct Staged {
    std::atomic<int> frame{-1};
    std::atomic<int64_t> atNs{0};
};

void OnFrameReady(int frameNumber, void* argument)
{
    auto* staged = static_cast<Staged*>(argument);
    // The time goes in before the number: the loop waits on frame, so once it sees the new number,
    // atNs already belongs to that frame.
    staged->atNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    staged->frame.store(frameNumber);
}

// Takes its values by copy because it sorts them. The index is cut to a whole number: 600 values
// at 0.50 read index 300, and the min keeps p = 1 inside the array.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void BM_SessionVideo720p_DatagramToPicture(benchmark::State& state)
{
    const auto& chunks = Chunks();
    // The target and staged are declared before the client so that they outlive its threads, on
    // the early returns too.
    QuorvellaConnection::CACVideoTarget target;
    Staged staged;
    target.SetFrameReadyCallback(OnFrameReady, &staged);
    RoadClient client(state.range(0) != 0, {.video = &target});
    fuzz_support::RtpStandInServer standIn;
    standIn.Open(client, kServerIp, kServerText);
    if (standIn.port == 0 || !client.Init("")) {
        state.SkipWithError("no RTP session");
        return;
    }
    const std::string method = "[I:[1280,720,1,3]][HD]";
    const auto setup = streamserver::EncodeVideoSetup(0, kWidth, kHeight, 0.0f, method);
    // The set-up goes straight into the engine's queue instead of through the socket, so the coder
    // appears some time later and has to be polled for.
    client.QueueReceivedPacket(standIn.record->connection.get(),
                               CGNetHeader{CG_PACKET_VIDEO_SETUP, static_cast<uint32_t>(setup.size())}, setup.data(),
                               client.NowMs());
    for (int waited = 0; client.GetCoderCount() != 1 && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (client.GetCoderCount() != 1) {
        state.SkipWithError("video set-up failed");
        return;
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons(standIn.port);
    std::vector<uint8_t> body;
    // Sized for a full packet and reused, so building a datagram allocates nothing here.
    std::vector<uint8_t> datagram(rtp::kRTPHeaderSize + kCGNetHeaderSize + 8 + kPacketBytes);
    std::vector<double> latencies;
    uint16_t frameNumber = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    size_t index = 0;
    int frames = 0;
    uint64_t copiedAtSteady = 0;
    uint64_t sentAtSteady = 0;
    uint64_t sentBytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& chunk = chunks[index];
        // The 600 iterations play the 120 frames five times, while frame number, sequence and
        // timestamp run on across each restart.
        index = (index + 1) % chunks.size();
        // Numbers start at 1, and 65535 is followed by 1, so 0 is never sent.
        frameNumber = static_cast<uint16_t>(frameNumber == 65535 ? 1 : frameNumber + 1);
        // One frame at 60 per second on a 90 kHz clock: 90000 / 60.
        timestamp += 1500;
        // Rounds up: a 3000-byte chunk gives 4399 / 1400 = 3 packets, of 1400, 1400 and 200 bytes.
        const size_t packets = (chunk.size() + kPacketBytes - 1) / kPacketBytes;
        int64_t lastSentNs = 0;
        for (size_t p = 0; p < packets; ++p) {
            const size_t begin = p * kPacketBytes;
            const size_t end = std::min(chunk.size(), begin + kPacketBytes);
            // The length covers the 8-byte video header and the data but not this header itself:
            // 208 for a 200-byte last packet.
            const CGNetHeader header{CG_PACKET_VIDEO, static_cast<uint32_t>(8 + end - begin)};
            body.resize(kCGNetHeaderSize + header.length);
            std::memcpy(body.data(), &header, kCGNetHeaderSize);
            // The packet's index starts at bit 9, so packet 2 gives 1 | 1024 = 1025. Seven bits
            // are left for it, which holds for chunks of up to 128 packets, 179,200 bytes.
            const uint16_t flags = static_cast<uint16_t>(1 | (p << 9));
            const uint16_t count = static_cast<uint16_t>(packets);
            uint8_t* av = body.data() + kCGNetHeaderSize;
            std::memcpy(av, &frameNumber, 2);
            std::memset(av + 2, 0, 2);
            std::memcpy(av + 4, &flags, 2);
            std::memcpy(av + 6, &count, 2);
            std::memcpy(av + 8, chunk.data() + begin, end - begin);
            // The marker argument is true on the frame's last packet alone; the 16-bit sequence
            // wraps to 0 by itself.
            const size_t built = rtp::RTPPacket::Build(datagram.data(), datagram.size(), kRTPEnginePayloadType,
                                                       p + 1 == packets, sequence++, timestamp, 0x5EED5EED,
                                                       body.data(), body.size());
            // Read after the datagram is built and before it is sent, so the latency includes the
            // send call but not the packing.
            if (p + 1 == packets)
                lastSentNs =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            ::sendto(standIn.sockets[0], datagram.data(), built, 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof(to));
        }
        sentBytes += chunk.size();
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // The next frame waits for this one, so frames never queue behind each other and the
        // latency is that of a single frame. The deadline ends the run if a datagram is lost.
        while (staged.frame.load() != frameNumber && Clock::now() < deadline)
            std::this_thread::yield();
        if (staged.frame.load() != frameNumber) {
            state.SkipWithError("a frame never reached the target");
            break;
        }
        latencies.push_back(static_cast<double>(staged.atNs.load() - lastSentNs) / 1000.0);
        // Both totals are taken at the same point, with frame 30 already staged, so their later
        // growth covers the same 570 frames.
        if (++frames == kWarmUpFrames) {
            copiedAtSteady = GetPayloadBytesCopied();
            sentAtSteady = sentBytes;
        }
    }
    state.counters["picture_p50_us"] = Percentile(latencies, 0.50);
    state.counters["picture_p99_us"] = Percentile(latencies, 0.99);
    // Skipped when the run ended within the warm-up. A result of 2.0 would mean each payload byte
    // was copied twice.
    if (sentBytes > sentAtSteady && sentAtSteady > 0)
        state.counters["payload_copies_per_frame"] = static_cast<double>(GetPayloadBytesCopied() - copiedAtSteady) /
                                                     static_cast<double>(sentBytes - sentAtSteady);
    // The threads stop first, since until then they may still run the callback or use the sockets.
    client.StopThreads();
    target.SetFrameReadyCallback(nullptr, nullptr);
    for (int socket : standIn.sockets)
        if (socket >= 0)
            ::close(socket);
}
BENCHMARK(BM_SessionVideo720p_DatagramToPicture)->Arg(0)->Arg(1)->ArgName("moved")->Iterations(600)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
