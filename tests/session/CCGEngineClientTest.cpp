// The engine client without a server: the address text, the version
// thresholds, the identification handling, the placeholder, the connection
// quality and what the end of a connection does.
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include <set>

#include "core/os/CEvent.h"
#include "core/text/RandomSource.h"
#include "support/CapturingLogDestination.h"

using namespace clienttest;

namespace {

// Peer type and style stay the same in each payload, so tests that use this helper differ only in
// the version and the player count they pass. The encoding is left to the server side's EncodeId,
// which keeps these tests independent of the payload's byte layout.
Bytes IdPayload(uint8_t major, uint8_t minor, uint8_t patch, uint8_t players)
{
    streamserver::IdFields id;
    id.peerType = 4;
    id.major = major;
    id.minor = minor;
    id.patch = patch;
    id.style = 1;
    id.players = players;
    return streamserver::EncodeId(id);
}

}  // namespace

TEST(EngineClientAddress, AddressTextTable)
{
    // For a refused row the parsed address stays at its default and is not compared. For an
    // accepted row the refused part is null, and EXPECT_STREQ treats two null pointers as equal.
    struct Case {
        const char* text;
        bool ok;
        ServerAddress parsed;
        const char* refused;  // the part named at fault when refused
    };
    // The rows sit on both sides of each limit: port 65535 passes and 65536 fails, octet 255
    // passes and 256 fails. 4294967297 is 2^32 + 1, so a parser that cut the number to 32 bits
    // would see port 1 and accept it. The twenty-digit port does not even fit into 64 bits. When
    // an address lacks its port altogether, the server part is the one named.
    const Case kCases[] = {
        {"10.0.0.1:5000", true, {{10, 0, 0, 1}, 5000}, nullptr},
        {"127.0.0.2:65535", true, {{127, 0, 0, 2}, 65535}, nullptr},
        {"255.255.254.255:1", true, {{255, 255, 254, 255}, 1}, nullptr},
        {"0.0.0.1:5000", true, {{0, 0, 0, 1}, 5000}, nullptr},
        {"255.255.255.255:1", false, {}, "server"},   // broadcast names no server
        {"0.0.0.0:5000", false, {}, "server"},        // nor does "any address"
        {"10.0.0.1:0", false, {}, "port"},
        {"10.0.0.256:5000", false, {}, "server"},
        {"10.0.0.1", false, {}, "server"},
        {"10.0.0:5000", false, {}, "server"},
        {"-1.0.0.1:5000", false, {}, "server"},
        {"10.0.0.1:-5", false, {}, "port"},      // was formatted into the service text as it was
        {"10.0.0.1:65536", false, {}, "port"},   // past the last port
        {"10.0.0.1:4294967297", false, {}, "port"},
        {"host.example:80", false, {}, "server"},
        {" 10.0.0.1:5000", true, {{10, 0, 0, 1}, 5000}, nullptr},        // as %d reads it
        {"10.0.0.1:5000/path", true, {{10, 0, 0, 1}, 5000}, nullptr},    // the pattern ends at the port
        {"10.0.0.1:99999999999999999999", false, {}, "port"},
        {"", false, {}, "server"},
        {"192.0.2.10:abc", false, {}, "port"},
        {"192.0.2.10:", false, {}, "port"},
        {"192.0.2:80", false, {}, "server"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ServerAddress parsed;
        // Starting from a non-null text proves that success writes null to the pointer: if the
        // parser left it alone, the comparison with the row's null would fail.
        const char* refused = "stale";
        EXPECT_EQ(ParseServerAddress(c.text, &parsed, &refused), c.ok);
        EXPECT_STREQ(refused, c.refused);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(parsed.octets, c.parsed.octets, 4), 0);
            EXPECT_EQ(parsed.port, c.parsed.port);
        }
    }
    // Null text is refused even with no place for the result, and the third argument may be left
    // out.
    EXPECT_FALSE(ParseServerAddress(nullptr, nullptr));
}

TEST(EngineClientAddress, ConnectRefusesBadAddressesWithoutStartingAnything)
{
    for (const char* text : {"10.0.0.1:0", "10.0.0.256:5000", "10.0.0.1", "10.0.0.1:70000", "0.0.0.0:5000",
                             "255.255.255.255:5000"}) {
        SCOPED_TRACE(text);
        // A new client for each text keeps a connection left by one attempt from being counted
        // against the next.
        TestClient client;
        EXPECT_FALSE(client.Connect(text));
        EXPECT_EQ(client.GetConnectionCount(), 0u);
        EXPECT_FALSE(client.IsStopped());  // the engine thread never ran
    }
}

