// The engine client against the project's test streaming server over
// loopback, TCP and RTP: identification, the 100 probes, the hello
// handshake, keep-alives, media and sends over RTP once the handshake is
// done, TCP-only servers, version thresholds and the end of a connection.
//
// The server runs on 127.0.0.2 with address reuse (see
// tools/streamserver/StreamServer.h); the client binds the same RTP port
// numbers on every address.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "support/CapturingLogDestination.h"
#include "support/ProcessWaits.h"
#include "tools/streamserver/StreamServer.h"

extern char** environ;

using namespace clienttest;
using streamserver::RtpPayloadKind;
using streamserver::ServerConfig;
using streamserver::StreamServer;

namespace {

ServerConfig RtpServerConfig()
{
    ServerConfig config;
    config.bindAddress = kServerAddress;
    config.rtp = true;
    config.idStyle = 0;
    config.peerType = 2;
    config.versionMajor = 4;
    config.versionMinor = 0;
    config.versionPatch = 4;
    config.maxPlayers = 4;
    return config;
}

ServerConfig TcpOnlyConfig(uint8_t major = 4, uint8_t minor = 0, uint8_t patch = 4, uint8_t players = 4)
{
    ServerConfig config;
    config.bindAddress = kServerAddress;
    config.idStyle = 1;
    config.versionMajor = major;
    config.versionMinor = minor;
    config.versionPatch = patch;
    config.maxPlayers = players;
    return config;
}

}  // namespace

TEST(EngineClientHandshake, CompletesTheHandshakeOverTcpAndRtp)
{
    CapturingLogDestination log;
    StreamServer server(RtpServerConfig());
    ASSERT_TRUE(server.Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Address().c_str()));

    // Identification over TCP: style 1 with the stream quality, one player.
    ASSERT_TRUE(server.WaitForCount(streamserver::kPingRequest, 1, 30000));
    streamserver::IdFields id;
    ASSERT_TRUE(streamserver::DecodeId(server.ReceivedOfType(streamserver::kId).at(0).payload, &id));
    EXPECT_EQ(id.peerType, kCGPeerTypeClient);
    EXPECT_EQ(id.style, 1);
    EXPECT_EQ(id.value, 0);
    EXPECT_EQ(id.players, 1);
    EXPECT_TRUE(WaitUntil([&] { return client.IsConnected(); }));

    // The server's style-0 identification opens RTP: exactly 100 probes.
    ASSERT_TRUE(server.WaitForRtp(RtpPayloadKind::Probe, 0, 100, 30000));
    EXPECT_TRUE(log.Contains("UDP to 127.0.0.2:" + std::to_string(server.RtpPort()) + "."));
    EXPECT_EQ(client.RTPClientSession().GetLocalRTPPort(), server.RtpPort());

    // Both sides see their number echoed.
    ASSERT_TRUE(server.WaitForHandshake(30000));
    ASSERT_TRUE(WaitUntil([&] { return client.FirstRecord().handshakeDone; }));
    const TestClient::RecordView record = client.FirstRecord();
    EXPECT_EQ(record.peerHelloNumber, server.ServerHelloNumber());
    EXPECT_EQ(server.ClientHelloNumber(), record.myHelloNumber);
    EXPECT_NE(record.myHelloNumber, 0u);
    EXPECT_TRUE(log.Contains("RTP handshake successful from my side."));
    EXPECT_TRUE(log.Contains("RTP : Received first CG_PACKET_HELLO_RTP"));
    EXPECT_EQ(server.CountRtp(RtpPayloadKind::Probe), 100u);

    // The client's hellos: counted from 1 in steps of one, its own number
    // throughout, the server's number from when it was known.
    const auto rtp = server.RtpReceived();
    uint16_t expectedCounter = 1;
    bool knewServer = false;
    size_t hellos = 0;
    for (const auto& packet : rtp) {
        if (packet.kind != RtpPayloadKind::EnginePacket || packet.type != streamserver::kHelloRtp)
            continue;
        streamserver::HelloFields hello;
        ASSERT_TRUE(streamserver::DecodeHello(packet.packetPayload, &hello));
        ++hellos;
        EXPECT_EQ(hello.peerType, kCGPeerTypeClient);
        EXPECT_EQ(hello.counter, expectedCounter++);
        EXPECT_EQ(hello.senderNumber, record.myHelloNumber);
        if (hello.receiverNumber != 0) {
            EXPECT_EQ(hello.receiverNumber, server.ServerHelloNumber());
            knewServer = true;
        } else {
            EXPECT_FALSE(knewServer) << "the server's number was forgotten";
        }
        EXPECT_EQ(packet.rtp.payloadType, 127);
    }
    EXPECT_GE(hellos, 1u);
    EXPECT_TRUE(knewServer);
    EXPECT_GE(server.HellosSent(), 1u);

    // The identification's maximum players and the 4.0.4 correction.
    EXPECT_EQ(client.GetPlayerCount(), 4);
    EXPECT_TRUE(client.IsInputIndexCorrectionOn());
    EXPECT_EQ(client.GetConnectionProtocol(), CG_PROTOCOL_TCP);  // no media yet
}

