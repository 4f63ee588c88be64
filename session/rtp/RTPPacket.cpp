/*
 * Turns received datagrams into checked packet objects and writes outgoing headers in front of
 * payloads. Parse walks the datagram from front to back, checking bounds before it reads each
 * part, and only then allocates the packet and copies the whole datagram into it. The payload is
 * kept as an offset and a length into that copy. Build works straight into the caller's buffer and
 * allocates nothing.
 */
#include "session/rtp/RTPPacket.h"

#include <cstring>
#include <new>

#include "core/text/WireBytes.h"
#include "session/net/CGAvPacket.h"
#include "session/rtp/RTPErrors.h"

namespace rtp {

// The second byte of an RTP packet is the marker bit plus a 7-bit payload type, so payload types
// 72-76 sent with the marker read as 200-204 and are taken for RTCP.
bool IsRTCPPacketType(uint8_t secondByte)
{
    return secondByte >= 200 && secondByte <= 204;
}

std::unique_ptr<RTPPacket> RTPPacket::Parse(const uint8_t* data, size_t length, uint32_t receiveTimeMs, int* status)
{
    auto fail = [status](int code) -> std::unique_ptr<RTPPacket> {
        if (status)
            *status = code;
        return nullptr;
    };
    if (!data || length < kRTPHeaderSize)
        return fail(ERR_RTP_PACKET_TOOSMALL);
    if ((data[0] >> 6) != kRTPVersion)
        return fail(ERR_RTP_PACKET_BADVERSION);
    if (IsRTCPPacketType(data[1]))
        return fail(ERR_RTP_PACKET_ISRTCP);

    const bool padding = (data[0] & 0x20) != 0;
    const bool extension = (data[0] & 0x10) != 0;
    const uint8_t csrcCount = data[0] & 0x0F;

    // Each CSRC takes 4 bytes, so a count of 3 puts the next part at offset 24.
    size_t offset = kRTPHeaderSize + 4u * csrcCount;
    if (offset > length)
        return fail(ERR_RTP_PACKET_BADCSRC);
    uint16_t extensionId = 0;
    size_t extensionLength = 0;
    if (extension) {
        if (offset + 4 > length)
            return fail(ERR_RTP_PACKET_BADEXTENSION);
        extensionId = ReadBE16(data + offset);
        extensionLength = 4u * ReadBE16(data + offset + 2);
        offset += 4;
        // The check above keeps offset at or below length, so the subtraction cannot wrap. A word
        // count of 2 means 8 bytes.
        if (extensionLength > length - offset)
            return fail(ERR_RTP_PACKET_BADEXTENSION);
        offset += extensionLength;
    }
    size_t payloadLength = length - offset;
    if (padding) {
        // The last byte counts the padding bytes, itself included; 0 is not
        // a valid count, and the padding may not reach into the header.
        const uint8_t padBytes = data[length - 1];
        if (padBytes == 0 || padBytes > payloadLength)
            return fail(ERR_RTP_PACKET_BADPADDING);
        payloadLength -= padBytes;
    }

    std::unique_ptr<RTPPacket> packet(new (std::nothrow) RTPPacket());
    if (!packet)
        return fail(ERR_RTP_OUTOFMEM);
    packet->m_bytes.assign(data, data + length);
    CountPayloadCopy(payloadLength);
    packet->m_payloadOffset = offset;
    packet->m_payloadLength = payloadLength;
    packet->m_receiveTime = receiveTimeMs;
    packet->m_padding = padding;
    packet->m_extension = extension;
    packet->m_csrcCount = csrcCount;
    packet->m_marker = (data[1] & 0x80) != 0;
    packet->m_payloadType = data[1] & 0x7F;
    packet->m_sequenceNumber = ReadBE16(data + 2);
    packet->m_timestamp = ReadBE32(data + 4);
    packet->m_ssrc = ReadBE32(data + 8);
    packet->m_extensionId = extensionId;
    packet->m_extensionLength = extensionLength;
    if (status)
        *status = 0;
    return packet;
}

size_t RTPPacket::Build(uint8_t* out, size_t capacity, uint8_t payloadType, bool marker, uint16_t sequenceNumber,
                        uint32_t timestamp, uint32_t ssrc, const void* payload, size_t payloadLength)
{
    // Capacity is tested first, so that capacity - kRTPHeaderSize cannot wrap below zero. A null
    // payload is allowed only with length 0.
    if (!out || capacity < kRTPHeaderSize || payloadLength > capacity - kRTPHeaderSize ||
        (payloadLength > 0 && !payload))
        return 0;
    out[0] = static_cast<uint8_t>(kRTPVersion << 6);
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    WriteBE16(out + 2, sequenceNumber);
    WriteBE32(out + 4, timestamp);
    WriteBE32(out + 8, ssrc);
    if (payloadLength > 0)
        std::memcpy(out + kRTPHeaderSize, payload, payloadLength);
    return kRTPHeaderSize + payloadLength;
}

// An index past the list gives 0, which a listed CSRC could also be.
uint32_t RTPPacket::GetCSRC(size_t index) const
{
    if (index >= m_csrcCount)
        return 0;
    return ReadBE32(m_bytes.data() + kRTPHeaderSize + 4 * index);
}

}  // namespace rtp
