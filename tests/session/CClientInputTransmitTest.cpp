// The client's input transmission on its own: a fake engine behind the hooks
// (one record whose version, wait counter and handshake a case sets) and
// what reaches its TCP and RTP sends.
#include "session/client/CClientInputTransmit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "input/RawInputRecord.h"
#include "session/net/CConnectionInfo.h"
#include "support/CapturingLogDestination.h"

namespace {

// One send as a hook saw it. The payload is copied during the call, so it stays comparable after
// the sender has changed or freed its buffer.
struct Sent {
    std::string channel;  // "tcp" or "rtp"
    uint16_t type;
    std::vector<uint8_t> payload;
};

// The engine side: one record (or none), its index counter and the sends.
struct FakeEngine {
    // When false, firstRecord fails and GetRoute with it.
    bool hasRecord = true;
    // When false, takeIndex refuses even the right record, as if it had left the engine's list
    // after the route was taken.
    bool listed = true;
    PeerVersion version{4, 0, 0};
    int32_t waitCounter = 5;
    // Compared with the record's wait counter: 5 against 5 lets RTP be used, 2 against 5 does not,
    // and -1 switches RTP off.
    int32_t tcpPackets = 5;
    bool handshake = true;
    // The first indexed input of a test gets 7, the value looked for in the payloads below.
    uint16_t nextIndex = 7;
    uint32_t now = 1000;
    // Indices the server is taken to have picked up. Adding the newest one ends the re-sends.
    std::set<uint16_t> pickedUp;
    std::vector<uint16_t> generated;
    std::vector<Sent> sent;
    CConnectionInfo record;

    // The hooks capture this, so the engine has to outlive the transmit object and stay where it
    // is. They read the fields when called, so a test can change version, clock or record after
    // the transmit object is built.
    CClientInputTransmit::Hooks Hooks()
    {
        return CClientInputTransmit::Hooks{
            .firstRecord =
                [this](InputRoute* route) {
                    // Returns before the route is touched, so a failed lookup leaves it as the
                    // caller had it.
                    if (!hasRecord)
                        return false;
                    route->record = &record;
                    route->version = version;
                    route->waitCounter = waitCounter;
                    route->handshake = handshake;
                    return true;
                },
            .takeIndex =
                [this](CConnectionInfo* r, uint16_t* index) {
                    // A null or foreign record gets no index and does not advance the counter.
                    if (r != &record || !listed)
                        return false;
                    *index = nextIndex++;
                    return true;
                },
            .tcpPackets = [this] { return tcpPackets; },
            .now = [this] { return now; },
            .indexGenerated = [this](uint16_t index, uint32_t) { generated.push_back(index); },
            .pickedUp = [this](uint16_t index) { return pickedUp.count(index) != 0; },
            .sendTcp =
                [this](const InputRoute&, int, const CGNetHeader& header, const uint8_t* payload) {
                    // Copies as many bytes as the header declares, so the header length has to
                    // match the payload behind it. A longer one would read past its end.
                    sent.push_back({"tcp", header.type, {payload, payload + header.length}});
                    return true;
                },
            .sendRtp =
                [this](const InputRoute&, const CGNetHeader& header, const uint8_t* payload) {
                    sent.push_back({"rtp", header.type, {payload, payload + header.length}});
                    return true;
                },
        };
    }
};

// A joystick payload as the client builds one: mask, then the word.
std::vector<uint8_t> JoystickPayload() { return {0x11, 0x00, 0x01, 0x00}; }

// Runs one joystick input through route, sequence data and transmit.
void SendJoystick(CClientInputTransmit& transmit)
{
    InputRoute route;
    // On failure this returns from the helper only. The calling test goes on and then sees that
    // nothing was sent.
    ASSERT_TRUE(transmit.GetRoute(&route));
    CGNetHeader header{CG_PACKET_INPUT, 4};
    std::vector<uint8_t> payload = JoystickPayload();
    uint16_t index = 0;
    // This has to come before the transmit, because it may extend the payload and the header
    // length with it. For a 4.0.0 peer the 4 bytes become 9.
    transmit.AddInputSequenceData(route, header, payload, &index);
    transmit.TransmitInput(route, header, payload, index);
}

}  // namespace

