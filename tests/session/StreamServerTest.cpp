// The engine against the project's test streaming server over loopback: the
// identification and ping exchange end to end, the server's faults, and the
// server's own codec. One case starts the server as a child process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "support/CapturingLogDestination.h"
#include "support/ProcessWaits.h"
#include "support/WaitUntil.h"
#include "tools/streamserver/LiveStream.h"
#include "tools/streamserver/StreamServer.h"

extern char** environ;

using namespace sessiontest;
using streamserver::ServerConfig;
using streamserver::StreamServer;

namespace {

// The client's side of a session as far as this engine goes: an outgoing
// connection with retry set (as the client makes it), linked as the server's
// record, then the engine and the connection started.
class Client {
public:
    Client() { engine.identifyOnConnect = true; }

    bool Connect(uint16_t port)
    {
        auto made = std::make_unique<CCGConnection>();
        made->SetReceiver(&engine);
        made->SetStatusSink(&engine);
        made->SetParameters(CCGConnection::CG_CONN_OUT, CCGConnection::TRANSPORT_STREAM, "127.0.0.1",
                            std::to_string(port).c_str());
        made->SetRetry(true);
        connection = made.get();
        CConnectionInfo record;
        record.connection = std::move(made);
        record.peerType = kCGPeerTypeServerDefault;
        engine.AddConnectionRecord(std::move(record));
        return engine.Init("") && connection->Start();
    }

    TestEngine engine;
    CCGConnection* connection = nullptr;  // owned by the engine's record
};

ServerConfig Config(uint8_t style = 1)
{
    ServerConfig config;
    config.peerType = 2;
    config.versionMajor = 4;
    config.versionMinor = 0;
    config.versionPatch = 4;
    config.idStyle = style;
    config.maxPlayers = 4;
    return config;
}

// A bare TCP client of the server: what it sends and the packets it reads.
class RawClient {
public:
    ~RawClient() { Close(); }

    bool Connect(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool Identify()
    {
        streamserver::IdFields id;
        id.peerType = 4;
        id.major = 4;
        id.patch = 4;
        id.style = 1;
        const Bytes packet = streamserver::EncodePacket(streamserver::kId, streamserver::EncodeId(id));
        return send(m_fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
    }
    // The types of the packets that arrive within ms, in order.
    std::vector<uint16_t> Read(int ms)
    {
        std::vector<uint16_t> types;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd entry{m_fd, POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0)
                continue;
            uint8_t chunk[65536];
            const ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            std::vector<streamserver::Packet> packets;
            if (!m_deframer.Feed(chunk, static_cast<size_t>(got), packets))
                break;
            for (const auto& packet : packets)
                types.push_back(packet.type);
        }
        return types;
    }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    streamserver::StreamDeframer m_deframer;
};

}  // namespace

// A client that leaves and the next one, which waited in the listen queue,
// change places between two turns of the live stream's loop. The next one
// must get none of the last one's stream: its frames came before the next
// one's set-ups, and their numbers ran ahead of the next one's own frames,
// which the client then dropped as old until it gave the start up (TO1).
TEST(LiveStreamClients, TheNextClientGetsNoneOfTheLastOnesStream)
{
    StreamServer server(Config());
    streamserver::LiveStreamConfig live;
    live.width = 160;
    live.height = 128;
    live.framesPerSecond = 30;
    streamserver::LiveStream stream(server, live);
    server.SetObserver([&stream](const streamserver::ReceivedPacket& packet) { stream.OnPacket(packet); });
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(stream.Start());
    const auto count = [](const std::vector<uint16_t>& types, uint16_t type) {
        return std::count(types.begin(), types.end(), type);
    };

    RawClient last;
    ASSERT_TRUE(last.Connect(server.Port()));
    ASSERT_TRUE(last.Identify());
    std::vector<uint16_t> types;
    ASSERT_TRUE(WaitUntil([&] {
        const auto more = last.Read(100);
        types.insert(types.end(), more.begin(), more.end());
        return count(types, streamserver::kVideo) >= 10;
    })) << "the first client got " << count(types, streamserver::kVideo) << " video packets";

    // The next one waits in the listen queue, then takes the place at once.
    RawClient next;
    ASSERT_TRUE(next.Connect(server.Port()));
    last.Close();
    ASSERT_TRUE(server.WaitForAccepted(2, kTestServerMs));
    types = next.Read(500);
    EXPECT_EQ(count(types, streamserver::kVideo) + count(types, streamserver::kAudio), 0)
        << "the next client got the last one's frames before identifying itself";

    // Identified, it gets its own set-ups, then its frames.
    ASSERT_TRUE(next.Identify());
    types.clear();
    ASSERT_TRUE(WaitUntil([&] {
        const auto more = next.Read(100);
        types.insert(types.end(), more.begin(), more.end());
        return count(types, streamserver::kVideo) > 0;
    })) << "the next client got no video";
    const auto setup = std::find(types.begin(), types.end(), streamserver::kVideoSetup);
    const auto video = std::find(types.begin(), types.end(), streamserver::kVideo);
    EXPECT_LT(setup - types.begin(), video - types.begin()) << "a frame came before the video set-up";
    stream.Stop();
    server.Stop();
}

TEST(EngineAgainstStreamServer, IdentificationAndPingExchange)
{
    CapturingLogDestination log;
    StreamServer server(Config());
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect(server.Port()));

