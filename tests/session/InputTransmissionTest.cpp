// Input leaving the engine client: INPUT payloads byte for byte at each
// server version over TCP (against the test server), the input history over
// RTP (a recording RTP session stands in) with its cap, resends and the
// server's pickup ending them, raw input, input-map chunks, pause and
// player-slot requests.
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "input/RawInputRecord.h"
#include "support/CapturingLogDestination.h"

using namespace clienttest;
using sessiontest::RecordingRTPSession;
using sessiontest::TestClock;
using streamserver::ServerConfig;
using streamserver::StreamServer;

namespace {

ServerConfig TcpServer(uint8_t major, uint8_t minor, uint8_t patch)
{
    ServerConfig config;
    config.bindAddress = kServerAddress;
    config.idStyle = 1;
    config.versionMajor = major;
    config.versionMinor = minor;
    config.versionPatch = patch;
    config.maxPlayers = 4;
    return config;
}

// A client connected to a TCP-only test server of the given version, with
// the server's identification handled.
struct TcpSession {
    explicit TcpSession(uint8_t major, uint8_t minor, uint8_t patch) : server(TcpServer(major, minor, patch))
    {
        started = server.Start() && client.Connect(server.Address().c_str()) &&
                  WaitUntil([&] { return client.HandledCount(CG_PACKET_ID) == 1; });
    }
    StreamServer server;
    TestClient client;
    bool started = false;
};

// An engine client whose first record has finished the RTP handshake, with
// a recording RTP session: what goes out over RTP is kept, nothing runs.
class RtpInputClient : public CCGEngineClient {
public:
    RtpInputClient(PeerVersion version, OSATimeProvider* clock)
    {
        SetTimeProvider(clock);
        // Start and stop as a connected client would: RTP sends become possible.
        Init("");
        StopThreads();
        CConnectionInfo r;
        r.connection = std::make_unique<CCGConnection>();
        r.peerType = kCGPeerTypeServerDefault;
        r.peerVersionMajor = version.major;
        r.peerVersionMinor = version.minor;
        r.peerVersionPatch = version.patch;
        record = AddConnectionRecord(std::move(r));
        // Linking a record starts its handshake afresh; this one has finished it.
        CCritSectLock lock(m_connectionsLock);
        record->handshakeDone = 1;
    }
    ~RtpInputClient() override { StopThreads(); }
    CRTPSession* GetRTPSession(CConnectionInfo&) override { return &rtp; }

    // The engine packets of one type sent over RTP, payloads only.
    std::vector<Bytes> SentOfType(uint16_t type)
    {
        std::vector<Bytes> out;
        for (const Bytes& packet : rtp.Sent()) {
            CGNetHeader header;
            std::memcpy(&header, packet.data(), kCGNetHeaderSize);
            if (header.type == type)
                out.emplace_back(packet.begin() + kCGNetHeaderSize, packet.end());
        }
        return out;
    }

    RecordingRTPSession rtp;
    CConnectionInfo* record = nullptr;
};

// The history's records: {sequence, payload}.
std::vector<std::pair<uint16_t, Bytes>> SplitHistory(const Bytes& history)
{
    std::vector<std::pair<uint16_t, Bytes>> records;
    size_t at = 0;
    while (at + 4 <= history.size()) {
        const uint16_t sequence = static_cast<uint16_t>(history[at] | (history[at + 1] << 8));
        const uint16_t length = static_cast<uint16_t>(history[at + 2] | (history[at + 3] << 8));
        records.emplace_back(sequence, Bytes(history.begin() + at + 4, history.begin() + at + 4 + length));
        at += 4 + length;
    }
    EXPECT_EQ(at, history.size()) << "the history holds whole records only";
    return records;
}

}  // namespace

