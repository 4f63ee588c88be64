/*
 * Reassembles length-prefixed compressed frames from packets and decodes each whole one through
 * the derived class's Decompress. A frame that lies complete in one packet is decoded in place;
 * otherwise packets gather in the accumulator until the header's total is held. Both paths pass
 * ReadHeader's limits before DecodeFrame runs. The accumulation flags carry the state from one
 * Code call to the next, and DropFrame clears them after success and failure alike.
 */
#include "media/stages/CCoderStageDecFramed.h"

#include <cstring>

#include "core/text/WireBytes.h"
#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CDataBuffer.h"
#include "media/buffers/CVideoBuffer.h"

CCoderStageDecFramed::CCoderStageDecFramed(uint8_t magic0, uint8_t magic1) : m_magic{magic0, magic1} {}

bool CCoderStageDecFramed::Configure(const std::string& parameters)
{
    return ParseDataFormat(parameters, &m_dataFormat);
}

bool CCoderStageDecFramed::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    return SetSingleInputFormat(count, formats, m_dataFormat);
}

// The caller must hold kHeaderBytes bytes. A payload of 100 gives a total of 110; in 64 bits even
// a declared 4294967295 gives 4294967305 instead of wrapping to 9.
bool CCoderStageDecFramed::ReadHeader(const uint8_t* bytes, const CDataBuffer& output, Header* header) const
{
    header->payload = ReadLE32(bytes + 2);
    header->decoded = ReadLE32(bytes + 6);
    header->total = header->payload + kHeaderBytes;
    uint64_t cap = kMaxDecodedBytes;
    // The type check is what makes the static_cast below valid. A video buffer without a fixed
    // size keeps the general cap.
    if (output.GetType() == CG_BUFFER_VIDEO && output.HasFixedSize()) {
        size_t allocation = 0;
        size_t picture = 0;
        if (!CVideoBuffer::ComputeStorage(static_cast<const CVideoBuffer&>(output).GetInfo(), &allocation, &picture))
            return false;
        cap = picture;
    }
    // The payload is measured against the cap, not the declared size, which bounds how much the
    // accumulator can be asked to gather.
    return header->decoded <= cap && header->payload <= MaxPayloadFor(cap);
}

void CCoderStageDecFramed::DropFrame()
{
    m_accumulating = false;
    m_headerRead = false;
    if (m_accumulator)
        m_accumulator->SetSize(0);
}

uint32_t CCoderStageDecFramed::DecodeFrame(const uint8_t* frame, const Header& header, CDataBuffer* output)
{
    const size_t m = static_cast<size_t>(header.decoded);
    if (!output->Reserve(m))
        return SR_ERROR;
    size_t produced = 0;
    // The capacity may exceed the declared size, so a payload that decodes to more can still fit;
    // comparing produced with m catches that, as well as a short result.
    if (!Decompress(frame + kHeaderBytes, static_cast<size_t>(header.payload), output->GetData(),
                    output->GetCapacity(), &produced) ||
        produced != m)
        return SR_CORRUPTION;
    // The frame replaces the output's content from its start; it is not appended.
    output->SetSize(m);
    m_bytes.AddOut(m);
    return SR_OUTPUT | SR_READY;
}

uint32_t CCoderStageDecFramed::Code(int /*inputIndex*/, int /*count*/, uint32_t /*flags*/,
                                    CDataBuffer* const* inputs, CDataBuffer* const* outputs)
{
    if (!inputs || !inputs[0] || !outputs || !outputs[0])
        return SR_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    const uint8_t* bytes = in->GetData();
    const size_t size = in->GetSize();

    // A frame begins at a packet's start with both magic bytes present; the remaining header bytes
    // may follow later.
    if (size > 1 && bytes[0] == m_magic[0] && bytes[1] == m_magic[1]) {
        if (m_accumulating) {
            // A header before the previous frame completed: both are lost.
            DropFrame();
            in->Reset();
            return SR_CORRUPTION;
        }
        if (size >= kHeaderBytes) {
            // A local copy: if the frame is not whole yet, the header is read again from the
            // accumulator into m_header.
            Header header;
            if (!ReadHeader(bytes, *out, &header)) {
                in->Reset();
                return SR_CORRUPTION;
            }
            if (size >= header.total) {
                // The whole frame is here: decode it where it lies.
                m_bytes.AddIn(size);
                const uint32_t result = DecodeFrame(bytes, header, out);
                in->Reset();
                return result;
            }
        }
        if (!m_accumulator) {
            if (in->GetType() == CG_BUFFER_AUDIO)
                m_accumulator = std::make_unique<CAudioBuffer>();
            else
                m_accumulator = std::make_unique<CVideoBuffer>();
        }
        m_accumulator->SetSize(0);
        m_accumulating = true;
        m_headerRead = false;
    }

    if (m_accumulating) {
        const size_t held = m_accumulator->GetSize();
        if (!m_accumulator->Reserve(held + size)) {
            DropFrame();
            in->Reset();
            return SR_ERROR;
        }
        // An empty packet may have no data pointer, which memcpy must not be given.
        if (size > 0)
            std::memcpy(m_accumulator->GetData() + held, bytes, size);
        m_accumulator->SetSize(held + size);
        m_bytes.AddIn(size);
    }
    in->Reset();

    // Packets that arrive outside a frame have just been discarded.
    if (!m_accumulating)
        return SR_MOREDATA;
    // The header itself may arrive split across packets.
    if (!m_headerRead) {
        if (m_accumulator->GetSize() < kHeaderBytes)
            return SR_MOREDATA;
        if (!ReadHeader(m_accumulator->GetData(), *out, &m_header)) {
            DropFrame();
            return SR_CORRUPTION;
        }
        m_headerRead = true;
    }
    if (m_accumulator->GetSize() < m_header.total)
        return SR_MOREDATA;
    const uint32_t result = DecodeFrame(m_accumulator->GetData(), m_header, out);
    // Runs after the decode, which reads from the accumulator, and whatever its result, so the
    // next frame starts empty.
    DropFrame();
    return result;
}
