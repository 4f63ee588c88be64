#pragma once
// "ZSD": one Zstandard frame per frame, in the "Zs" frame. The decompression
// context is kept for the stage's life so decoding does not allocate.
#include "media/stages/CCoderStageDecFramed.h"

struct ZSTD_DCtx_s;

class CCoderStageDecZstandard : public CCoderStageDecFramed {
public:
    CCoderStageDecZstandard();
    ~CCoderStageDecZstandard() override;

    // The output data format; also makes the decompression context.
    bool Configure(const std::string& parameters) override;
    std::string GetEncoderDescription() const override { return "[ZSE:0]"; }
    bool PrintStats(std::vector<std::string>& lines) override;

protected:
    bool Decompress(const uint8_t* payload, size_t n, uint8_t* dst, size_t capacity, size_t* produced) override;
    uint64_t MaxPayloadFor(uint64_t m) const override;

private:
    ZSTD_DCtx_s* m_context = nullptr;
};
