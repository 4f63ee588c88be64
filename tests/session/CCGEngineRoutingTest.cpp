// Routing of received packets, the handlers of the engine base
// (identification, ping, RTP handshake, input set-ups), sending with a due
// ping in front, the RTP path's TCP fallback, and the connection records.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "session/engine/CGPacketRoute.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"

using namespace sessiontest;

namespace {

// Records where the router put the AV data and lets a handler take time.
class ProbeEngine : public TestEngine {
public:
    // These rows replace the base's rows for the same two types. Without them a video packet would
    // be turned away as not being for a video frame processor, as the plain engine does in the
    // first test, and RecordVideo would never run.
    ProbeEngine() { RegisterRoutes(kRows); }
    // The router passes both the start of the AV header and the start of the data. Their
    // difference is the number of header bytes the router skipped: 6 for the short form, 8 for the
    // long one.
    int RecordVideo(CCGConnection*, const CGNetHeader&, const uint8_t* avHeader, const uint8_t* data,
                    uint32_t dataLength, uint32_t)
    {
        dataOffset = static_cast<int>(data - avHeader);
        lastDataLength = dataLength;
        return 1;
    }
    // Moves the test clock instead of sleeping, so the router, which reads the same clock before
    // and after the call, measures exactly handlerMs. With no clock set the handler takes no time.
    int HandleGameEvent(CCGConnection*, const CGNetHeader&, const uint8_t*)
    {
        if (clock)
            clock->Advance(handlerMs);
        return 1;
    }
    // -1 means RecordVideo has not run, a value no real header length can give. The short-payload
    // test relies on it, because the result 0 alone does not show whether a handler was reached.
    int dataOffset = -1;
    uint32_t lastDataLength = 0;
    // Set apart from the engine's own time provider. Both have to point to the same clock, or the
    // time spent here stays invisible to the router.
    TestClock* clock = nullptr;
    uint64_t handlerMs = 0;

private:
    // The row's least length covers the short AV header only. Whether the long header fits depends
    // on the flags inside the payload, so that is checked later, under the same name in the log
    // line.
    static constexpr CGPacketRoute kRows[] = {
        {CG_PACKET_VIDEO, kCGAvShortHeaderBytes, false, CGShortPayloadLine::kLayout, "ProcessReceivePacket: video",
         RouteAvPacket<ProbeEngine, &ProbeEngine::RecordVideo>},
        {CG_PACKET_GAME_EVENT, 0, false, CGShortPayloadLine::kQuiet, "ProcessGameEvent",
         RouteToOwn<ProbeEngine, &ProbeEngine::HandleGameEvent>},
    };
};

// Counts upwards from the seed, so Pattern(3) is 1, 2, 3, and a shifted or swapped copy shows up
// in a comparison. Beyond 255 the cast wraps to 0, which the payloads of more than 1000 bytes do
// several times.
Bytes Pattern(size_t n, uint8_t seed = 1)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

// Builds the nine bytes of an identification: 2 for the type, 3 for the version, 1 for the style,
// 2 for the port or value and 1 for the players. The style decides how bytes 6 and 7 are read: a
// port for style 0, a signed value in byte 6 for style 1.
Bytes IdPayload(int16_t peerType, uint8_t major, uint8_t minor, uint8_t patch, uint8_t style, uint16_t portOrValue,
                uint8_t players)
{
    streamserver::ByteWriter w;
    w.I16(peerType).U8(major).U8(minor).U8(patch).U8(style).U16(portOrValue).U8(players);
    return w.Take();
}

// Calls the router on the test's own thread, past the command queue, so the result is there on
// return. The header's length is taken from the payload and cannot disagree with it; an empty
// payload goes in as a null pointer.
int Route(CCGEngine& engine, CCGConnection* connection, uint16_t type, const Bytes& payload, uint32_t receiveTime = 0)
{
    return engine.ProcessReceivePacket(connection, Header(type, static_cast<uint32_t>(payload.size())),
                                       payload.empty() ? nullptr : payload.data(), receiveTime);
}

// An engine with one linked (not started) incoming connection over a
// loopback pair; Pump() runs the connection's state machine once.
class LinkedEngine : public testing::Test {
protected:
    // The clock goes in before the link is made, so the record's times come from the test clock.
    // One side of the pair goes to the connection and pair.b stays with the test. No thread runs
    // the connection, so a single call of its state machine has to bring it to the active state.
    void SetUp() override
    {
        engine.SetTimeProvider(&clock);
        ASSERT_TRUE(MakeLoopbackPair(&pair));
        record = LinkIncoming(engine, pair.TakeA(), &connection);
        ASSERT_NE(record, nullptr);
        connection->NetworkThreadProc();
        ASSERT_EQ(connection->GetState(), CCGConnection::STATE_ACTIVE);
    }
    void Pump() { connection->NetworkThreadProc(); }
    // Reads what the connection wrote, so Pump() has to run first. The check is an EXPECT because
    // ASSERT returns without a value and cannot be used here; when the read fails the caller gets
    // a default packet and its own checks fail as well.
    streamserver::Packet Next()
    {
        streamserver::Packet packet;
        EXPECT_TRUE(ReadPacket(pair.b, &packet, 3000));
        return packet;
    }

    // The order of these members matters. They are destroyed from the bottom up, so the clock
    // outlives the engine that points to it, and the log still catches lines written while the
    // engine is going.
    CapturingLogDestination log;
    TestClock clock;
    ProbeEngine engine;
    SocketPair pair;
    // Not owned here: the engine's record holds the connection. Both pointers dangle once
    // ProcessEndConnection has erased the record.
    CCGConnection* connection = nullptr;
    CConnectionInfo* record = nullptr;
};

}  // namespace