TEST(EngineClientVersions, VersionThresholdTable)
{
    struct Case {
        PeerVersion version;
        bool inputHistory;   // newer than 2.1.0
        bool inputIndex;     // 2.1.2
        bool playerSlot;     // 2.2.0
        bool maxPlayers;     // 2.2.1
        bool correction;     // 4.0.4
    };
    // The three parts compare as numbers, in the order major, minor, patch. 2.10.0 passes the
    // 2.2.1 threshold because 10 is greater than 2, while a comparison as text would put it below.
    // 4.1.0 passes 4.0.4 although its patch is smaller, since the minor number has already
    // decided.
    const Case kCases[] = {
        {{1, 9, 9}, false, false, false, false, false}, {{2, 1, 0}, false, false, false, false, false},
        {{2, 1, 1}, true, false, false, false, false},  {{2, 1, 2}, true, true, false, false, false},
        {{2, 2, 0}, true, true, true, false, false},    {{2, 2, 1}, true, true, true, true, false},
        {{3, 0, 0}, true, true, true, true, false},     {{4, 0, 3}, true, true, true, true, false},
        {{4, 0, 4}, true, true, true, true, true},      {{4, 1, 0}, true, true, true, true, true},
        {{5, 0, 0}, true, true, true, true, true},      {{2, 10, 0}, true, true, true, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << int(c.version.major) << "." << int(c.version.minor) << "."
                                        << int(c.version.patch));
        EXPECT_EQ(c.version.AtLeast(kPeerVersionInputHistory), c.inputHistory);
        EXPECT_EQ(c.version.AtLeast(kPeerVersionInputIndex), c.inputIndex);
        EXPECT_EQ(c.version.AtLeast(kPeerVersionLocalPlayerSlot), c.playerSlot);
        EXPECT_EQ(c.version.AtLeast(kPeerVersionMaxPlayers), c.maxPlayers);
        EXPECT_EQ(c.version.AtLeast(kPeerVersionInputIndexCorrection), c.correction);
    }
}

TEST(EngineClientVersions, IdentificationSetsMaxPlayersAndIndexCorrection)
{
    struct Case {
        uint8_t major, minor, patch;
        uint8_t players;
        int maxPlayers;
        bool correction;
        const char* line;
    };
    // The first row announces 4 players but ends with 1, because 2.2.0 is below the version from
    // which the count is believed. From 2.2.1 on the announced number is taken as it is, and the
    // last row shows that this includes 0, which is not raised to 1.
    const Case kCases[] = {
        {2, 2, 0, 4, 1, false, "CCGEngineClient::ProcessReceiveIdPacket(): Old server version, assuming 1 player max"},
        {2, 2, 1, 4, 4, false, "Server reports a maximum of 4 players for this game"},
        {4, 0, 3, 2, 2, false, "Server reports a maximum of 2 players for this game"},
        {4, 0, 4, 3, 3, true, "Server reports a maximum of 3 players for this game"},
        {5, 0, 0, 0, 0, true, "Server reports a maximum of 0 players for this game"},
    };
    for (const Case& c : kCases) {
        // The casts make the version print as numbers; a uint8_t streamed directly would come out
        // as a character.
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor) << "." << int(c.patch));
        // Declared before the client and so destroyed after it, which lets the log also take what
        // the client writes while it is being torn down.
        CapturingLogDestination log;
        TestClient client;
        CConnectionInfo* record = client.LinkIdleRecord();
        const Bytes payload = IdPayload(c.major, c.minor, c.patch, c.players);
        const CGNetHeader header{CG_PACKET_ID, static_cast<uint32_t>(payload.size())};
        // The handler is called directly, without the router and its length check, so the result
        // depends on the handler alone. 1 means the packet was accepted.
        EXPECT_EQ(client.ProcessReceiveIdPacket(record->connection.get(), header, payload.data()), 1);
        EXPECT_EQ(client.GetPlayerCount(), c.maxPlayers);
        EXPECT_EQ(client.IsInputIndexCorrectionOn(), c.correction);
        EXPECT_TRUE(log.Contains(c.line));
    }
    // A short identification is refused before anything is read.
    TestClient client;
    CConnectionInfo* record = client.LinkIdleRecord();
    const Bytes shortId(8, 0);
    const CGNetHeader header{CG_PACKET_ID, 8};
    // This call also bypasses the router, so the handler has to check the length itself. The
    // refusal is a 0, and the player count stays 0 instead of falling back to the 1 that old
    // servers get.
    EXPECT_EQ(client.ProcessReceiveIdPacket(record->connection.get(), header, shortId.data()), 0);
    EXPECT_EQ(client.GetPlayerCount(), 0);
}

