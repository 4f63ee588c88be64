#pragma once
// Shared by the media stage fuzz targets and their seed generator: one input
// is a stream configuration byte followed by packets, each fed to a decoder
// whose method string puts the stage under test behind the input stage.
//
//   byte 0        configuration: 0 video byte stream, 1 video picture (16 x 16),
//                 2 audio, 3 a one-pixel picture (any other value: value % 4)
//   then packets  flags (u8), length (u16, little-endian), bytes
//                 flags bit 2 (4): the sender's reset mark (CF_RESET)
//                 flags bit 7 (0x80): end the frame after this packet
//
// The frame is ended at the end of the input as well. Truncated packets take
// what is left.
#include <cstdint>
#include <string>
#include <vector>

#include "media/buffers/CAudioBuffer.h"
#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBuffer.h"

namespace media_fuzz {

struct Packet {
    uint8_t flags;
    std::vector<uint8_t> bytes;
};

constexpr uint8_t kEndFrame = 0x80;
// Bounds the work one input can ask for.
constexpr size_t kMaxPackets = 256;

inline std::vector<uint8_t> Encode(uint8_t configuration, const std::vector<Packet>& packets)
{
    std::vector<uint8_t> out = {configuration};
    for (const Packet& p : packets) {
        out.push_back(p.flags);
        out.push_back(static_cast<uint8_t>(p.bytes.size()));
        out.push_back(static_cast<uint8_t>(p.bytes.size() >> 8));
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    return out;
}

inline std::string MethodFor(const char* stage, uint8_t configuration)
{
    switch (configuration % 4) {
    case 0:
        return std::string("[I:[640,480,1,3]][") + stage + ":3]";
    case 1:
        return std::string("[I:[16,16,1,3]][") + stage + ":1]";
    case 2:
        return std::string("[I:[2,16,48000,1,3]][") + stage + ":1]";
    default:
        return std::string("[I:[1,1,5,3]][") + stage + ":5]";
    }
}

// Runs packets (from data[at]) through a decoder set up from method; every
// Code and EndFrame result in order, empty when the method does not set up.
inline std::vector<int> RunPackets(const std::string& method, int mediaType, const uint8_t* data, size_t size,
                                   size_t at)
{
    std::vector<int> results;
    CDecoder decoder;
    decoder.SetMediaType(mediaType);
    if (!decoder.Setup(method))
        return results;
    std::unique_ptr<CDataBuffer> packet;
    if (mediaType == CG_MEDIA_AUDIO)
        packet = std::make_unique<CAudioBuffer>();
    else
        packet = std::make_unique<CVideoBuffer>();
    auto endFrame = [&] {
        results.push_back(decoder.EndFrame());
        // The engine empties the output after taking a frame.
        if (CDataBuffer* out = decoder.GetOutputBuffer())
            out->Reset();
    };
    for (size_t count = 0; at < size && count < kMaxPackets; ++count) {
        const uint8_t flags = data[at++];
        size_t length = 0;
        if (at < size)
            length = data[at++];
        if (at < size)
            length |= static_cast<size_t>(data[at++]) << 8;
        if (length > size - at)
            length = size - at;
        if (!packet->Reserve(length))
            break;
        for (size_t i = 0; i < length; ++i)
            packet->GetData()[i] = data[at + i];
        packet->SetSize(length);
        at += length;
        results.push_back(decoder.Code(0, packet.get(), flags & CF_RESET));
        if (flags & kEndFrame)
            endFrame();
    }
    endFrame();
    return results;
}

// Every result the coder gave, Code and EndFrame alike, in order.
inline std::vector<int> Run(const char* stage, const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    const uint8_t configuration = data[0];
    const int mediaType = configuration % 4 == 2 ? CG_MEDIA_AUDIO : CG_MEDIA_VIDEO;
    return RunPackets(MethodFor(stage, configuration), mediaType, data, size, 1);
}

}  // namespace media_fuzz