// Sends each type with a payload long enough for its row, so the result and the log line come from
// the handler and not from the length check. The connection is null, hence the handlers that need
// a record answer 0.
TEST(CCGEngineRouting, RoutesEveryTypeToItsHandler)
{
    struct Case {
        uint16_t type;
        size_t length;
        int result;
        const char* logged;  // nullptr: no line at level 6 or above
    };
    const Case kCases[] = {
        {1, 9, 0, nullptr},  // no record for the connection
        {2, 4, 0, "Attempt to process received video setup packet on device that isn't a video frame processor"},
        {3, 10, 0, "Attempt to process received video packet on device that isn't a video frame processor"},
        {4, 4, 0, "Attempt to process received audio setup packet on device that isn't an audio processor"},
        {5, 10, 0, "Attempt to process received audio packet on device that isn't an audio processor"},
        {6, 28, 0, "Receive input setup packet, but I can't find the connection"},
        {7, 4, 1, nullptr},
        {9, 40, 1, nullptr},
        {10, 0, 0, nullptr},
        {11, 12, 0, nullptr},  // level 4 line only
        {12, 3, 1, nullptr},
        {13, 3, 1, nullptr},
        {14, 3, 1, nullptr},
        {15, 3, 0, nullptr},
        {16, 3, 1, nullptr},
        {17, 9, 1, nullptr},
        {18, 3, 1, nullptr},
        {19, 3, 1, nullptr},
        {20, 3, 1, nullptr},
        {21, 3, 1, nullptr},
        {22, 3, 1, nullptr},
        {23, 3, 1, nullptr},
        {26, 40, 0, "Receive input setup packet, but I can't find the connection"},
        // (The format's trailing blank is trimmed from every log line.)
        {0, 0, 0, "ProcessReceivePacket: Unknown packet type 0"},
        {24, 5, 0, "ProcessReceivePacket: Unknown packet type 24"},
        {25, 5, 0, "ProcessReceivePacket: Unknown packet type 25"},
        {27, 5, 0, "ProcessReceivePacket: Unknown packet type 27"},
        {300, 5, 0, "ProcessReceivePacket: Unknown packet type 300"},
    };
    // A still clock: a slow pass on a loaded machine must not add the
    // "took a long time" warning to the lines counted.
    TestClock clock;
    TestEngine engine;
    engine.SetTimeProvider(&clock);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        // A new log for each case, so the count of one line below cannot include lines of an
        // earlier type.
        CapturingLogDestination log(CGLOG_WARNING);
        EXPECT_EQ(Route(engine, nullptr, c.type, Pattern(c.length)), c.result);
        const std::vector<std::string> texts = log.Texts();
        if (c.logged) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.logged);
        } else {
            // The text after << is evaluated only when the expectation fails, that is when there
            // is a first line, so texts[0] is not read from an empty vector.
            EXPECT_TRUE(texts.empty()) << texts[0];
        }
    }
}

// A flood of bad packets in the engine's last second is said when it goes,
// at the last packet's time, whether the engine stopped first or not: the
// summary never reads the engine's clock once its owner is going.
TEST(CCGEngineRouting, ABadPacketFloodInTheEnginesLastSecondIsSaidWhenItGoes)
{
    struct Case {
        const char* name;
        bool stopFirst;
    };
    const Case kCases[] = {
        {"stopped, then destroyed", true},
        {"destroyed without a stop", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The five packets arrive at 5000, 5010, 5020, 5030 and 5040. The first is logged, the
        // other four are held back, and the summary spans 5040 - 5000 = 40 ms. The clock stands at
        // 5050 by then, so a summary that read it would say 50 ms.
        TestClock clock(5000);
        // Declared outside the inner block so that it outlives the engine; the summary is written
        // while the engine stops or is destroyed.
        CapturingLogDestination log(CGLOG_WARNING);
        {
            auto engine = std::make_unique<TestEngine>();
            engine->SetTimeProvider(&clock);
            for (int i = 0; i < 5; ++i) {
                Route(*engine, nullptr, 300, Pattern(5));
                clock.Advance(10);
            }
            // Up to here the four repeats have left no trace. Their count appears only when the
            // engine goes.
            EXPECT_EQ(log.Texts(), std::vector<std::string>{"ProcessReceivePacket: Unknown packet type 300"});
            if (c.stopFirst)
                engine->StopThread();
        }
        EXPECT_TRUE(log.Contains("ProcessReceivePacket: 4 more unrecognised packet types dropped in the last 40 ms "
                                 "(not logged; the first: ProcessReceivePacket: Unknown packet type 300)"))
            << ::testing::PrintToString(log.Texts());
    }
}

// Checks the length rule on its own, without an engine. The rule has three parts: at least
// minLength bytes, exactly that many when exact is set, and a payload pointer that may be null
// when nothing is needed. The line kind changes the wording of the log and not the verdict.
TEST(CCGEngineRouting, PayloadFitsItsRowOnlyWithinTheRowsLengths)
{
    struct Case {
        uint32_t minLength;
        bool exact;
        CGShortPayloadLine line;
        uint32_t length;
        bool present;  // false: a null payload
        bool fits;
        const char* logged;  // nullptr: no line
    };
    const Case kCases[] = {
        {0, false, CGShortPayloadLine::kQuiet, 0, false, true, nullptr},  // nothing to read, nothing needed
        {0, false, CGShortPayloadLine::kQuiet, 5, true, true, nullptr},
        {12, false, CGShortPayloadLine::kLayout, 12, true, true, nullptr},
        {12, false, CGShortPayloadLine::kLayout, 300, true, true, nullptr},
        {12, false, CGShortPayloadLine::kLayout, 11, true, false,
         "Row: payload of 11 bytes is shorter than the 12 its layout needs; dropped"},
        {12, false, CGShortPayloadLine::kLayout, 0, false, false,
         "Row: payload of 0 bytes is shorter than the 12 its layout needs; dropped"},
        {18, false, CGShortPayloadLine::kDropped, 17, true, false, "Row: payload of 17 bytes is shorter than 18; dropped"},
        {28, true, CGShortPayloadLine::kQuiet, 28, true, true, nullptr},
        {28, true, CGShortPayloadLine::kQuiet, 27, true, false, nullptr},
        {28, true, CGShortPayloadLine::kQuiet, 29, true, false, nullptr},  // a fixed size: longer is wrong too
    };
    const Bytes bytes(300, 0x5A);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.minLength << (c.exact ? " exact" : "") << ", " << c.length);
        // Only the lengths, the line kind and the name count here; the name is the prefix of the
        // expected lines. The handler is there to fill the row and is not called by the check.
        const CGPacketRoute route{CG_PACKET_GAME_EVENT, c.minLength, c.exact, c.line, "Row",
                                  [](CCGEngine&, const CGRoutedPacket&) { return CGPacketResult::kHandled; }};
        CapturingLogDestination log(CGLOG_WARNING);
        EXPECT_EQ(PayloadFitsRoute(route, Header(CG_PACKET_GAME_EVENT, c.length), c.present ? bytes.data() : nullptr),
                  c.fits);
        const std::vector<std::string> texts = log.Texts();
        if (c.logged) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.logged);
        } else {
            EXPECT_TRUE(texts.empty()) << texts[0];
        }
    }
}

// The known types run from 1 to 26 without 8, 24 and 25, which leaves 23 types with a row. A new
// packet type needs a row in the base and, if it lies outside this range, a change to the
// condition below.
TEST(CCGEngineRouting, EveryKnownTypeHasExactlyOneRow)
{
    TestEngine engine;
    for (uint16_t type = 0; type < 300; ++type) {
        SCOPED_TRACE(type);
        const CGPacketRoute* route = engine.FindRoute(type);
        // Ping requests are answered on the connection thread; 24 and 25 only
        // go from a client to its server.
        const bool known = type >= CG_PACKET_ID && type <= CG_PACKET_RAW_INPUT_SETUP && type != CG_PACKET_PING_REQ &&
                           type != CG_PACKET_INPUT_MAP_TEXT && type != CG_PACKET_RAW_INPUT;
        // An ASSERT, since the checks that follow read through the route pointer.
        ASSERT_EQ(route != nullptr, known);
        if (route) {
            EXPECT_EQ(route->type, type);
            EXPECT_NE(route->handle, nullptr);
        }
    }
}