TEST(EngineClientRouting, ShortPayloadsAreDroppedWithTheirReadersLine)
{
    struct Case {
        uint16_t type;
        size_t bytes;
        const char* logged;
    };
    // Apart from the empty video setup, the short rows are exactly one byte below their minimum,
    // such as 17 of 18 or 11 of 12, so a comparison that is off by one shows up. The last two rows
    // fail on their type and not on their length: 40 bytes do not help a type that has no route.
    const Case kCases[] = {
        // The client's own rows.
        {CG_PACKET_VIDEO_SETUP, 0, "ProcessReceiveVideoSetupPacket : payload of 0 bytes is shorter than 18; dropped"},
        {CG_PACKET_VIDEO_SETUP, 17, "ProcessReceiveVideoSetupPacket : payload of 17 bytes is shorter than 18; dropped"},
        {CG_PACKET_AUDIO_SETUP, 5, "ProcessAudioSetup: payload of 5 bytes is shorter than 6; dropped"},
        {CG_PACKET_DATA_DISPLAY_UPDATE, 6,
         "CCGEngineClient::ProcessReceiveDataDisplayUpdate(): payload of 6 bytes is shorter than 7; dropped"},
        // The base's rows still apply to a client.
        {CG_PACKET_HELLO_RTP, 11, "ProcessHelloRTP: payload of 11 bytes is shorter than the 12 its layout needs; dropped"},
        {CG_PACKET_AUDIO, 5, "ProcessReceivePacket: audio: payload of 5 bytes is shorter than the 6 its layout needs; "
                             "dropped"},
        {CG_PACKET_INPUT_MAP_TEXT, 5, "ProcessReceivePacket: Unknown packet type 24"},
        {CG_PACKET_PING_REQ, 40, "ProcessReceivePacket: Unknown packet type 8"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.bytes << " bytes");
        TestClient client;
        CConnectionInfo* record = client.LinkIdleRecord();
        // Exactly the bytes the header announces, so ASan sees any read past them.
        const Bytes payload(c.bytes, 0x11);
        const CGNetHeader header{c.type, static_cast<uint32_t>(c.bytes)};
        // Created after the client and its record, and limited to warnings, so that lines from the
        // setup do not disturb the exact count below.
        CapturingLogDestination log(CGLOG_WARNING);
        // The empty row passes a null payload, so the length must be checked before the pointer is
        // used.
        EXPECT_EQ(client.ProcessReceivePacket(record->connection.get(), header, c.bytes ? payload.data() : nullptr, 0),
                  0);
        // The router's timing warning comes and goes with the machine's load.
        std::vector<std::string> texts;
        for (const std::string& text : log.Texts())
            if (text.find("Took a long time processing") == std::string::npos)
                texts.push_back(text);
        // An assertion that ends the test, since the next line reads the first element. It also
        // requires that a dropped packet is reported once and not by both the router and the
        // handler.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], c.logged);
        // A setup packet that is refused must not leave a coder behind.
        EXPECT_EQ(client.GetCoderCount(), 0u);
    }
}

