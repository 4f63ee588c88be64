#pragma once
// One RTP packet (RFC 3550): the fixed 12-byte header, an optional CSRC list
// and header extension, the payload and optional padding. Parse reads a
// received datagram; Build writes the header in front of a payload.
//
//    0                   1                   2                   3
//   |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//   |                           timestamp                           |
//   |                             SSRC                              |
//   |                  CSRC list (CC x 32 bits)                     |
//   | extension: profile (16), length in words (16), words ...     |
//
// Header fields are big-endian (network order), unlike the engine packets
// they carry. A packet is a value: it owns a copy of the datagram.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rtp {

constexpr size_t kRTPHeaderSize = 12;
constexpr uint8_t kRTPVersion = 2;

class RTPPacket {
public:
    // A packet for the datagram, or null with *status (when given) set to
    // the reason it is not a valid RTP packet. receiveTimeMs is stored as is.
    static std::unique_ptr<RTPPacket> Parse(const uint8_t* data, size_t length, uint32_t receiveTimeMs,
                                            int* status = nullptr);
    // Writes a 12-byte header (no CSRCs, no extension, no padding) and the
    // payload into out; the bytes written, or 0 when out is too small.
    static size_t Build(uint8_t* out, size_t capacity, uint8_t payloadType, bool marker, uint16_t sequenceNumber,
                        uint32_t timestamp, uint32_t ssrc, const void* payload, size_t payloadLength);

    uint8_t GetPayloadType() const { return m_payloadType; }
    bool HasMarker() const { return m_marker; }
    bool HasPadding() const { return m_padding; }
    bool HasExtension() const { return m_extension; }
    uint8_t GetCSRCCount() const { return m_csrcCount; }
    uint16_t GetSequenceNumber() const { return m_sequenceNumber; }
    uint32_t GetTimestamp() const { return m_timestamp; }
    uint32_t GetSSRC() const { return m_ssrc; }
    uint32_t GetCSRC(size_t index) const;
    uint16_t GetExtensionId() const { return m_extensionId; }
    size_t GetExtensionLength() const { return m_extensionLength; }  // bytes, without its 4-byte head

    const uint8_t* GetPayloadData() const { return m_bytes.data() + m_payloadOffset; }
    size_t GetPayloadLength() const { return m_payloadLength; }
    // The whole datagram, header and padding included.
    size_t GetPacketLength() const { return m_bytes.size(); }
    const uint8_t* GetPacketData() const { return m_bytes.data(); }
    // The receiver's millisecond clock when the datagram was read.
    uint32_t GetReceiveTime() const { return m_receiveTime; }
    // Moves the datagram's bytes out for a receiver that keeps them: the
    // payload pointer stays valid in the taken block, and the packet is
    // empty afterwards.
    std::vector<uint8_t> TakeBytes() { return std::move(m_bytes); }

private:
    RTPPacket() = default;

    std::vector<uint8_t> m_bytes;
    size_t m_payloadOffset = 0;
    size_t m_payloadLength = 0;
    uint32_t m_receiveTime = 0;
    uint32_t m_timestamp = 0;
    uint32_t m_ssrc = 0;
    uint16_t m_sequenceNumber = 0;
    uint16_t m_extensionId = 0;
    size_t m_extensionLength = 0;
    uint8_t m_payloadType = 0;
    uint8_t m_csrcCount = 0;
    bool m_marker = false;
    bool m_padding = false;
    bool m_extension = false;
};

// RTCP packet types 200-204 (SR, RR, SDES, BYE, APP): a datagram whose
// second byte is one of these is RTCP, even when it arrives on the RTP port.
bool IsRTCPPacketType(uint8_t secondByte);

}  // namespace rtp
