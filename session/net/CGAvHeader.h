#pragma once
// The header in front of every video and audio payload: frame number, time
// stamp and flags (little-endian u16 each), then, in the long form that bit 0
// of the flags selects, the frame's packet count.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kCGAvShortHeaderBytes = 6;
constexpr uint32_t kCGAvLongHeaderBytes = 8;
constexpr uint16_t kCGAvFlagLongForm = 0x0001;
constexpr uint16_t kCGAvFlagSolid = 0x0002;  // the frame is whole without its later packets
constexpr uint16_t kCGAvFlagReset = 0x0004;  // the coder starts over at this frame

struct CGAvHeader {
    uint16_t frame = 0;
    uint16_t timeStamp = 0;
    uint16_t flags = 0;
    uint16_t count = 0;  // long form only: packets in the frame
    uint32_t bytes = kCGAvShortHeaderBytes;  // 6 or 8: where the data starts

    bool IsLongForm() const { return (flags & kCGAvFlagLongForm) != 0; }
    bool IsSolid() const { return (flags & kCGAvFlagSolid) != 0; }
    bool IsReset() const { return (flags & kCGAvFlagReset) != 0; }
    int StreamNumber() const { return (flags >> 3) & 7; }
    int Instance() const { return (flags >> 6) & 7; }
    int Index() const { return (flags >> 9) & 0x7F; }
};

// Decodes the header at the start of a payload of `length` bytes. False when
// the payload is shorter than the form its flags select; `out->bytes` then
// says how many bytes that form needs (6 while even the flags are missing).
bool ParseAvHeader(const uint8_t* payload, size_t length, CGAvHeader* out);

// Decodes a header already known to be whole (kept from a packet that
// ParseAvHeader accepted, or handed on by the router).
CGAvHeader ReadAvHeader(const uint8_t* header);
