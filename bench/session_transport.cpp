// The control path's costs: TCP packets through the connection thread and the
// engine queue to a handler, and how soon the engine thread starts a handler
// after a command is posted.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/log/CGLog.h"
#include "core/log/CGLogFile.h"
#include "core/os/CEvent.h"
#include "media/pipeline/CCoder.h"
#include "session/net/CCGConnection.h"
#include "session/engine/CCGEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchEngine final : public CCGEngine {
public:
    BenchEngine()
    {
        SetOwnPeerType(kCGPeerTypeClient);
        RegisterRoutes(kRows);
    }
    ~BenchEngine() override
    {
        StopThread();
        DisconnectAll();
    }
    CRTPSession* GetRTPSession(CConnectionInfo&) override { return nullptr; }
    void OnPeerAddress(uint32_t, CConnectionInfo&) override {}
    uint16_t GetLocalRTPPort(CCGConnection*) override { return 0; }
    void PollRTP() override {}
    std::unique_ptr<CCoder> CreateCoder() override { return nullptr; }

    int HandleGameEvent(CCGConnection*, const CGNetHeader&, const uint8_t*)
    {
        const Clock::time_point started = Clock::now();
        const int64_t posted = postedAt.load(std::memory_order_acquire);
        if (posted != 0)
            lastLatencyNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count() -
                                    posted,
                                std::memory_order_release);
        handled.fetch_add(1, std::memory_order_release);
        return 1;
    }

    std::atomic<uint64_t> handled{0};
    std::atomic<int64_t> postedAt{0};
    std::atomic<int64_t> lastLatencyNs{0};

private:
    static constexpr CGPacketRoute kRows[] = {
        {CG_PACKET_GAME_EVENT, 0, false, CGShortPayloadLine::kQuiet, "ProcessGameEvent",
         RouteToOwn<BenchEngine, &BenchEngine::HandleGameEvent>},
    };
};

bool MakePair(int* a, int* b)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    *b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = ok && connect(*b, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    *a = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    const int on = 1;
    setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return ok && *a >= 0;
}

// An engine with one connection over a loopback TCP pair, its connection and
// engine threads running; the benchmark writes into the other end.
struct TcpRig {
    static constexpr int kBatch = 1000;
    static constexpr uint32_t kPayload = 64;

    TcpRig()
    {
        if (!MakePair(&a, &b))
            return;
        std::unique_ptr<CCGConnection> connection = CCGConnection::CreateFromSocket(nullptr, a, nullptr, 0);
        connection->SetReceiver(&engine);
        connection->SetStatusSink(&engine);
        CCGConnection* raw = connection.get();
        CConnectionInfo record;
        record.connection = std::move(connection);
        record.peerType = kCGPeerTypeServerDefault;
        engine.AddConnectionRecord(std::move(record));
        engine.Init("");
        raw->Start();
        for (int i = 0; i < kBatch; ++i) {
            const CGNetHeader header{CG_PACKET_GAME_EVENT, kPayload};
            const auto* h = reinterpret_cast<const uint8_t*>(&header);
            batch.insert(batch.end(), h, h + sizeof(header));
            batch.insert(batch.end(), kPayload, static_cast<uint8_t>(i));
        }
        ok = true;
    }
    ~TcpRig()
    {
        engine.StopThread();
        if (b >= 0)
            ::close(b);
    }

    // Writes one batch of game-event packets (64-byte payloads) and waits
    // until the engine thread has handled them.
    void SendBatch()
    {
        const uint64_t target = engine.handled.load() + kBatch;
        size_t done = 0;
        while (done < batch.size()) {
            const ssize_t n = send(b, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        while (engine.handled.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }

    BenchEngine engine;
    int a = -1, b = -1;
    std::vector<uint8_t> batch;
    bool ok = false;
};

// A batch of 1000 game-event packets (64-byte payloads) written into the
// socket and handled on the engine thread.
void BM_TcpPacketsToHandler(benchmark::State& state)
{
    TcpRig rig;
    if (!rig.ok) {
        state.SkipWithError("no loopback pair");
        return;
    }
    for (auto _ : state)
        rig.SendBatch();
    state.SetItemsProcessed(state.iterations() * TcpRig::kBatch);
}
BENCHMARK(BM_TcpPacketsToHandler)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fixed number of packets (argument: batches of 1000), for counting system
// calls per packet from outside: the difference between the two runs of
//   strace -f -c -o <out> qv_bench --benchmark_filter='BM_TcpPacketsFixedCount/10/'
// and of the same with 110/ (one run per argument), divided by 100,000
// packets, leaves out the set-up.
void BM_TcpPacketsFixedCount(benchmark::State& state)
{
    TcpRig rig;
    if (!rig.ok) {
        state.SkipWithError("no loopback pair");
        return;
    }
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(0); ++i)
            rig.SendBatch();
    state.SetItemsProcessed(state.iterations() * state.range(0) * TcpRig::kBatch);
}
BENCHMARK(BM_TcpPacketsFixedCount)->Arg(10)->Arg(110)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A peer that stopped reading while it floods: every reply the client would
// send is refused at the transmit lists' bound, as fast as the flood makes
// them, with the log going to a file as the client's --log-file does.
void BM_TransmitRefusedAtTheBound(benchmark::State& state)
{
    int a = -1, b = -1;
    if (!MakePair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    std::unique_ptr<CGLogFile> log = CGLogFile::Open("/dev/null", CGLOG_INFO);
    std::unique_ptr<CCGConnection> connection = CCGConnection::CreateFromSocket(nullptr, a, nullptr, 0);
    connection->SetTransmitLimit(1);
    const uint8_t payload[40] = {};
    const CGNetHeader header{CG_PACKET_PING_REPLY, sizeof payload};
    connection->TransmitPacket(1, header, payload);
    for (auto _ : state)
        benchmark::DoNotOptimize(connection->TransmitPacket(1, header, payload));
    state.SetItemsProcessed(state.iterations());
    connection.reset();
    ::close(b);
}
BENCHMARK(BM_TransmitRefusedAtTheBound)->Unit(benchmark::kNanosecond);

// Post one command while the engine thread waits, until its handler starts;
// the percentiles are over every iteration.
void BM_EngineQueueWakeLatency(benchmark::State& state)
{
    BenchEngine engine;
    engine.Init("");
    std::vector<int64_t> latencies;
    latencies.reserve(100000);
    CEvent done;
    for (auto _ : state) {
        state.PauseTiming();
        // Let the thread settle back into its wait.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
        auto command = std::make_unique<CCGEngineCmd>();
        command->id = CMD_RECVPACKET;
        command->header = std::make_unique<CGNetHeader>(CGNetHeader{CG_PACKET_GAME_EVENT, 0});
        command->event = &done;
        engine.postedAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
                              std::memory_order_release);
        engine.PostCommand(std::move(command));
        done.Wait(5000);
        latencies.push_back(engine.lastLatencyNs.load(std::memory_order_acquire));
    }
    engine.StopThread();
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        const size_t index = std::min(latencies.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies.size())));
        return static_cast<double>(latencies[index]) / 1000.0;
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
}
BENCHMARK(BM_EngineQueueWakeLatency)->Iterations(2000)->UseRealTime();

}  // namespace
