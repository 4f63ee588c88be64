#pragma once
// "I": the first stage of a pipeline. Its parameter declares the format of
// what the engine feeds in ("[640,480,1,3]"); each fed buffer is handed to its
// output as a view for the length of the coder call, where the next step finds
// it (CCoder::Code ends the view, copying whatever the consumers left in it).
#include "media/pipeline/CCoderStage.h"

class CCoderStageInput : public CCoderStage {
public:
    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override { return CreateBufferForMediaType(); }
    bool Configure(const std::string& parameters) override;
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
};
