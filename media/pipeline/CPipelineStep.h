#pragma once
// One step of a coder's pipeline: the stage instances built from one block of
// the method string and the output buffers they fill. The outputs of a step
// are the inputs of the next. Used on the coder's thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "media/pipeline/CCoderStage.h"

class CCoderStagePipeline;
class CDataBuffer;

// Which stage takes an output: all -1 until a later step claims it.
struct ConsumerLink {
    int step = -1;
    int instance = -1;
    int input = -1;
};

struct StageInstance {
    int instanceIndex = 0;
    std::unique_ptr<CCoderStage> stage;
    int firstInput = 0;   // into the previous step's outputs
    int inputCount = 0;
    int firstOutput = 0;  // into this step's outputs
    int outputCount = 0;
    std::vector<ConsumerLink> links;  // one per output
};

class CPipelineStep {
public:
    CPipelineStep(int index, CCoderStagePipeline* pipeline);
    // Deletes the stage instances (with their stages), then the outputs.
    virtual ~CPipelineStep();
    CPipelineStep(const CPipelineStep&) = delete;
    CPipelineStep& operator=(const CPipelineStep&) = delete;

    // The coder's frameCounter.
    virtual uint16_t GetFrameNumber() const;
    // Always 0 in this system.
    virtual uint16_t GetSecondNumber() const;
    virtual int GetStreamId() const;
    // Tells the coder a stage produced output (adds to its bytes out, runs
    // the adaptive-bandwidth check); false without a coder or listener.
    virtual bool ReportOutput(CDataBuffer* buffer, bool mark);

    int GetIndex() const { return m_index; }
    std::vector<std::unique_ptr<StageInstance>>& Instances() { return m_instances; }
    const std::vector<std::unique_ptr<StageInstance>>& Instances() const { return m_instances; }
    int GetOutputCount() const { return static_cast<int>(m_outputs.size()); }
    // Output buffers as a plain array, the form stages take them in; null
    // when the step has no output.
    CDataBuffer* const* OutputArray() const { return m_outputViews.empty() ? nullptr : m_outputViews.data(); }
    CDataBuffer* GetOutput(int index) const;
    void AddOutput(std::unique_ptr<CDataBuffer> buffer);

private:
    int m_index;
    CCoderStagePipeline* m_pipeline;
    std::vector<std::unique_ptr<CDataBuffer>> m_outputs;
    std::vector<CDataBuffer*> m_outputViews;  // non-owning, parallel to m_outputs
    std::vector<std::unique_ptr<StageInstance>> m_instances;
};