TEST(EngineClientHandshake, KeepAlivesFollowEachOtherByAtLeast500Ms)
{
    StreamServer server(RtpServerConfig());
    ASSERT_TRUE(server.Start());
    // Before the client exists: its keep-alive clock starts when it is made.
    const uint64_t startMs = StreamServer::NowMs();
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Address().c_str()));
    ASSERT_TRUE(server.WaitForRtp(RtpPayloadKind::KeepAlive, 0, 3, 30000));
    std::vector<uint64_t> at;
    for (const auto& packet : server.RtpReceived())
        if (packet.kind == RtpPayloadKind::KeepAlive)
            at.push_back(packet.atMs);
    ASSERT_GE(at.size(), 3u);
    // Each keep-alive goes more than 500 ms after the one before, the first
    // more than 500 ms after the client was made (the exact rule is tested
    // with a test clock). Arrival can only be later than sending, so the
    // third cannot arrive within 1.5 s of the start; gaps between arrivals
    // prove nothing on a busy machine, where one read can be delayed and
    // the next not.
    EXPECT_GE(at[2] - startMs, 1500u);
}

TEST(EngineClientHandshake, MediaAndSendsUseRtpOnceTheHandshakeIsDone)
{
    StreamServer server(RtpServerConfig());
    ASSERT_TRUE(server.Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Address().c_str()));
    ASSERT_TRUE(WaitUntil([&] { return client.FirstRecord().handshakeDone; }));

    // A video packet over RTP reaches the engine thread's handler.
    const Bytes video = {1, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC};  // frame 1, short AV header, 3 data bytes
    ASSERT_TRUE(server.SendRtp(streamserver::kVideo, video));
    ASSERT_TRUE(WaitUntil([&] { return client.videoBytes.load() == 3; }));
    EXPECT_EQ(client.GetConnectionProtocol(), CG_PROTOCOL_RTP);

    // Sending with RTP when possible goes over RTP now.
    const CGNetHeader header{CG_PACKET_INPUT_HISTORY, 3};
    const uint8_t payload[3] = {7, 8, 9};
    CConnectionInfo* record = client.FindConnectionInfo(client.FirstRecord().connection);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(client.TransmitPacketOnRTPIfPossible(record, client.GetRTPSession(*record), 1, &header, payload));
    ASSERT_TRUE(server.WaitForRtp(RtpPayloadKind::EnginePacket, streamserver::kInputHistory, 1, 30000));
    EXPECT_EQ(server.CountOf(streamserver::kInputHistory), 0u);  // not over TCP
    bool found = false;
    for (const auto& packet : server.RtpReceived())
        if (packet.type == streamserver::kInputHistory && packet.kind == RtpPayloadKind::EnginePacket)
            found = packet.packetPayload == Bytes{7, 8, 9};
    EXPECT_TRUE(found);
}

TEST(EngineClientHandshake, RtpFromAnotherLocalAddressIsRefused)
{
    StreamServer server(RtpServerConfig());
    ASSERT_TRUE(server.Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Address().c_str()));
    ASSERT_TRUE(WaitUntil([&] { return client.FirstRecord().handshakeDone; }));

    // Another local host (127.0.0.3) with the server's port number.
    const int intruder = BindUdp(0x7F000003u, server.RtpPort(), nullptr, streamserver::UdpPortUse::Share);
    ASSERT_GE(intruder, 0);
    const Bytes video = RtpDatagram(streamserver::EncodePacket(streamserver::kVideo, {1, 0, 0, 0, 0, 0, 5}));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kClientIp);
    to.sin_port = htons(server.RtpPort());
    ASSERT_EQ(sendto(intruder, video.data(), video.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(video.size()));
    ASSERT_TRUE(WaitUntil([&] { return client.RTPClientSession().GetNotAcceptedCount() >= 1; }));
    ::close(intruder);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client.videoBytes.load(), 0u);
    EXPECT_FALSE(client.RTPClientSession().IsMediaActive());
}

TEST(EngineClientHandshake, TcpOnlyServerKeepsEverythingOnTcp)
{
    CapturingLogDestination log;
    StreamServer server(TcpOnlyConfig());
    ASSERT_TRUE(server.Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Address().c_str()));
    ASSERT_TRUE(WaitUntil([&] { return client.GetPlayerCount() == 4; }));
    // Hellos cannot go out without an RTP session.
    ASSERT_TRUE(log.WaitFor("Could not send handshake because: -20 (RTP might not be set up yet)"));
    EXPECT_FALSE(client.RTPClientSession().IsActive());

    const CGNetHeader header{CG_PACKET_INPUT_HISTORY, 2};
    const uint8_t payload[2] = {1, 2};
    CConnectionInfo* record = client.FindConnectionInfo(client.FirstRecord().connection);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(client.TransmitPacketOnRTPIfPossible(record, client.GetRTPSession(*record), 1, &header, payload));
    ASSERT_TRUE(server.WaitForCount(streamserver::kInputHistory, 1, 30000));
    EXPECT_EQ(server.ReceivedOfType(streamserver::kInputHistory).at(0).payload, (Bytes{1, 2}));
    EXPECT_EQ(server.RtpReceived().size(), 0u);
}

