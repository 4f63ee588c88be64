/*
 * Turns the streaming protocol's messages into bytes and back, plus the RTP datagrams that can
 * carry them. The identification, ping and hello encoders build on ByteWriter, while the media and
 * display encoders append to a plain byte vector; either way the result is a bare payload that
 * EncodePacket can put behind the 6-byte header. Incoming TCP bytes go through StreamDeframer,
 * which keeps state between calls, and the payloads it yields suit the Decode functions. RTP takes
 * its own path, since its header is big-endian: DecodeRtp strips it and ClassifyRtpPayload tells
 * what is left.
 */
#include "tools/streamserver/WireCodec.h"

#include <algorithm>
#include <cstring>

#include "core/text/WireBytes.h"

namespace streamserver {

// The type number is the index into the table, so the labels must stay in the order of PacketType.
// The last entry is 26; type 27 gives "TYPE_27".
std::string TypeLabel(uint16_t type)
{
    static const char* const kLabels[] = {
        "INVALID",       "ID",          "VIDEO_SETUP",  "VIDEO",          "AUDIO_SETUP",        "AUDIO",
        "INPUT_SETUP",   "INPUT",       "PING_REQ",     "PING_REPLY",     "PACKET_LOST",        "HELLO_RTP",
        "GAME_EVENT",    "PAUSE_CONTROL", "DATA_DISPLAY_SETUP", "CLIENTSTATS", "DATA_DISPLAY_UPDATE",
        "FRAME_REPORT",  "INPUT_HISTORY", "SAVE",       "PAUSE_CONFIRM",  "FRAME_DEBUG_INFO",   "LOCAL_PLAYER_SLOT",
        "SAVE_RESPONSE", "INPUT_MAP_TEXT", "RAW_INPUT", "RAW_INPUT_SETUP",
    };
    if (type < sizeof(kLabels) / sizeof(kLabels[0]))
        return kLabels[type];
    return "TYPE_" + std::to_string(type);
}

ByteWriter& ByteWriter::U8(uint8_t v)
{
    m_bytes.push_back(v);
    return *this;
}

// Low byte first: 0x1234 is stored as 34 12. Shifting instead of copying memory keeps the result
// the same on a host of either byte order.
ByteWriter& ByteWriter::U16(uint16_t v)
{
    m_bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

ByteWriter& ByteWriter::U32(uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_bytes.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
    return *this;
}

ByteWriter& ByteWriter::Raw(const uint8_t* data, size_t n)
{
    m_bytes.insert(m_bytes.end(), data, data + n);
    return *this;
}

ByteWriter& ByteWriter::Zeros(size_t n)
{
    m_bytes.insert(m_bytes.end(), n, 0);
    return *this;
}

// Gate for the reads and for Skip. m_offset moves only after a successful check, so it never
// passes m_size and the subtraction cannot wrap. A failure is sticky: later reads yield 0 even if
// they would fit, which lets a decoder read its fields in a row and test Ok() once at the end.
bool ByteReader::Need(size_t n)
{
    if (!m_ok || m_size - m_offset < n) {
        m_ok = false;
        return false;
    }
    return true;
}

uint8_t ByteReader::U8()
{
    if (!Need(1))
        return 0;
    return m_data[m_offset++];
}

uint16_t ByteReader::U16()
{
    if (!Need(2))
        return 0;
    const uint16_t v = ReadLE16(m_data + m_offset);
    m_offset += 2;
    return v;
}

uint32_t ByteReader::U32()
{
    if (!Need(4))
        return 0;
    const uint32_t v = ReadLE32(m_data + m_offset);
    m_offset += 4;
    return v;
}

void ByteReader::Skip(size_t n)
{
    if (Need(n))
        m_offset += n;
}

// The declared length is written as given and never compared with the payload. With type 8 and
// length 40 the header is 08 00 28 00 00 00.
Bytes EncodePacketWithLength(uint16_t type, uint32_t declaredLength, const Bytes& payload)
{
    ByteWriter w;
    w.U16(type).U32(declaredLength).Raw(payload.data(), payload.size());
    return w.Take();
}

Bytes EncodePacket(uint16_t type, const Bytes& payload)
{
    return EncodePacketWithLength(type, static_cast<uint32_t>(payload.size()), payload);
}

// Collects stream bytes until whole packets are there, so a header or payload may be split over
// several calls. With 9 bytes buffered and a header announcing 5, nothing comes out and Pending()
// is 9; two more bytes complete the packet. Packets are appended to out, which is not cleared
// here.
bool StreamDeframer::Feed(const uint8_t* data, size_t size, std::vector<Packet>& out)
{
    if (m_failed)
        return false;
    m_buffer.insert(m_buffer.end(), data, data + size);
    size_t at = 0;
    while (m_buffer.size() - at >= kHeaderBytes) {
        // The loop condition guarantees the six header bytes, so neither read can fail.
        ByteReader header(m_buffer.data() + at, kHeaderBytes);
        const uint16_t type = header.U16();
        const uint32_t length = header.U32();
        // Checked before waiting for the payload; otherwise a huge length would make the buffer
        // grow without end. No later packet boundary can be found after a bad length, so the
        // failure is final. Packets completed earlier in the same call stay in out.
        if (length > kMaxTcpPayload) {
            m_failed = true;
            m_badLength = length;
            m_buffer.clear();
            return false;
        }
        // An unfinished packet keeps its header in the buffer, and the next call parses it again
        // from the start.
        if (m_buffer.size() - at - kHeaderBytes < length)
            break;
        Packet packet;
        packet.type = type;
        const auto begin = m_buffer.begin() + static_cast<std::ptrdiff_t>(at + kHeaderBytes);
        packet.payload.assign(begin, begin + length);
        out.push_back(std::move(packet));
        at += kHeaderBytes + length;
    }
    // Finished packets are removed in one go, after the loop, so the remaining bytes are moved
    // once rather than once per packet.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

Bytes EncodeId(const IdFields& id)
{
    ByteWriter w;
    w.I16(id.peerType).U8(id.major).U8(id.minor).U8(id.patch).U8(id.style);
    // Both forms fill bytes 6 and 7, which keeps players at byte 8 and the payload at 9 bytes.
    // Style 1 with value -1 gives FF 00 there.
    if (id.style == 0)
        w.U16(id.rtpPort);
    else
        w.I8(id.value).U8(0);
    w.U8(id.players);
    return w.Take();
}

// Decodes into a local copy, so *id is untouched when the payload is too short. Bytes after the
// ninth are ignored.
bool DecodeId(const Bytes& payload, IdFields* id)
{
    ByteReader r(payload);
    IdFields f;
    f.peerType = r.I16();
    f.major = r.U8();
    f.minor = r.U8();
    f.patch = r.U8();
    f.style = r.U8();
    if (f.style == 0) {
        f.rtpPort = r.U16();
    } else {
        f.value = r.I8();
        r.Skip(1);
    }
    f.players = r.U8();
    if (!r.Ok())
        return false;
    *id = f;
    return true;
}

Bytes EncodePing(const PingFields& ping)
{
    ByteWriter w;
    w.U32(ping.seconds).U32(ping.microseconds).U32(ping.milliseconds);
    w.Raw(ping.echo, sizeof(ping.echo)).Raw(ping.tail, sizeof(ping.tail));
    return w.Take();
}

bool DecodePing(const Bytes& payload, PingFields* ping)
{
    // The length test up front covers the reads and the two copies below, and leaves *ping
    // unchanged on failure.
    if (payload.size() < kPingPayloadBytes)
        return false;
    ByteReader r(payload);
    ping->seconds = r.U32();
    ping->microseconds = r.U32();
    ping->milliseconds = r.U32();
    std::copy(payload.begin() + 12, payload.begin() + 24, ping->echo);
    std::copy(payload.begin() + 24, payload.begin() + 40, ping->tail);
    return true;
}

bool BuildPingReply(const Bytes& request, uint32_t seconds, uint32_t microseconds, uint32_t milliseconds,
                    Bytes* reply)
{
    if (request.size() < kPingPayloadBytes)
        return false;
    PingFields fields;
    fields.seconds = seconds;
    fields.microseconds = microseconds;
    fields.milliseconds = milliseconds;
    // The request's bytes 0-11 move to bytes 12-23 of the reply, because EncodePing puts the
    // replier's three time fields first. Bytes 24-39 keep their place.
    std::copy(request.begin(), request.begin() + 12, fields.echo);
    std::copy(request.begin() + 24, request.begin() + 40, fields.tail);
    *reply = EncodePing(fields);
    return true;
}

Bytes EncodeHello(const HelloFields& hello)
{
    ByteWriter writer;
    writer.I16(hello.peerType).U16(hello.counter).U32(hello.senderNumber).U32(hello.receiverNumber);
    return writer.Take();
}

// Writes straight into *hello, so after a false return its fields may be partly read and partly 0;
// use them only on true.
bool DecodeHello(const Bytes& payload, HelloFields* hello)
{
    ByteReader reader(payload);
    hello->peerType = reader.I16();
    hello->counter = reader.U16();
    hello->senderNumber = reader.U32();
    hello->receiverNumber = reader.U32();
    return reader.Ok();
}

Bytes EncodeRtp(const RtpFields& rtp)
{
    Bytes out;
    out.reserve(kRtpHeaderBytes + rtp.payload.size());
    out.push_back(0x80);  // version 2, no padding, no extension, no CSRCs
    // The marker shares its byte with the 7-bit payload type: type 97 (0x61) with the marker set
    // becomes 0xE1.
    out.push_back(static_cast<uint8_t>((rtp.marker ? 0x80 : 0x00) | (rtp.payloadType & 0x7F)));
    out.push_back(static_cast<uint8_t>(rtp.sequence >> 8));
    out.push_back(static_cast<uint8_t>(rtp.sequence & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>((rtp.timestamp >> shift) & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>((rtp.ssrc >> shift) & 0xFF));
    out.insert(out.end(), rtp.payload.begin(), rtp.payload.end());
    return out;
}

// Walks from the front over CSRCs and extension, then cuts padding from the back; the payload is
// what remains and may be empty. Header fields are stored before the later checks, so *rtp can be
// partly changed when false is returned.
bool DecodeRtp(const uint8_t* data, size_t size, RtpFields* rtp)
{
    if (size < kRtpHeaderBytes || (data[0] >> 6) != 2)
        return false;
    rtp->padding = (data[0] & 0x20) != 0;
    rtp->extension = (data[0] & 0x10) != 0;
    rtp->csrcCount = data[0] & 0x0F;
    rtp->marker = (data[1] & 0x80) != 0;
    rtp->payloadType = data[1] & 0x7F;
    rtp->sequence = ReadBE16(data + 2);
    rtp->timestamp = ReadBE32(data + 4);
    rtp->ssrc = ReadBE32(data + 8);
    // Each CSRC takes 4 bytes: a count of 2 puts start at 20.
    size_t start = kRtpHeaderBytes + 4u * rtp->csrcCount;
    if (start > size)
        return false;
    if (rtp->extension) {
        if (size - start < 4)
            return false;
        const size_t words = ReadBE16(data + start + 2);
        start += 4;
        // Compares whole words left with words announced. The length excludes the extension's own
        // 4-byte header, so 0 words is valid.
        if ((size - start) / 4 < words)
            return false;
        start += 4 * words;
    }
    size_t end = size;
    if (rtp->padding) {
        const size_t pad = data[size - 1];
        // The count includes the count byte itself, so 0 is invalid. It may use up everything
        // after start but must not reach back into the headers.
        if (pad == 0 || pad > end - start)
            return false;
        end -= pad;
    }
    rtp->payload.assign(data + start, data + end);
    return true;
}

RtpPayloadKind ClassifyRtpPayload(const Bytes& payload)
{
    static const Bytes kProbe = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0};
    static const Bytes kPeerProbe(10, 'x');
    if (payload == kProbe)
        return RtpPayloadKind::Probe;
    if (payload == kPeerProbe)
        return RtpPayloadKind::PeerProbe;
    if (payload.size() == 1 && payload[0] == '!')
        return RtpPayloadKind::KeepAlive;
    if (payload.size() >= kHeaderBytes) {
        ByteReader reader(payload);
        reader.U16();
        const uint32_t length = reader.U32();
        // Bytes behind the announced payload are tolerated: 10 bytes with a length of 3 still
        // count as an engine packet, a length of 5 does not.
        if (length <= payload.size() - kHeaderBytes)
            return RtpPayloadKind::EnginePacket;
    }
    return RtpPayloadKind::Unknown;
}

namespace {
void PutU16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
}  // namespace

// The header is 6 bytes, or 8 when count is 0 or more. Stream and instance keep 3 bits each and
// index 7, so larger values lose their high bits. Stream 1, index 2, solid, with a count gives 8 +
// 1024 + 2 + 1 = 0x040B, sent as 0B 04.
Bytes EncodeAvPacket(const AvFields& av, const Bytes& data)
{
    Bytes out;
    out.reserve(8 + data.size());
    PutU16(out, av.frame);
    PutU16(out, av.timeStamp);
    uint16_t flags = static_cast<uint16_t>(((av.stream & 7) << 3) | ((av.instance & 7) << 6) | ((av.index & 0x7F) << 9));
    if (av.count >= 0)
        flags |= 1;
    if (av.solid)
        flags |= 2;
    if (av.reset)
        flags |= 4;
    PutU16(out, flags);
    if (av.count >= 0)
        PutU16(out, static_cast<uint16_t>(av.count));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes EncodeVideoSetup(int16_t stream, int16_t width, int16_t height, float aspect, const std::string& method)
{
    Bytes out;
    PutU16(out, static_cast<uint16_t>(stream));
    PutU16(out, static_cast<uint16_t>(width));
    PutU16(out, static_cast<uint16_t>(height));
    uint32_t bits;
    // Copies the float's bit pattern so that PutU32 can write it in a fixed byte order; a cast
    // would convert the number instead.
    std::memcpy(&bits, &aspect, 4);
    PutU32(out, bits);
    out.resize(out.size() + 8, 0);  // six kept bytes and the u16 at 16
    // The method name starts at byte 18 and has neither length nor terminator: it runs to the end
    // of the payload.
    out.insert(out.end(), method.begin(), method.end());
    return out;
}

Bytes EncodeAudioSetup(int16_t stream, const std::string& method)
{
    Bytes out;
    PutU16(out, static_cast<uint16_t>(stream));
    PutU16(out, 0);
    PutU16(out, 0);
    out.insert(out.end(), method.begin(), method.end());
    return out;
}

// The name's length travels in one byte, so a name must have at most 255 characters for it to
// match.
Bytes EncodeDataDisplaySetup(uint8_t player, uint8_t index, uint8_t type, const std::string& name)
{
    // Sized once and filled: GCC 12's -Warray-bounds misreads an insert into
    // a vector made from an initializer list at -O2.
    Bytes out(4 + name.size());
    out[0] = player;
    out[1] = index;
    out[2] = type;
    out[3] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), out.begin() + 4);
    return out;
}

// The text follows the 7 fixed bytes. Its length is not filled in here: the caller passes it in
// value.
Bytes EncodeDataDisplayUpdate(uint8_t player, uint8_t index, uint8_t flags, uint32_t value, const std::string& text)
{
    Bytes out{player, index, flags};
    PutU32(out, value);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The item count and each item's size take one byte, so both must stay within 255. One item of
// type 3 with bytes 01 00 gives 01 03 02 01 00.
Bytes EncodeFrameDebug(const std::vector<FrameDebugItem>& items)
{
    Bytes out{static_cast<uint8_t>(items.size())};
    for (const FrameDebugItem& item : items) {
        out.push_back(item.type);
        out.push_back(static_cast<uint8_t>(item.bytes.size()));
        out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    }
    return out;
}

Bytes U16Values(std::initializer_list<uint16_t> values)
{
    Bytes out;
    for (uint16_t v : values)
        PutU16(out, v);
    return out;
}

}  // namespace streamserver
