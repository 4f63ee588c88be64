#pragma once
// "FD": passes one input of every N and drops the others. It counts calls,
// not frames.
#include "media/pipeline/CCoderStage.h"

class CCoderStageFrameDecimate : public CCoderStage {
public:
    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override { return CreateBufferForMediaType(); }
    // N; values below 2 mean 2.
    bool Configure(const std::string& parameters) override;
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
    uint32_t EndFrame(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                      CDataBuffer* const* outputs) override;
    bool PrintStats(std::vector<std::string>& lines) override;

    int GetN() const { return m_n; }

private:
    int m_n = 2;
    int m_counter = 0;
    // Input bytes of every call and the bytes passed on by kept calls.
    StageByteCounters m_bytes;
};