    // The client identifies, then asks for a ping, in that order.
    ASSERT_TRUE(server.WaitForCount(streamserver::kPingRequest, 1, 30000));
    const auto received = server.Received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].type, streamserver::kId);
    EXPECT_EQ(received[1].type, streamserver::kPingRequest);
    streamserver::IdFields id;
    ASSERT_TRUE(streamserver::DecodeId(received[0].payload, &id));
    EXPECT_EQ(id.peerType, kCGPeerTypeClient);
    EXPECT_EQ(id.major, 4);
    EXPECT_EQ(id.minor, 0);
    EXPECT_EQ(id.patch, 0);
    EXPECT_EQ(id.style, 1);
    EXPECT_EQ(id.value, 0);
    EXPECT_EQ(id.players, 1);
    EXPECT_EQ(client.engine.ConnectResults(), std::vector<bool>{true});

    // The server's identification and ping reply reach the engine. The wait is
    // on the handled count, which the test engine records after the handler
    // ran: the ping sample appears inside it, before the count.
    ASSERT_TRUE(WaitUntil([&] { return client.engine.HandledCount(CG_PACKET_PING_REPLY) == 1; }));
    EXPECT_EQ(client.engine.PingSamples(), 1u);
    EXPECT_EQ(client.engine.GetPeerVersionText(), "4.0.4");
    EXPECT_EQ(client.engine.FirstPeerType(), 2);
    EXPECT_EQ(client.engine.GetPeerTypeCount(2), 1);
    EXPECT_TRUE(log.Contains("ID from peer version 4.0.4"));
    EXPECT_EQ(client.engine.HandledCount(CG_PACKET_ID), 1u);
}

TEST(EngineAgainstStreamServer, ServerPingRequestsAreAnsweredWithTheirTime)
{
    ServerConfig config = Config();
    config.pingIntervalMs = 20;
    StreamServer server(config);
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(server.WaitForCount(streamserver::kPingReply, 3, 30000));
    for (const auto& reply : server.ReceivedOfType(streamserver::kPingReply)) {
        streamserver::PingFields fields;
        ASSERT_TRUE(streamserver::DecodePing(reply.payload, &fields));
        // The echo is the server's own request time: seconds since 1970 of
        // this century.
        streamserver::ByteReader echo(fields.echo, 12);
        EXPECT_GT(echo.U32(), 1600000000u);
    }
    // Replies go out on the connection thread, never through the engine queue.
    EXPECT_EQ(client.engine.HandledCount(CG_PACKET_PING_REQ), 0u);
}

TEST(EngineAgainstStreamServer, StyleZeroIdentificationOpensRTP)
{
    ServerConfig config = Config(0);
    config.rtpPort = 6000;
    StreamServer server(config);
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return client.engine.HandledCount(CG_PACKET_ID) == 1; }));
    std::lock_guard<std::mutex> lock(client.engine.mutex);
    EXPECT_EQ(client.engine.openedRtpPorts, std::vector<uint16_t>{6000});
}

