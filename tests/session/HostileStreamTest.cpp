// Whole sessions against a test server that turns hostile once the session
// is up: a header announcing more than a packet may hold, a packet cut off
// by the server's end, a connection reset, a flood of malformed set-up
// packets and one of the same raw-input set-up. Each must end (or not) with its code, keep the process's memory
// bounded and keep the log to a bounded number of lines per second.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "ClientTestSupport.h"
#include "core/text/StringUtils.h"
#include "session/facade/NativeAC.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"

using namespace clienttest;
using QuorvellaConnection::NativeAC;
using streamserver::ServerConfig;
using streamserver::StreamServer;

namespace {

struct SilentAudio {
    SilentAudio() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};
const SilentAudio g_silentAudio;

// Malformed set-ups sent per kind: far more than a session ever sees, enough
// that one log line each would be tens of thousands of lines.
constexpr int kFloodPerKind = 3000;
// The log may carry this many lines in any one second of the attack.
constexpr size_t kMaxLinesPerSecond = 100;
// The process may grow by this much while the attack lasts.
constexpr long kMaxGrowthKiB = 64 * 1024;

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

size_t MostLinesInOneSecond(const std::vector<CGLogLineRecord>& records)
{
    std::map<uint32_t, size_t> perSecond;
    for (const CGLogLineRecord& record : records)
        ++perSecond[record.time / 1000];
    size_t most = 0;
    for (const auto& [second, lines] : perSecond)
        most = std::max(most, lines);
    return most;
}

// What the summaries in the log say was dropped of a packet type, unlogged.
unsigned CountedDrops(CapturingLogDestination& log, const std::string& type)
{
    unsigned total = 0;
    const std::string marker = "ProcessReceivePacket: ";
    for (const std::string& text : log.Texts()) {
        const size_t more = text.find(" more " + type + " ");
        if (text.rfind(marker, 0) == 0 && more != std::string::npos)
            total += static_cast<unsigned>(std::strtoul(text.c_str() + marker.size(), nullptr, 10));
    }
    return total;
}

void FloodWithMalformedSetups(StreamServer& server)
{
    for (int i = 0; i < kFloodPerKind; ++i) {
        server.Send(streamserver::kVideoSetup, streamserver::EncodeVideoSetup(0, 64, 64, 1.0f, "no such method"));
        server.Send(streamserver::kAudioSetup, streamserver::EncodeAudioSetup(1, "no such method"));
        server.Send(streamserver::kVideoSetup, {1, 2});  // shorter than its fixed part
    }
}

// The same raw-input set-up again and again: applied each time, said once.
void FloodWithRepeatedRawInputSetups(StreamServer& server)
{
    const std::vector<uint8_t> setup(40, 0);
    for (int i = 0; i < kFloodPerKind; ++i)
        server.Send(streamserver::kRawInputSetup, setup);
}

// Save results nobody asked for, and ping requests too short to answer.
void FloodWithUnrequestedSavesAndShortPings(StreamServer& server)
{
    for (int i = 0; i < kFloodPerKind; ++i) {
        server.Send(streamserver::kSaveResponse, {0});
        server.Send(streamserver::kPingRequest, {1, 2, 3});
    }
}

}  // namespace