// Checks both directions: the handler's number becomes the result, and the result cast back gives
// the same number. ProcessReceivePacket hands these numbers to its callers, so the enumerators'
// values must not move.
TEST(CCGEngineRouting, HandlerNumbersBecomeTypedResults)
{
    struct Case {
        int handled;
        CGPacketResult result;
    };
    const Case kCases[] = {{1, CGPacketResult::kHandled}, {0, CGPacketResult::kIgnored}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.handled);
        EXPECT_EQ(ToPacketResult(c.handled), c.result);
        EXPECT_EQ(static_cast<int>(c.result), c.handled);  // the documented numbers
    }
}

namespace {

// Registers rows of its own: one replacing a base row, one replaced again by
// a later registration, one for a type the base does not know.
class RowEngine : public TestEngine {
public:
    // The order counts: both tables hold a pause-confirm row, and the one registered last is the
    // one in force.
    RowEngine()
    {
        RegisterRoutes(kFirst);
        RegisterRoutes(kSecond);
    }
    // Returns 0 so that the test can see a handler's own 0 come back. The counter is what tells
    // this apart from a packet that was dropped for its length, which gives 0 too.
    int HandleSave(CCGConnection*, const CGNetHeader&, const uint8_t*)
    {
        ++saves;
        return 0;
    }
    int HandlePauseConfirm(CCGConnection*, const CGNetHeader&, const uint8_t*)
    {
        ++confirms;
        return 1;
    }
    int saves = 0;
    int confirms = 0;
    // Lies above the 0 to 299 that the loops over all types go through, so it does not disturb the
    // comparison with a plain engine.
    static constexpr uint16_t kUnknownType = 500;

private:
    // The row named First leads to HandleSave. If it were still in force, a pause confirm would
    // raise saves instead of confirms, and the test would notice.
    static constexpr CGPacketRoute kFirst[] = {
        {CG_PACKET_SAVE, 3, false, CGShortPayloadLine::kDropped, "Save", RouteToOwn<RowEngine, &RowEngine::HandleSave>},
        {CG_PACKET_PAUSE_CONFIRM, 0, false, CGShortPayloadLine::kQuiet, "First",
         RouteToOwn<RowEngine, &RowEngine::HandleSave>},
    };
    static constexpr CGPacketRoute kSecond[] = {
        {CG_PACKET_PAUSE_CONFIRM, 2, false, CGShortPayloadLine::kDropped, "Confirm",
         RouteToOwn<RowEngine, &RowEngine::HandlePauseConfirm>},
        {kUnknownType, 0, false, CGShortPayloadLine::kQuiet, "Unknown",
         RouteToOwn<RowEngine, &RowEngine::HandlePauseConfirm>},
    };
};

}  // namespace

