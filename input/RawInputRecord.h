#pragma once
// One record of raw input, built by the input target when the server asked for
// unmapped input and handed to the sink, which fills in the input index and
// sends it. Little-endian, packed: a 16-byte header {0, length, kind, input
// index, frames displayed since raw mode began, ms since raw mode began}, then
// the kind's payload. The record is a fixed buffer so building one never allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct RawInputRecord {
    enum Kind : uint16_t {
        KIND_MAPPER_MODE = 0,
        KIND_KEY = 1,
        KIND_POINTER = 2,
        KIND_BUTTON = 3,
        KIND_GAMEPAD = 4,
        KIND_VIRTUAL_JOYSTICK = 5,
        KIND_CLEAR = 8,
    };
    static constexpr size_t HEADER_SIZE = 16;
    static constexpr size_t MAX_SIZE = 34;  // the gamepad and pointer kinds are the longest

    std::array<uint8_t, MAX_SIZE> bytes{};

    // Zeroes the record and writes the kind and its total length.
    void Begin(Kind kind, uint16_t length)
    {
        bytes.fill(0);
        PutU16(2, length);
        PutU16(4, kind);
    }
    void Stamp(uint32_t frames, uint32_t milliseconds)
    {
        PutU32(8, frames);
        PutU32(12, milliseconds);
    }
    uint16_t Length() const { return U16(2); }
    uint16_t GetKind() const { return U16(4); }
    const uint8_t* data() const { return bytes.data(); }

    void PutU8(size_t offset, uint8_t value) { bytes[offset] = value; }
    void PutU16(size_t offset, uint16_t value)
    {
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    void PutU32(size_t offset, uint32_t value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    void PutF32(size_t offset, float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        PutU32(offset, bits);
    }
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)); }
};
