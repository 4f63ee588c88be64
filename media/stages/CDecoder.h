#pragma once
// The receiving side's coder: its stage table and the factory that builds a
// decoder stage for each method-string block.
#include "media/pipeline/CCoder.h"

// Stage type codes of the decoder's table.
enum : uint32_t {
    STAGE_INPUT = 100,
    STAGE_FRAME_DECIMATE = 150,
    STAGE_DEC_ZLIB = 205,
    STAGE_DEC_DIFF = 210,
    STAGE_DEC_H264 = 220,
    STAGE_DEC_LZ4 = 225,
    STAGE_DEC_ZSTANDARD = 226,
    STAGE_DEC_TEMPORAL_XOR = 230,
    STAGE_DEC_MOVE_TO_FRONT = 231,
    STAGE_AUDIO_DEC_CELT = 300,
    STAGE_TEST = 600,
};

class CDecoder : public CCoder {
public:
    // Null for a type the factory cannot build or a media type the stage does
    // not serve, or when the stage refuses its parameters.
    std::unique_ptr<CCoderStage> CreateStage(int mediaType, uint32_t type, const std::string& parameters,
                                             uint32_t flags) override;
    const StageTableEntry& GetStageTableEntry(int index) const override;
    int GetStageTableCount() const override;
};