TEST(CCGEngineRouting, RegisteredRowsReplaceTheBaseRowOfTheirTypeOnly)
{
    RowEngine engine;
    // An engine without rows of its own, to compare against.
    TestEngine plain;
    const Bytes bytes(4, 0x01);
    struct Case {
        uint16_t type;
        uint32_t length;
        int result;
        int saves;
        int confirms;
        const char* name;
    };
    const Case kCases[] = {
        {CG_PACKET_SAVE, 3, 0, 1, 0, "Save"},  // the handler's 0 comes back as it is
        {CG_PACKET_SAVE, 2, 0, 0, 0, "Save"},  // the registered row's length applies
        {CG_PACKET_PAUSE_CONFIRM, 2, 1, 0, 1, "Confirm"},  // the later registration won
        {RowEngine::kUnknownType, 0, 1, 0, 1, "Unknown"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        // One engine serves all the cases, so the counters go back to 0 before each; the expected
        // counts are those of a single packet.
        engine.saves = engine.confirms = 0;
        ASSERT_NE(engine.FindRoute(c.type), nullptr);
        EXPECT_STREQ(engine.FindRoute(c.type)->name, c.name);
        // For the two save cases the result is 0 both times. With 3 bytes the handler runs and
        // saves becomes 1; with 2 bytes the row's minimum of 3 stops the packet and saves stays 0.
        EXPECT_EQ(engine.ProcessReceivePacket(nullptr, Header(c.type, c.length), c.length ? bytes.data() : nullptr, 0),
                  c.result);
        EXPECT_EQ(engine.saves, c.saves);
        EXPECT_EQ(engine.confirms, c.confirms);
    }
    // Every other type keeps the base's row.
    for (uint16_t type = 0; type < 300; ++type) {
        if (type == CG_PACKET_SAVE || type == CG_PACKET_PAUSE_CONFIRM)
            continue;
        SCOPED_TRACE(type);
        // Compares addresses, not contents: two engines share the base's rows, so an untouched
        // type gives the same pointer in both. Types without a row give null in both.
        EXPECT_EQ(engine.FindRoute(type), plain.FindRoute(type));
    }
}

TEST(CCGEngineRouting, PacketLostIsConsumedWithoutAnyLine)
{
    TestClock clock;  // still: no slow-handler line
    TestEngine engine;
    engine.SetTimeProvider(&clock);
    // Listens from the trace level up, so even the least important line would fail the test, but
    // only to the lines of this thread.
    CapturingLogDestination log(CGLOG_TRACE, CapturingLogDestination::Scope::ThisThread);
    EXPECT_EQ(Route(engine, nullptr, CG_PACKET_PACKET_LOST, {}), 0);
    EXPECT_TRUE(log.Lines().empty());
}

// A dropped packet and an ignored one both give 0, so each case also looks at the log line, and at
// dataOffset to see that no video data was handed on.
TEST(CCGEngineRouting, ShortPayloadsAreDroppedBeforeAnyRead)
{
    struct Case {
        uint16_t type;
        Bytes payload;
        const char* logged;  // nullptr: dropped silently (fixed-size set-ups)
    };
    // The lowest bit of byte 4 asks for the long header. Seven bytes pass the row's minimum of 6,
    // so it is the second check, made once the flags are known, that has to stop this packet.
    Bytes longAvFlags = {0, 0, 0, 0, 0x01, 0x00, 0xAA};  // long AV header needs 8
    const Case kCases[] = {
        {CG_PACKET_ID, Pattern(8), "ProcessReceiveIdPacket: payload of 8 bytes is shorter than the 9"},
        {CG_PACKET_PING_REPLY, Pattern(39), "ProcessPingReply: payload of 39 bytes is shorter than the 40"},
        {CG_PACKET_HELLO_RTP, Pattern(11), "ProcessHelloRTP: payload of 11 bytes is shorter than the 12"},
        {CG_PACKET_VIDEO, Pattern(5), "ProcessReceivePacket: video: payload of 5 bytes is shorter than the 6"},
        {CG_PACKET_AUDIO, {}, "ProcessReceivePacket: audio: payload of 0 bytes is shorter than the 6"},
        {CG_PACKET_VIDEO, longAvFlags, "ProcessReceivePacket: video: payload of 7 bytes is shorter than the 8"},
        {CG_PACKET_INPUT_SETUP, Pattern(27), nullptr},
        {CG_PACKET_INPUT_SETUP, Pattern(29), nullptr},
        {CG_PACKET_RAW_INPUT_SETUP, Pattern(39), nullptr},
    };
    TestClock clock;  // still: no slow-handler line
    ProbeEngine engine;
    engine.SetTimeProvider(&clock);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.payload.size());
        CapturingLogDestination log(CGLOG_WARNING);
        EXPECT_EQ(Route(engine, nullptr, c.type, c.payload), 0);
        EXPECT_EQ(engine.dataOffset, -1);
        const std::vector<std::string> texts = log.Texts();
        if (c.logged) {
            ASSERT_EQ(texts.size(), 1u);
            // rfind with position 0 is a test for the beginning of the text. The rest of the line,
            // after the number of bytes needed, is not compared.
            EXPECT_EQ(texts[0].rfind(c.logged, 0), 0u) << texts[0];
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
}

// The data length is the payload length less the header: 9 - 6 = 3, 10 - 8 = 2, and 0 when the
// header is all there is. Flags 0x01 and 0x03 both give the long form, so the lowest bit decides
// whatever the next one holds.
TEST(CCGEngineRouting, AvDataStartsAfterTheShortOrLongHeader)
{
    struct Case {
        Bytes payload;
        int offset;
        uint32_t dataLength;
    };
    const Case kCases[] = {
        {{1, 0, 2, 0, 0x00, 0x00, 9, 9, 9}, 6, 3},
        {{1, 0, 2, 0, 0x01, 0x00, 7, 7, 9, 9}, 8, 2},
        {{1, 0, 2, 0, 0x03, 0x00, 7, 7}, 8, 0},  // long form, no data
        {{1, 0, 2, 0, 0x00, 0x00}, 6, 0},
    };
    for (const Case& c : kCases) {
        // A new engine for each case, so that values left by the case before cannot satisfy the
        // checks.
        ProbeEngine engine;
        EXPECT_EQ(Route(engine, nullptr, CG_PACKET_VIDEO, c.payload), 1);
        EXPECT_EQ(engine.dataOffset, c.offset);
        EXPECT_EQ(engine.lastDataLength, c.dataLength);
    }
}

// The limits are strict: up to 32 ms nothing is said, from 33 to 1000 ms there is a warning, and
// from 1001 ms an error. The cases sit on both sides of each limit.
TEST(CCGEngineRouting, SlowHandlersAreReportedAfterTheFact)
{
    struct Case {
        uint64_t ms;
        int level;  // 0: nothing
    };
    const Case kCases[] = {{32, 0}, {33, CGLOG_WARNING}, {1000, CGLOG_WARNING}, {1001, CGLOG_ERROR}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ms);
        TestClock clock;
        ProbeEngine engine;
        engine.SetTimeProvider(&clock);
        // The handler advances the clock the engine measures with; without this line the handler
        // would appear to take 0 ms.
        engine.clock = &clock;
        CapturingLogDestination log(CGLOG_IMPORTANT);
        // A quick packet first, in the same clock millisecond: the thread's
        // usage is read once per millisecond, and the slow one after it must
        // still be explained.
        engine.handlerMs = 0;
        EXPECT_EQ(Route(engine, nullptr, CG_PACKET_GAME_EVENT, Pattern(2)), 1);
        engine.handlerMs = c.ms;
        EXPECT_EQ(Route(engine, nullptr, CG_PACKET_GAME_EVENT, Pattern(2)), 1);
        const std::vector<CGLogLineRecord> records = log.Records();
        if (c.level == 0) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        // Exactly two lines for the slow packet and none for the quick one before it: first the
        // report with its level, then the line on what the engine thread did in that time.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].level, CGLOG_IMPORTANT);
        EXPECT_NE(records[1].text.find("in those " + std::to_string(c.ms) + "ms the engine thread ran"),
                  std::string::npos)
            << records[1].text;
        EXPECT_EQ(records[0].level, c.level);
        // With 1001 ms the text reads "Took too long processing : CG_PACKET_GAME_EVENT - A game
        // event or error has occurred (1001ms)"; with 33 ms it begins "Took a long time processing
        // : ".
        const std::string expected = std::string(c.level == CGLOG_ERROR ? "Took too long processing : "
                                                                        : "Took a long time processing : ") +
                                     "CG_PACKET_GAME_EVENT - A game event or error has occurred (" +
                                     std::to_string(c.ms) + "ms)";
        EXPECT_NE(records[0].text.find(expected), std::string::npos) << records[0].text;
    }
}

TEST_F(LinkedEngine, IdentificationRecordsVersionStyleAndPeerType)
{
    // A linked peer that has not identified itself reads 0.0.0, which differs from the "None
    // reported." of an engine without connections. The fixture's record starts out counted as type
    // 4.
    EXPECT_EQ(engine.GetPeerVersionText(), "0.0.0");
    EXPECT_EQ(engine.GetPeerTypeCount(4), 1);

    // Style 0: the server's RTP port is opened and logged as the unsigned port it is.
    EXPECT_EQ(Route(engine, connection, CG_PACKET_ID, IdPayload(2, 4, 0, 4, 0, 40000, 3)), 1);
    // 40000 is above 32767, so a port kept in a signed 16-bit value would show up as -25536.
    EXPECT_EQ(engine.openedRtpPorts, std::vector<uint16_t>{40000});
    EXPECT_TRUE(log.Contains("New-style server. Received RTP port 40000."));
    // The port does not open in this engine. The packet still counts as handled, and version and
    // peer type are recorded all the same.
    EXPECT_TRUE(log.Contains("ProcessReceiveIdPacket: Could not open RTP connection"));
    EXPECT_EQ(engine.GetPeerVersionText(), "4.0.4");
    EXPECT_EQ(record->peerType, 2);
    // A new identification moves the peer from its old count to the new one; adding without
    // removing would count the same peer twice.
    EXPECT_EQ(engine.GetPeerTypeCount(4), 0);
    EXPECT_EQ(engine.GetPeerTypeCount(2), 1);

    // Style 1: byte 6 is a signed value.
    EXPECT_EQ(Route(engine, connection, CG_PACKET_ID, IdPayload(2, 4, 0, 4, 1, 0x00FE, 3)), 1);
    // The value is written low byte first, so byte 6 is 0xFE, which as a signed byte is 254 - 256
    // = -2.
    EXPECT_EQ(record->style1Value, -2);
    // Still the one port from the style 0 packet: style 1 carries a value, not a port, and opens
    // nothing.
    EXPECT_EQ(engine.openedRtpPorts.size(), 1u);

    // A type outside 0-5 is stored but not counted.
    EXPECT_EQ(Route(engine, connection, CG_PACKET_ID, IdPayload(7, 4, 0, 4, 1, 0, 3)), 1);
    EXPECT_EQ(record->peerType, 7);
    EXPECT_TRUE(log.Contains("Peer type 7 is outside range - entity count will be wrong - cannot add"));
    for (int type = 0; type < kCGPeerTypeCount; ++type)
        EXPECT_EQ(engine.GetPeerTypeCount(type), 0) << type;
    EXPECT_EQ(Route(engine, connection, CG_PACKET_ID, IdPayload(2, 4, 0, 4, 1, 0, 3)), 1);
    // Going from 7 back to 2 tries to remove a type that was never counted. The removal is refused
    // with a line, the new type is added, and the count of type 2 ends at 1 and not at 2.
    EXPECT_TRUE(log.Contains("Peer type 7 is outside range - entity count will be wrong - cannot remove"));
    EXPECT_EQ(engine.GetPeerTypeCount(2), 1);
}

