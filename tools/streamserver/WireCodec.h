#pragma once
// The test server's own reading of the streaming protocol's wire format,
// written from the protocol tables byte by byte (explicit little-endian
// shifts, no packed structures) and sharing nothing with the client's code,
// so that a misreading of the tables on one side shows up as a failing test
// instead of passing on both.
//
// Packet: u16 type, u32 payload length (header not counted), then the payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <initializer_list>

namespace streamserver {

using Bytes = std::vector<uint8_t>;

// Type numbers from the protocol's type table.
enum PacketType : uint16_t {
    kInvalid = 0,
    kId = 1,
    kVideoSetup = 2,
    kVideo = 3,
    kAudioSetup = 4,
    kAudio = 5,
    kInputSetup = 6,
    kInput = 7,
    kPingRequest = 8,
    kPingReply = 9,
    kPacketLost = 10,
    kHelloRtp = 11,
    kGameEvent = 12,
    kPauseControl = 13,
    kDataDisplaySetup = 14,
    kClientStats = 15,
    kDataDisplayUpdate = 16,
    kFrameReport = 17,
    kInputHistory = 18,
    kSave = 19,
    kPauseConfirm = 20,
    kFrameDebugInfo = 21,
    kLocalPlayerSlot = 22,
    kSaveResponse = 23,
    kInputMapText = 24,
    kRawInput = 25,
    kRawInputSetup = 26,
};

constexpr size_t kHeaderBytes = 6;
// What a receiver on TCP accepts at most; more means a broken stream.
constexpr uint32_t kMaxTcpPayload = 1420;
constexpr size_t kIdPayloadBytes = 9;
constexpr size_t kPingPayloadBytes = 40;

// A short upper-case label for logs ("ID", "PING_REQ", ... or "TYPE_<n>").
std::string TypeLabel(uint16_t type);

// ---- Little-endian writer and reader ----------------------------------------

class ByteWriter {
public:
    ByteWriter& U8(uint8_t v);
    ByteWriter& I8(int8_t v) { return U8(static_cast<uint8_t>(v)); }
    ByteWriter& U16(uint16_t v);
    ByteWriter& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
    ByteWriter& U32(uint32_t v);
    ByteWriter& Raw(const uint8_t* data, size_t n);
    ByteWriter& Zeros(size_t n);
    const Bytes& Data() const { return m_bytes; }
    Bytes Take() { return std::move(m_bytes); }

private:
    Bytes m_bytes;
};

// Reads fields in order; reading past the end sets !Ok() and yields 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit ByteReader(const Bytes& bytes) : ByteReader(bytes.data(), bytes.size()) {}
    uint8_t U8();
    int8_t I8() { return static_cast<int8_t>(U8()); }
    uint16_t U16();
    int16_t I16() { return static_cast<int16_t>(U16()); }
    uint32_t U32();
    void Skip(size_t n);
    bool Ok() const { return m_ok; }
    size_t Offset() const { return m_offset; }

private:
    bool Need(size_t n);
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    bool m_ok = true;
};

// ---- Packets ---------------------------------------------------------------------

struct Packet {
    uint16_t type = kInvalid;
    Bytes payload;
};

// Header and payload; the header's length is the payload's size.
Bytes EncodePacket(uint16_t type, const Bytes& payload);
// A header announcing declaredLength, followed by whatever payload is given
// (for fault injection: a lying length).
Bytes EncodePacketWithLength(uint16_t type, uint32_t declaredLength, const Bytes& payload);

// Incremental TCP de-framer: feed any chunking of the stream, take packets.
class StreamDeframer {
public:
    // Appends the complete packets found to out. Returns false (and stays
    // failed) once a header announces more than kMaxTcpPayload bytes.
    bool Feed(const uint8_t* data, size_t size, std::vector<Packet>& out);
    bool Failed() const { return m_failed; }
    uint32_t BadLength() const { return m_badLength; }
    // Bytes of a packet begun but not finished.
    size_t Pending() const { return m_buffer.size(); }

private:
    Bytes m_buffer;
    bool m_failed = false;
    uint32_t m_badLength = 0;
};

// ---- Identification ----------------------------------------------------------

struct IdFields {
    int16_t peerType = 0;
    uint8_t major = 0, minor = 0, patch = 0;
    uint8_t style = 0;       // 0: rtpPort is carried; 1: value is carried
    uint16_t rtpPort = 0;    // style 0
    int8_t value = 0;        // style 1 (byte 6; byte 7 is 0)
    uint8_t players = 0;
};

