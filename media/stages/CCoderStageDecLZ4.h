#pragma once
// "LZD": one LZ4 block per frame, in the "LZ" frame.
#include "media/stages/CCoderStageDecFramed.h"

class CCoderStageDecLZ4 : public CCoderStageDecFramed {
public:
    CCoderStageDecLZ4() : CCoderStageDecFramed(0x4C, 0x5A) {}

    std::string GetEncoderDescription() const override { return "[LZE]"; }
    bool PrintStats(std::vector<std::string>& lines) override;

protected:
    bool Decompress(const uint8_t* payload, size_t n, uint8_t* dst, size_t capacity, size_t* produced) override;
    uint64_t MaxPayloadFor(uint64_t m) const override;
};
