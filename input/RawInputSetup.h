#pragma once
// The server's 40-byte raw input set-up, kept as received (little-endian); the
// accessors read the fields that input translation uses.
#include <array>
#include <cstddef>
#include <cstdint>

struct RawInputSetup {
    static constexpr size_t SIZE = 40;
    std::array<uint8_t, SIZE> bytes{};

    // Null or a short buffer leaves the rest zero.
    static RawInputSetup FromBytes(const uint8_t* data, size_t length);

    // Bit 0: shift keys toggle on the on-screen keyboard; bit 2: press start at
    // game start; bit 3: a pad's BACK is the game's select (coin), not the back hot key.
    static constexpr uint8_t FLAG_SHIFT_TOGGLES = 0x01;
    static constexpr uint8_t FLAG_INITIAL_START = 0x04;
    static constexpr uint8_t FLAG_BACK_IS_SELECT = 0x08;
    uint8_t Flags() const { return bytes[2]; }
    // The 256-bit key map: true when the game uses stream key `key`.
    bool UsesKey(unsigned key) const { return key < 256 && (bytes[4 + key / 8] >> (key % 8)) & 1; }
    uint8_t MouseMode() const { return bytes[36]; }
    uint8_t VirtualJoystickCount() const { return bytes[37]; }
};
