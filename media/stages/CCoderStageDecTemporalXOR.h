#pragma once
// "TXD": rebuilds each frame from the previous one by XOR. Byte 0 of a packet
// is the frame type (0 delta, anything else key); the rest is the payload.
#include <memory>

#include "media/pipeline/CCoderStage.h"

class CCoderStageDecTemporalXOR : public CCoderStage {
public:
    CCoderStageDecTemporalXOR();
    ~CCoderStageDecTemporalXOR() override;

    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override { return CreateBufferForMediaType(); }
    bool Configure(const std::string& parameters) override;
    std::string GetEncoderDescription() const override { return "[TXE:100]"; }
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
    uint32_t EndFrame(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                      CDataBuffer* const* outputs) override;
    bool WantsWholeFrame() const override { return false; }
    bool PrintStats(std::vector<std::string>& lines) override;

    // out[i] = reference[i] = delta[i] ^ reference[i]: the frame and the next
    // frame's reference in one pass. out and delta must not overlap reference.
    static void XorIntoBoth(uint8_t* __restrict out, const uint8_t* __restrict delta, uint8_t* __restrict reference,
                            size_t n);

private:
    int m_dataFormat = 0;
    // The last decoded output. Kept (and refilled) across frames so a
    // warmed-up stage does not allocate; its size is the reference length.
    std::unique_ptr<CDataBuffer> m_reference;
    StageByteCounters m_bytes;
};
