#pragma once
// Shared by the fuzz targets of the picture and sound decoder stages ("DRD",
// "HD", "ACD") and their seed writer: a configuration the target reads first,
// then packets in the layout of MediaStageFuzz.h (flags u8, length u16
// little-endian, bytes; flags bit 2 the sender's reset, bit 7 ends the
// frame), fed to a decoder built from a method string.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/MediaStageFuzz.h"

namespace stage_fuzz {

using media_fuzz::Packet;

// "DRD": pixel format and picture size from byte 0, then the parameter text
// up to a line end.
struct DiffConfig {
    uint8_t configuration;
    std::string parameters;
};

inline const int kDiffFormats[4] = {1, 2, 4, 5};
inline const int kDiffSizes[4][2] = {{4, 3}, {16, 16}, {1, 1}, {64, 8}};
// Parameter texts longer than this are cut: the grammar has nothing longer to
// explore and long texts only slow the fuzzer.
constexpr size_t kMaxParameterText = 160;

inline std::string DiffMethod(uint8_t configuration, const std::string& parameters)
{
    const int format = kDiffFormats[configuration & 3];
    const int* size = kDiffSizes[(configuration >> 2) & 3];
    return "[I:[" + std::to_string(size[0]) + "," + std::to_string(size[1]) + "," + std::to_string(format) +
           ",3]][DRD:" + parameters + "]";
}

inline std::vector<uint8_t> EncodeDiff(uint8_t configuration, const std::string& parameters,
                                       const std::vector<Packet>& packets)
{
    std::vector<uint8_t> out = media_fuzz::Encode(configuration, packets);
    out.insert(out.begin() + 1, parameters.begin(), parameters.end());
    out.insert(out.begin() + 1 + static_cast<long>(parameters.size()), '\n');
    return out;
}

// "HD": the declared picture size from byte 0.
inline const int kH264Sizes[4][2] = {{64, 48}, {16, 16}, {640, 480}, {32, 16}};

inline std::string H264Method(uint8_t configuration)
{
    const int* size = kH264Sizes[configuration & 3];
    return "[I:[" + std::to_string(size[0]) + "," + std::to_string(size[1]) + ",1,3]][HD]";
}

// "ACD": channels (bit 0) and sample rate (bits 1-2) from byte 0, the frame
// size from byte 1 (every even size of 64-512 the parameters accept).
inline const int kCeltRates[4] = {48000, 32000, 96000, 44100};

inline int CeltFrameSize(uint8_t index)
{
    return 64 + 2 * (index % 225);
}

inline uint8_t CeltFrameIndex(int frameSize)
{
    return static_cast<uint8_t>((frameSize - 64) / 2);
}

inline std::string CeltMethod(uint8_t configuration, uint8_t frameIndex)
{
    const int channels = (configuration & 1) ? 2 : 1;
    const int rate = kCeltRates[(configuration >> 1) & 3];
    return "[I:[" + std::to_string(channels) + ",16," + std::to_string(rate) + ",1,3]][ACD:" +
           std::to_string(CeltFrameSize(frameIndex)) + ",1500]";
}

// The packet layout with the frame-size byte after the configuration.
inline std::vector<uint8_t> EncodeCelt(uint8_t configuration, int frameSize, const std::vector<Packet>& packets)
{
    std::vector<uint8_t> out = media_fuzz::Encode(configuration, packets);
    out.insert(out.begin() + 1, CeltFrameIndex(frameSize));
    return out;
}

inline std::vector<int> RunDiff(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    size_t end = 1;
    while (end < size && data[end] != '\n' && end - 1 < kMaxParameterText)
        ++end;
    const std::string parameters(reinterpret_cast<const char*>(data + 1), end - 1);
    return media_fuzz::RunPackets(DiffMethod(data[0], parameters), CG_MEDIA_VIDEO, data, size, end < size ? end + 1 : size);
}

inline std::vector<int> RunH264(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    return media_fuzz::RunPackets(H264Method(data[0]), CG_MEDIA_VIDEO, data, size, 1);
}

inline std::vector<int> RunCelt(const uint8_t* data, size_t size)
{
    if (size < 2)
        return {};
    return media_fuzz::RunPackets(CeltMethod(data[0], data[1]), CG_MEDIA_AUDIO, data, size, 2);
}

}  // namespace stage_fuzz