TEST(EngineClientRouting, TheClientRegistersItsOwnRowsAndKeepsTheBasesForTheRest)
{
    struct Case {
        uint16_t type;
        bool own;            // the client's row, not the base's
        uint32_t minLength;  // of the row found
    };
    // A minimum of 0 means the router lets a payload of whatever length through to that handler,
    // which then has to do its own length checks.
    const Case kCases[] = {
        {CG_PACKET_ID, true, kCGIdPayloadSize},
        {CG_PACKET_VIDEO_SETUP, true, CCGEngineClient::kVideoSetupFixedBytes},
        {CG_PACKET_AUDIO_SETUP, true, CCGEngineClient::kAudioSetupFixedBytes},
        {CG_PACKET_DATA_DISPLAY_SETUP, true, 0},
        {CG_PACKET_DATA_DISPLAY_UPDATE, true, CCGEngineClient::kDataDisplayUpdateFixedBytes},
        {CG_PACKET_FRAME_DEBUG_INFO, true, 0},
        {CG_PACKET_SAVE_RESPONSE, true, CCGEngineClient::kSaveResponseFixedBytes},
        {CG_PACKET_PAUSE_CONFIRM, true, CCGEngineClient::kPauseConfirmFixedBytes},
        {CG_PACKET_GAME_EVENT, true, CCGEngineClient::kGameEventFixedBytes},
        {CG_PACKET_VIDEO, true, kCGAvShortHeaderBytes},
        {CG_PACKET_AUDIO, true, kCGAvShortHeaderBytes},
        {CG_PACKET_HELLO_RTP, false, kCGHelloRTPPayloadSize},
        {CG_PACKET_INPUT_SETUP, false, kCGInputSetupSize},
    };
    TestClient client;
    // A plain engine supplies the base's rows, against which the client's are compared.
    sessiontest::TestEngine engine;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        const CGPacketRoute* row = client.FindRoute(c.type);
        const CGPacketRoute* baseRow = engine.FindRoute(c.type);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(baseRow, nullptr);
        EXPECT_EQ(row->type, c.type);
        EXPECT_EQ(row->minLength, c.minLength);
        // This compares addresses, not contents. For an inherited type both objects must return
        // the very same row, which holds only while the base's table is shared between engines; a
        // copy for each engine would fail here although its rows were equal.
        EXPECT_EQ(row != baseRow, c.own);
        // A row of the client's own must also lead to another handler. A new row that still
        // pointed at the base's handler would pass the check above but not this one.
        EXPECT_EQ(row->handle != baseRow->handle, c.own);
    }
    // A type without a row gives null, so callers have to test the result before using it.
    EXPECT_EQ(client.FindRoute(CG_PACKET_PING_REQ), nullptr);
}

TEST(EngineClientRtp, RtpPortsBelow1024AreRefused)
{
    // 1023 is the last port below the limit, and 0 covers a server that names no port.
    for (uint16_t port : {0, 80, 1023}) {
        SCOPED_TRACE(port);
        CapturingLogDestination log;
        TestClient client;
        CConnectionInfo* record = client.LinkIdleRecord();
        EXPECT_FALSE(client.OpenRTP(*record, port));
        EXPECT_TRUE(log.Contains("from the server is outside 1024-65535; staying on TCP"));
        // The refusal must come before the session is started, or the client would be left with a
        // half-open RTP session while it stays on TCP.
        EXPECT_FALSE(client.RTPClientSession().IsActive());
    }
}

TEST(EngineClientPlaceholder, PlaceholderBeforeAnyVideo)
{
    TestClient bare;
    bare.ShowPlaceholder();  // no target: nothing
    FakeVideoTarget video;
    // The target is passed as a plain pointer and is declared before the client, so it is still
    // alive when the client is destroyed.
    TestClient client({.video = &video});
    client.ShowPlaceholder();
    uint32_t width = 0, height = 0;
    float aspect = 0;
    video.GetDimensions(&width, &height, &aspect);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);
    // 1280 / 720 = 1.7777778: the aspect ratio follows from the picture's size.
    EXPECT_FLOAT_EQ(aspect, 1.7777778f);
    ASSERT_EQ(video.draws, 1);
    EXPECT_EQ(video.lastKind, CG_FRAME_KIND_PLACEHOLDER);
    EXPECT_EQ(video.lastFormat, 1);
    EXPECT_EQ(video.lastWidth, 1280);
    EXPECT_EQ(video.lastHeight, 720);
    ASSERT_EQ(video.lastPixels.size(), 1280u * 720u * 4u);
    // The result is gathered in one flag, so a wrong picture gives a single failure instead of up
    // to 921600, one for each pixel.
    bool allPlaceholder = true;
    for (size_t i = 0; i < video.lastPixels.size(); i += 4) {
        uint32_t pixel;
        // Copying the four bytes avoids reading a byte buffer through a uint32_t pointer, which
        // would break the aliasing rules and might be misaligned.
        std::memcpy(&pixel, video.lastPixels.data() + i, 4);
        allPlaceholder = allPlaceholder && pixel == 0xFF112645u;
    }
    EXPECT_TRUE(allPlaceholder);

    // The test card's image replaces it, without a redraw.
    const std::vector<uint32_t> card(192 * 240, 0xFF00FF00u);
    client.SetTestcardImage(reinterpret_cast<const uint8_t*>(card.data()), 192, 240);
    // Still the one draw from before: setting the image only stores it, and the caller must call
    // ShowPlaceholder to make it visible.
    EXPECT_EQ(video.draws, 1);
    client.ShowPlaceholder();
    video.GetDimensions(&width, &height, &aspect);
    EXPECT_EQ(width, 192u);
    EXPECT_EQ(height, 240u);
    // 192 / 240 = 0.8, so the aspect ratio is worked out again for the new image and does not stay
    // at that of the first placeholder.
    EXPECT_FLOAT_EQ(aspect, 0.8f);
    ASSERT_EQ(video.lastPixels.size(), card.size() * 4u);
    EXPECT_EQ(std::memcmp(video.lastPixels.data(), card.data(), video.lastPixels.size()), 0);

    // An image that cannot be a picture keeps the one shown, size and all.
    client.SetTestcardImage(nullptr, 0, 0);
    client.ShowPlaceholder();
    video.GetDimensions(&width, &height, &aspect);
    EXPECT_EQ(width, 192u);
    EXPECT_EQ(height, 240u);
    ASSERT_EQ(video.lastPixels.size(), card.size() * 4u);
    EXPECT_EQ(std::memcmp(video.lastPixels.data(), card.data(), video.lastPixels.size()), 0);
}

