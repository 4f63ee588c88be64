/*
 * Holds a step's stage instances and output buffers, and gives stages their route back to the
 * coder. Queries and output reports go from step to pipeline to coder; if either link is null,
 * numbers read as 0 and reports return false.
 */
#include "media/pipeline/CPipelineStep.h"

#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStagePipeline.h"
#include "media/buffers/CDataBuffer.h"

CPipelineStep::CPipelineStep(int index, CCoderStagePipeline* pipeline) : m_index(index), m_pipeline(pipeline) {}

CPipelineStep::~CPipelineStep()
{
    // Stages may hold pointers into the outputs; they go first.
    m_instances.clear();
    m_outputViews.clear();
    m_outputs.clear();
}

uint16_t CPipelineStep::GetFrameNumber() const
{
    return m_pipeline && m_pipeline->GetCoder() ? m_pipeline->GetCoder()->GetFrameCounter() : 0;
}

uint16_t CPipelineStep::GetSecondNumber() const
{
    return m_pipeline && m_pipeline->GetCoder() ? m_pipeline->GetCoder()->GetSecondNumber() : 0;
}

int CPipelineStep::GetStreamId() const
{
    return m_pipeline && m_pipeline->GetCoder() ? m_pipeline->GetCoder()->GetStreamId() : 0;
}

bool CPipelineStep::ReportOutput(CDataBuffer* buffer, bool mark)
{
    if (!m_pipeline || !m_pipeline->GetCoder())
        return false;
    return m_pipeline->GetCoder()->ReportStageOutput(buffer, mark);
}

CDataBuffer* CPipelineStep::GetOutput(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_outputs.size()))
        return nullptr;
    return m_outputs[static_cast<size_t>(index)].get();
}

void CPipelineStep::AddOutput(std::unique_ptr<CDataBuffer> buffer)
{
    // The raw pointer must be taken before the move empties buffer. Growing this vector can move
    // its storage, so an array obtained earlier from OutputArray may dangle after another output
    // is added.
    m_outputViews.push_back(buffer.get());
    m_outputs.push_back(std::move(buffer));
}
