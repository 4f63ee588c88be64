/*
 * Does the LZ4 part of a framed decoder: it unpacks one block and says how long a packed block can
 * be.
 */
#include "media/stages/CCoderStageDecLZ4.h"

#include <lz4.h>

#include <algorithm>
#include <climits>

bool CCoderStageDecLZ4::Decompress(const uint8_t* payload, size_t n, uint8_t* dst, size_t capacity,
                                   size_t* produced)
{
    if (n > INT_MAX)
        return false;
    // LZ4 takes int sizes, so a huge capacity is clamped; a negative result means malformed input
    // or too little room.
    const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(dst),
                                           static_cast<int>(n), static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
    if (result < 0)
        return false;
    *produced = static_cast<size_t>(result);
    return true;
}

uint64_t CCoderStageDecLZ4::MaxPayloadFor(uint64_t m) const
{
    // Beyond LZ4's input limit there is no bound; for 1000 bytes it is 1019.
    if (m > LZ4_MAX_INPUT_SIZE)
        return 0;
    return static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(m)));
}

bool CCoderStageDecLZ4::PrintStats(std::vector<std::string>& lines)
{
    m_bytes.AppendLines(lines, "   LZ4 dec", false);
    return true;
}
