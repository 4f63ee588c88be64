/*
 * Decodes the AV header, with ParseAvHeader checking the length before ReadAvHeader, which checks
 * nothing itself, reads the fields.
 */
#include "session/net/CGAvHeader.h"

#include "core/text/WireBytes.h"

namespace {

constexpr size_t kFlagsOffset = 4;

}  // namespace

CGAvHeader ReadAvHeader(const uint8_t* header)
{
    CGAvHeader av;
    av.frame = ReadLE16(header);
    av.timeStamp = ReadLE16(header + 2);
    av.flags = ReadLE16(header + kFlagsOffset);
    if (av.IsLongForm()) {
        av.count = ReadLE16(header + 6);
        av.bytes = kCGAvLongHeaderBytes;
    }
    return av;
}

bool ParseAvHeader(const uint8_t* payload, size_t length, CGAvHeader* out)
{
    *out = CGAvHeader{};
    // Six bytes must be there before the flags at offset 4 can be read.
    if (!payload || length < kCGAvShortHeaderBytes)
        return false;
    const bool longForm = (ReadLE16(payload + kFlagsOffset) & kCGAvFlagLongForm) != 0;
    // A 7-byte long-form payload fails here, with bytes set to 8.
    if (longForm && length < kCGAvLongHeaderBytes) {
        out->bytes = kCGAvLongHeaderBytes;
        return false;
    }
    *out = ReadAvHeader(payload);
    return true;
}
