// The RTP media path's costs: video packets from a UDP socket through our
// RTP layer, the RTP thread and the engine queue to the engine thread's
// handler; the latency that path adds at a game's rate, 60 frames a second
// of 20 packets each; and how long an input packet sent over RTP takes to
// reach the server while media is arriving; and, as the floor under those,
// a bare thread woken by the same traffic.
#include <benchmark/benchmark.h>

#include "bench/BenchLatency.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/engine/CGPacketRoute.h"
#include "session/rtp/RTPPacket.h"
#include "tools/streamserver/StreamServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kServerIp = 0x7F000002u;  // the stand-in server, 127.0.0.2
constexpr uint32_t kClientIp = 0x7F000001u;
// A video packet's data: an RTP payload of about a kilobyte, as the server's are.
constexpr size_t kVideoData = 1000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}


int BindUdp(uint32_t ip, uint16_t port, uint16_t* bound)
{
    return streamserver::BindUdpSocket(ip, port, bound);
}

// The engine client with a video handler that counts packets and keeps the
// latency each one carried (the send time is in its first data bytes).
class BenchClient final : public CCGEngineClient {
public:
    explicit BenchClient(size_t expected)
    {
        latenciesNs.reserve(expected);
        RTPClientSession().SetAllowAddressReuse(true);  // the server end shares the port numbers
        RegisterRoutes(kRows);
    }
    ~BenchClient() override { StopThreads(); }

    int CountVideo(CCGConnection*, const CGNetHeader&, const uint8_t*, const uint8_t* data, uint32_t dataLength,
                   uint32_t)
    {
        if (dataLength >= sizeof(int64_t) && recordLatency.load(std::memory_order_relaxed)) {
            int64_t sentNs;
            std::memcpy(&sentNs, data, sizeof(sentNs));
            latenciesNs.push_back(NowNs() - sentNs);
        }
        handled.fetch_add(1, std::memory_order_release);
        return 1;
    }

    std::atomic<uint64_t> handled{0};
    std::atomic<bool> recordLatency{false};
    std::vector<int64_t> latenciesNs;  // engine thread; read once it has stopped

private:
    static constexpr CGPacketRoute kRows[] = {
        {CG_PACKET_VIDEO, kCGAvShortHeaderBytes, false, CGShortPayloadLine::kLayout, "ProcessReceivePacket: video",
         RouteAvPacket<BenchClient, &BenchClient::CountVideo>},
    };
};

