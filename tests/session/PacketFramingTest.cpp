// The wire format: type names, the identification and ping payloads as bytes,
// the wrap-aware differences and the TCP packet reader.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/net/CGNetHeader.h"
#include "session/net/CGPacketReader.h"
#include "session/net/WrapAwareDiff.h"
#include "tools/streamserver/WireCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the sizeof(T) bytes of the object as they lie in memory, so a golden comparison checks
// field order, padding and byte order together. A padded CGIdPayload, for instance, would come out
// longer than nine bytes and fail.
template <typename T>
Bytes BytesOf(const T& value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return Bytes(p, p + sizeof(T));
}

}  // namespace

// Numbers without a name must fall back to a text that carries the signed decimal value: -1 has to
// read as -1, not as 65535.
TEST(PacketTypeName, NamesKnownTypesAndNumbersTheRest)
{
    struct Case {
        int16_t type;
        const char* name;
    };
    const Case kCases[] = {
        {0, "CG_PACKET_INVALID - invalid or uninitialised packet"},
        {1, "CG_PACKET_ID - Packet identifying peer"},
        {8, "CG_PACKET_PING_REQ - Please can I have a ping response?"},
        {9, "CG_PACKET_PING_REPLY - Ping reply"},
        {10, "CG_PACKET_PACKET_LOST. These are only sent by out-of-date clients! Notify user"},
        {15, "CG_PACKET_CLIENTSTATS - Client statistics"},
        {23, "CG_PACKET_SAVE_RESPONSE - Server has responded to a save request"},
        // The three newest types have no name text.
        {24, "Unrecognised CGPacketType : 24"},
        {26, "Unrecognised CGPacketType : 26"},
        {27, "Unrecognised CGPacketType : 27"},
        {-1, "Unrecognised CGPacketType : -1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(GetPacketTypeName(c.type), c.name);
    }
    // rfind with start position 0 can match only at index 0, so this is a prefix test and the
    // wording after the dash is left open.
    EXPECT_EQ(GetPacketTypeName(4).rfind("CG_PACKET_AUDIO_SETUP - ", 0), 0u);
}

TEST(PacketLayout, IdentificationPayloadGoldenBytes)
{
    // Client identification, style 1: peer type 5, version 4.0.0, value -3, 2 players.
    CGIdPayload id{};
    id.peerType = 5;
    id.major = 4;
    id.style = CG_ID_STYLE_VALUE;
    // -3 & 0xFF is 0xFD. Cutting the value to one byte keeps sign extension out of the upper half
    // of the field, which is why bytes 6-7 are FD 00 and not FD FF.
    id.portOrValue = static_cast<uint8_t>(-3 & 0xFF);
    id.players = 2;
    EXPECT_EQ(BytesOf(id), (Bytes{0x05, 0x00, 0x04, 0x00, 0x00, 0x01, 0xFD, 0x00, 0x02}));

    // Style 0 carries a little-endian port in bytes 6-7.
    id.style = CG_ID_STYLE_RTP_PORT;
    id.portOrValue = 0x1F90;  // 8080
    id.players = 1;
    EXPECT_EQ(BytesOf(id), (Bytes{0x05, 0x00, 0x04, 0x00, 0x00, 0x00, 0x90, 0x1F, 0x01}));

    // The header takes six bytes, a 16-bit type and a 32-bit length, low byte first and with no
    // padding between them. The length counts the payload alone, 9 here, not the header.
    const CGNetHeader header{CG_PACKET_ID, kCGIdPayloadSize};
    EXPECT_EQ(BytesOf(header), (Bytes{0x01, 0x00, 0x09, 0x00, 0x00, 0x00}));

    // The test server's independent codec reads the same bytes the same way.
    streamserver::IdFields decoded;
    // id still holds the style 0 values at this point, so the decoder has to report port 8080 and
    // one player.
    ASSERT_TRUE(streamserver::DecodeId(BytesOf(id), &decoded));
    EXPECT_EQ(decoded.peerType, 5);
    EXPECT_EQ(decoded.style, 0);
    EXPECT_EQ(decoded.rtpPort, 8080);
    EXPECT_EQ(decoded.players, 1);
}

TEST(PacketLayout, PingPayloadGoldenBytes)
{
    CGPingPayload ping{};
    // Every byte of the three values differs, so two swapped fields or a reversed byte order
    // cannot go unnoticed.
    ping.seconds = 0x01020304;
    ping.microseconds = 0x0A0B0C0D;
    ping.milliseconds = 0xA1B2C3D4;
    Bytes expected = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0xD4, 0xC3, 0xB2, 0xA1};
    // The three values fill 12 bytes. The other 28 of the 40 must be zero, which rests on ping
    // being value-initialised above.
    expected.resize(40, 0);
    EXPECT_EQ(BytesOf(ping), expected);
    EXPECT_EQ(BytesOf(CGNetHeader{CG_PACKET_PING_REPLY, kCGPingPayloadSize}),
              (Bytes{0x09, 0x00, 0x28, 0x00, 0x00, 0x00}));

    CGHelloRTPPayload hello{5, 7, 0x11223344, 0};
    EXPECT_EQ(BytesOf(hello), (Bytes{0x05, 0x00, 0x07, 0x00, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));
}

TEST(PacketLayout, ReadWireRefusesShortPayloads)
{
    const Bytes eight(8, 0xAA);
    CGIdPayload id{};
    // Eight bytes are one short of the payload, and a null pointer must be refused even when the
    // length given with it would do.
    EXPECT_FALSE(ReadWire(eight.data(), 8, &id));
    EXPECT_FALSE(ReadWire<CGIdPayload>(nullptr, 9, &id));
    const Bytes nine = {0x02, 0x00, 2, 2, 1, 1, 0xFF, 0x00, 4};
    ASSERT_TRUE(ReadWire(nine.data(), 9, &id));
    EXPECT_EQ(id.peerType, 2);
    // Style 1 value is byte 6, sign-extended by the reader.
    EXPECT_EQ(static_cast<int8_t>(id.portOrValue & 0xFF), -1);
}

// The difference is b minus a on the low 16 bits, and the large ones in the table are pulled back
// by 32768, not 65536. So 0 to 40000 gives 40000 - 32768 = 7232, and 65535 to 0 gives -65535 +
// 32768 = -32767, not 1. A result of 0 does not prove equality: 32767 and 65535 give it too.
TEST(WrapAwareDiff, SequenceDiff16HalvesTheWrap)
{
    struct Case {
        uint32_t a, b;
        int32_t diff;
    };
    const Case kCases[] = {
        {10, 20, 10},        {20, 10, -10},         {0, 40000, 7232},         {40000, 0, -7232},
        {65535, 0, -32767},  {0x12340005, 5, 0},     // only the low 16 bits count
        {32767, 65535, 0},   {5, 5, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << " -> " << c.b);
        EXPECT_EQ(SequenceDiff16(c.a, c.b), c.diff);
    }
}

// The result is last minus first modulo 2^32, read as signed: 0x100 - 0xFFFFFF00 is 0x200, so 512,
// and the sign tells which reading is later. The last row crosses the point where a signed
// subtraction would overflow.
TEST(WrapAwareDiff, TimeDiffMsGivesNearDifferencesAcrossTheWrap)
{
    struct Case {
        uint32_t first, last;
        int32_t diff;
    };
    const Case kCases[] = {
        {1000, 1500, 500},
        {1500, 1000, -500},
        {0, 0, 0},
        // Regression: readings close together across the 32-bit wrap of the
        // millisecond clock are their plain distance, not about -2^31.
        {0xFFFFFF00u, 0x00000100u, 512},
        {0x00000100u, 0xFFFFFF00u, -512},
        {0x7FFFFFFFu, 0x80000000u, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.first << " -> " << c.last);
        EXPECT_EQ(TimeDiffMs(c.first, c.last), c.diff);
    }
}

// Frame numbers run from 1 to 65535 and then start at 1 again, a cycle of 65535 steps. The
// distance is counted forwards only and is never negative, so 6 to 5 gives 5 - 6 + 65535 = 65534.
// Bits above the low 16 are ignored.
TEST(WrapAwareDiff, FrameDistance16SkipsZero)
{
    struct Case {
        uint32_t a, b, distance;
    };
    const Case kCases[] = {
        {65535, 1, 1}, {5, 5, 0}, {6, 5, 65534}, {1, 65535, 65534}, {100, 200, 100}, {0x10005, 0x20007, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << " -> " << c.b);
        EXPECT_EQ(FrameDistance16(c.a, c.b), c.distance);
    }
}

namespace {

// The packets in the order they were completed, and the status of the last read. It starts as
// kNeedMore so that FeedByCut can test it before its first Cut.
struct ReadResult {
    std::vector<streamserver::Packet> packets;
    CGPacketReader::Status last = CGPacketReader::kNeedMore;
};

// Call this only after the reader has reported kPacketReady. The payload is copied before Consume
// because the pointer may lead into the caller's chunk, which FeedByCut throws away, and because
// the header and payload describe this packet only until it is consumed.
void TakePacket(CGPacketReader& reader, ReadResult& result)
{
    streamserver::Packet packet;
    packet.type = reader.Header().type;
    if (reader.Payload()) {
        packet.payload.assign(reader.Payload(), reader.Payload() + reader.Header().length);
    } else {
        // A null payload is accepted for an empty packet only.
        EXPECT_EQ(reader.Header().length, 0u);
    }
    result.packets.push_back(std::move(packet));
    reader.Consume();
}

// Feeds the stream in chunks of at most `chunk` bytes, as recv would hand
// them over, never past what the reader wants.
ReadResult Feed(const Bytes& stream, size_t chunk)
{
    ReadResult result;
    CGPacketReader reader;
    size_t at = 0;
    while (at < stream.size()) {
        // The BytesWanted limit makes each copy end at a header or payload border at the latest: a
        // fresh reader wants 6 bytes, and after the header just the payload length. With a chunk
        // of 4096 the first reads are therefore 6 and 9 bytes.
        const size_t n = std::min({chunk, reader.BytesWanted(), stream.size() - at});
        std::memcpy(reader.WritePointer(), stream.data() + at, n);
        at += n;
        // WritePointer and BytesWanted are asked again on every pass, since a commit changes what
        // the reader expects next.
        result.last = reader.Commit(n);
        if (result.last == CGPacketReader::kPacketReady)
            TakePacket(reader, result);
        else if (result.last != CGPacketReader::kNeedMore)
            break;
    }
    return result;
}

// The same stream read `chunk` bytes at a time into a buffer of the caller's
// and cut from there, as the connection reads. Each chunk is a fresh copy, so
// a payload left pointing into an old chunk reads as garbage under ASan.
ReadResult FeedByCut(const Bytes& stream, size_t chunk)
{
    ReadResult result;
    CGPacketReader reader;
    // A refused length also ends the outer loop, as the start of the next packet can no longer be
    // known.
    for (size_t at = 0; at < stream.size() && result.last != CGPacketReader::kBadSize; at += chunk) {
        const Bytes piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + chunk)));
        const uint8_t* data = piece.data();
        size_t size = piece.size();
        // One piece may hold several packets. Cut moves data and size past what it takes, but
        // repeats the same packet until it is consumed, so without the Consume in TakePacket this
        // loop would not end.
        while ((result.last = reader.Cut(&data, &size)) == CGPacketReader::kPacketReady)
            TakePacket(reader, result);
        if (result.last == CGPacketReader::kNeedMore) {
            // Asking for more is allowed only once the whole piece is used up, because bytes left
            // in it would be lost with it.
            EXPECT_EQ(size, 0u);
        }
    }
    return result;
}

}  // namespace

