#include "media/stages/CCoderStageInput.h"

#include "media/buffers/CAudioBufferInfo.h"
#include "media/pipeline/CCoder.h"
#include "media/buffers/CDataBuffer.h"
#include "media/buffers/CVideoBufferInfo.h"

bool CCoderStageInput::Configure(const std::string& parameters)
{
    const char* cursor = parameters.c_str();
    if (*cursor != '[')
        return false;
    std::string content;
    if (!ReadDelimited(&cursor, &content) || *cursor != '\0')
        return false;
    std::unique_ptr<CDataBufferInfo> format;
    if (GetMediaType() == CG_MEDIA_VIDEO) {
        auto video = std::make_unique<CVideoBufferInfo>();
        if (!video->FromString(content))
            return false;
        format = std::move(video);
    } else {
        auto audio = std::make_unique<CAudioBufferInfo>();
        if (!audio->FromString(content))
            return false;
        format = std::move(audio);
    }
    m_outputFormats.clear();
    m_outputFormats.push_back(std::move(format));
    return true;
}

bool CCoderStageInput::SetInputFormat(int count, const CDataBufferInfo* const* /*formats*/)
{
    return count == 1;
}

uint32_t CCoderStageInput::Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                                CDataBuffer* const* outputs)
{
    if (!inputs || !inputs[0] || inputIndex != 0 || count != 1 || !outputs || !outputs[0])
        return SR_ERROR;
    // The input belongs to the engine and is never reset. It outlives this
    // call, so the next step reads it through a view rather than a copy; the
    // coder ends the view before handing the engine its buffer back.
    if (!outputs[0]->LendData(*inputs[0]))
        return SR_ERROR;
    return (flags & CF_FINAL) ? (SR_OUTPUT | SR_READY) : (SR_OUTPUT | SR_MOREDATA);
}
