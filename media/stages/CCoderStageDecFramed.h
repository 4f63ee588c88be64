#pragma once
// Common part of "LZD" and "ZSD": compressed frames in a small frame of our
// own, accumulated across packets and decoded in one call.
//
//   offset 0  2 bytes  magic
//   offset 2  4 bytes  compressed length n (little-endian)
//   offset 6  4 bytes  decompressed length m
//   offset 10 n bytes  payload (bytes beyond 10 + n are ignored)
//
// The header is untrusted: sizes are computed in 64 bits, the declared output
// is capped (to the picture's size when the output is a picture), and nothing
// is decoded before all 10 + n bytes are held.
#include <cstdint>
#include <memory>

#include "media/pipeline/CCoderStage.h"

class CCoderStageDecFramed : public CCoderStage {
public:
    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override { return CreateBufferForMediaType(); }
    // The output data format, 1-6.
    bool Configure(const std::string& parameters) override;
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;

    // Largest decoded frame when the output is not a picture: the largest
    // picture a format record can declare (4096 x 4096, 4 bytes a pixel).
    static constexpr uint64_t kMaxDecodedBytes = uint64_t{4096} * 4096 * 4;
    static constexpr size_t kHeaderBytes = 10;

protected:
    CCoderStageDecFramed(uint8_t magic0, uint8_t magic1);
    // Decodes n payload bytes into dst (capacity bytes); false on a decoder
    // error, else the decoded size in *produced.
    virtual bool Decompress(const uint8_t* payload, size_t n, uint8_t* dst, size_t capacity, size_t* produced) = 0;
    // The largest payload an encoder can produce for m bytes.
    virtual uint64_t MaxPayloadFor(uint64_t m) const = 0;

    StageByteCounters m_bytes;

private:
    struct Header {
        uint64_t total;      // 10 + n
        uint64_t payload;    // n
        uint64_t decoded;    // m
    };
    bool ReadHeader(const uint8_t* bytes, const CDataBuffer& output, Header* header) const;
    uint32_t DecodeFrame(const uint8_t* frame, const Header& header, CDataBuffer* output);
    void DropFrame();

    uint8_t m_magic[2];
    int m_dataFormat = 0;
    // The accumulation buffer is kept between frames so a warmed-up stage
    // does not allocate; m_accumulating says whether it holds a frame.
    std::unique_ptr<CDataBuffer> m_accumulator;
    bool m_accumulating = false;
    bool m_headerRead = false;
    Header m_header{};
};
