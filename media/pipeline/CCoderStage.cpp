/*
 * Supplies the default behaviour of a stage and the byte counting shared by its statistics.
 * Formats are set first: the base keeps two separate copies of each input format, one describing
 * the input and one the output, so a stage can alter what it declares as output without touching
 * its input description. Output formats are handed out as fresh copies, which leaves the stage's
 * own list under its control.
 */
#include "media/pipeline/CCoderStage.h"

#include <cstdio>
#include <cstdlib>

#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CAudioBufferInfo.h"
#include "media/buffers/CDataBuffer.h"
#include "media/buffers/CVideoBuffer.h"
#include "media/buffers/CVideoBufferInfo.h"

CCoderStage::CCoderStage() = default;

CCoderStage::~CCoderStage() = default;

bool CCoderStage::Configure(const std::string& /*parameters*/)
{
    return true;
}

std::string CCoderStage::GetEncoderDescription() const
{
    return {};
}

bool CCoderStage::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    m_inputFormats.clear();
    m_outputFormats.clear();
    for (int i = 0; i < count; ++i) {
        // Both lists were emptied above, so a null entry leaves only the formats before it: with
        // three formats and the second null, one copy stays in each list.
        if (!formats || !formats[i])
            return false;
        m_inputFormats.push_back(formats[i]->Clone());
        m_outputFormats.push_back(formats[i]->Clone());
    }
    return true;
}

std::vector<std::unique_ptr<CDataBufferInfo>> CCoderStage::GetOutputFormats() const
{
    std::vector<std::unique_ptr<CDataBufferInfo>> formats;
    formats.reserve(m_outputFormats.size());
    for (const auto& format : m_outputFormats)
        formats.push_back(format->Clone());
    return formats;
}

uint32_t CCoderStage::EndFrame(int, int, uint32_t, CDataBuffer* const*, CDataBuffer* const*)
{
    // Without SR_OUTPUT this reports a finished frame with nothing placed in the outputs.
    return SR_READY;
}

void CCoderStage::ChangeBandwidth(int /*direction*/) {}

bool CCoderStage::PrintStats(std::vector<std::string>& /*lines*/)
{
    return false;
}

std::unique_ptr<CDataBuffer> CCoderStage::CreateBufferForMediaType() const
{
    if (m_mediaType == CG_MEDIA_VIDEO)
        return std::make_unique<CVideoBuffer>();
    return std::make_unique<CAudioBuffer>();
}

bool CCoderStage::ParseDataFormat(const std::string& text, int* format)
{
    // strtol saturates where atoi would overflow; anything out of 1-6 fails.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Text without a leading number converts to 0 and fails here, while "3abc" passes as 3. On
    // failure *format keeps its old value.
    if (value < 1 || value > 6)
        return false;
    *format = static_cast<int>(value);
    return true;
}

bool CCoderStage::SetSingleInputFormat(int count, const CDataBufferInfo* const* formats, int dataFormat)
{
    // The qualified call skips overrides, so a stage's own SetInputFormat can use this helper
    // without recursing. The count is tested afterwards, so a refused call may still have replaced
    // the stored formats.
    if (!CCoderStage::SetInputFormat(count, formats) || count != 1)
        return false;
    CDataBufferInfo* output = m_outputFormats[0].get();
    if (auto* video = dynamic_cast<CVideoBufferInfo*>(output))
        video->dataFormat = dataFormat;
    else if (auto* audio = dynamic_cast<CAudioBufferInfo*>(output))
        audio->dataFormat = static_cast<uint32_t>(dataFormat);
    return true;
}

void StageByteCounters::AppendLines(std::vector<std::string>& lines, const char* label, bool outOverIn) const
{
    // Each counter is loaded once, so the printed totals and the ratio agree even while the
    // coder's thread adds more. With 2000 in and 500 out the ratio is 25.00 when outOverIn is set
    // and 400.00 otherwise.
    const uint32_t in = In();
    const uint32_t out = Out();
    const uint32_t numerator = outOverIn ? out : in;
    const uint32_t denominator = outOverIn ? in : out;
    const double ratio = denominator == 0 ? 0.0 : 100.0 * numerator / denominator;
    char line[256];
    std::snprintf(line, sizeof(line), "%s: bytes in %lu, bytes out %lu, ratio %3.2f %%", label,
                  static_cast<unsigned long>(in), static_cast<unsigned long>(out), ratio);
    lines.emplace_back(line);
    lines.emplace_back();
}
