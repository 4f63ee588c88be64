/*
 * Supplies the Zstandard half of a framed decoding stage around one reusable context. Configure
 * must succeed first, since Decompress refuses to run without the context made there.
 */
#include "media/stages/CCoderStageDecZstandard.h"

#include <zstd.h>

CCoderStageDecZstandard::CCoderStageDecZstandard() : CCoderStageDecFramed(0x5A, 0x73) {}

CCoderStageDecZstandard::~CCoderStageDecZstandard()
{
    ZSTD_freeDCtx(m_context);
}

bool CCoderStageDecZstandard::Configure(const std::string& parameters)
{
    if (!CCoderStageDecFramed::Configure(parameters))
        return false;
    // A repeated Configure keeps the context it already has, so none is leaked.
    if (!m_context)
        m_context = ZSTD_createDCtx();
    return m_context != nullptr;
}

bool CCoderStageDecZstandard::Decompress(const uint8_t* payload, size_t n, uint8_t* dst, size_t capacity,
                                         size_t* produced)
{
    if (!m_context)
        return false;
    const size_t result = ZSTD_decompressDCtx(m_context, dst, capacity, payload, n);
    // The result is either a size or an error code, so *produced is written only after this test.
    if (ZSTD_isError(result))
        return false;
    *produced = result;
    return true;
}

uint64_t CCoderStageDecZstandard::MaxPayloadFor(uint64_t m) const
{
    return ZSTD_compressBound(static_cast<size_t>(m));
}

bool CCoderStageDecZstandard::PrintStats(std::vector<std::string>& lines)
{
    m_bytes.AppendLines(lines, "   Zstandard dec", false);
    return true;
}
