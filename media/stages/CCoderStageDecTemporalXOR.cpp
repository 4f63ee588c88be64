#include "media/stages/CCoderStageDecTemporalXOR.h"

#include <cstring>

#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CDataBuffer.h"
#include "media/buffers/CVideoBuffer.h"

namespace {

// XOR runs over blocks of this many bytes, which compilers turn into vector
// code (the buffers never overlap: restrict); the tail goes byte by byte.
constexpr size_t kBlockBytes = 64;

// Whether the buffer's storage (or bytes in use) reaches `end` bytes.
bool Holds(const CDataBuffer& buffer, size_t end, bool useSize)
{
    return buffer.GetData() && end <= (useSize ? buffer.GetSize() : buffer.GetCapacity());
}

}  // namespace

CCoderStageDecTemporalXOR::CCoderStageDecTemporalXOR() = default;

CCoderStageDecTemporalXOR::~CCoderStageDecTemporalXOR() = default;

bool CCoderStageDecTemporalXOR::Configure(const std::string& parameters)
{
    return ParseDataFormat(parameters, &m_dataFormat);
}

bool CCoderStageDecTemporalXOR::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    return SetSingleInputFormat(count, formats, m_dataFormat);
}

void CCoderStageDecTemporalXOR::XorIntoBoth(uint8_t* __restrict out, const uint8_t* __restrict delta,
                                            uint8_t* __restrict reference, size_t n)
{
    size_t i = 0;
    for (; i + kBlockBytes <= n; i += kBlockBytes) {
        for (size_t k = i; k < i + kBlockBytes; ++k) {
            const uint8_t v = delta[k] ^ reference[k];
            out[k] = v;
            reference[k] = v;
        }
    }
    for (; i < n; ++i) {
        const uint8_t v = delta[i] ^ reference[i];
        out[i] = v;
        reference[i] = v;
    }
}

uint32_t CCoderStageDecTemporalXOR::Code(int /*inputIndex*/, int count, uint32_t flags, CDataBuffer* const* inputs,
                                         CDataBuffer* const* outputs)
{
    CDataBuffer* in = inputs ? inputs[0] : nullptr;
    if (in) {
        m_bytes.AddIn(in->GetSize());
        m_bytes.AddOut(in->GetSize());
    }
    if (count != 1 || !in || !outputs || !outputs[0])
        return SR_ERROR;
    CDataBuffer* out = outputs[0];
    if (in->GetSize() == 0)
        return SR_ERROR;
    const size_t len = in->GetSize() - 1;
    if (!out->Reserve(len))
        return SR_ERROR;
    const uint8_t* payload = in->GetData() + 1;
    const bool key = in->GetData()[0] != 0;
    // A delta rewrites the reference as it decodes, so it needs no copy.
    bool referenceHoldsFrame = false;

    if (key) {
        if (len > 0)
            std::memcpy(out->GetData(), payload, len);
    } else if (m_reference) {
        if (len > 0) {
            // A delta longer than the reference cannot be applied. The last
            // byte of each run is checked by its offset: a pointer past a
            // block (or into none) may not even be formed.
            if (!Holds(*in, 1 + len, false) || !Holds(*m_reference, len, true) || !Holds(*out, len, false))
                return SR_ERROR;
            XorIntoBoth(out->GetData(), payload, m_reference->GetData(), len);
        }
        referenceHoldsFrame = true;
    } else {
        // A delta before any key frame decodes to zeros.
        if (len > 0)
            std::memset(out->GetData(), 0, len);
    }
    out->SetSize(len);

    if (referenceHoldsFrame) {
        m_reference->SetSize(len);
    } else {
        if (!m_reference) {
            if (in->GetType() == CG_BUFFER_AUDIO)
                m_reference = std::make_unique<CAudioBuffer>();
            else
                m_reference = std::make_unique<CVideoBuffer>();
        }
        if (!m_reference->Reserve(len)) {
            m_reference.reset();
            return SR_ERROR;
        }
        if (len > 0)
            std::memcpy(m_reference->GetData(), out->GetData(), len);
        m_reference->SetSize(len);
    }

    in->Reset();
    return (flags & CF_FINAL) ? (SR_OUTPUT | SR_READY) : (SR_OUTPUT | SR_MOREDATA);
}

uint32_t CCoderStageDecTemporalXOR::EndFrame(int, int count, uint32_t, CDataBuffer* const* inputs,
                                             CDataBuffer* const* outputs)
{
    return count == 1 && inputs && outputs ? SR_READY : SR_ERROR;
}

bool CCoderStageDecTemporalXOR::PrintStats(std::vector<std::string>& lines)
{
    m_bytes.AppendLines(lines, "   TXOR dec", false);
    return true;
}
