#pragma once
// A 16-byte identifier in RFC 4122 byte order (time-low most significant byte
// first). All zero is the nil UUID and means "no identifier". A plain value:
// copy it freely; distinct values may be used on different threads.
#include <cstdint>
#include <string>
#include <string_view>

class Uuid {
public:
    Uuid() = default;

    // A new random (version 4) UUID from the system's random source.
    static Uuid Generate();
    // Hyphens are skipped wherever they stand; exactly 32 hex digits of either
    // case are required, anything else gives the nil UUID.
    static Uuid FromString(std::string_view text);

    // Lower-case 8-4-4-4-12 form, 36 characters.
    std::string Format() const;
    std::string ToString() const { return Format(); }

    bool IsValid() const;
    void Clear();
    void Assign(const Uuid& other);

    const uint8_t* Bytes() const { return m_bytes; }
    bool operator==(const Uuid& other) const;

private:
    uint8_t m_bytes[16] = {};
};