TEST(EngineClientHandshake, LowRtpPortFromTheServerStaysOnTcp)
{
    CapturingLogDestination log;
    ServerConfig config = TcpOnlyConfig();
    config.idStyle = 0;
    config.rtpPort = 554;  // announced, never opened
    StreamServer server(config);
    ASSERT_TRUE(server.Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Address().c_str()));
    ASSERT_TRUE(log.WaitFor("ProcessReceiveIdPacket: Could not open RTP connection"));
    EXPECT_TRUE(log.Contains("RTP port 554 from the server is outside 1024-65535; staying on TCP"));
    EXPECT_FALSE(client.RTPClientSession().IsActive());
}

TEST(EngineClientHandshake, ServerVersionThresholdsEndToEnd)
{
    struct Case {
        uint8_t major, minor, patch;
        int players;
        bool correction;
    };
    const Case kCases[] = {
        {2, 2, 0, 1, false},
        {2, 2, 1, 3, false},
        {4, 0, 3, 3, false},
        {4, 0, 4, 3, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor) << "." << int(c.patch));
        StreamServer server(TcpOnlyConfig(c.major, c.minor, c.patch, 3));
        ASSERT_TRUE(server.Start());
        TestClient client;
        ASSERT_TRUE(client.Connect(server.Address().c_str()));
        ASSERT_TRUE(WaitUntil([&] { return client.HandledCount(CG_PACKET_ID) == 1; }));
        EXPECT_EQ(client.GetPlayerCount(), c.players);
        EXPECT_EQ(client.IsInputIndexCorrectionOn(), c.correction);
    }
}

TEST(EngineClientHandshake, ServerClosingEndsTheConnectionAndTheQualityDrops)
{
    CapturingLogDestination log;
    StreamServer server(RtpServerConfig());
    ASSERT_TRUE(server.Start());
    // Targets first: they must outlive the client's threads, even after an
    // early ASSERT.
    CCGReportingBase reporting;
    FakeVideoTarget video;
    TestClient client({.video = &video, .reporting = &reporting});
    ASSERT_TRUE(client.Connect(server.Address().c_str()));
    EXPECT_EQ(video.Draws(), 1);  // the placeholder from Connect
    ASSERT_TRUE(WaitUntil([&] { return client.FirstRecord().handshakeDone; }));

    server.CloseClient();
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnectionEnded(); }));
    EXPECT_TRUE(client.IsConnected());  // it had been connected
    ASSERT_TRUE(WaitUntil([&] { return reporting.GetLastHealth() == 0; }));
    EXPECT_GE(video.Draws(), 2);
    EXPECT_EQ(client.GetConnectionCount(), 0u);
    // Hellos still arriving over RTP find no connection and are dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reporting.GetLastHealth(), 0);
    client.StopThreads();
}

TEST(EngineClientHandshake, ServerRunAsAChildProcessWithRtp)
{
    // The program with the documented one-machine options.
    const std::string program = QV_STREAMSERVER_PATH;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {program.c_str(), "--bind", "127.0.0.2", "--rtp", "--style", "0", "--print-port",
                          "--quiet", "--duration-ms", "20000", nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // "PORT <n>", then "RTP <n>", each on a line of its own.
    std::string line, rtpLine;
    unsigned port = 0;
    unsigned rtpPort = 0;
    const bool gotPorts = ReadLineWithin(out[0], kTestServerMs, &line) &&
                          ReadLineWithin(out[0], kTestServerMs, &rtpLine) &&
                          std::sscanf(line.c_str(), "PORT %u", &port) == 1 &&
                          std::sscanf(rtpLine.c_str(), "RTP %u", &rtpPort) == 1;
    if (gotPorts) {
        TestClient client;
        ASSERT_TRUE(client.Connect(("127.0.0.2:" + std::to_string(port)).c_str()));
        EXPECT_TRUE(WaitUntil([&] { return client.FirstRecord().handshakeDone; }, kTestServerMs))
            << "no handshake with the server" << Within(kTestServerMs);
        EXPECT_EQ(client.RTPClientSession().GetLocalRTPPort(), rtpPort);
    }
    kill(child, SIGTERM);
    int status = 0;
    const bool ended = WaitForExitWithin(child, kProcessExitMs, &status);
    ::close(out[0]);
    ASSERT_TRUE(gotPorts) << "the server did not say its ports" << Within(kTestServerMs) << " ('" << line << "', '"
                          << rtpLine << "')";
    ASSERT_TRUE(ended) << "the server did not end on SIGTERM" << Within(kProcessExitMs);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