// A client receiving on the RTP port of a stand-in server on 127.0.0.2, with
// its engine and RTP threads running.
struct Path {
    explicit Path(size_t expected) : client(expected)
    {
        CConnectionInfo prepared;
        prepared.connection = std::make_unique<CCGConnection>();
        prepared.peerType = kCGPeerTypeServerDefault;
        CConnectionInfo* record = client.AddConnectionRecord(std::move(prepared));
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
            uint16_t candidate = 0;
            uint16_t next = 0;
            const int rtp = BindUdp(kServerIp, 0, &candidate);
            const int rtcp = rtp >= 0 && candidate >= 1024 && candidate < 65535
                                 ? BindUdp(kServerIp, static_cast<uint16_t>(candidate + 1), &next)
                                 : -1;
            if (rtcp >= 0 && client.RTPClientSession().SetupClientSession(&client, record, "127.0.0.2", candidate)) {
                port = candidate;
                server = rtp;
                serverRtcp = rtcp;
                break;
            }
            if (rtp >= 0)
                ::close(rtp);
            if (rtcp >= 0)
                ::close(rtcp);
        }
        ok = port != 0 && client.Init("");
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kClientIp);
        to.sin_port = htons(port);
    }
    ~Path()
    {
        client.StopThreads();
        if (server >= 0)
            ::close(server);
        if (serverRtcp >= 0)
            ::close(serverRtcp);
    }

    // One CG_PACKET_VIDEO in one RTP packet, carrying the send time.
    void SendVideo(uint16_t frame, uint16_t index, uint16_t sequence)
    {
        uint8_t payload[6 + 6 + kVideoData] = {};
        const CGNetHeader header{CG_PACKET_VIDEO, static_cast<uint32_t>(6 + kVideoData)};
        std::memcpy(payload, &header, 6);
        const uint16_t flags = static_cast<uint16_t>(index << 9);
        std::memcpy(payload + 6, &frame, 2);
        std::memcpy(payload + 10, &flags, 2);
        const int64_t now = NowNs();
        std::memcpy(payload + 12, &now, sizeof(now));
        uint8_t datagram[12 + sizeof(payload)];
        const size_t size = rtp::RTPPacket::Build(datagram, sizeof(datagram), 127, false, sequence, 0, 0x5EED5EED,
                                                  payload, sizeof(payload));
        sendto(server, datagram, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    BenchClient client;
    uint16_t port = 0;
    int server = -1;
    int serverRtcp = -1;
    sockaddr_in to{};
    bool ok = false;
};

// Video packets through the whole receive path as fast as it takes them;
// the sender keeps at most 256 packets (about 600 KB of socket buffer) in
// flight so the client's 1,000,000-byte receive buffer never overflows (a
// lost datagram is not a cost of the path).
void BM_RtpPacketsToEngineHandler(benchmark::State& state)
{
    constexpr uint64_t kBatch = 2000;
    constexpr uint64_t kInFlight = 256;
    Path path(0);
    if (!path.ok) {
        state.SkipWithError("cannot open the RTP path on 127.0.0.2");
        return;
    }
    uint16_t sequence = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        const uint64_t target = sent + kBatch;
        while (sent < target) {
            if (sent - path.client.handled.load(std::memory_order_acquire) >= kInFlight) {
                std::this_thread::yield();
                continue;
            }
            path.SendVideo(static_cast<uint16_t>(1 + sent / 20 % 65535), static_cast<uint16_t>(sent % 20),
                           sequence++);
            ++sent;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (path.client.handled.load(std::memory_order_acquire) < sent && Clock::now() < deadline)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(path.client.handled.load()));
    state.counters["lost"] = static_cast<double>(sent - path.client.handled.load());
}
BENCHMARK(BM_RtpPacketsToEngineHandler)->Unit(benchmark::kMillisecond)->UseRealTime();

// 60 frames a second of 20 packets, sent back to back at the start of each
// frame, for 2 seconds; the time from each sendto to its handler.
void BM_RtpLatencyAt60FpsX20(benchmark::State& state)
{
    constexpr int kFrames = 120;
    constexpr int kPacketsPerFrame = 20;
    constexpr auto kFramePeriod = std::chrono::microseconds(16667);
    std::vector<int64_t> all;
    for (auto _ : state) {
        Path path(kFrames * kPacketsPerFrame);
        if (!path.ok) {
            state.SkipWithError("cannot open the RTP path on 127.0.0.2");
            return;
        }
        path.client.recordLatency.store(true);
        uint16_t sequence = 0;
        auto next = Clock::now();
        for (int frame = 1; frame <= kFrames; ++frame) {
            std::this_thread::sleep_until(next);
            for (int i = 0; i < kPacketsPerFrame; ++i)
                path.SendVideo(static_cast<uint16_t>(frame), static_cast<uint16_t>(i), sequence++);
            next += kFramePeriod;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (path.client.handled.load() < static_cast<uint64_t>(kFrames * kPacketsPerFrame) &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        path.client.StopThreads();  // the engine thread's vector is ours now
        all.insert(all.end(), path.client.latenciesNs.begin(), path.client.latenciesNs.end());
    }
    ReportLatencies(state, all, "packets", false);
}
BENCHMARK(BM_RtpLatencyAt60FpsX20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The sender of the other-process latency runs: single packets 1.5-2.5 ms
// apart, or 60 frames a second of 20 packets back to back. send(frame, index
// in frame, sequence). Only sends and sleeps (no allocation): safe in a child
// forked from a process with threads.
template <typename Send>
void SendPattern(bool bursts, int packets, Send send)
{
    uint16_t sequence = 0;
    auto next = Clock::now();
    uint32_t jitter = 12345;
    for (int i = 0; i < packets;) {
        std::this_thread::sleep_until(next);
        if (bursts) {
            for (int k = 0; k < 20; ++k, ++i)
                send(i / 20, k, sequence++);
            next += std::chrono::microseconds(16667);
        } else {
            send(i, 0, sequence++);
            ++i;
            jitter = jitter * 1664525u + 1013904223u;
            next += std::chrono::microseconds(1500 + (jitter >> 8) % 1000);
        }
    }
}

// The latency from sendto in another process to the engine thread's handler,
// over every packet of two runs. Argument 0: single packets 1.5-2.5 ms apart
// (steady traffic, arriving at any point of the RTP thread's wait); argument
// 1: 60 frames a second of 20 packets sent back to back. The sender is a
// forked child that only sends and sleeps; both sides read CLOCK_MONOTONIC.
void BM_RtpLatencyFromOtherProcess(benchmark::State& state)
{
    const bool bursts = state.range(0) == 1;
    const int packets = bursts ? 120 * 20 : 1000;
    std::vector<int64_t> all;
    for (auto _ : state) {
        Path path(static_cast<size_t>(packets));
        if (!path.ok) {
            state.SkipWithError("cannot open the RTP path on 127.0.0.2");
            return;
        }
        path.client.recordLatency.store(true);
        const pid_t child = fork();
        if (child < 0) {
            state.SkipWithError("fork failed");
            return;
        }
        if (child == 0) {
            SendPattern(bursts, packets, [&](int i, int k, uint16_t sequence) {
                path.SendVideo(static_cast<uint16_t>(1 + i), static_cast<uint16_t>(k), sequence);
            });
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (path.client.handled.load() < static_cast<uint64_t>(packets) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        path.client.StopThreads();  // the engine thread's vector is ours now
        all.insert(all.end(), path.client.latenciesNs.begin(), path.client.latenciesNs.end());
    }
    ReportLatencies(state, all, "packets", true);
    state.SetLabel(bursts ? "60 fps x 20 packets, sender in another process"
                          : "single packets 1.5-2.5 ms apart, sender in another process");
}
BENCHMARK(BM_RtpLatencyFromOtherProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The floor under the figures above: the same senders to a bare thread that
// waits in poll() on a UDP socket and stamps each datagram as recv returns
// it, with no RTP layer, queue or engine thread. What this shows is the
// operating system's wake-up and loopback delivery on this machine.
void BM_UdpWakeFromOtherProcess(benchmark::State& state)
{
    const bool bursts = state.range(0) == 1;
    const int packets = bursts ? 120 * 20 : 1000;
    std::vector<int64_t> all;
    for (auto _ : state) {
        uint16_t port = 0;
        const int receiver = BindUdp(kClientIp, 0, &port);
        const int sender = BindUdp(kServerIp, 0, nullptr);
        if (receiver < 0 || sender < 0) {
            state.SkipWithError("cannot bind UDP sockets on 127.0.0.1 and 127.0.0.2");
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kClientIp);
        to.sin_port = htons(port);
        std::vector<int64_t> latencies;
        latencies.reserve(static_cast<size_t>(packets));
        std::atomic<bool> done{false};
        std::thread reader([&] {
            uint8_t datagram[2048];
            pollfd waiting{receiver, POLLIN, 0};
            while (!done.load()) {
                if (poll(&waiting, 1, 20) <= 0)
                    continue;
                constexpr auto kStamp = static_cast<ssize_t>(sizeof(int64_t));
                while (recv(receiver, datagram, sizeof(datagram), MSG_DONTWAIT) >= kStamp) {
                    const int64_t now = NowNs();
                    int64_t sentNs;
                    std::memcpy(&sentNs, datagram, sizeof(sentNs));
                    latencies.push_back(now - sentNs);
                }
            }
        });
        const pid_t child = fork();
        if (child == 0) {
            SendPattern(bursts, packets, [&](int, int, uint16_t) {
                uint8_t datagram[12 + 12 + kVideoData] = {};
                const int64_t now = NowNs();
                std::memcpy(datagram, &now, sizeof(now));
                sendto(sender, datagram, sizeof(datagram), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            });
            _exit(0);
        }
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last datagrams land
        done.store(true);
        reader.join();
        ::close(receiver);
        ::close(sender);
        if (child < 0) {
            state.SkipWithError("fork failed");
            return;
        }
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    ReportLatencies(state, all, "packets", true);
    state.SetLabel(bursts ? "bare poll() thread, 60 fps x 20 packets" : "bare poll() thread, single packets");
}
BENCHMARK(BM_UdpWakeFromOtherProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Input sent over RTP while a 60 fps 720p stream arrives: a forked child sends
// 40 video packets of a kilobyte back to back at the start of every frame
// (about 19 Mbit/s, a busy 720p stream), while this process sends an input
// packet every 0.5-1.5 ms through the session's locked send and a reader
// thread takes it off the server's socket. The figures are from the send
// call to the datagram on the server's socket, over two runs of 2 s.
void BM_RtpInputSendDuringMediaBurst(benchmark::State& state)
{
    constexpr int kFrames = 120;
    constexpr int kPacketsPerFrame = 40;
    constexpr int kInputs = 2000;
    std::vector<int64_t> all;
    for (auto _ : state) {
        Path path(0);
        if (!path.ok) {
            state.SkipWithError("cannot open the RTP path on 127.0.0.2");
            return;
        }
        const pid_t child = fork();
        if (child < 0) {
            state.SkipWithError("fork failed");
            return;
        }
        if (child == 0) {
            // Only sends and sleeps (no allocation): safe after fork.
            uint16_t sequence = 0;
            auto next = Clock::now();
            for (int frame = 1; frame <= kFrames; ++frame) {
                std::this_thread::sleep_until(next);
                for (int k = 0; k < kPacketsPerFrame; ++k)
                    path.SendVideo(static_cast<uint16_t>(frame), static_cast<uint16_t>(k), sequence++);
                next += std::chrono::microseconds(16667);
            }
            _exit(0);
        }
        std::vector<int64_t> latencies;
        latencies.reserve(kInputs);
        std::atomic<bool> done{false};
        std::thread reader([&] {
            uint8_t datagram[2048];
            pollfd waiting{path.server, POLLIN, 0};
            while (!done.load()) {
                if (poll(&waiting, 1, 20) <= 0)
                    continue;
                const ssize_t n = recv(path.server, datagram, sizeof(datagram), MSG_DONTWAIT);
                const int64_t now = NowNs();
                // RTP header, then the engine header, then the send time.
                if (n != static_cast<ssize_t>(12 + 6 + sizeof(int64_t)) || datagram[12] != CG_PACKET_INPUT)
                    continue;  // probes and keep-alives
                int64_t sentNs;
                std::memcpy(&sentNs, datagram + 18, sizeof(sentNs));
                latencies.push_back(now - sentNs);
            }
        });
        uint32_t jitter = 4242;
        auto next = Clock::now();
        for (int i = 0; i < kInputs; ++i) {
            std::this_thread::sleep_until(next);
            uint8_t packet[6 + sizeof(int64_t)];
            const CGNetHeader header{CG_PACKET_INPUT, sizeof(int64_t)};
            std::memcpy(packet, &header, 6);
            const int64_t now = NowNs();
            std::memcpy(packet + 6, &now, sizeof(now));
            path.client.RTPClientSession().SendRTPLocked(packet, sizeof(packet), kRTPEnginePayloadType, false, 0);
            jitter = jitter * 1664525u + 1013904223u;
            next += std::chrono::microseconds(500 + (jitter >> 8) % 1000);
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last datagrams land
        done.store(true);
        reader.join();
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    ReportLatencies(state, all, "inputs", false);
}
BENCHMARK(BM_RtpInputSendDuringMediaBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