TEST(InputTransmission, InputPayloadsPerServerVersionOverTcp)
{
    struct Case {
        const char* name;
        PeerVersion version;
        std::function<void(CCGEngineClient&)> act;
        std::vector<Bytes> expected;  // INPUT payloads, in order
    };
    const int32_t axes[] = {100, 200};
    const Case kCases[] = {
        {"joystick, old server", {2, 1, 0},
         [](CCGEngineClient& c) { c.SubmitJoystickInput(1, 0, 0x10, true); },
         {{0x12, 0x00, 0x10, 0x00}}},
        {"the same press twice sends once", {2, 1, 0},
         [](CCGEngineClient& c) {
             c.SubmitJoystickInput(1, 0, 0x10, true);
             c.SubmitJoystickInput(1, 0, 0x10, true);
             c.SubmitJoystickInput(1, 0, 0x10, false);
         },
         {{0x12, 0x00, 0x10, 0x00}, {0x12, 0x00, 0x00, 0x00}}},
        {"joystick gets the index from 2.1.2", {2, 1, 2},
         [](CCGEngineClient& c) {
             c.SubmitJoystickInput(1, 0, 0x10, true);
             c.SubmitJoystickInput(0, 1, 0x01, true);
         },
         {{0x12, 0x40, 0x10, 0x00, 1, 1, 2, 1, 0}, {0x21, 0x40, 0x01, 0x00, 1, 1, 2, 2, 0}}},
        {"2.1.1 keeps the short form", {2, 1, 1},
         [](CCGEngineClient& c) { c.SubmitJoystickInput(1, 0, 0x10, true); },
         {{0x12, 0x00, 0x10, 0x00}}},
        {"coin and start", {2, 1, 0},
         [](CCGEngineClient& c) {
             c.SubmitCoin(0, true);
             c.SubmitStart(0, true);
         },
         {{0x11, 0x00, 0x00, 0x40}, {0x11, 0x00, 0x00, 0x60}}},
        {"key, new server", {2, 1, 2},
         [](CCGEngineClient& c) { c.SubmitKeyboard(0, 5, true); },
         {{0x01, 0x40, 0x02, 0x00, 0x01, 0x05, 0x80, 0x01, 0x02, 0x01, 0x00}}},
        {"key, old server, every call sends", {2, 1, 1},
         [](CCGEngineClient& c) {
             c.SubmitKeyboard(2, 107, false);
             c.SubmitKeyboard(2, 107, false);
         },
         {{0x04, 0x40, 0x00, 0x01, 107, 0x00}, {0x04, 0x40, 0x00, 0x01, 107, 0x00}}},
        {"bad keys and players send nothing", {2, 1, 2},
         [](CCGEngineClient& c) {
             c.SubmitKeyboard(0, 108, true);
             c.SubmitKeyboard(4, 1, true);
             c.SubmitKeyboard(-1, 1, true);
             c.SubmitJoystickInput(4, 0, 1, true);
             c.SubmitJoystickInput(0, 2, 1, true);
             c.SubmitAnalogueJoystick(4, 1, true);
         },
         {}},
        {"analogue buttons", {2, 1, 0},
         [](CCGEngineClient& c) {
             c.SubmitAnalogueJoystick(3, 0x0101, true);
             c.SubmitAnalogueJoystick(3, 0x0001, false);
             c.SubmitAnalogueJoystick(3, 0x0001, false);
         },
         {{0x88, 0x00, 0x01, 0x01}, {0x88, 0x00, 0x00, 0x01}}},
        {"analogue sends only changed axes", {2, 1, 0},
         [&](CCGEngineClient& c) {
             c.SubmitAnalogue(0, 0x0100, 0, 0, std::span<const int32_t>(axes, 1));
             c.SubmitAnalogue(0, 0x0300, 0, 0, std::span<const int32_t>(axes, 2));
             c.SubmitAnalogue(0, 0x0300, 0, 0, std::span<const int32_t>(axes, 2));  // nothing changed
         },
         {{0x01, 0x01, 100, 0}, {0x01, 0x02, 200, 0}}},
        {"analogue buttons and a negative axis with the index", {2, 1, 2},
         [](CCGEngineClient& c) {
             const int32_t value[] = {-2};
             c.SubmitAnalogue(1, 0x0880, 0x0005, 0x0004, std::span<const int32_t>(value, 1));
         },
         {{0x82, 0x48, 0x01, 0x00, 0xFE, 0xFF, 1, 1, 2, 1, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TcpSession session(c.version.major, c.version.minor, c.version.patch);
        ASSERT_TRUE(session.started);
        c.act(session.client);
        // A marker after the case's inputs, in the same priority (a pause
        // request, priority 2, may overtake them): once it arrives, everything
        // before it has.
        session.client.SubmitInputMap(u"m", 0);
        ASSERT_TRUE(session.server.WaitForCount(streamserver::kInputMapText, 1, 30000));
        std::vector<Bytes> got;
        for (const auto& packet : session.server.ReceivedOfType(streamserver::kInput))
            got.push_back(packet.payload);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(InputTransmission, InputMapGoesOutInChunksOf512Bytes)
{
    TcpSession session(2, 1, 0);
    ASSERT_TRUE(session.started);
    // 1100 UTF-8 bytes: 550 two-byte characters.
    const std::u16string text(550, u'\u00e9');
    session.client.SubmitInputMap(text, 3);
    ASSERT_TRUE(session.server.WaitForCount(streamserver::kInputMapText, 3, 30000));
    const auto chunks = session.server.ReceivedOfType(streamserver::kInputMapText);
    const size_t sizes[] = {512, 512, 76};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes& p = chunks[i].payload;
        ASSERT_EQ(p.size(), 12 + sizes[i]);
        EXPECT_EQ(p[0] | (p[1] << 8), 0);
        EXPECT_EQ(p[2] | (p[3] << 8), 3);
        uint32_t whole, chunk;
        std::memcpy(&whole, p.data() + 4, 4);
        std::memcpy(&chunk, p.data() + 8, 4);
        EXPECT_EQ(whole, 1100u);
        EXPECT_EQ(chunk, sizes[i]);
    }
    session.client.SubmitInputMap(u"", 0);  // an empty text sends nothing
    session.client.SubmitJoystickInput(0, 0, 1, true);
    ASSERT_TRUE(session.server.WaitForCount(streamserver::kInput, 1, 30000));
    EXPECT_EQ(session.server.CountOf(streamserver::kInputMapText), 3u);
}

TEST(InputTransmission, LocalPlayerSlotNeedsServer220AndAKnownPlayer)
{
    struct Case {
        PeerVersion version;
        int player;
        bool sent;
    };
    const Case kCases[] = {{{2, 2, 0}, 1, true}, {{2, 1, 9}, 1, false}, {{4, 0, 4}, 3, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.player);
        TcpSession session(c.version.major, c.version.minor, c.version.patch);
        ASSERT_TRUE(session.started);
        session.client.EnsurePlayerStructures(1);
        session.client.SubmitJoystickInput(1, 0, 0x10, true);
        session.client.RequestLocalPlayerSlot(c.player);
        session.client.SubmitPauseControl(0, 1);  // the slot request's priority
        ASSERT_TRUE(session.server.WaitForCount(streamserver::kPauseControl, 1, 30000));
        EXPECT_EQ(session.server.ReceivedOfType(streamserver::kPauseControl).at(0).payload, (Bytes{0, 1}));
        const auto slots = session.server.ReceivedOfType(streamserver::kLocalPlayerSlot);
        ASSERT_EQ(slots.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(slots[0].payload, (Bytes{0, static_cast<uint8_t>(c.player)}));
            // The slot's transmitted state was reset: the same press is a change again.
            session.client.SubmitJoystickInput(1, 0, 0x10, true);
            ASSERT_TRUE(session.server.WaitForCount(streamserver::kInput, 2, 30000));
        }
    }
}

TEST(InputTransmission, WithoutRtpNewServersGetTcpAndTheWaitIsLogged)
{
    CapturingLogDestination log;
    TcpSession session(2, 1, 2);
    ASSERT_TRUE(session.started);
    session.client.SubmitJoystickInput(0, 0, 1, true);
    ASSERT_TRUE(session.server.WaitForCount(streamserver::kInput, 1, 30000));
    EXPECT_TRUE(log.Contains("RTP not ready: 0, N"));
    EXPECT_EQ(session.server.CountOf(streamserver::kInputHistory), 0u);
}

TEST(InputTransmission, HistoryRecordsEveryInputOverRtp)
{
    TestClock clock;
    RtpInputClient client({2, 1, 2}, &clock);
    client.SubmitJoystickInput(1, 0, 0x10, true);
    client.SubmitKeyboard(0, 5, true);
    const auto sent = client.SentOfType(CG_PACKET_INPUT_HISTORY);
    ASSERT_EQ(sent.size(), 2u);
    const auto records = SplitHistory(sent[1]);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, 0);  // history numbers start at 0 ...
    EXPECT_EQ(records[0].second, (Bytes{0x12, 0x40, 0x10, 0x00, 1, 1, 2, 1, 0}));  // ... input indices at 1
    EXPECT_EQ(records[1].first, 1);
    EXPECT_EQ(records[1].second, (Bytes{0x01, 0x40, 0x02, 0x00, 0x01, 0x05, 0x80, 0x01, 0x02, 0x02, 0x00}));
    EXPECT_TRUE(client.SentOfType(CG_PACKET_INPUT).empty());

    // 2.1.1 has no index but still goes through the history.
    RtpInputClient older({2, 1, 1}, &clock);
    older.SubmitJoystickInput(1, 0, 0x10, true);
    const auto olderSent = older.SentOfType(CG_PACKET_INPUT_HISTORY);
    ASSERT_EQ(olderSent.size(), 1u);
    EXPECT_EQ(SplitHistory(olderSent[0]).at(0).second, (Bytes{0x12, 0x00, 0x10, 0x00}));
}

TEST(InputTransmission, HistoryKeepsTheNewestRecordsThatFit1294Bytes)
{
    TestClock clock;
    RtpInputClient client({2, 1, 2}, &clock);
    // Each key record is 4 + 11 bytes: 86 fit in 1294.
    for (int i = 0; i < 100; ++i)
        client.SubmitKeyboard(0, i % 100, true);
    const Bytes history = client.GetInputHistoryPayload();
    EXPECT_LE(history.size(), CCGEngineClient::kInputHistoryMaxBytes);
    const auto records = SplitHistory(history);
    ASSERT_EQ(records.size(), 86u);
    EXPECT_EQ(records.front().first, 14);
    EXPECT_EQ(records.back().first, 99);
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].first, records[i - 1].first + 1) << "oldest first";
    EXPECT_EQ(client.SentOfType(CG_PACKET_INPUT_HISTORY).back(), history);
}

TEST(InputTransmission, ResendsTripleTheirGapUntilTheNewestIndexIsPickedUp)
{
    TestClock clock(5000);
    RtpInputClient client({2, 1, 2}, &clock);
    client.SubmitJoystickInput(0, 0, 1, true);  // history number 0, input index 1
    ASSERT_EQ(client.SentOfType(CG_PACKET_INPUT_HISTORY).size(), 1u);

    // Sent at t, then about t+1, t+3, t+9, t+27.
    std::vector<uint64_t> resentAt;
    for (uint64_t t = 5000; t <= 5030; ++t) {
        clock.Set(t);
        const size_t before = client.SentOfType(CG_PACKET_INPUT_HISTORY).size();
        client.Tick(static_cast<uint32_t>(t));
        if (client.SentOfType(CG_PACKET_INPUT_HISTORY).size() > before)
            resentAt.push_back(t);
    }
    EXPECT_EQ(resentAt, (std::vector<uint64_t>{5001, 5003, 5009, 5027}));

    // The pickup of history number 0 is not the pickup of input 1: resends go on.
    client.InputTimings().SetStageTime(0, MESSAGE_GENERATED, 5000);
    client.InputTimings().SetStageTime(0, EMULATOR_PICKUP, 5001);
    clock.Set(5081);
    client.Tick(5081);
    EXPECT_EQ(client.SentOfType(CG_PACKET_INPUT_HISTORY).size(), 6u);
    EXPECT_FALSE(client.GetInputHistoryPayload().empty());

    // The server picked input 1 up: the next due tick stops the resends.
    client.InputTimings().SetStageTime(1, EMULATOR_PICKUP, 5002);
    clock.Set(5300);
    client.Tick(5300);
    EXPECT_TRUE(client.GetInputHistoryPayload().empty());
    clock.Set(9000);
    client.Tick(9000);
    EXPECT_EQ(client.SentOfType(CG_PACKET_INPUT_HISTORY).size(), 6u);

    // The next input travels with the records kept.
    client.SubmitJoystickInput(0, 0, 1, false);
    const auto records = SplitHistory(client.SentOfType(CG_PACKET_INPUT_HISTORY).back());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].first, 1);
}

