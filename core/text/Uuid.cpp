/*
 * Creates, parses, prints and compares 16-byte identifiers kept in one byte array, in the order
 * they are printed. A failed parse returns the nil value instead of an error, so text of 32 zeros
 * and malformed text give the same result.
 */
#include "core/text/Uuid.h"

#include "core/text/RandomSource.h"
#include "core/text/StringUtils.h"

#include <cstdio>
#include <cstring>

Uuid Uuid::Generate()
{
    Uuid id;
    SecureRandomFill(id.m_bytes, sizeof id.m_bytes);
    // Version 4 and the RFC 4122 variant, as the platform GUID generator marks
    // its values; this also keeps a generated value from ever being nil.
    id.m_bytes[6] = static_cast<uint8_t>((id.m_bytes[6] & 0x0F) | 0x40);
    id.m_bytes[8] = static_cast<uint8_t>((id.m_bytes[8] & 0x3F) | 0x80);
    return id;
}

Uuid Uuid::FromString(std::string_view text)
{
    Uuid id;
    size_t digits = 0;
    for (const char c : text) {
        if (c == '-')
            continue;
        const int value = HexValue(c);
        // The count is tested before the write, so a 33rd digit cannot index past m_bytes[15].
        if (value < 0 || digits == 32)
            return Uuid();
        // Two digits share a byte, high half first: for "a7" the first stores 0xa0 and the second
        // ors in 7, giving 0xa7.
        uint8_t& byte = id.m_bytes[digits / 2];
        byte = static_cast<uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        ++digits;
    }
    return digits == 32 ? id : Uuid();
}

std::string Uuid::Format() const
{
    const uint8_t* b = m_bytes;
    // 36 characters plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                  b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

bool Uuid::IsValid() const
{
    for (const uint8_t byte : m_bytes)
        if (byte != 0)
            return true;
    return false;
}

void Uuid::Clear()
{
    std::memset(m_bytes, 0, sizeof m_bytes);
}

void Uuid::Assign(const Uuid& other)
{
    if (&other != this)
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
}

bool Uuid::operator==(const Uuid& other) const
{
    return std::memcmp(m_bytes, other.m_bytes, sizeof m_bytes) == 0;
}
