#pragma once
// Cuts a TCP byte stream into packets: first the 6-byte header, then exactly
// the payload it announces. Two ways in:
// - Cut: the caller reads what the socket has into a buffer of its own and
//   cuts packets from it; a packet whole inside that chunk is given in place
//   (no copy), one spread over chunks is assembled in the reader.
// - WritePointer/Commit: the caller reads at most BytesWanted() bytes into
//   WritePointer() and commits them, so no read ever spans two packets.
// The payload buffer is part of the reader (payloads are at most
// kCGMaxTcpPayload bytes), so no packet costs an allocation.
// One thread uses a reader at a time (the connection thread).
#include <cstddef>
#include <cstdint>

#include "session/net/CGNetHeader.h"

class CGPacketReader {
public:
    enum Status {
        kNeedMore,      // keep reading
        kPacketReady,   // Header() and Payload() hold a whole packet; call Consume()
        kBadSize,       // the header announced more than kCGMaxTcpPayload bytes
    };

    CGPacketReader() = default;
    CGPacketReader(const CGPacketReader&) = delete;
    CGPacketReader& operator=(const CGPacketReader&) = delete;

    // Where the next bytes go and how many the current part still needs.
    uint8_t* WritePointer();
    size_t BytesWanted() const;
    // Accounts for n bytes written at WritePointer() (n <= BytesWanted()).
    Status Commit(size_t n);

    // Cuts the next packet from a chunk of received bytes, moving *data and
    // *size past the bytes it used. kPacketReady: Payload() points into the
    // chunk when the packet lay whole inside it (valid while the chunk is),
    // into the reader when it was assembled (valid until the next Cut or
    // Commit); call Consume() before cutting on. kNeedMore: the chunk is used
    // up. kBadSize: the stream cannot be cut further.
    Status Cut(const uint8_t** data, size_t* size);
    // Part of a packet has been taken (the rest is awaited): the next packet
    // Cut gives will be assembled in the reader.
    bool IsPartial() const { return m_state != 0 || m_read != 0; }

    // 0 while reading a header, 1 while reading a payload.
    int State() const { return m_state; }
    const CGNetHeader& Header() const { return m_header; }
    // The payload of a ready packet; null when its length is 0.
    const uint8_t* Payload() const;

    // Lets a delivered packet go and starts on the next header.
    void Consume();
    // Drops a partly read packet (after a disconnect).
    void Reset() { Consume(); }

private:
    int m_state = 0;
    bool m_ready = false;
    size_t m_read = 0;  // bytes of the current part
    uint8_t m_headerBytes[kCGNetHeaderSize] = {};
    CGNetHeader m_header{};
    const uint8_t* m_inPlace = nullptr;  // a ready payload inside the caller's chunk
    uint8_t m_payload[kCGMaxTcpPayload] = {};  // an assembled payload
};