// Runs the same joystick input against different peers and RTP states, and checks the channel, the
// packet type, the exact bytes and the index use.
TEST(ClientInputTransmit, AnInputTakesTheHistoryOnlyWhenThePeerTakesItAndRtpIsUsable)
{
    struct Case {
        const char* name;
        PeerVersion version;
        bool handshake;
        int32_t waitCounter;
        int32_t tcpPackets;
        const char* channel;
        uint16_t type;
        bool indexed;      // the extra section with the input index
        const char* line;  // nullptr: none looked for
    };
    // The versions mark two thresholds: 2.1.0 takes neither history nor index, 2.1.1 takes the
    // history, and 4.0.0 takes both. The other rows keep 4.0.0 and disturb one RTP condition each,
    // so the input falls back to TCP but keeps its index. The log line shows the wait counter and
    // then the handshake as Y or N.
    const Case kCases[] = {
        {"new peer, RTP usable", {4, 0, 0}, true, 5, 5, "rtp", CG_PACKET_INPUT_HISTORY, true, nullptr},
        {"history without index", {2, 1, 1}, true, 5, 5, "rtp", CG_PACKET_INPUT_HISTORY, false, nullptr},
        {"no handshake yet", {4, 0, 0}, false, 5, 5, "tcp", CG_PACKET_INPUT, true, "RTP not ready: 5, N"},
        {"still in the TCP packets", {4, 0, 0}, true, 2, 5, "tcp", CG_PACKET_INPUT, true, "RTP not ready: 2, Y"},
        {"RTP switched off", {4, 0, 0}, true, 5, -1, "tcp", CG_PACKET_INPUT, true, "RTP not ready: 5, Y"},
        {"old peer", {2, 1, 0}, true, 5, 5, "tcp", CG_PACKET_INPUT, false, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        FakeEngine engine;
        engine.version = c.version;
        engine.handshake = c.handshake;
        engine.waitCounter = c.waitCounter;
        engine.tcpPackets = c.tcpPackets;
        CClientInputTransmit transmit(engine.Hooks());
        SendJoystick(transmit);

        ASSERT_EQ(engine.sent.size(), 1u);
        const Sent& sent = engine.sent[0];
        EXPECT_EQ(sent.channel, c.channel);
        EXPECT_EQ(sent.type, c.type);
        // The input as it went out: in the history it follows the record's
        // 4-byte head (sequence number, length).
        const size_t at = c.type == CG_PACKET_INPUT_HISTORY ? CInputHistory::kRecordHeaderBytes : 0;
        std::vector<uint8_t> expected = JoystickPayload();
        // For an indexed input 11 00 01 00 becomes 11 40 01 00 01 01 02 07 00. The mask is stored
        // low byte first, so 0x40 in its second byte is bit 14, and the last two bytes are index
        // 7.
        if (c.indexed) {
            expected[1] |= 0x40;  // the mask's extra bit
            expected.insert(expected.end(), {1, 1, 2, 7, 0});
        }
        // Has to hold before the next check, which starts its copy at an offset into the payload.
        ASSERT_EQ(sent.payload.size(), at + expected.size());
        EXPECT_EQ(std::vector<uint8_t>(sent.payload.begin() + static_cast<std::ptrdiff_t>(at), sent.payload.end()),
                  expected);
        // A peer that does not take the index must not use one up either.
        EXPECT_EQ(engine.generated, c.indexed ? std::vector<uint16_t>{7} : std::vector<uint16_t>{});
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
    }
}

TEST(ClientInputTransmit, IndicesAdvancePerInputAndNeedAListedRecord)
{
    FakeEngine engine;
    engine.nextIndex = 0xFFFF;
    CClientInputTransmit transmit(engine.Hooks());
    // The counter starts at its highest value, so the next call shows the wrap.
    EXPECT_EQ(transmit.GenerateInputIndex(&engine.record), 0xFFFF);
    EXPECT_EQ(transmit.GenerateInputIndex(&engine.record), 0);  // the 16-bit wrap
    EXPECT_EQ(transmit.GenerateInputIndex(nullptr), 0);
    engine.listed = false;  // disconnected meanwhile
    EXPECT_EQ(transmit.GenerateInputIndex(&engine.record), 0);
    // Zero is both a real index after the wrap and the answer for a null or unlisted record. The
    // return value cannot tell them apart, but this list can: two indices were handed out, and the
    // two refused calls added none.
    EXPECT_EQ(engine.generated, (std::vector<uint16_t>{0xFFFF, 0}));

    engine.hasRecord = false;
    InputRoute route;
    EXPECT_FALSE(transmit.GetRoute(&route));
}

// A refused payload has to come back exactly as it went in, with header length and index untouched
// and a line that says why.
TEST(ClientInputTransmit, SequenceDataRefusesPayloadsItCannotExtend)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        // The declared length, set apart from the real payload size so that the second case can
        // declare 4 bytes and bring 3.
        uint32_t headerLength;
        const char* line;
    };
    // The mask takes the first two bytes, so one byte is too few to read it. In the last case the
    // 0x40 in the second byte is the extra bit already set, and a second section must not be
    // added.
    const Case kCases[] = {
        {"no mask", {0x11}, 1, "data buffer too small (<2)"},
        {"shorter than its header", {0x11, 0x00, 0x01}, 4, "data buffer too small (<4)"},
        {"extra already set", {0x11, 0x40, 0x01, 0x00}, 4, "CG_INPUT_EXTRA already set"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        FakeEngine engine;
        CClientInputTransmit transmit(engine.Hooks());
        InputRoute route;
        ASSERT_TRUE(transmit.GetRoute(&route));
        CGNetHeader header{CG_PACKET_INPUT, c.headerLength};
        std::vector<uint8_t> payload = c.payload;
        uint16_t index = 0;
        transmit.AddInputSequenceData(route, header, payload, &index);
        EXPECT_EQ(payload, c.payload);
        const uint32_t length = header.length;  // packed: read it out first
        EXPECT_EQ(length, c.headerLength);
        EXPECT_EQ(index, 0);
        EXPECT_TRUE(log.Contains(c.line));
    }
}

