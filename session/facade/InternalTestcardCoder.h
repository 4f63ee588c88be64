#pragma once
// The test card's coder: builds no stage and never decodes; it exists so the
// session's coder record has statistics (frame counter, byte windows, frame
// rate) that advance as the test card produces frames.
#include "media/pipeline/CCoder.h"

namespace QuorvellaConnection {

class InternalTestcardCoder final : public CCoder {
public:
    std::unique_ptr<CCoderStage> CreateStage(int, uint32_t, const std::string&, uint32_t) override { return nullptr; }
    const StageTableEntry& GetStageTableEntry(int) const override
    {
        static const StageTableEntry kNone{0, "", 0};
        return kNone;
    }
    int GetStageTableCount() const override { return 0; }
    // What EndFrame advances for a decoded frame (test-card thread).
    void AdvanceFrame()
    {
        AdvanceFrameCounter();
        RecordFrameStatistics();
    }
};

}  // namespace QuorvellaConnection