Bytes EncodeId(const IdFields& id);
// False for a payload shorter than 9 bytes.
bool DecodeId(const Bytes& payload, IdFields* id);

// ---- Ping ------------------------------------------------------------------------

struct PingFields {
    uint32_t seconds = 0;       // since 1970
    uint32_t microseconds = 0;
    uint32_t milliseconds = 0;  // the sender's millisecond clock
    uint8_t echo[12] = {};      // reply: the request's first 12 bytes
    uint8_t tail[16] = {};      // reply: the request's last 16 bytes
};

Bytes EncodePing(const PingFields& ping);
bool DecodePing(const Bytes& payload, PingFields* ping);
// A reply to a request payload: the replier's own time, then the request's
// bytes 0-11 and 24-39 (bytes 12-23 are not echoed). False for a request
// shorter than 40 bytes.
bool BuildPingReply(const Bytes& request, uint32_t seconds, uint32_t microseconds, uint32_t milliseconds,
                    Bytes* reply);

// ---- HELLO_RTP -----------------------------------------------------------------
// i16 sender's peer type, u16 sender's hello counter, u32 sender's number,
// u32 the receiver's number as the sender knows it (0 until known).

constexpr size_t kHelloPayloadBytes = 12;

struct HelloFields {
    int16_t peerType = 0;
    uint16_t counter = 0;
    uint32_t senderNumber = 0;
    uint32_t receiverNumber = 0;
};

Bytes EncodeHello(const HelloFields& hello);
bool DecodeHello(const Bytes& payload, HelloFields* hello);

// ---- RTP (RFC 3550) ---------------------------------------------------------------
// The 12-byte fixed header is big-endian, unlike the engine packets it
// carries: V=2, P, X, CC (4 bits) | M, PT (7 bits) | sequence | timestamp |
// SSRC, then CC CSRCs, an optional extension (u16 profile, u16 length in
// words, the words) and padding counted by the last byte.

constexpr size_t kRtpHeaderBytes = 12;

struct RtpFields {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint8_t csrcCount = 0;
    bool extension = false;
    bool padding = false;
    Bytes payload;
};

// A plain header (no CSRCs, extension or padding) and the payload.
Bytes EncodeRtp(const RtpFields& rtp);
// False for a datagram that is not version-2 RTP or whose CSRC list,
// extension or padding runs past its end.
bool DecodeRtp(const uint8_t* data, size_t size, RtpFields* rtp);

// What a client RTP payload is: the client's probes, keep-alives and the
// probe towards a peer's port are bare bytes; everything else is one engine
// packet (header and payload).
enum class RtpPayloadKind { Probe, KeepAlive, PeerProbe, EnginePacket, Unknown };
RtpPayloadKind ClassifyRtpPayload(const Bytes& payload);

// ---- Media ----------------------------------------------------------------------
// The audio/video header in front of media data: frame number, time stamp,
// flags (bit 0 long form with a packet count, 1 solid, 2 reset, 3-5 stream,
// 6-8 stage instance, 9-15 packet or subframe index).
struct AvFields {
    uint16_t frame = 0;
    uint16_t timeStamp = 0;
    uint8_t stream = 0;
    uint8_t instance = 0;
    uint8_t index = 0;
    bool solid = false;
    bool reset = false;
    int32_t count = -1;  // >= 0: long form carrying it
};
Bytes EncodeAvPacket(const AvFields& av, const Bytes& data);
Bytes EncodeVideoSetup(int16_t stream, int16_t width, int16_t height, float aspect, const std::string& method);
Bytes EncodeAudioSetup(int16_t stream, const std::string& method);
Bytes EncodeDataDisplaySetup(uint8_t player, uint8_t index, uint8_t type, const std::string& name);
// flags: bit 0 remove, bit 1 final. A string item carries text (its length in value).
Bytes EncodeDataDisplayUpdate(uint8_t player, uint8_t index, uint8_t flags, uint32_t value, const std::string& text = {});
// Items of a FRAME_DEBUG_INFO packet: {type, bytes}; the count byte is the number of items.
struct FrameDebugItem {
    uint8_t type = 0;
    Bytes bytes;
};
Bytes EncodeFrameDebug(const std::vector<FrameDebugItem>& items);
// Little-endian u16 values as item bytes.
Bytes U16Values(std::initializer_list<uint16_t> values);

}  // namespace streamserver