TEST(EngineAgainstStreamServer, ServerClosingEndsTheConnectionForGood)
{
    // Regression: the link ends, the engine learns of it and drops the
    // record, and nothing reconnects to replay the identification.
    CapturingLogDestination log;
    StreamServer server(Config());
    server.CloseWhenReceived(streamserver::kPingRequest);
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return client.engine.endedConnections.load() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return client.engine.GetConnectionCount() == 0; }));
    EXPECT_TRUE(log.Contains("CCGEngine : ProcessEndConnection"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the 497 ms retry delay
    EXPECT_EQ(server.AcceptedCount(), 1);
    EXPECT_EQ(server.CountOf(streamserver::kId), 1u);
}

TEST(EngineAgainstStreamServer, FaultsOnWhatTheServerSends)
{
    struct Case {
        const char* name;
        std::function<void(StreamServer&)> inject;
        size_t ids;          // identifications the engine handles
        uint32_t pings;      // ping samples recorded
        bool linkEnds;
    };
    const Case kCases[] = {
        {"drop id", [](StreamServer& s) { s.DropNext(streamserver::kId); }, 0, 1, false},
        {"duplicate reply", [](StreamServer& s) { s.DuplicateNext(streamserver::kPingReply); }, 1, 2, false},
        {"delay", [](StreamServer& s) { s.SetSendDelay(150); }, 1, 1, false},
        {"truncate id", [](StreamServer& s) { s.TruncateNext(streamserver::kId, 4); }, 0, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        StreamServer server(Config());
        c.inject(server);
        ASSERT_TRUE(server.Start());
        Client client;
        ASSERT_TRUE(client.Connect(server.Port()));
        if (c.linkEnds) {
            ASSERT_TRUE(WaitUntil([&] { return client.engine.endedConnections.load() == 1; }));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return client.engine.PingSamples() == c.pings; }));
            // Give a wrongly sent extra packet the time to show.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(client.engine.PingSamples(), c.pings);
        }
        EXPECT_EQ(client.engine.HandledCount(CG_PACKET_ID), c.ids);
    }
}

