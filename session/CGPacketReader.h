#pragma once
// Cuts a TCP byte stream into packets: first the 6-byte header, then exactly
// the payload it announces. The caller reads at most BytesWanted() bytes into
// WritePointer() and commits them, so no read ever spans two packets.
// One thread uses a reader at a time (the connection thread).
#include <cstddef>
#include <cstdint>

#include "session/CGNetHeader.h"

class CGPacketReader {
public:
    enum Status {
        kNeedMore,      // keep reading
        kPacketReady,   // Header() and Payload() hold a whole packet; call Consume()
        kBadSize,       // the header announced more than kCGMaxTcpPayload bytes
        kAllocFailed,   // no memory for the payload
    };

    CGPacketReader() = default;
    ~CGPacketReader();
    CGPacketReader(const CGPacketReader&) = delete;
    CGPacketReader& operator=(const CGPacketReader&) = delete;

    // Where the next bytes go and how many the current part still needs.
    uint8_t* WritePointer();
    size_t BytesWanted() const;
    // Accounts for n bytes written at WritePointer() (n <= BytesWanted()).
    Status Commit(size_t n);

    // 0 while reading a header, 1 while reading a payload.
    int State() const { return m_state; }
    const CGNetHeader& Header() const { return m_header; }
    // The payload of a ready packet; null when its length is 0.
    const uint8_t* Payload() const { return m_payload; }

    // Frees a delivered packet and starts on the next header.
    void Consume();
    // Drops a partly read packet (after a disconnect).
    void Reset() { Consume(); }

private:
    int m_state = 0;
    bool m_ready = false;
    size_t m_read = 0;  // bytes of the current part
    uint8_t m_headerBytes[kCGNetHeaderSize] = {};
    CGNetHeader m_header{};
    uint8_t* m_payload = nullptr;  // osa_global_alloc'd, one per packet
};
