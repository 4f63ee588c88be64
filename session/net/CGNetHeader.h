#pragma once
// The framing every engine packet uses, on the TCP control connection and
// inside RTP payloads: a 6-byte CGNetHeader, then exactly `length` payload
// bytes. Wire structures are packed and little-endian; the host is x86-64, so
// they are copied in and out with memcpy and no byte swapping.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "wire structures are read as host integers");

enum CGPacketType : uint16_t {
    CG_PACKET_INVALID = 0,
    CG_PACKET_ID = 1,
    CG_PACKET_VIDEO_SETUP = 2,
    CG_PACKET_VIDEO = 3,
    CG_PACKET_AUDIO_SETUP = 4,
    CG_PACKET_AUDIO = 5,
    CG_PACKET_INPUT_SETUP = 6,
    CG_PACKET_INPUT = 7,
    CG_PACKET_PING_REQ = 8,
    CG_PACKET_PING_REPLY = 9,
    CG_PACKET_PACKET_LOST = 10,
    CG_PACKET_HELLO_RTP = 11,
    CG_PACKET_GAME_EVENT = 12,
    CG_PACKET_PAUSE_CONTROL = 13,
    CG_PACKET_DATA_DISPLAY_SETUP = 14,
    CG_PACKET_CLIENTSTATS = 15,
    CG_PACKET_DATA_DISPLAY_UPDATE = 16,
    CG_PACKET_FRAME_REPORT = 17,
    CG_PACKET_INPUT_HISTORY = 18,
    CG_PACKET_SAVE = 19,
    CG_PACKET_PAUSE_CONFIRM = 20,
    CG_PACKET_FRAME_DEBUG_INFO = 21,
    CG_PACKET_LOCAL_PLAYER_SLOT = 22,
    CG_PACKET_SAVE_RESPONSE = 23,
    // The three newest types have no entry in the name table.
    CG_PACKET_INPUT_MAP_TEXT = 24,   // client to server
    CG_PACKET_RAW_INPUT = 25,        // client to server
    CG_PACKET_RAW_INPUT_SETUP = 26,  // server to client
};

#pragma pack(push, 1)

struct CGNetHeader {
    uint16_t type;    // a CGPacketType
    uint32_t length;  // payload bytes after the header; the header is not counted
};

// Payload of CG_PACKET_ID.
struct CGIdPayload {
    int16_t peerType;  // the sender's own peer type
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t style;        // CG_ID_STYLE_...
    uint16_t portOrValue; // style 0: RTP port; style 1: the low byte is a signed value, the high byte 0
    uint8_t players;      // client: local players; server: the game's maximum
};

// Payload of CG_PACKET_PING_REQ and CG_PACKET_PING_REPLY.
struct CGPingPayload {
    uint32_t seconds;       // wall clock, whole seconds since 1970
    uint32_t microseconds;  // within that second
    uint32_t milliseconds;  // the sender's millisecond clock
    uint8_t echo[12];       // reply: the request's bytes 0-11; request: 0
    uint8_t tail[16];       // reply: the request's bytes 24-39; request: 0
};

// Payload of CG_PACKET_HELLO_RTP.
struct CGHelloRTPPayload {
    int16_t peerType;
    uint16_t helloCounter;
    uint32_t myNumber;    // the sender's hello number
    uint32_t peerNumber;  // the receiver's number as the sender knows it, 0 until known
};

#pragma pack(pop)

constexpr uint32_t kCGNetHeaderSize = 6;
constexpr uint32_t kCGIdPayloadSize = 9;
constexpr uint32_t kCGPingPayloadSize = 40;
constexpr uint32_t kCGHelloRTPPayloadSize = 12;
constexpr uint32_t kCGInputSetupSize = 28;
constexpr uint32_t kCGRawInputSetupSize = 40;
// The largest payload the TCP side accepts: a full Ethernet frame's worth, so
// a corrupt length can never make the receiver allocate more.
constexpr uint32_t kCGMaxTcpPayload = 1420;

static_assert(sizeof(CGNetHeader) == kCGNetHeaderSize);
static_assert(sizeof(CGIdPayload) == kCGIdPayloadSize);
static_assert(sizeof(CGPingPayload) == kCGPingPayloadSize);
static_assert(sizeof(CGHelloRTPPayload) == kCGHelloRTPPayloadSize);

enum : uint8_t {
    CG_ID_STYLE_RTP_PORT = 0,  // bytes 6-7 carry the sender's RTP port
    CG_ID_STYLE_VALUE = 1,     // byte 6 carries a small signed value, byte 7 is 0
};

// The protocol version this engine speaks, sent in every identification.
constexpr uint8_t kCGEngineVersionMajor = 4;
constexpr uint8_t kCGEngineVersionMinor = 0;
constexpr uint8_t kCGEngineVersionPatch = 0;

// Peer types 0-5 are counted per connection; the client engine is type 5 and
// starts its server's record at 4 until the server says otherwise.
constexpr int kCGPeerTypeCount = 6;
constexpr int kCGPeerTypeServerDefault = 4;
constexpr int kCGPeerTypeClient = 5;

// The name text of a type for diagnostics; "Unrecognised CGPacketType : N"
// for anything outside 0-23. Thread-safe.
std::string GetPacketTypeName(int16_t type);
// The same name without building it: the table's own text, or
// "unrecognised packet types" for a type outside it (a drop summary names a
// kind by it on the engine thread, which must not allocate per packet).
std::string_view GetPacketTypeNameView(int16_t type);

// Copies a wire structure out of a payload; false, leaving *out alone, when the
// payload is shorter than the structure.
template <typename T>
bool ReadWire(const uint8_t* payload, uint32_t length, T* out)
{
    if (!payload || length < sizeof(T))
        return false;
    std::memcpy(out, payload, sizeof(T));
    return true;
}