TEST(EngineClientProtocol, ProtocolNames)
{
    CapturingLogDestination log;
    EXPECT_STREQ(CCGEngineClient::GetConnectionProtocolName(1), "RTP");
    EXPECT_STREQ(CCGEngineClient::GetConnectionProtocolName(0), "TCP");
    // A number that is not known still gives a printable text and never null, so the result can go
    // straight into a log line.
    EXPECT_STREQ(CCGEngineClient::GetConnectionProtocolName(2), "Unknown");
    EXPECT_TRUE(log.Contains("Unknown connection protocol: 2"));
    TestClient client;
    // TCP is the answer of a new client, before media has arrived over RTP.
    EXPECT_EQ(client.GetConnectionProtocol(), CG_PROTOCOL_TCP);
}

TEST(EngineClientQuality, ConnectionQualityTable)
{
    struct Case {
        const char* name;
        float ping;
        float loss;
        float burstiness;
        bool rtp;
        int quality;
        ConnectionQualityScores scores;
    };
    // The quality is 4 plus the four scores, held at 0 from below. "One step each" gives 4 - 1 - 1
    // - 1 = 1, and "everything bad" gives 4 - 3 - 3 - 3 - 1 = -6, which becomes 0. Each limit
    // belongs to the worse step: a ping of 49.9 costs nothing, 50 costs 1, 99.9 still costs 1 and
    // 100 costs 2. Loss is given in percent, so 1.0 means one packet in a hundred.
    const Case kCases[] = {
        {"perfect over RTP", 49.9f, 0.0f, 11.0f, true, 4, {0, 0, 0, 0}},
        {"ping 100", 100.0f, 0.0f, 0.0f, true, 2, {-2, 0, 0, 0}},
        {"ping 50", 50.0f, 0.0f, 0.0f, true, 3, {-1, 0, 0, 0}},
        {"ping 150", 150.0f, 0.0f, 0.0f, true, 1, {-3, 0, 0, 0}},
        {"TCP only", 0.0f, 0.0f, 0.0f, false, 3, {0, 0, 0, -1}},
        {"loss 0.01%", 0.0f, 0.01f, 0.0f, true, 3, {0, -1, 0, 0}},
        {"loss 0.1%", 0.0f, 0.1f, 0.0f, true, 2, {0, -2, 0, 0}},
        {"loss 1%", 0.0f, 1.0f, 0.0f, true, 1, {0, -3, 0, 0}},
        {"burstiness 12", 0.0f, 0.0f, 12.0f, true, 3, {0, 0, -1, 0}},
        {"burstiness 20", 0.0f, 0.0f, 20.0f, true, 2, {0, 0, -2, 0}},
        {"burstiness 32", 0.0f, 0.0f, 32.0f, true, 1, {0, 0, -3, 0}},
        {"everything bad: clamped at 0", 200.0f, 5.0f, 40.0f, false, 0, {-3, -3, -3, -1}},
        {"one step each", 99.9f, 0.05f, 19.9f, true, 1, {-1, -1, -1, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConnectionQualityScores scores;
        EXPECT_EQ(ScoreConnectionQuality(c.ping, c.loss, c.burstiness, c.rtp, &scores), c.quality);
        EXPECT_EQ(scores.ping, c.scores.ping);
        EXPECT_EQ(scores.loss, c.scores.loss);
        EXPECT_EQ(scores.burstiness, c.scores.burstiness);
        EXPECT_EQ(scores.protocol, c.scores.protocol);
    }
}

TEST(EngineClientQuality, QualityIsLoggedOnceWhileTheScoresStayTheSame)
{
    CapturingLogDestination log;
    CCGReportingBase reporting;
    TestClient client({.reporting = &reporting});
    client.LinkIdleRecord();
    client.AddPingSample(100);  // average ping 100 ms: score -2

    // Counts over the whole log so far, so the expected numbers below add up: 2 after the second
    // part means one new line.
    auto qualityLines = [&] {
        size_t n = 0;
        for (const std::string& line : log.Lines())
            n += line.find("Connection Quality:") != std::string::npos;
        return n;
    };
    // TCP only as well: -1.
    client.UpdateConnectionQuality();
    client.UpdateConnectionQuality();
    // 4 - 2 for the ping - 1 for TCP = 1. Both updates deliver a health sample, and only the log
    // line is held back when the scores repeat.
    EXPECT_EQ(reporting.GetLastHealth(), 1);
    EXPECT_EQ(reporting.GetHealthSampleCount(), 2u);
    EXPECT_EQ(qualityLines(), 1u);
    EXPECT_TRUE(log.Contains("Connection Quality: avgping 100.000000 (-2) packetloss 0.0% (0) Connection TCP (-1) "
                             "Burstiness 0.00 (0) Result 1"));

    // Packet loss of 0.1% changes a score: logged again.
    client.AddReceivedPackets(999);
    // 1 packet lost against 999 received is 0.1%, which scores -2. The sum is then 4 - 2 - 1 - 2 =
    // -1, reported as 0.
    client.AddPacketLoss(1);
    client.UpdateConnectionQuality();
    EXPECT_EQ(qualityLines(), 2u);
    EXPECT_EQ(reporting.GetLastHealth(), 0);
    EXPECT_EQ(client.GetLastLoggedScores().loss, -2);

    // Burstiness comes from the mean of the lag windows' burstiness.
    client.ResetPeriodCounters();
    // Two different samples tell a mean from a sum: 10 + 30 = 40 would score -3, not -2.
    client.AddBurstinessSample(10.0f);
    client.AddBurstinessSample(30.0f);  // mean 20: score -2
    client.UpdateConnectionQuality();
    EXPECT_EQ(client.GetLastLoggedScores().burstiness, -2);
}

TEST(EngineClientQuality, PerfectConnectionLogsNothing)
{
    CapturingLogDestination log;
    CCGReportingBase reporting;
    TestClient client({.reporting = &reporting});
    CConnectionInfo* record = client.LinkIdleRecord();
    // 49 ms lies just under the first limit of 50 ms, so the ping costs nothing.
    client.AddPingSample(49);
    // Media over RTP: a video packet through the RTP session marks it.
    ServerRtpEnd server;
    ASSERT_TRUE(SetupAgainstServer(client.RTPClientSession(), server, &client, record));
    const Bytes video = RtpDatagram(streamserver::EncodePacketWithLength(3, 7, {1, 0, 0, 0, 0, 0, 9}));
    // The datagram carries the server's address and port, as one from the network would. It is
    // this packet that turns the reported protocol to RTP and so removes the -1 for TCP.
    client.RTPClientSession().InjectDatagram(video.data(), video.size(), kServerIp, server.port);
    EXPECT_EQ(client.GetConnectionProtocol(), CG_PROTOCOL_RTP);
    client.UpdateConnectionQuality();
    // The health sample is still delivered, so the missing log line does not mean that the update
    // was skipped.
    EXPECT_EQ(reporting.GetLastHealth(), 4);
    EXPECT_FALSE(log.Contains("Connection Quality:"));
}

TEST(EngineClientQuality, AfterTheConnectionEndsTheQualityIsZero)
{
    CapturingLogDestination log;
    CCGReportingBase reporting;
    FakeVideoTarget video;
    FakeAudioTarget audio;
    FakeInputTarget input;
    // The targets and the reporting object are declared before the client, so the pointers it
    // holds stay valid until its destructor has finished.
    TestClient client({.video = &video, .audio = &audio, .reporting = &reporting, .input = &input});
    client.UpdateConnectionQuality();
    // Without a single sample the averages must count as 0 and not divide by zero, which leaves 4
    // - 1 = 3.
    EXPECT_EQ(reporting.GetLastHealth(), 3);  // TCP only

    // The end can be handled without a connection, so the handler must not rely on the pointer.
    EXPECT_EQ(client.ProcessEndConnection(nullptr), 1);
    EXPECT_TRUE(client.IsConnectionEnded());
    EXPECT_EQ(audio.ended.load(), 1);
    ASSERT_EQ(input.SetupCount(), 1u);
    // The input target receives a default setup, which replaces whatever the server had set up
    // before.
    EXPECT_EQ(input.setups[0].bytes, InputSetup{}.bytes);
    EXPECT_EQ(video.Draws(), 1);  // the placeholder is back
    // The first update takes the health from 3 to 0 and writes the line; the other two find it at
    // 0 already and stay silent.
    for (int i = 0; i < 3; ++i)
        client.UpdateConnectionQuality();
    EXPECT_EQ(reporting.GetLastHealth(), 0);
    size_t done = 0;
    for (const std::string& line : log.Lines())
        done += line.find("Connection: Done - disconnect") != std::string::npos;
    EXPECT_EQ(done, 1u);  // only while the last health was not yet 0
}

TEST(EngineClientReporting, HealthEventIsSetOncePerRunOfTenEqualValues)
{
    CEvent event;
    CCGReportingBase reporting(&event);
    for (int i = 0; i < 9; ++i)
        reporting.AddHealthSample(3);
    // Nine equal values are one short of a run, so the event must still be unset.
    EXPECT_FALSE(event.Wait(0));
    reporting.AddHealthSample(3);
    EXPECT_TRUE(event.Wait(0));
    reporting.AddHealthSample(3);
    // The successful wait before this used up the signal, and the eleventh equal value does not
    // set it again: a run signals when it reaches ten, not on each value after that.
    EXPECT_FALSE(event.Wait(0));
    // One different value ends the run. The ten values that follow therefore form a new one and
    // set the event a second time.
    reporting.AddHealthSample(2);
    for (int i = 0; i < 10; ++i)
        reporting.AddHealthSample(3);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_STREQ(HealthName(4), "Excellent");
    // 4 is the highest health with a name. Values outside the range on either side give a fixed
    // text, so the function never reads past its names.
    EXPECT_STREQ(HealthName(5), "??? INVALID ???");
    EXPECT_STREQ(HealthName(-1), "??? INVALID ???");
}

TEST(EngineClientSave, PendingSaveIsReportedLostAtDisconnection)
{
    // Static storage lets the callback reach the list without a capture. It also keeps its
    // contents when the test is repeated in one process, which is why it is cleared first.
    static std::vector<std::pair<bool, std::u16string>> results;
    results.clear();
    CapturingLogDestination log;
    {
        TestClient client;
        client.SetSaveResultCallback([](bool ok, const std::u16string& text) { results.emplace_back(ok, text); });
        CConnectionInfo* record = client.LinkIdleRecord();
        client.SetSavePending(true);
        client.DisconnectConnection(record, true);
        // Clearing the flag is what keeps the destructor from reporting the same save again; the
        // count of exactly 2 below depends on it.
        EXPECT_FALSE(client.IsSavePending());
        // The first record has been disconnected, so the second save needs a new one.
        client.LinkIdleRecord();
        client.SetSavePending(true);
    }  // the destructor reports the second one
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].first);
    EXPECT_EQ(results[0].second, u"Connection Lost");
    EXPECT_TRUE(log.Contains("Reporting save failed due to disconnection"));
}