// Follows one input from its first send through a re-send to the pickup, then checks that an empty
// history and a missing record both stop a send.
TEST(ClientInputTransmit, TheHistoryIsResentUntilTheServerPicksTheNewestInputUp)
{
    FakeEngine engine;
    CClientInputTransmit transmit(engine.Hooks());
    SendJoystick(transmit);
    ASSERT_EQ(engine.sent.size(), 1u);
    const std::vector<uint8_t> history = engine.sent[0].payload;
    EXPECT_EQ(transmit.GetInputHistoryPayload(), history);

    engine.now += 1;  // the first re-send is due 1 ms after the input
    transmit.Tick();
    ASSERT_EQ(engine.sent.size(), 2u);
    EXPECT_EQ(engine.sent[1].payload, history);

    // Index 7 belongs to the only input so far. Although 100 ms have passed, the tick clears the
    // history instead of sending it again.
    engine.pickedUp.insert(7);
    engine.now += 100;
    transmit.Tick();
    EXPECT_EQ(engine.sent.size(), 2u);
    EXPECT_TRUE(transmit.GetInputHistoryPayload().empty());
    // Here the record is still there, so the failure comes from the empty history.
    EXPECT_FALSE(transmit.SendInputHistory());

    // Without a record the history cannot go out.
    SendJoystick(transmit);
    // The second joystick input has filled the history again, so this time the failure comes from
    // the missing record.
    engine.hasRecord = false;
    EXPECT_FALSE(transmit.SendInputHistory());
}

TEST(ClientInputTransmit, RawRecordsGoAsTheRawHistoryOverRtpOrAloneOverTcp)
{
    RawInputRecord record;
    // The two bytes after the header are left unset, since the test looks at sizes and the index
    // alone.
    record.Begin(RawInputRecord::KIND_KEY, RawInputRecord::HEADER_SIZE + 2);
    struct Case {
        const char* name;
        bool handshake;
        bool withRecord;
        std::vector<std::string> channels;  // of the sends, in order
        std::vector<size_t> lengths;
    };
    const size_t one = RawInputRecord::HEADER_SIZE + 2;
    // Over RTP the second send carries both records, so its length doubles, and a null record
    // still sends a payload of length 0. Over TCP each record travels by itself and a null record
    // sends nothing.
    const Case kCases[] = {
        {"RTP: the history grows", true, true, {"rtp", "rtp"}, {one, 2 * one}},
        {"RTP: an empty history still goes", true, false, {"rtp", "rtp"}, {0, 0}},
        {"TCP: each record alone", false, true, {"tcp", "tcp"}, {one, one}},
        {"TCP: nothing to send", false, false, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        engine.handshake = c.handshake;
        CClientInputTransmit transmit(engine.Hooks());
        InputRoute route;
        ASSERT_TRUE(transmit.GetRoute(&route));
        for (int i = 0; i < 2; ++i)
            transmit.TransmitRaw(route, c.withRecord ? &record : nullptr);
        // Guards the loop below, which uses the same position in the sends and in the two expected
        // lists.
        ASSERT_EQ(engine.sent.size(), c.channels.size());
        for (size_t i = 0; i < engine.sent.size(); ++i) {
            EXPECT_EQ(engine.sent[i].channel, c.channels[i]);
            EXPECT_EQ(engine.sent[i].type, CG_PACKET_RAW_INPUT);
            EXPECT_EQ(engine.sent[i].payload.size(), c.lengths[i]);
        }
        // The newest record is the last one in the payload, so it starts one record length before
        // the end, whether it travels alone or in the history. The counter began at 7, so the
        // second record carries 8.
        if (c.withRecord && !engine.sent.empty()) {
            // Each record carries its own input index at bytes 6-7.
            EXPECT_EQ(engine.sent.back().payload[engine.sent.back().payload.size() - one + 6], 8);
            EXPECT_EQ(engine.generated, (std::vector<uint16_t>{7, 8}));
        }
    }
}