TEST(InputTransmission, RawInputGoesAsAHistoryOverRtp)
{
    TestClock clock;
    RtpInputClient client({4, 0, 4}, &clock);
    client.SubmitRaw(nullptr);  // nothing yet: an empty packet
    RawInputRecord key;
    key.Begin(RawInputRecord::KIND_KEY, 20);
    key.PutU16(16, 0x41);
    client.SubmitRaw(&key);
    client.SubmitRaw(&key);
    client.SubmitRaw(nullptr);  // re-sends the history as it is
    const auto sent = client.SentOfType(CG_PACKET_RAW_INPUT);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[0].empty());
    ASSERT_EQ(sent[1].size(), 20u);
    ASSERT_EQ(sent[2].size(), 40u);
    EXPECT_EQ(sent[3], sent[2]);
    // Each record carries its own input index at bytes 6-7.
    EXPECT_EQ(sent[2][6] | (sent[2][7] << 8), 1);
    EXPECT_EQ(sent[2][26] | (sent[2][27] << 8), 2);
    // The cap: 1294 / 20 = 64 records.
    for (int i = 0; i < 100; ++i)
        client.SubmitRaw(&key);
    EXPECT_EQ(client.SentOfType(CG_PACKET_RAW_INPUT).back().size(), 64u * 20u);
}
