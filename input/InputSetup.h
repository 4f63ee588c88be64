#pragma once
// The server's 28-byte input set-up, kept as received (little-endian); the
// accessors read the fields that input translation uses, the other bytes are
// carried untouched.
#include <array>
#include <cstddef>
#include <cstdint>

struct InputSetup {
    static constexpr size_t SIZE = 28;
    std::array<uint8_t, SIZE> bytes{};

    // Null or a short buffer leaves the rest zero.
    static InputSetup FromBytes(const uint8_t* data, size_t length);

    uint16_t CapabilityMask() const { return U16(0); }  // tested against AxisCapabilityMasks
    uint16_t ControlStyle() const { return U16(2); }    // iControlStyle
    int16_t MouseScaleX() const { return static_cast<int16_t>(U16(10)); }
    int16_t MouseScaleY() const { return static_cast<int16_t>(U16(12)); }
    // Bit 0: axis changes are sent only together with a change of the analogue buttons.
    uint8_t Flags() const { return bytes[24]; }
    uint8_t MouseMode() const { return bytes[27]; }

private:
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)); }
};