TEST(CGPacketReader, AssemblesPacketsWhateverTheChunking)
{
    Bytes stream;
    // The lengths include 0, which has no payload to wait for, and 1420, the largest the reader
    // accepts. With five headers of 6 bytes the stream comes to 1500 bytes.
    const std::vector<std::pair<uint16_t, size_t>> packets = {{1, 9}, {8, 40}, {10, 0}, {3, 1420}, {12, 1}};
    for (const auto& [type, length] : packets) {
        Bytes payload(length);
        // The pattern depends on position and type, so a lost or doubled byte shifts everything
        // after it by 7 and is noticed.
        for (size_t i = 0; i < length; ++i)
            payload[i] = static_cast<uint8_t>(i * 7 + type);
        const Bytes packet = streamserver::EncodePacket(type, payload);
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    for (const bool cut : {false, true}) {
        // The sizes lie around the 6-byte header and around 1426, the header plus the largest
        // payload. 4096 is more than the stream, so the cut path gets it in one piece.
        for (size_t chunk : {1u, 2u, 5u, 6u, 7u, 64u, 1425u, 1426u, 1427u, 4096u}) {
            SCOPED_TRACE(testing::Message() << (cut ? "cut" : "commit") << " chunk " << chunk);
            const ReadResult result = cut ? FeedByCut(stream, chunk) : Feed(stream, chunk);
            ASSERT_EQ(result.packets.size(), packets.size());
            for (size_t i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(result.packets[i].type, packets[i].first);
                ASSERT_EQ(result.packets[i].payload.size(), packets[i].second);
                for (size_t j = 0; j < packets[i].second; ++j)
                    ASSERT_EQ(result.packets[i].payload[j], static_cast<uint8_t>(j * 7 + packets[i].first));
            }
        }
    }
}

TEST(CGPacketReader, CutGivesWholePacketsInPlaceAndAssemblesTheRest)
{
    // Two whole packets, then one cut after its header's fourth byte.
    Bytes stream = streamserver::EncodePacket(4, Bytes(30, 0xA1));
    const Bytes second = streamserver::EncodePacket(5, Bytes(8, 0xB2));
    const Bytes third = streamserver::EncodePacket(6, Bytes(12, 0xC3));
    stream.insert(stream.end(), second.begin(), second.end());
    // The two whole packets take 36 and 14 bytes, so the first chunk is 36 + 14 + 4 = 54 bytes. It
    // must be worked out before the third packet is appended.
    const size_t firstChunk = stream.size() + 4;
    stream.insert(stream.end(), third.begin(), third.end());

    CGPacketReader reader;
    // Taken after the last insert, which could have moved the vector's storage and left the
    // pointer dangling.
    const uint8_t* data = stream.data();
    size_t size = firstChunk;
    ASSERT_EQ(reader.Cut(&data, &size), CGPacketReader::kPacketReady);
    EXPECT_EQ(reader.Payload(), stream.data() + 6);  // no copy
    // Not consumed yet: the same packet again, nothing taken.
    EXPECT_EQ(reader.Cut(&data, &size), CGPacketReader::kPacketReady);
    reader.Consume();
    ASSERT_EQ(reader.Cut(&data, &size), CGPacketReader::kPacketReady);
    EXPECT_EQ(reader.Header().type, 5);
    EXPECT_EQ(reader.Payload(), stream.data() + 36 + 6);
    reader.Consume();
    // Packets cut in place leave nothing behind in the reader. Only the four header bytes that the
    // next Cut stores make it partial.
    EXPECT_FALSE(reader.IsPartial());
    EXPECT_EQ(reader.Cut(&data, &size), CGPacketReader::kNeedMore);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(reader.IsPartial());

    // Cut has already moved data on to byte 54, so only the size is renewed: 68 - 54 = 14 bytes,
    // two of the header and the 12 of the payload.
    size = stream.size() - firstChunk;
    ASSERT_EQ(reader.Cut(&data, &size), CGPacketReader::kPacketReady);
    EXPECT_EQ(reader.Header().type, 6);
    EXPECT_EQ(Bytes(reader.Payload(), reader.Payload() + 12), Bytes(12, 0xC3));
    // The 12 payload bytes do lie together in the stream, but with its header split the packet is
    // assembled in other memory, so the pointer must be outside the stream.
    EXPECT_FALSE(reader.Payload() >= stream.data() && reader.Payload() < stream.data() + stream.size());
    EXPECT_EQ(size, 0u);
}

TEST(CGPacketReader, CutStopsAtAnOversizedLengthAfterTheGoodPackets)
{
    Bytes stream = streamserver::EncodePacket(4, Bytes(3, 1));
    const Bytes bad = streamserver::EncodePacketWithLength(5, 1421, Bytes(1421, 2));
    stream.insert(stream.end(), bad.begin(), bad.end());
    // The good packet is 9 bytes long: 1 and 7 split the bad header, 9 ends exactly in front of
    // it, and 4096 gives both packets in one piece.
    for (size_t chunk : {1u, 7u, 9u, 4096u}) {
        SCOPED_TRACE(chunk);
        const ReadResult result = FeedByCut(stream, chunk);
        EXPECT_EQ(result.last, CGPacketReader::kBadSize);
        ASSERT_EQ(result.packets.size(), 1u);
        EXPECT_EQ(result.packets[0].payload, Bytes(3, 1));
    }
}

TEST(CGPacketReader, LengthIsJudgedOnlyOnceTheHeaderIsWhole)
{
    struct Case {
        uint32_t length;
        CGPacketReader::Status status;
        int state;
    };
    // State 1 means that payload bytes are still to come. An empty packet is ready with the state
    // at 0, and a refused length leaves it at 0 too. 0xFFFFFFFF would be -1 as a signed number and
    // slip under an upper limit, so the length has to be compared unsigned.
    const Case kCases[] = {
        {0, CGPacketReader::kPacketReady, 0},
        {1420, CGPacketReader::kNeedMore, 1},
        {1421, CGPacketReader::kBadSize, 0},
        {0xFFFFFFFFu, CGPacketReader::kBadSize, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        const Bytes header = streamserver::EncodePacketWithLength(5, c.length, {});
        CGPacketReader reader;
        // Two bytes, then four: nothing is decided before the sixth byte.
        std::memcpy(reader.WritePointer(), header.data(), 2);
        EXPECT_EQ(reader.Commit(2), CGPacketReader::kNeedMore);
        EXPECT_EQ(reader.BytesWanted(), 4u);
        std::memcpy(reader.WritePointer(), header.data() + 2, 4);
        EXPECT_EQ(reader.Commit(4), c.status);
        EXPECT_EQ(reader.State(), c.state);
        if (c.status == CGPacketReader::kPacketReady) {
            EXPECT_EQ(reader.Payload(), nullptr);
        }
        if (c.state == 1) {
            EXPECT_EQ(reader.BytesWanted(), c.length);
        }
    }
}

TEST(CGPacketReader, ResetDropsAPartlyReadPacket)
{
    CGPacketReader reader;
    const Bytes packet = streamserver::EncodePacket(7, Bytes(100, 1));
    std::memcpy(reader.WritePointer(), packet.data(), 6);
    ASSERT_EQ(reader.Commit(6), CGPacketReader::kNeedMore);
    // Half of the payload is in when Reset comes, so the reader has to give up both the stored
    // bytes and the length it was waiting for.
    std::memcpy(reader.WritePointer(), packet.data() + 6, 50);
    ASSERT_EQ(reader.Commit(50), CGPacketReader::kNeedMore);
    reader.Reset();
    EXPECT_EQ(reader.State(), 0);
    EXPECT_EQ(reader.BytesWanted(), 6u);
    // Committing more than is wanted is ignored rather than overrunning.
    EXPECT_EQ(reader.Commit(7), CGPacketReader::kNeedMore);
    EXPECT_EQ(reader.BytesWanted(), 6u);
}
