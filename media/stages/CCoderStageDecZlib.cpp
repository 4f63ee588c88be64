/*
 * Inflates raw deflate packets through one zlib stream that stays open between calls. Configure
 * opens the stream and has to succeed before Code accepts input. Code feeds one packet to inflate,
 * either filling a fixed-size picture from a running offset or appending to a growing buffer.
 * EndFrame must follow each frame, since it rewinds the picture offset and lets the next reset
 * request through, while the inflate history is kept.
 */
#include "media/stages/CCoderStageDecZlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "media/buffers/CDataBuffer.h"

namespace {

// A growing output is extended by this much whenever less is free, so inflate
// always has room to make progress.
constexpr size_t kGrowStep = 4096;
// Raw deflate: no zlib header, 32 KB window.
constexpr int kRawDeflateWindowBits = -15;


}  // namespace

CCoderStageDecZlib::CCoderStageDecZlib() : m_stream(std::make_unique<z_stream_s>()) {}

CCoderStageDecZlib::~CCoderStageDecZlib()
{
    // inflateEnd is only valid on a stream that inflateInit2 has set up, which this flag records.
    if (m_streamOpen)
        inflateEnd(m_stream.get());
}

bool CCoderStageDecZlib::Configure(const std::string& parameters)
{
    if (!ParseDataFormat(parameters, &m_dataFormat))
        return false;
    *m_stream = z_stream_s{};
    if (inflateInit2(m_stream.get(), kRawDeflateWindowBits) != Z_OK)
        return false;
    m_streamOpen = true;
    return true;
}

bool CCoderStageDecZlib::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    return SetSingleInputFormat(count, formats, m_dataFormat);
}

void CCoderStageDecZlib::RestartStream()
{
    // Forgets the history window and any half-read block but keeps zlib's allocations, so decoding
    // can start afresh without another inflateInit2.
    inflateReset(m_stream.get());
    m_stream->next_in = nullptr;
    m_stream->avail_in = 0;
}

uint32_t CCoderStageDecZlib::Code(int /*inputIndex*/, int /*count*/, uint32_t flags, CDataBuffer* const* inputs,
                                  CDataBuffer* const* outputs)
{
    if (!inputs || !inputs[0] || !outputs || !outputs[0] || !m_streamOpen)
        return SR_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    z_stream_s& z = *m_stream;

    // Several packets of a frame may carry the flag; restarting on a later one would discard
    // history that the frame's own data still refers to.
    if ((flags & CF_RESET) && !m_resetDone) {
        RestartStream();
        m_resetDone = true;
    }
    // zlib counts input in a uInt, so a larger size would be cut short by the cast below.
    if (in->GetSize() > UINT_MAX) {
        in->Reset();
        return SR_CORRUPTION;
    }
    z.next_in = in->GetData();
    z.avail_in = static_cast<uInt>(in->GetSize());

    // For a picture, GetSize is the full length to fill and m_pictureOffset tracks progress; for a
    // byte stream, GetSize is itself the number of bytes written so far.
    const bool picture = out->HasFixedSize();
    if (picture && !m_frameStarted) {
        m_frameStarted = true;
        m_pictureOffset = 0;
    }

    while (z.avail_in > 0) {
        size_t grownFrom = 0;
        if (picture) {
            const size_t size = out->GetSize();
            const size_t free = size > m_pictureOffset ? size - m_pictureOffset : 0;
            // A full picture: the rest of this input is dropped.
            if (free == 0)
                break;
            z.next_out = out->GetData() + m_pictureOffset;
            z.avail_out = static_cast<uInt>(std::min<size_t>(free, UINT_MAX));
        } else {
            grownFrom = out->GetSize();
            // Checked only while input remains, so a frame that lands exactly on the cap with its
            // input used up still passes.
            if (grownFrom >= m_maxStreamBytes) {
                in->Reset();
                RestartStream();
                return SR_CORRUPTION;
            }
            // With 8000 of 10000 bytes used, 2000 are free, less than 4096, so 12096 are reserved,
            // or the cap if that is lower.
            if (out->GetCapacity() - grownFrom < kGrowStep &&
                !out->Reserve(std::min(grownFrom + kGrowStep, m_maxStreamBytes))) {
                in->Reset();
                z.next_in = nullptr;
                z.avail_in = 0;
                return SR_ERROR;
            }
            z.next_out = out->GetData() + grownFrom;
            // The capacity may exceed the cap, so the room offered to inflate is limited by both.
            z.avail_out = static_cast<uInt>(
                std::min({out->GetCapacity() - grownFrom, m_maxStreamBytes - grownFrom, size_t{UINT_MAX}}));
        }
        const uInt availIn = z.avail_in;
        const uInt availOut = z.avail_out;
        const int result = inflate(&z, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible; the check at the end of the loop
        // handles it.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            in->Reset();
            // Without a restart every later packet would fail the same way.
            RestartStream();
            return SR_CORRUPTION;
        }
        const size_t consumed = availIn - z.avail_in;
        const size_t produced = availOut - z.avail_out;
        m_bytes.AddIn(consumed);
        m_bytes.AddOut(produced);
        if (picture)
            m_pictureOffset += produced;
        else
            out->SetSize(grownFrom + produced);
        // The stream has ended (or cannot move): the rest of the input is
        // dropped rather than spun on.
        if (consumed == 0 && produced == 0)
            break;
    }
    in->Reset();
    z.next_in = nullptr;
    z.avail_in = 0;

    uint32_t result;
    if (flags & CF_FINAL)
        result = SR_READY;
    else if (!picture)
        result = SR_MOREDATA;
    else
        result = m_pictureOffset < out->GetSize() ? SR_MOREDATA : SR_READY;
    // A picture's size is fixed, so a 1000-byte picture with 600 bytes filled already reports
    // SR_OUTPUT, together with SR_MOREDATA unless CF_FINAL is set.
    if (out->GetSize() != 0)
        result |= SR_OUTPUT;
    return result;
}

uint32_t CCoderStageDecZlib::EndFrame(int, int, uint32_t, CDataBuffer* const*, CDataBuffer* const*)
{
    // The next frame's picture starts at the beginning of the storage; the
    // inflate state itself carries on.
    m_stream->next_in = nullptr;
    m_stream->avail_in = 0;
    m_stream->next_out = nullptr;
    m_stream->avail_out = 0;
    m_frameStarted = false;
    m_pictureOffset = 0;
    m_resetDone = false;
    return SR_READY;
}

bool CCoderStageDecZlib::PrintStats(std::vector<std::string>& lines)
{
    m_bytes.AppendLines(lines, "   Zlib dec", false);
    return true;
}