TEST(EngineClientSync, ReviewSyncRetunesOnEveryFifthCall)
{
    TestClient client;
    // Five draw times of 6 ms: the review raises the value by one.
    for (uint16_t frame = 1; frame <= 5; ++frame) {
        client.FrameTimings().OnFirstPacket(frame, 1000, 1000);
        client.FrameTimings().SetFrameStage(frame, GL_DRAW_BEGIN, 1100);
        client.FrameTimings().SetFrameStage(frame, GL_BUFFER_SWAP, 1106);
    }
    int changed = 0;
    for (int i = 0; i < 10; ++i)
        changed += client.ReviewSync(5) != 5;
    EXPECT_EQ(changed, 2);

    // A nominal rate far above 1000 Hz gives a period of 0 ms: no crash, a value.
    client.VideoEfficiency().SetNominalRate(5000.0);
    for (int i = 0; i < 5; ++i)
        EXPECT_LE(client.ReviewSync(5), 5u);
}

TEST(EngineClientHello, HelloNumbersOfRecordsAddedInTheSameSecondDiffer)
{
    // Regression: numbers drawn from a generator seeded with the time in
    // seconds were equal for every record made within one second, and so
    // guessable by anyone who knew when the client connected.
    TestClient client;
    for (int i = 0; i < 32; ++i)
        client.LinkIdleRecord();
    const std::vector<uint32_t> numbers = client.HelloNumbers();
    ASSERT_EQ(numbers.size(), 32u);
    const std::set<uint32_t> distinct(numbers.begin(), numbers.end());
    // One chance collision is allowed. Among 32 random 31-bit numbers there are 496 pairs, so even
    // one match has odds of about 1 in 4 million, and two do not happen in practice.
    EXPECT_GE(distinct.size(), 31u);
    for (uint32_t n : numbers) {
        EXPECT_NE(n, 0u);
        // The numbers stay within 31 bits, so they remain positive when held in a signed 32-bit
        // integer, and 0 is excluded by the check before.
        EXPECT_LE(n, 0x7FFFFFFFu);
    }
    std::set<uint32_t> draws;
    for (int i = 0; i < 1000; ++i)
        draws.insert(SecureRandomNonZero31());
    // 1000 draws form 499500 pairs, which makes one collision a matter of about 1 in 4300 runs;
    // hence one is tolerated here too.
    EXPECT_GE(draws.size(), 999u);
    EXPECT_EQ(draws.count(0u), 0u);
}

