// qv_soak: plays one session against the live test stream (720p at 60 frames
// per second and a tone, over RTP) for --minutes, taking frames as the scene
// would, and prints the process's resident memory and the client's queue
// sizes at the start, every 30 s and at the end. Memory and queues should
// stay flat.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text/StringUtils.h"
#include "session/client/CCGEngineClient.h"
#include "session/facade/NativeAC.h"
#include "tools/streamserver/LiveStream.h"
#include "tools/streamserver/StreamServer.h"

namespace {

// Scans the status text for the resident-set line and converts what follows its six-character
// label. strtol skips the blanks and stops at the unit, so "VmRSS:   51200 kB" gives 51200. The
// result is -1 when no such line is found.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Prints zeros for the three client figures when the session has no engine client, so a report can
// be made at any point of the session's life. The flush makes each line appear at once even when
// the output goes to a pipe or a file.
void Report(const char* when, double minutes, QuorvellaConnection::NativeAC& session, uint32_t frames)
{
    CCGEngineClient* client = session.GetEngineClient();
    std::printf("%-6s t=%5.2f min  rss=%ld KiB  frames=%u  engine_queue=%zu  early_video=%zu  dropped_media=%u\n",
                when, minutes, ResidentKiB(), frames, client ? client->GetQueuedCommandCount() : 0,
                client ? client->GetEarlyVideoPacketCount() : 0, client ? client->GetQueueDroppedMediaPackets() : 0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    int width = 1280, height = 720, fps = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
            // Text that is not a number gives 0 here, and the run then goes straight to the end
            // report. A --minutes with nothing after it fails the test above and ends in the usage
            // text.
            minutes = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--small") == 0) {
            width = 320;
            height = 240;
        } else {
            std::printf("usage: %s [--minutes N] [--small]\n"
                        "  plays a session against the live test stream (1280x720 at 60 fps, or\n"
                        "  320x240 with --small) for N minutes (10) and prints memory and queues.\n",
                        argv[0]);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    // The final 0 keeps a driver already chosen in the environment. It is set before the session
    // exists because SDL reads the variable when it opens audio.
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    streamserver::ServerConfig config;
    config.bindAddress = "127.0.0.2";
    config.rtp = true;
    config.idStyle = 0;
    config.versionMajor = 4;
    config.versionMinor = 0;
    config.versionPatch = 4;
    streamserver::StreamServer server(config);
    streamserver::LiveStreamConfig liveConfig;
    liveConfig.width = width;
    liveConfig.height = height;
    liveConfig.framesPerSecond = fps;
    streamserver::LiveStream stream(server, liveConfig);
    // Both ends live in this process, so packets kept by the server would pile up for the whole
    // run and show as growth in the figures being measured.
    server.SetKeepReceived(false);
    // Set before the server starts, so the client's identification cannot arrive unobserved;
    // without it the stream would send nothing.
    server.SetObserver([&stream](const streamserver::ReceivedPacket& packet) { stream.OnPacket(packet); });
    if (!server.Start() || !stream.Start()) {
        std::fprintf(stderr, "the live test stream could not start\n");
        return 1;
    }
    // The block below destroys the session before the stream and the server are stopped.
    int result = 0;
    {
        const std::string url = "quorvella://soak?server=127.0.0.2&port=" + std::to_string(server.Port());
        QuorvellaConnection::NativeAC session(UTF8ToWide(url), u"", 0, nullptr, 60.0f, nullptr);
        if (session.HasError()) {
            std::fprintf(stderr, "session failed: %s\n", WideToUTF8(session.GetErrorCode()).c_str());
            return 1;
        }
        session.ClearInputHold();
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        auto nextReport = start + std::chrono::seconds(30);
        std::vector<uint8_t> pixels;
        // 0xFFFFFFFF stands for no frame yet. A frame counts only when its number differs from the
        // last one, so a picture returned on two turns adds one.
        uint32_t frames = 0, last = 0xFFFFFFFFu;
        bool reportedStart = false;
        // The 60-second ratio turns the difference into minutes: 0.5 runs for 30 seconds.
        while (Clock::now() - start < std::chrono::duration<double, std::ratio<60>>(minutes)) {
            const auto info = session.WaitForVideoFrame(&pixels, nullptr, 6);
            if (info.frameNumber != last && info.frameNumber != 0xFFFFFFFFu) {
                last = info.frameNumber;
                ++frames;
            }
            if (session.CheckConnectionClosed() || session.HasError()) {
                std::printf("session ended: %s\n", WideToUTF8(session.GetErrorCode()).c_str());
                result = 1;
                break;
            }
            const double elapsed = std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count();
            // The start figure is taken once the stream has warmed up (decoders and buffers made).
            if (!reportedStart && Clock::now() - start > std::chrono::seconds(10)) {
                Report("start", elapsed, session, frames);
                reportedStart = true;
            }
            if (Clock::now() >= nextReport) {
                Report("", elapsed, session, frames);
                (void)session.GetStatsJSON();
                // Steps from the planned time and not from now, so a late turn does not shift the
                // reports after it.
                nextReport += std::chrono::seconds(30);
            }
            // About one turn per 60 Hz refresh, with the wait for a frame on top, so the count is
            // of frames seen here and not of frames sent.
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        // Still inside the block, as it needs the live session; a run that broke off early also
        // gets this line.
        Report("end", std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count(), session, frames);
    }
    stream.Stop();
    server.Stop();
    return result;
}