TEST_F(LinkedEngine, PingRepliesFeedThePingWindow)
{
    const uint32_t sent = 5000;
    struct Case {
        int32_t ping;
        bool recorded;
    };
    // A negative time (an echo from the future) is lost, like a late one.
    const Case kCases[] = {{1001, false}, {1000, true}, {-5, false}, {-1, false}, {0, true}, {20, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ping);
        Bytes reply(40, 0);
        // Copied with memcpy because the offset into a byte buffer promises no alignment for a
        // 32-bit read or write.
        std::memcpy(reply.data() + 20, &sent, 4);  // the echoed request clock
        const uint32_t countBefore = record->pingWindow.GetCount();
        // The ping is the receive time less the echoed clock. For -5 the cast gives 4294967291,
        // and the unsigned sum wraps to 4995; 4995 - 5000 is again -5 once read as signed.
        EXPECT_EQ(Route(engine, connection, CG_PACKET_PING_REPLY, reply, sent + static_cast<uint32_t>(c.ping)), 1);
        // Times from 0 to 1000 ms enter the window, both ends included. The others are logged with
        // their value but leave the count as it was.
        EXPECT_EQ(record->pingWindow.GetCount(), countBefore + (c.recorded ? 1 : 0));
        EXPECT_TRUE(log.Contains("Ping=" + std::to_string(c.ping) + "ms"));
    }
    // Only the three recorded times count: 1020 / 3 = 340. Had the lost ones been entered as 0 or
    // as 1000, the average would differ.
    EXPECT_FLOAT_EQ(engine.GetAveragePing(), (1000.0f + 0.0f + 20.0f) / 3.0f);
    EXPECT_EQ(engine.GetAveragePingText(), "340.00");
    engine.ResetPingStatistics();
    EXPECT_EQ(record->pingWindow.GetCount(), 0u);
    EXPECT_EQ(engine.GetAveragePing(), 0.0f);
}

TEST_F(LinkedEngine, PingRequestIsAnsweredAtOnceEchoingItsTime)
{
    Bytes request = Pattern(40, 0x10);
    // ReceivePacket is the entry before the queue, unlike ProcessReceivePacket, which the other
    // tests call. It answers a ping request itself, so the measured time does not include a wait
    // for the engine thread.
    engine.ReceivePacket(connection, Header(CG_PACKET_PING_REQ, 40), request.data());
    EXPECT_EQ(engine.GetQueuedCommandCount(), 0u);  // not queued to the engine thread
    Pump();
    const streamserver::Packet reply = Next();
    ASSERT_EQ(reply.type, streamserver::kPingReply);
    streamserver::PingFields fields;
    ASSERT_TRUE(streamserver::DecodePing(reply.payload, &fields));
    EXPECT_EQ(fields.milliseconds, engine.NowMs());
    // The requester's clock sits in bytes 8 to 11 of its request, inside the twelve echoed bytes.
    // That echo is what lets it work out the round trip when the reply arrives.
    EXPECT_TRUE(std::equal(fields.echo, fields.echo + 12, request.begin()));       // request bytes 0-11
    EXPECT_TRUE(std::equal(fields.tail, fields.tail + 16, request.begin() + 24));  // request bytes 24-39

    // A short request gets no answer.
    engine.ReceivePacket(connection, Header(CG_PACKET_PING_REQ, 39), request.data());
    EXPECT_TRUE(log.Contains("ReceivePacket: ping request: payload of 39 bytes"));

    // Anything else is copied into a command for the engine thread.
    const Bytes event = Pattern(3);
    engine.ReceivePacket(connection, Header(CG_PACKET_GAME_EVENT, 3), event.data());
    EXPECT_EQ(engine.GetQueuedCommandCount(), 1u);
}

TEST_F(LinkedEngine, ADuePingTravelsInFrontOfPacketsThatLeaveRoom)
{
    struct Case {
        uint16_t type;
        uint32_t length;
        bool pingInFront;
    };
    const Case kCases[] = {
        {CG_PACKET_INPUT, 1368, true},
        {CG_PACKET_INPUT, 1369, false},
        {CG_PACKET_PING_REQ, 40, false},  // a ping never carries a second one
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        // Every case starts with a ping due, so when none goes in front the reason is the packet's
        // length or type and not the time.
        clock.Advance(5001);  // the ping is due
        const Bytes payload = Pattern(c.length);
        ASSERT_TRUE(engine.TransmitPacket(nullptr, connection, 1, Header(c.type, c.length), payload.data()));
        Pump();
        streamserver::Packet first = Next();
        if (c.pingInFront) {
            EXPECT_EQ(first.type, streamserver::kPingRequest);
            EXPECT_EQ(first.payload.size(), 40u);
            // The ping has been taken off the wire, so the next packet has to be the one the test
            // sent.
            first = Next();
        }
        EXPECT_EQ(first.type, c.type);
        // Comparing the payload matters most for the ping request case, where an extra ping in
        // front would have the same type and could be told only by its bytes.
        EXPECT_EQ(first.payload, payload);
        // The due check is made (and the ping time moved) only for packets
        // that leave room for a ping.
        EXPECT_EQ(record->lastPingRequestTime == engine.NowMs(), c.pingInFront);
    }
}

