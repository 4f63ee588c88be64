#pragma once
// A received video or audio packet, parsed once where it enters: its engine
// header, its AV header, views of the AV header and the data, the receive
// time, and the buffer those views point into. The value is handed on by
// moving it, so the bytes read from the socket travel to frame assembly
// without another copy; moving the buffer keeps its bytes where they are, so
// the views stay valid.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/net/CGAvHeader.h"
#include "session/net/CGNetHeader.h"

struct CGAvPacket {
    CGNetHeader header{};
    CGAvHeader av;
    std::vector<uint8_t> buffer;      // owns the bytes the two views point into
    const uint8_t* avHeader = nullptr;  // av.bytes bytes, then the data
    const uint8_t* data = nullptr;      // dataLength bytes; null only when that is 0
    uint32_t dataLength = 0;
    uint32_t receiveTime = 0;

    bool OwnsBytes() const { return !buffer.empty(); }
    // Moves the buffer out (the views stay valid as long as the taker keeps it).
    std::vector<uint8_t> TakeBuffer() { return std::move(buffer); }
};

// Makes the value for header.length payload bytes starting at an AV header
// whose form has been checked (ParseAvHeader accepted it), copying them into
// a buffer of its own: for callers that hold the bytes only for one call.
CGAvPacket CopyAvPacket(const CGNetHeader& header, const CGAvHeader& av, const uint8_t* avHeader,
                        const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);

// Full copies of media payload bytes made on the receive path, in bytes: the
// benchmarks divide it by the payload they sent.
void CountPayloadCopy(size_t bytes);
uint64_t GetPayloadBytesCopied();
