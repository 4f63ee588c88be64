#pragma once
// The profiler's images as small PNG files, written by the tests into a
// temporary folder that the engine searches while they run.
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>

inline const char* const kProfilerImages[] = {
    "profilerTitleBar.png",   "profilerGroupBar.png",  "profilerEntryBar.png", "profilerPause.png",
    "profilerPlay.png",       "profilerMode.png",      "profilerLeft.png",     "profilerRight.png",
    "profilerFileSelect.png", "profilerMinimised.png", "profilerScale.png",    "profilerClose.png",
    "profilerScrubber.png",   "profilerDesktop.png",   "graphkey.png"};

inline void ProfilerPngChunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, without the four type letters, and goes out high byte
    // first.
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int b = 3; b >= 0; --b)
        out += static_cast<char>(length >> (8 * b));
    const std::string body = std::string(type, 4) + data;
    out += body;
    // The checksum covers type and data but not the length.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int b = 3; b >= 0; --b)
        out += static_cast<char>(crc >> (8 * b));
}

// A small opaque grey RGBA picture.
inline std::string ProfilerPng(int width, int height)
{
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // Each PNG row opens with a filter byte; 0 means unfiltered.
        raw += '\0';
        for (int x = 0; x < width; ++x)
            raw += std::string("\x80\x80\x80\xff", 4);
    }
    // compressBound gives the worst case; compress then stores the real size, to which the string
    // is cut.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    std::string header;
    for (int value : {width, height})
        for (int b = 3; b >= 0; --b)
            header += static_cast<char>(value >> (8 * b));
    // The explicit 5 keeps the zero bytes, which would otherwise end the string.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    ProfilerPngChunk(png, "IHDR", header);
    ProfilerPngChunk(png, "IDAT", packed);
    ProfilerPngChunk(png, "IEND", "");
    return png;
}