TEST(EngineAgainstStreamServer, HeaderSplitAcrossWritesAndAnOversizeLength)
{
    CapturingLogDestination log;
    ServerConfig config = Config();
    config.answerId = false;
    config.answerPings = false;
    StreamServer server(config);
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(server.WaitForCount(streamserver::kId, 1, 30000));

    const Bytes event = streamserver::EncodePacket(streamserver::kGameEvent, {1, 2, 3});
    server.SendRaw(Bytes(event.begin(), event.begin() + 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.SendRaw(Bytes(event.begin() + 2, event.end()));
    ASSERT_TRUE(WaitUntil([&] { return client.engine.HandledCount(CG_PACKET_GAME_EVENT) == 1; }));
    EXPECT_EQ(client.engine.Handled().back().payload, (Bytes{1, 2, 3}));

    // A header announcing 1421 bytes: the client drops the link.
    server.SendRaw(streamserver::EncodePacketWithLength(streamserver::kVideo, 1421, Bytes(1421, 0)));
    ASSERT_TRUE(server.WaitForClosed(1, 30000));
    EXPECT_TRUE(log.Contains("Bad data size in header. STATE_DISCONNECT"));
    ASSERT_TRUE(WaitUntil([&] { return client.engine.GetConnectionCount() == 0; }));
}

TEST(EngineAgainstStreamServer, ServerRunAsAChildProcess)
{
    const std::string program = QV_STREAMSERVER_PATH;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {program.c_str(), "--port", "0", "--print-port", "--quiet", "--version", "5.1.2",
                          "--duration-ms", "20000", nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string line;
    unsigned port = 0;
    const bool gotPort =
        ReadLineWithin(out[0], kTestServerMs, &line) && std::sscanf(line.c_str(), "PORT %u", &port) == 1;
    if (gotPort) {
        Client client;
        ASSERT_TRUE(client.Connect(static_cast<uint16_t>(port)));
        EXPECT_TRUE(WaitUntil([&] { return client.engine.GetPeerVersionText() == "5.1.2"; }, kTestServerMs))
            << "the server's version did not come" << Within(kTestServerMs);
        EXPECT_TRUE(WaitUntil([&] { return client.engine.PingSamples() == 1; }, kTestServerMs))
            << "the server's ping did not come" << Within(kTestServerMs);
    }
    kill(child, SIGTERM);
    int status = 0;
    const bool ended = WaitForExitWithin(child, kProcessExitMs, &status);
    ::close(out[0]);
    ASSERT_TRUE(gotPort) << "the server did not say its port" << Within(kTestServerMs) << " ('" << line << "')";
    ASSERT_TRUE(ended) << "the server did not end on SIGTERM" << Within(kProcessExitMs);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- The server's own codec ---------------------------------------------------------

TEST(StreamServerCodec, DeframerTakesAnyChunkingAndRefusesOversizeLengths)
{
    Bytes stream;
    for (uint16_t type : {1, 8, 10}) {
        const Bytes packet = streamserver::EncodePacket(type, Bytes(type == 10 ? 0 : 5 * type, static_cast<uint8_t>(type)));
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    for (size_t chunk : {1u, 3u, 6u, 100u}) {
        SCOPED_TRACE(chunk);
        streamserver::StreamDeframer deframer;
        std::vector<streamserver::Packet> packets;
        for (size_t at = 0; at < stream.size(); at += chunk)
            ASSERT_TRUE(deframer.Feed(stream.data() + at, std::min(chunk, stream.size() - at), packets));
        ASSERT_EQ(packets.size(), 3u);
        EXPECT_EQ(packets[1].type, 8);
        EXPECT_EQ(packets[1].payload.size(), 40u);
        EXPECT_TRUE(packets[2].payload.empty());
        EXPECT_EQ(deframer.Pending(), 0u);
    }
    streamserver::StreamDeframer deframer;
    std::vector<streamserver::Packet> packets;
    const Bytes bad = streamserver::EncodePacketWithLength(3, 1421, {});
    EXPECT_FALSE(deframer.Feed(bad.data(), bad.size(), packets));
    EXPECT_EQ(deframer.BadLength(), 1421u);
    EXPECT_FALSE(deframer.Feed(stream.data(), stream.size(), packets));
}

TEST(StreamServerCodec, IdentificationAndPingReply)
{
    streamserver::IdFields id;
    id.peerType = 4;
    id.major = 4;
    id.patch = 4;
    id.style = 1;
    id.value = -1;
    id.players = 4;
    const Bytes encoded = streamserver::EncodeId(id);
    EXPECT_EQ(encoded, (Bytes{0x04, 0x00, 0x04, 0x00, 0x04, 0x01, 0xFF, 0x00, 0x04}));
    streamserver::IdFields decoded;
    ASSERT_TRUE(streamserver::DecodeId(encoded, &decoded));
    EXPECT_EQ(decoded.value, -1);
    EXPECT_FALSE(streamserver::DecodeId(Bytes(encoded.begin(), encoded.end() - 1), &decoded));

    Bytes request(40);
    for (size_t i = 0; i < 40; ++i)
        request[i] = static_cast<uint8_t>(i + 1);
    Bytes reply;
    ASSERT_TRUE(streamserver::BuildPingReply(request, 7, 8, 9, &reply));
    ASSERT_EQ(reply.size(), 40u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 12), (Bytes{7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + 24), Bytes(request.begin(), request.begin() + 12));
    EXPECT_EQ(Bytes(reply.begin() + 24, reply.end()), Bytes(request.begin() + 24, request.end()));
    EXPECT_FALSE(streamserver::BuildPingReply(Bytes(39), 0, 0, 0, &reply));
    EXPECT_EQ(streamserver::TypeLabel(8), "PING_REQ");
    EXPECT_EQ(streamserver::TypeLabel(99), "TYPE_99");
}

// Stand-in ports are held alone when bound and shared only afterwards. A
// socket that asks for address reuse at bind time may be given a port a
// client on this machine holds with reuse (on every address), and would then
// take that client's datagrams: a session in another process went silent that
// way. With many ports held like clients hold theirs, no reserved port may be
// one of them, while a client can still bind a reserved one.
TEST(StreamServerPorts, ReservedPortsAreNeverAClientsAndStayShareable)
{
    // A client's bind: address reuse asked for before binding.
    const auto reusing = [](uint32_t ip, uint16_t port, uint16_t* bound) {
        return streamserver::BindUdpSocket(ip, port, bound, false, streamserver::UdpPortUse::Share);
    };
    constexpr uint32_t kClientIp = 0x7F000001u;  // where clients' datagrams arrive
    constexpr uint32_t kServerIp = 0x7F000002u;  // the stand-ins' own address
    std::set<uint16_t> held;
    std::vector<int> clients;
    for (int i = 0; i < 800; ++i) {
        uint16_t port = 0;
        const int fd = reusing(INADDR_ANY, 0, &port);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        held.insert(port);
    }
    for (const uint32_t ip : {kClientIp, kServerIp}) {
        int landed = 0;
        for (int i = 0; i < 1000; ++i) {
            uint16_t port = 0;
            const int fd = streamserver::BindUdpSocket(ip, 0, &port);
            ASSERT_GE(fd, 0);
            landed += held.count(port) ? 1 : 0;
            close(fd);
        }
        EXPECT_EQ(landed, 0) << "on " << std::hex << ip;
    }
    // A client binds a reserved port on every address, and a stand-in joins
    // a client's port on purpose.
    uint16_t reserved = 0;
    const int server = streamserver::BindUdpSocket(kServerIp, 0, &reserved);
    ASSERT_GE(server, 0);
    uint16_t joined = 0;
    const int client = reusing(INADDR_ANY, reserved, &joined);
    EXPECT_GE(client, 0);
    const int intruder =
        streamserver::BindUdpSocket(0x7F000003u, reserved, nullptr, false, streamserver::UdpPortUse::Share);
    EXPECT_GE(intruder, 0);
    for (const int fd : {server, client, intruder})
        if (fd >= 0)
            close(fd);
    for (const int fd : clients)
        close(fd);
}
