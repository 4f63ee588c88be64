// The embedded local demo: what `scripts/run` starts where no service exists.
// It starts the project's streaming server in-process on loopback and
// connects the client's engine to it: identification and pings over TCP, then
// the RTP probes and hello handshake, logging to the console.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "session/client/CCGEngineClient.h"
#include "tools/demo/ConsoleLogDestination.h"
#include "tools/streamserver/StreamServer.h"

namespace {

constexpr const char* kVersion = "2.1.2986.0";

// The client's engine without a window: no video, audio or input targets.
class DemoClient final : public CCGEngineClient {
public:
    // The demo's server holds the same RTP port numbers on 127.0.0.2.
    DemoClient() { RTPClientSession().SetAllowAddressReuse(true); }
    ~DemoClient() override { StopThreads(); }
};

void PrintUsage(const char* program)
{
    std::printf("usage: %s [--seconds N] [--verbose]\n"
                "  Runs a local demo session: a streaming server on 127.0.0.2 (TCP and RTP)\n"
                "  and the client's engine connected to it, for N seconds (default 5).\n",
                program);
}

// Waits (bounded) for a condition polled every 10 ms.
template <typename Condition>
bool WaitFor(Condition condition, uint64_t timeoutMs)
{
    const uint64_t end = osa_get_monotonic_ms() + timeoutMs;
    while (!condition()) {
        if (osa_get_monotonic_ms() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int level = CGLOG_IMPORTANT;
    long seconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(argv[0]);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--verbose") == 0) {
            level = CGLOG_TRACE;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || seconds < 0 || seconds > 3600) {
                std::fprintf(stderr, "--seconds takes 0-3600\n");
                return EXIT_FAILURE;
            }
        } else {
            PrintUsage(argv[0]);
            return EXIT_FAILURE;
        }
    }

    ConsoleLogDestination console(level);
    CGLogAddDestination(&console);
    CGLogSetThreadName("MainThread");
    CGLog(CGLOG_V_IMPORTANT, "Quorvella %s: local demo session (no service configured)", kVersion);

    streamserver::ServerConfig config;
    config.bindAddress = "127.0.0.2";
    config.rtp = true;
    config.idStyle = 0;
    config.peerType = 2;
    config.versionMajor = 4;
    config.versionMinor = 0;
    config.versionPatch = 4;
    config.maxPlayers = 4;
    streamserver::StreamServer server(config);
    if (!server.Start()) {
        CGLog(CGLOG_CRITICAL, "Demo: the local streaming server could not start");
        CGLogRemoveDestination(&console);
        return EXIT_FAILURE;
    }
    CGLog(CGLOG_V_IMPORTANT, "Demo: streaming server listening on %s (RTP port %u)", server.Address().c_str(),
          static_cast<unsigned>(server.RtpPort()));

    bool handshake = false;
    {
        DemoClient client;
        if (client.Connect(server.Address().c_str())) {
            handshake = WaitFor([&] { return server.WaitForHandshake(0); }, 10000);
            if (handshake)
                CGLog(CGLOG_V_IMPORTANT, "Demo: RTP hello handshake complete; %d players", client.GetPlayerCount());
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
        } else {
            CGLog(CGLOG_CRITICAL, "Demo: the client could not connect to %s", server.Address().c_str());
        }
    }
    server.Stop();

    CGLog(CGLOG_V_IMPORTANT, "Demo finished: %s", handshake ? "handshake complete" : "handshake failed");
    CGLogRemoveDestination(&console);
    return handshake ? EXIT_SUCCESS : EXIT_FAILURE;
}
