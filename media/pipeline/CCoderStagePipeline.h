#pragma once
// The ordered steps of one coder, and the way back to it.
#include <memory>
#include <vector>

#include "media/pipeline/CPipelineStep.h"

class CCoder;

class CCoderStagePipeline {
public:
    explicit CCoderStagePipeline(CCoder* coder) : m_coder(coder) {}

    CCoder* GetCoder() const { return m_coder; }
    std::vector<std::unique_ptr<CPipelineStep>>& Steps() { return m_steps; }
    const std::vector<std::unique_ptr<CPipelineStep>>& Steps() const { return m_steps; }

private:
    std::vector<std::unique_ptr<CPipelineStep>> m_steps;
    CCoder* m_coder;
};
