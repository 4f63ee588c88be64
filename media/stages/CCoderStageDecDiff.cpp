/*
 * Rebuilds pictures by feeding packets of run controls to a desequencer and keeping what must
 * survive between packets: the write position, the bytes left and a control cut off at a packet's
 * end. Configure comes first, then SetInputFormat, which sizes the picture, prepares the reference
 * store and creates the desequencer. Code may then be called several times with the same output
 * buffer for one frame. EndFrame passes the picture to the reference store and clears the
 * per-frame state.
 */
#include "media/stages/CCoderStageDecDiff.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "media/stages/CDiffDesequencer.h"
#include "media/stages/CDiffRLEparameters.h"
#include "media/stages/CLastDataStore.h"
#include "media/buffers/CVideoBuffer.h"
#include "media/buffers/CVideoBufferInfo.h"

CCoderStageDecDiff::CCoderStageDecDiff()
    : m_params(std::make_unique<CDiffRLEparameters>()), m_references(std::make_unique<CLastDataStore>())
{
}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full types.
CCoderStageDecDiff::~CCoderStageDecDiff() = default;

std::unique_ptr<CDataBuffer> CCoderStageDecDiff::CreateOutputBuffer()
{
    return std::make_unique<CVideoBuffer>();
}

bool CCoderStageDecDiff::Configure(const std::string& parameters)
{
    return m_params->Parse(parameters);
}

std::string CCoderStageDecDiff::GetEncoderDescription() const
{
    return "[DRE:" + m_params->GetText() + "]";
}

bool CCoderStageDecDiff::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (!CCoderStage::SetInputFormat(count, formats) || count != 1)
        return false;
    const auto* input = dynamic_cast<const CVideoBufferInfo*>(m_inputFormats[0].get());
    auto* output = dynamic_cast<CVideoBufferInfo*>(m_outputFormats[0].get());
    if (!input || !output || input->dataFormat != CG_FORMAT_STREAM)
        return false;
    const int pf = input->pixelFormat;
    if (pf != CG_FORMAT_BGRX && pf != CG_FORMAT_BGR && pf != CG_FORMAT_RGB565 && pf != CG_FORMAT_RGB555)
        return false;
    // Set before ComputeStorage and Init, which work from the finished output description.
    output->dataFormat = pf;
    if (output->regionWidth < 1 || output->regionHeight < 1)
        return false;
    size_t allocation = 0;
    // Code later demands an output of at least m_pictureBytes and starts a frame with that many
    // bytes left; the allocation size is not needed here.
    if (!CVideoBuffer::ComputeStorage(*output, &allocation, &m_pictureBytes) || m_pictureBytes == 0)
        return false;
    if (!m_references->Init(m_params->GetLargestDigit(), *output))
        return false;
    const size_t pixels = static_cast<size_t>(output->regionWidth) * static_cast<size_t>(output->regionHeight);
    return CreateDesequencer(pf, input->regionWidth, pixels);
}

bool CCoderStageDecDiff::CreateDesequencer(int pixelFormat, int regionWidth, size_t pixels)
{
    if (m_params->GetVersion() != 4)
        return false;
    for (int i = 0; i < m_params->GetSymbolCount(); ++i) {
        SymbolSpec& spec = m_params->Symbol(i);
        // Row-relative offsets depend on the picture width, which is unknown when the parameters
        // are parsed. With rows = -1, extra = 2 and a width of 640 the offset becomes -638. It is
        // derived afresh from rows and extra, so a new width can be applied by another call, and
        // it must be in place before Create receives the parameters.
        if (spec.kind != SymbolSpec::KIND_ROWS)
            continue;
        // Offsets that large point outside any picture; saturating keeps them
        // failing the source check instead of wrapping into the picture.
        const int64_t offset = static_cast<int64_t>(spec.rows) * regionWidth + spec.extra;
        spec.offset = static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
    }
    m_desequencer = CDiffDesequencer::Create(pixelFormat, m_params.get(), pixels);
    return m_desequencer != nullptr;
}

int CCoderStageDecDiff::Decode(const uint8_t** cursor, size_t* left, uint8_t* output)
{
    // The cursor and the count of bytes left are updated by the call, so callers learn from them
    // how much was consumed. Position and remaining output are members, which lets the next packet
    // continue in the middle of the picture.
    return m_desequencer->Decode(cursor, left, output, m_references->Pointers(), &m_position, &m_outputLeft);
}

void CCoderStageDecDiff::DropPartialState()
{
    m_carryLength = 0;
    if (m_desequencer)
        m_desequencer->ClearPendingRun();
}

uint32_t CCoderStageDecDiff::Fail(CDataBuffer* input, uint32_t result)
{
    // The stream position is lost: nothing unfinished may leak into later
    // packets.
    input->Reset();
    DropPartialState();
    return result;
}