// Regression: StopThreads stopped RTP and the engine but left the
// connection's thread running, so its ReceivePacket calls raced the
// destructors (a race on the vptr under TSan). Every round destroys the
// client while a peer keeps its connection thread handing packets in.
TEST(EngineClientShutdown, DestroyedWhileItsConnectionThreadCallsIn)
{
    const Bytes packet = streamserver::EncodePacket(CG_PACKET_GAME_EVENT, Bytes(16, 2));
    // Whether the threads meet at the wrong moment depends on timing, so one round proves little.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        // The zeroed port lets the system choose a free one, which getsockname reads back below. A
        // fixed port could clash with other tests running at the same time.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        sessiontest::SocketPair accepted;  // b: the server's end
        accepted.b = listener;             // closed with the pair
        // It goes on sending while the client is destroyed, which is the situation under test, so
        // it must not end before the client does.
        sessiontest::PacketFeeder feeder;  // outlives the client
        auto client = std::make_unique<TestClient>();
        ASSERT_TRUE(client->Connect(("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str()));
        pollfd entry{listener, POLLIN, 0};
        // The wait is limited to 5 seconds, so a client that never connects fails the test instead
        // of blocking it in accept4.
        ASSERT_EQ(poll(&entry, 1, 5000), 1);
        accepted.a = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted.a, 0);
        feeder.Start(accepted.a, packet);
        // A handled packet proves that the connection thread is already calling into the client.
        // Without this wait the teardown could come before the first call and test nothing.
        ASSERT_TRUE(WaitUntil([&] { return client->HandledCount(CG_PACKET_GAME_EVENT) > 0; }));
        // Even rounds stop the threads first and then destroy the client, so the destructor must
        // cope with threads that have already ended. Odd rounds leave all the stopping to the
        // destructor.
        if (round % 2 == 0) {
            // StopThreads alone leaves nothing that calls in.
            EXPECT_TRUE(client->StopThreads());
            EXPECT_EQ(client->GetConnectionCount(), 0u);
        }
        client.reset();
    }
}

// Until the server's number is known, hellos are due every 50 ms: the engine
// loop wakes for them instead of waiting its usual 100 ms, but only once RTP
// is open (before that no hello can go out).
TEST(EngineClientHello, LoopWakesForTheFiftyMsHellosOnceRtpIsOpen)
{
    sessiontest::TestClock clock;
    ServerRtpEnd server;
    TestClient client;
    // Set before the record is added, so that the waits below depend on the test's clock alone and
    // not on real time.
    client.SetTimeProvider(&clock);
    CConnectionInfo* record = client.LinkIdleRecord();
    client.Idle();
    EXPECT_EQ(client.CommandWaitMs(), CCGEngine::kCommandWaitMs);
    ASSERT_TRUE(SetupAgainstServer(client.RTPClientSession(), server, &client, record));
    // 100 ms is more than the 50 ms between hellos, so one is certain to be due at the next Idle.
    clock.Advance(100);
    client.Idle();  // a hello goes out now
    // The hello has just gone out, so the next is 50 ms away; the wait is that interval plus 1 ms.
    EXPECT_EQ(client.CommandWaitMs(), 51u);
    clock.Advance(30);
    // 51 - 30 = 21: the wait is worked out from the clock at each call, without another Idle in
    // between, so a loop that wakes early does not start the interval again.
    EXPECT_EQ(client.CommandWaitMs(), 21u);
}