TEST_F(LinkedEngine, IdentificationAndPingGoldenBytesOnTheWire)
{
    ASSERT_TRUE(engine.SendIdPacket(connection, 0, 1));
    ASSERT_TRUE(engine.SendIdPacket(connection, -3, 2));
    // With a local port set, the value -1 yields style 0 and the port 0x1F90 = 8080, sent as 90
    // 1F. The two calls before it went out as style 1 with their value in byte 6.
    engine.localRtpPort = 0x1F90;
    ASSERT_TRUE(engine.SendIdPacket(connection, -1, 1));
    ASSERT_TRUE(engine.SendPingRequest(connection));
    Pump();
    // An identification takes 6 header bytes and 9 of payload, so three take 45; the ping request
    // takes 6 + 40 = 46. Together that is 91 bytes.
    const Bytes wire = ReadBytes(pair.b, 3 * 15 + 46);
    const Bytes expected = {
        0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01,  // style 1, 0
        0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x00, 0x01, 0xFD, 0x00, 0x02,  // style 1, -3
        0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x00, 0x00, 0x90, 0x1F, 0x01,  // style 0, 8080
        0x08, 0x00, 0x28, 0x00, 0x00, 0x00,                                                        // PING_REQ
    };
    ASSERT_EQ(wire.size(), expected.size() + 40);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wire.begin()));
    streamserver::ByteReader ping(wire.data() + expected.size(), 40);
    // Two 32-bit fields are read past without a check, which puts the clock at offset 8. The 28
    // bytes after it, 40 - 12, have to be zero.
    ping.U32();
    ping.U32();
    EXPECT_EQ(ping.U32(), engine.NowMs());
    EXPECT_TRUE(std::all_of(wire.end() - 28, wire.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(LinkedEngine, HandshakeHellosArePacedAndCompleteOnTheEcho)
{
    RecordingRTPSession rtp;
    engine.rtpSession = &rtp;
    engine.SendDueHellos();  // last hello time 0: due at once
    ASSERT_EQ(rtp.Sent().size(), 1u);
    EXPECT_EQ(rtp.lastPayloadType, 127);
    {
        // The packet sent over RTP carries the same 6-byte header as on TCP and then 12 bytes:
        // peer type, counter, my number and the peer's number. The last is 0 as long as the peer's
        // number is not known.
        const Bytes hello = rtp.Sent()[0];
        streamserver::ByteReader r(hello);
        EXPECT_EQ(r.U16(), streamserver::kHelloRtp);
        EXPECT_EQ(r.U32(), 12u);
        EXPECT_EQ(r.I16(), kCGPeerTypeClient);
        EXPECT_EQ(r.U16(), 1u);
        EXPECT_EQ(r.U32(), record->myHelloNumber);
        EXPECT_EQ(r.U32(), 0u);
    }
    clock.Advance(50);
    engine.SendDueHellos();
    EXPECT_EQ(rtp.Sent().size(), 1u);  // 50 ms is not more than 50
    clock.Advance(1);
    engine.SendDueHellos();
    EXPECT_EQ(rtp.Sent().size(), 2u);

    // The peer's hello with a wrong echo: its number is learnt, not done.
    streamserver::ByteWriter w;
    // One more than my number is certain not to match it, so the handshake must stay open although
    // the hello is otherwise well formed.
    w.I16(4).U16(1).U32(777).U32(record->myHelloNumber + 1);
    EXPECT_EQ(Route(engine, connection, CG_PACKET_HELLO_RTP, w.Take()), 1);
    EXPECT_EQ(record->peerHelloNumber, 777u);
    EXPECT_EQ(record->handshakeDone, 0);
    // Setting the time back to 0 makes the next hello due at once, so the peer learns its echo
    // without waiting for the interval. The clock does not move before the SendDueHellos call
    // below.
    EXPECT_EQ(record->lastHelloTime, 0u);
    EXPECT_TRUE(log.Contains("Peer RTP handshake number received."));
    engine.SendDueHellos();  // answered at once with the peer's number
    const std::vector<Bytes> sent = rtp.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // The last four bytes of the hello are the peer's number: 777 is 0x0309, low byte first 09 03
    // 00 00.
    EXPECT_EQ(Bytes(sent[2].end() - 4, sent[2].end()), (Bytes{0x09, 0x03, 0, 0}));

    // The echo of my number completes it; hellos go on every 1000 ms.
    streamserver::ByteWriter echo;
    echo.I16(4).U16(2).U32(777).U32(record->myHelloNumber);
    EXPECT_EQ(Route(engine, connection, CG_PACKET_HELLO_RTP, echo.Take()), 1);
    EXPECT_EQ(record->handshakeDone, 1);
    EXPECT_TRUE(log.Contains("RTP handshake successful from my side."));
    // The time runs from the third hello, since the echo did not reset it. After exactly 1000 ms
    // nothing goes out; one more millisecond sends the fourth.
    clock.Advance(1000);
    engine.SendDueHellos();
    EXPECT_EQ(rtp.Sent().size(), 3u);
    clock.Advance(1);
    engine.SendDueHellos();
    EXPECT_EQ(rtp.Sent().size(), 4u);
    EXPECT_EQ(record->helloCounter, 4u);

    // A hello that cannot be sent is not counted.
    rtp.status = kRTPStatusNotActive;
    clock.Advance(1001);
    engine.SendDueHellos();
    EXPECT_EQ(record->helloCounter, 4u);
    EXPECT_TRUE(log.Contains("Could not send handshake because: -20 (RTP might not be set up yet)"));
}

// Regression: every failed hello logged its line, 10-20 times a second on a
// TCP-only server. It is logged once per change of the failure.
TEST_F(LinkedEngine, HandshakeSendFailureIsLoggedOncePerChange)
{
    RecordingRTPSession rtp;
    engine.rtpSession = &rtp;
    // Counts the lines of the whole test so far, so the expected numbers below add up: 1, then 2,
    // then 3.
    const auto failures = [&] {
        size_t n = 0;
        for (const std::string& text : log.Texts())
            n += text.find("Could not send handshake because:") != std::string::npos;
        return n;
    };
    // 51 ms is one more than the interval while the peer's number is unknown, so each call really
    // attempts a hello.
    const auto helloAfter = [&](int status) {
        rtp.status = status;
        clock.Advance(51);
        engine.SendDueHellos();
    };
    for (int i = 0; i < 10; ++i)
        helloAfter(kRTPStatusNotActive);
    EXPECT_EQ(failures(), 1u);
    helloAfter(-5);  // another failure
    helloAfter(-5);
    EXPECT_EQ(failures(), 2u);
    EXPECT_TRUE(log.Contains("Could not send handshake because: -5 (RTP might not be set up yet)"));
    // A hello that goes out clears the remembered failure. That is why the same -5 is logged again
    // afterwards, while the second -5 in a row was not.
    helloAfter(0);  // sent
    helloAfter(-5);  // failing again after a success
    EXPECT_EQ(failures(), 3u);
    EXPECT_EQ(record->helloCounter, 1u);
}

// The loop's wait for commands must end when a hello is due, or the 50 ms
// hellos of the unknown phase go out only every 100 ms.
TEST_F(LinkedEngine, HelloWaitEndsWhenTheNextHelloIsDue)
{
    {
        // The engine's connection lock is held while the record's hello fields are changed.
        CCritSectLock lock(engine.ConnectionsLock());
        record->lastHelloTime = engine.NowMs();
    }
    EXPECT_EQ(engine.HelloWaitMs(), 51u);  // due once more than 50 ms have passed
    clock.Advance(20);
    // 51 - 20 = 31 ms are left; after another 31 ms the wait is 0 and the hello is due.
    EXPECT_EQ(engine.HelloWaitMs(), 31u);
    clock.Advance(31);
    EXPECT_EQ(engine.HelloWaitMs(), 0u);
    {
        CCritSectLock lock(engine.ConnectionsLock());
        record->peerHelloNumber = 9;  // known: every 1000 ms
    }
    // With the longer interval 1001 - 51 = 950 ms are left, more than the loop's usual wait, so
    // the usual wait applies.
    EXPECT_EQ(engine.HelloWaitMs(), CCGEngine::kCommandWaitMs);
    clock.Advance(900);
    // 951 ms have passed since the last hello, which leaves 1001 - 951 = 50 ms, now shorter than
    // the usual wait.
    EXPECT_EQ(engine.HelloWaitMs(), 50u);
}

TEST_F(LinkedEngine, RTPSendsFallBackToTCPUntilTheHandshakeIsDone)
{
    ASSERT_TRUE(engine.Init(""));  // m_iTCPPackets becomes 0: RTP may be used
    RecordingRTPSession rtp;
    const Bytes payload = Pattern(5);
    const CGNetHeader header = Header(CG_PACKET_INPUT_HISTORY, 5);

    // A missing header or payload is refused before a path is chosen, so neither call puts
    // anything on RTP or TCP. The reads below would otherwise find an extra packet first.
    EXPECT_FALSE(engine.TransmitPacketOnRTPIfPossible(record, &rtp, 1, nullptr, payload.data()));
    EXPECT_FALSE(engine.TransmitPacketOnRTPIfPossible(record, &rtp, 1, &header, nullptr));

    // No handshake: TCP, with the fallback trace.
    EXPECT_TRUE(engine.TransmitPacketOnRTPIfPossible(record, &rtp, 1, &header, payload.data()));
    EXPECT_TRUE(log.Contains("TCP fallback: iRTPPacketWaitCounter=0, m_iTCPPackets=0, have handshake=N"));
    Pump();
    EXPECT_EQ(Next().payload, payload);
    EXPECT_TRUE(rtp.Sent().empty());

    // Handshake done: one RTP packet holding header and payload.
    record->handshakeDone = 1;
    EXPECT_TRUE(engine.TransmitPacketOnRTPIfPossible(record, &rtp, 1, &header, payload.data()));
    ASSERT_EQ(rtp.Sent().size(), 1u);
    // The RTP packet has the same framing as the TCP one, header first, so the receiver can decode
    // both alike.
    EXPECT_EQ(rtp.Sent()[0], streamserver::EncodePacket(CG_PACKET_INPUT_HISTORY, payload));

    // RTP failing: its error text, then TCP.
    rtp.status = kRTPStatusNotActive;
    // The result is still true: it says that the packet was taken by one of the two paths, not
    // that RTP worked.
    EXPECT_TRUE(engine.TransmitPacketOnRTPIfPossible(record, &rtp, 1, &header, payload.data()));
    EXPECT_TRUE(log.Contains("The RTP session is not active"));
    Pump();
    EXPECT_EQ(Next().payload, payload);
    // Init was called in this test, so the engine is stopped here while the fixture's members, the
    // socket pair among them, are still alive.
    engine.StopThread();
}

TEST_F(LinkedEngine, InputSetupsAreStoredAndHandedOn)
{
    // 28 and 40 bytes are the exact sizes of the two set-ups; one byte more or less is dropped.
    // The different seeds show at once if one set-up lands in the other's buffer.
    const Bytes setup = Pattern(28, 40);
    EXPECT_EQ(Route(engine, connection, CG_PACKET_INPUT_SETUP, setup), 1);
    EXPECT_EQ(Bytes(record->inputSetup, record->inputSetup + 28), setup);
    EXPECT_EQ(engine.lastInputSetup, setup);
    const Bytes raw = Pattern(40, 90);
    EXPECT_EQ(Route(engine, connection, CG_PACKET_RAW_INPUT_SETUP, raw), 1);
    EXPECT_EQ(Bytes(record->rawInputSetup, record->rawInputSetup + 40), raw);
    EXPECT_EQ(engine.lastRawInputSetup, raw);
}

TEST_F(LinkedEngine, EndOfAConnectionRemovesItsRecord)
{
    EXPECT_EQ(engine.GetConnectionCount(), 1u);
    ::close(pair.b);
    // The descriptor number may be given out again after the close, so it must not stay behind in
    // the pair.
    pair.b = -1;
    // The link goes down on the connection's side first.
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return connection->GetState() == CCGConnection::STATE_DISCONNECT;
    }));
    // One more pass in the disconnect state queues the end command; noticing the closed link is
    // not enough.
    Pump();
    EXPECT_EQ(engine.GetQueuedCommandCount(), 1u);  // CMD_CONNEND
    // The test plays the engine thread's part here. The record goes, and with it the connection,
    // so neither fixture pointer may be used below.
    EXPECT_EQ(engine.ProcessEndConnection(connection), 0);
    EXPECT_EQ(engine.GetConnectionCount(), 0u);
    EXPECT_EQ(engine.GetPeerTypeCount(4), 0);
    EXPECT_TRUE(log.Contains("CCGEngine::DisconnectConnection() erasing connection from list"));
    EXPECT_EQ(engine.GetPeerVersionText(), "None reported.");
}