uint32_t CCoderStageDecDiff::Code(int /*inputIndex*/, int /*count*/, uint32_t flags, CDataBuffer* const* inputs,
                                  CDataBuffer* const* outputs)
{
    if (!inputs || !inputs[0] || !outputs || !outputs[0] || !m_desequencer)
        return SR_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    // The buffer is not grown here: the caller supplies a full picture, whose unwritten pixels
    // keep their earlier content.
    if (out->GetSize() < m_pictureBytes || !out->GetData())
        return SR_ERROR;

    // Done before decoding, so runs in this very packet already see the cleared references.
    if ((flags & CF_RESET) && !m_resetDone) {
        m_references->ClearAll();
        m_resetDone = true;
    }
    if (!m_frameStarted) {
        m_frameStarted = true;
        m_position = 0;
        m_outputLeft = m_pictureBytes;
    }

    const uint8_t* data = in->GetData();
    size_t size = in->GetSize();
    // This starting value makes the main pass below run when there is no carry, even for an empty
    // packet.
    int result = CDiffDesequencer::DECODE_NEED_MORE;

    if (m_carryLength > 0) {
        if (size == 0)
            return SR_MOREDATA;
        // The carried control is finished with the packet's first bytes.
        const size_t carried = m_carryLength;
        // With 3 bytes carried and a 100-byte packet, take is 5 and the decoder sees 8 bytes. If
        // it leaves 1, consumed is 7, of which 4 came from the packet, so the main pass resumes at
        // packet byte 4 with 96 bytes to go.
        const size_t take = std::min(kMaxCarry - carried, size);
        std::memcpy(m_carry + carried, data, take);
        const uint8_t* cursor = m_carry;
        size_t left = carried + take;
        result = Decode(&cursor, &left, out->GetData());
        if (result == CDiffDesequencer::DECODE_ERROR)
            return Fail(in, SR_ERROR);
        if (result == CDiffDesequencer::DECODE_CORRUPT)
            return Fail(in, SR_CORRUPTION);
        const size_t consumed = carried + take - left;
        if (consumed < carried) {
            // Still incomplete. While the packet fits the carry it keeps
            // growing; past 8 bytes the control cannot be completed.
            if (take == size && carried + take < kMaxCarry) {
                // The new bytes were already copied behind the old ones, so growing the length is
                // enough: 3 carried plus a 2-byte packet makes 5.
                m_carryLength = carried + take;
                in->Reset();
                return SR_MOREDATA;
            }
            return Fail(in, SR_ERROR);
        }
        m_carryLength = 0;
        data += consumed - carried;
        size -= consumed - carried;
    }

    // Skipped when the carried control completed the picture and used up the packet; its COMPLETE
    // result then stands.
    if (size > 0 || result != CDiffDesequencer::DECODE_COMPLETE) {
        const uint8_t* cursor = data;
        size_t left = size;
        result = Decode(&cursor, &left, out->GetData());
        if (result == CDiffDesequencer::DECODE_ERROR)
            return Fail(in, SR_ERROR);
        if (result == CDiffDesequencer::DECODE_CORRUPT)
            return Fail(in, SR_CORRUPTION);
        if (result == CDiffDesequencer::DECODE_NEED_MORE && left > 0) {
            if (left > kMaxCarry) {
                DropPartialState();
                return SR_ERROR;
            }
            // The cursor points into the packet, so the tail must be copied before the input is
            // reset.
            std::memcpy(m_carry, cursor, left);
            m_carryLength = left;
        }
    }
    in->Reset();
    return result == CDiffDesequencer::DECODE_COMPLETE ? (SR_OUTPUT | SR_READY) : SR_MOREDATA;
}

uint32_t CCoderStageDecDiff::EndFrame(int, int, uint32_t, CDataBuffer* const*, CDataBuffer* const* outputs)
{
    // Rotation does not depend on what Code returned: a frame that ended incomplete is handed over
    // as well. An output that is not a video buffer is passed over.
    if (outputs && outputs[0]) {
        if (const auto* picture = dynamic_cast<const CVideoBuffer*>(outputs[0]))
            m_references->Rotate(*picture);
    }
    // Makes the next Code call start again at the top of the picture.
    m_frameStarted = false;
    m_position = 0;
    m_outputLeft = 0;
    m_resetDone = false;
    DropPartialState();
    return SR_READY;
}

bool CCoderStageDecDiff::PrintStats(std::vector<std::string>& lines)
{
    if (!m_desequencer)
        return false;
    lines.emplace_back();
    lines.emplace_back("   Fixed offset decoder results:");
    lines.emplace_back();
    m_desequencer->PrintStats(lines);
    return true;
}
