/*
 * Undoes a move-to-front transform, giving one output byte for each input byte. Code makes room in
 * the output, lets the pool decode into it and then empties the input, while Decode runs the same
 * transform on the calling thread without the pool.
 */
#include "media/stages/CCoderStageDecMoveToFront.h"

#include "media/buffers/CDataBuffer.h"
#include "media/stages/MoveToFrontDecode.h"

CCoderStageDecMoveToFront::~CCoderStageDecMoveToFront()
{
    StopWorkers();
}

void CCoderStageDecMoveToFront::StopWorkers()
{
    m_pool.Stop();
}

bool CCoderStageDecMoveToFront::Configure(const std::string& parameters)
{
    return ParseDataFormat(parameters, &m_dataFormat);
}

bool CCoderStageDecMoveToFront::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    return SetSingleInputFormat(count, formats, m_dataFormat);
}

void CCoderStageDecMoveToFront::Decode(const uint8_t* in, uint8_t* out, size_t n)
{
    MoveToFrontDecodeWith(MoveToFrontBestPath(), in, out, n);
}

uint32_t CCoderStageDecMoveToFront::Code(int inputIndex, int count, uint32_t /*flags*/, CDataBuffer* const* inputs,
                                         CDataBuffer* const* outputs)
{
    if (!inputs || !inputs[0])
        return SR_ERROR;
    CDataBuffer* in = inputs[0];
    const size_t n = in->GetSize();
    m_bytes.AddIn(n);
    m_bytes.AddOut(n);
    if (inputIndex != 0 || count != 1 || !outputs || !outputs[0])
        return SR_ERROR;
    CDataBuffer* out = outputs[0];
    if (!out->Reserve(n))
        return SR_ERROR;
    // An empty input skips the pool but still succeeds, with an output of size 0.
    if (n > 0)
        m_pool.Decode(MoveToFrontBestPath(), in->GetData(), out->GetData(), n);
    // The input is emptied only once decoding is done; the error returns above leave its bytes in
    // place.
    in->Reset();
    out->SetSize(n);
    return SR_OUTPUT | SR_READY;
}

bool CCoderStageDecMoveToFront::PrintStats(std::vector<std::string>& lines)
{
    m_bytes.AppendLines(lines, "   MTF dec", false);
    return true;
}