TEST(CCGEngineConnections, ARetryingConnectionIsOnlyUnlinked)
{
    CapturingLogDestination log;
    TestEngine engine;
    auto connection = std::make_unique<CCGConnection>();
    // Kept because the owning pointer moves into the record, while ProcessEndConnection looks the
    // connection up by its address.
    CCGConnection* raw = connection.get();
    connection->SetRetry(true);  // never active: a failed attempt will be retried
    CConnectionInfo prepared;
    prepared.connection = std::move(connection);
    prepared.peerType = 4;
    engine.AddConnectionRecord(std::move(prepared));
    // The result is 0 whether the record is erased, kept or not found; the counts and the missing
    // log line are what show that it was kept.
    EXPECT_EQ(engine.ProcessEndConnection(raw), 0);
    EXPECT_EQ(engine.GetConnectionCount(), 1u);
    EXPECT_EQ(engine.GetPeerTypeCount(4), 1);
    EXPECT_FALSE(log.Contains("DisconnectConnection"));
    // An unknown connection is ignored.
    CCGConnection stranger;
    EXPECT_EQ(engine.ProcessEndConnection(&stranger), 0);
}

TEST(CCGEngineConnections, AcceptedConnectionIsGreetedWithIdAndPing)
{
    CapturingLogDestination log;
    TestEngine engine;
    engine.localRtpPort = 5004;
    CCGConnection listener;
    listener.SetNewConnectionSink(&engine);
    // Port "0" lets the system pick a free one, so parallel runs do not collide. The real number
    // is known only after the listener's thread has bound, hence the wait below.
    listener.SetParameters(CCGConnection::CG_CONN_LISTEN, CCGConnection::TRANSPORT_STREAM, "127.0.0.1", "0");
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitUntil([&] { return listener.GetListeningPort() != 0; }));

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.GetListeningPort());
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    streamserver::Packet id, ping;
    // The identification has to come first and the ping second; both go out without the client
    // having sent anything.
    ASSERT_TRUE(ReadPacket(client, &id));
    ASSERT_TRUE(ReadPacket(client, &ping));
    streamserver::IdFields fields;
    ASSERT_TRUE(streamserver::DecodeId(id.payload, &fields));
    EXPECT_EQ(fields.peerType, kCGPeerTypeClient);
    EXPECT_EQ(fields.style, 0);
    EXPECT_EQ(fields.rtpPort, 5004);
    EXPECT_EQ(fields.players, 1);
    EXPECT_EQ(ping.type, streamserver::kPingRequest);
    EXPECT_EQ(engine.GetConnectionCount(), 1u);
    // A new record counts as type 0 until the peer's own identification arrives, and this client
    // never sends one.
    EXPECT_EQ(engine.GetPeerTypeCount(0), 1);
    // The listener's thread reports the peer's address; wait for it.
    ASSERT_TRUE(WaitUntil([&] {
        // The address list is filled on the listener's thread, so each read takes the engine's
        // mutex.
        std::lock_guard<std::mutex> lock(engine.mutex);
        return !engine.peerAddresses.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        EXPECT_EQ(engine.peerAddresses, std::vector<uint32_t>{0x7F000001u});
    }
    EXPECT_TRUE(log.Contains("Address: 127.0.0.1:"));
    listener.Close();
    ::close(client);
}

// Regression: AddConnection went on using the record (and the connection)
// after starting the connection's thread, when a peer that resets at once
// may already have had both erased by the engine thread.
TEST(CCGEngineConnections, AcceptedConnectionThatEndsAtOnceIsNotUsedAfterwards)
{
    class WaitingEngine final : public TestEngine {
    public:
        ~WaitingEngine() override { StopThread(); }  // its override runs on the engine's threads
        // Called in the middle of adding the connection. If the connection's thread were already
        // running, the reset would end the link during the wait and the record would be gone at
        // the read below. Normally the wait runs its full 300 ms and finds the record still there.
        void OnPeerAddress(uint32_t address, CConnectionInfo& record) override
        {
            // Time for a connection thread already running to end the link.
            WaitUntil([&] { return GetConnectionCount() == 0; }, 300);
            seenPeerType.store(record.peerType);  // the record must still be there
            TestEngine::OnPeerAddress(address, record);
        }
        // Atomic because it is written on another thread than the test's. -1 stays if the address
        // was never reported.
        std::atomic<int> seenPeerType{-1};
    } engine;
    ASSERT_TRUE(engine.Init(""));
    CCGConnection listener;
    listener.SetNewConnectionSink(&engine);
    listener.SetParameters(CCGConnection::CG_CONN_LISTEN, CCGConnection::TRANSPORT_STREAM, "127.0.0.1", "0");
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitUntil([&] { return listener.GetListeningPort() != 0; }));

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.GetListeningPort());
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Linger on with a time of 0 makes close send a reset instead of an orderly end.
    const linger reset{1, 0};  // close with a reset: the link ends at once
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(client);

    // The end has to be handled exactly once, and the record has to be gone afterwards. The second
    // wait is needed because the two changes need not become visible together.
    ASSERT_TRUE(WaitUntil([&] { return engine.endedConnections.load() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetConnectionCount() == 0; }));
    // 0 is the peer type of a new record, so the value was read from a record that had not been
    // erased.
    EXPECT_EQ(engine.seenPeerType.load(), 0);
    listener.Close();
}

