/*
 * Thins a stream by copying the first of every N inputs to the output and emptying the output for
 * the rest. SetInputFormat restarts the cycle and Code moves m_counter on at each valid call;
 * EndFrame leaves it alone, so a cycle can run across frames.
 */
#include "media/stages/CCoderStageFrameDecimate.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "media/buffers/CDataBuffer.h"

bool CCoderStageFrameDecimate::Configure(const std::string& parameters)
{
    // Text without a leading number gives 0 and so ends as 2; the upper bound keeps the cast in
    // range.
    const long value = std::strtol(parameters.c_str(), nullptr, 10);
    m_n = value < 2 ? 2 : (value > INT_MAX ? INT_MAX : static_cast<int>(value));
    return true;
}

bool CCoderStageFrameDecimate::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (!CCoderStage::SetInputFormat(count, formats) || count != 1)
        return false;
    m_counter = 0;
    return true;
}

uint32_t CCoderStageFrameDecimate::Code(int /*inputIndex*/, int count, uint32_t /*flags*/,
                                        CDataBuffer* const* inputs, CDataBuffer* const* outputs)
{
    if (count != 1 || !inputs || !outputs || !inputs[0] || !outputs[0])
        return SR_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    const int k = m_counter;
    // Moved on before the copy, so an input whose copy fails still uses its turn. With m_n = 3, k
    // runs 0, 1, 2, 0: keep, drop, drop, keep.
    m_counter = k + 1 == m_n ? 0 : k + 1;
    m_bytes.AddIn(in->GetSize());
    if (k == 0) {
        // A kept input that cannot be copied must not pass on the previous
        // content as if it were this one.
        const bool copied = out->CopyFrom(*in);
        in->Reset();
        if (!copied)
            return SR_ERROR;
        m_bytes.AddOut(out->GetSize());
        return SR_OUTPUT | SR_MOREDATA;
    }
    out->SetSize(0);
    in->Reset();
    return SR_DROPPED;
}

uint32_t CCoderStageFrameDecimate::EndFrame(int, int count, uint32_t, CDataBuffer* const* inputs,
                                            CDataBuffer* const* outputs)
{
    return count == 1 && inputs && outputs ? SR_READY : SR_ERROR;
}

bool CCoderStageFrameDecimate::PrintStats(std::vector<std::string>& lines)
{
    char label[64];
    std::snprintf(label, sizeof(label), "   Decimate(%d) enc", m_n);
    m_bytes.AppendLines(lines, label, true);
    return true;
}
