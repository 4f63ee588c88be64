#pragma once
// "MFD": undoes a move-to-front transform of bytes. Stateless: the table
// starts afresh for every call. Large inputs are decoded in segments on a
// small pool of helper threads, which StopWorkers (and the destructor) joins.
#include "media/pipeline/CCoderStage.h"
#include "media/stages/MoveToFrontPool.h"

class CCoderStageDecMoveToFront : public CCoderStage {
public:
    CCoderStageDecMoveToFront() = default;
    ~CCoderStageDecMoveToFront() override;
    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override { return CreateBufferForMediaType(); }
    bool Configure(const std::string& parameters) override;
    std::string GetEncoderDescription() const override { return "[MFE]"; }
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
    bool PrintStats(std::vector<std::string>& lines) override;

    // Decodes n bytes of move-to-front indices from in to out on this thread.
    static void Decode(const uint8_t* in, uint8_t* out, size_t n);

    // Joins the helper threads; later calls decode on the caller's thread.
    void StopWorkers();
    int RunningWorkers() const { return m_pool.RunningWorkers(); }

private:
    int m_dataFormat = 0;
    StageByteCounters m_bytes;
    MoveToFrontPool m_pool;
};