TEST(HostileStream, EachAttackEndsWithItsCodeInBoundedMemoryAndLog)
{
    struct Case {
        const char* name;
        std::function<void(StreamServer&)> attack;
        const char16_t* code;  // the session's code afterwards; empty: it plays on
        unsigned videoSetupsCounted;  // drops the summaries count, not logged in full
        unsigned audioSetupsCounted;
        unsigned rawSetupsCounted = 0;  // repeats the summaries count
        unsigned saveResponsesCounted = 0;
        unsigned pingRequestsCounted = 0;
    };
    const Case kCases[] = {
        {"oversized header",
         [](StreamServer& s) { s.SendRaw(streamserver::EncodePacketWithLength(streamserver::kGameEvent, 60000, {})); },
         u"N12", 0, 0},
        {"truncated packet",
         [](StreamServer& s) {
             s.TruncateNext(streamserver::kGameEvent, 5);
             s.Send(streamserver::kGameEvent, {1, 0, 1, 0, '!'});
         },
         u"N12", 0, 0},
        {"reset", [](StreamServer& s) { s.ResetClient(); }, u"N12", 0, 0},
        // Each kind (a bad method, a short video set-up, a bad audio
        // method) logged in full once, the rest counted.
        {"setup flood", FloodWithMalformedSetups, u"", 2 * (kFloodPerKind - 1), kFloodPerKind - 1},
        {"raw input set-up flood", FloodWithRepeatedRawInputSetups, u"", 0, 0, kFloodPerKind - 1},
        {"unrequested saves and short pings", FloodWithUnrequestedSavesAndShortPings, u"", 0, 0, 0,
         kFloodPerKind - 1, kFloodPerKind - 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ServerConfig config;
        config.bindAddress = kServerAddress;
        config.versionMajor = 4;
        config.versionPatch = 4;
        StreamServer server(config);
        ASSERT_TRUE(server.Start());
        auto session = std::make_unique<NativeAC>(
            UTF8ToWide("quorvella://play?server=" + std::string(kServerAddress) +
                       "&port=" + std::to_string(server.Port()) + "&noaudio=1"),
            u"", 0, nullptr, 60.0f, nullptr);
        ASSERT_FALSE(session->HasError()) << WideToUTF8(session->GetErrorMessage());
        ASSERT_TRUE(WaitUntil([&] { return session->GetEngineClient()->IsConnected(); }));

        CapturingLogDestination log(CGLOG_INFO);
        const long before = ResidentKiB();
        c.attack(server);
        // A last, well-formed packet: once it is handled, so is the attack.
        server.Send(streamserver::kGameEvent, {1, 0, 1, 0, '!'});
        std::u16string event;
        if (*c.code) {
            ASSERT_TRUE(WaitUntil([&] { return session->CheckConnectionClosed(); }));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return session->GetGameEvent(&event); }));
            EXPECT_FALSE(session->CheckConnectionClosed());
        }
        EXPECT_EQ(session->GetErrorCode(), c.code);
        const long growth = ResidentKiB() - before;
        EXPECT_LT(growth, kMaxGrowthKiB);
        // The counts are said once their second is over, when the next packet
        // (a ping reply at the latest) is handled.
        EXPECT_TRUE(WaitUntil([&] {
            return CountedDrops(log, "CG_PACKET_VIDEO_SETUP") >= c.videoSetupsCounted &&
                   CountedDrops(log, "CG_PACKET_AUDIO_SETUP") >= c.audioSetupsCounted &&
                   CountedDrops(log, "CG_PACKET_RAW_INPUT_SETUP") >= c.rawSetupsCounted &&
                   CountedDrops(log, "CG_PACKET_SAVE_RESPONSE") >= c.saveResponsesCounted &&
                   CountedDrops(log, "CG_PACKET_PING_REQ") >= c.pingRequestsCounted;
        }));
        EXPECT_EQ(CountedDrops(log, "CG_PACKET_SAVE_RESPONSE"), c.saveResponsesCounted);
        EXPECT_EQ(CountedDrops(log, "CG_PACKET_PING_REQ"), c.pingRequestsCounted);
        EXPECT_EQ(CountedDrops(log, "CG_PACKET_VIDEO_SETUP"), c.videoSetupsCounted);
        EXPECT_EQ(CountedDrops(log, "CG_PACKET_AUDIO_SETUP"), c.audioSetupsCounted);
        EXPECT_EQ(CountedDrops(log, "CG_PACKET_RAW_INPUT_SETUP"), c.rawSetupsCounted);
        const std::vector<CGLogLineRecord> records = log.Records();
        EXPECT_LE(MostLinesInOneSecond(records), kMaxLinesPerSecond)
            << records.size() << " lines, the last: " << (records.empty() ? "" : records.back().text);
        session->Shutdown();
    }
}