TEST(CCGEngineConnections, ConnectionWithoutAnRTPSessionIsRefused)
{
    class NoRtpEngine : public TestEngine {
    public:
        // A refusal here must end AddConnection before a record is added; the count of 0 below
        // checks that.
        bool AssignRTPSession(CConnectionInfo&) override { return false; }
    } engine;
    CapturingLogDestination log;
    engine.AddConnection(std::make_unique<CCGConnection>());
    EXPECT_TRUE(log.Contains("No available RTP session for new connection."));
    EXPECT_EQ(engine.GetConnectionCount(), 0u);
}

TEST(CCGEngineQueries, TextsWithAndWithoutConnections)
{
    TestEngine engine;
    EXPECT_EQ(engine.GetEngineVersionText(), "4.0.0");
    // Without a connection the texts differ from those of a silent peer: "None reported." stands
    // against 0.0.0, and the average ping is a bare 0 without decimals.
    EXPECT_EQ(engine.GetPeerVersionText(), "None reported.");
    EXPECT_EQ(engine.GetAveragePingText(), "0");
    EXPECT_EQ(engine.GetBandwidthText(), "0.000 Mbps (0.000 MBps)");
    EXPECT_EQ(engine.GetReceiveRate(), 0);
    EXPECT_EQ(engine.GetSendRate(), 0);
}

TEST(CCGEngineQueries, PlayerStructuresGrowAndReset)
{
    TestEngine engine;
    EXPECT_EQ(engine.GetPlayerStructureCount(), 0);
    EXPECT_TRUE(engine.EnsurePlayerStructures(3));
    // The argument is an index, not a count: index 3 needs the records 0 to 3, which makes four.
    EXPECT_EQ(engine.GetPlayerStructureCount(), 4);
    EXPECT_TRUE(engine.EnsurePlayerStructures(1));
    // A smaller index finds its record already there, and the list does not shrink.
    EXPECT_EQ(engine.GetPlayerStructureCount(), 4);
    // A negative index needs no record, so the call succeeds and changes nothing.
    EXPECT_TRUE(engine.EnsurePlayerStructures(-1));
    EXPECT_EQ(engine.GetPlayerStructureCount(), 4);
    // Only the indexes 0 to 3 exist at this point, so 9 has to be turned away before any access,
    // while 2 is reset.
    engine.ResetPlayerStructure(9);  // no such record: nothing happens
    engine.ResetPlayerStructure(2);
}
