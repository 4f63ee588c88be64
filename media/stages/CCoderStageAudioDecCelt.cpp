/*
 * Turns CELT custom-mode packets into interleaved 16-bit PCM, one frame per packet. Configure has
 * to come before SetInputFormat, because the frame size it stores goes into both the codec mode
 * and the PCM byte count. SetInputFormat in turn has to succeed before Code, which answers
 * SR_ERROR while there is no decoder. Code appends a decoded frame behind what the output already
 * holds and then resets the input; EndFrame rearms the once-per-frame decoder reset.
 */
#include "media/stages/CCoderStageAudioDecCelt.h"

#include <climits>
#include <cstdlib>

#include "core/log/CGLog.h"
#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CAudioBufferInfo.h"
#include "media/stages/CeltApi.h"

namespace {

constexpr long kMinFrameSize = 64;
constexpr long kMaxFrameSize = 512;
// A packet must fit one network datagram.
constexpr long kMaxBytesPerPacket = 1500;
constexpr uint32_t kMinSampleRate = 32000;
constexpr uint32_t kMaxSampleRate = 96000;
constexpr uint32_t kCodedData = 3;
constexpr uint32_t kPcm = 1;

// A leading decimal value as a plain integer conversion reads it, saturated
// rather than overflowing.
long ReadDecimal(const char* text)
{
    // Conversion stops at the first character that is not a digit, so for "480,120" a read from
    // the start gives 480 and one from behind the comma gives 120. Text without a leading number
    // gives 0.
    return std::strtol(text, nullptr, 10);
}

}  // namespace

CCoderStageAudioDecCelt::CCoderStageAudioDecCelt() = default;

CCoderStageAudioDecCelt::~CCoderStageAudioDecCelt()
{
    DestroyCodec();
}

void CCoderStageAudioDecCelt::DestroyCodec()
{
    celt_decoder_destroy(m_decoder);
    // Cleared because this runs again on format changes, on failed creation and in the destructor;
    // a stale pointer would be destroyed twice.
    m_decoder = nullptr;
    celt_mode_destroy(m_mode);
    m_mode = nullptr;
}

std::unique_ptr<CDataBuffer> CCoderStageAudioDecCelt::CreateOutputBuffer()
{
    return std::make_unique<CAudioBuffer>();
}

bool CCoderStageAudioDecCelt::Configure(const std::string& parameters)
{
    CGLog(CGLOG_IMPORTANT, "Celt: Configured : '%s'", parameters.c_str());
    const size_t comma = parameters.find(',');
    if (comma == std::string::npos)
        return false;
    const long frameSize = ReadDecimal(parameters.c_str());
    const long bytesPerPacket = ReadDecimal(parameters.c_str() + comma + 1);
    // Missing digits read as 0, which this range refuses; a missing second value passes the next
    // check as 0 bytes per packet.
    if (frameSize < kMinFrameSize || frameSize > kMaxFrameSize || frameSize % 2 != 0)
        return false;
    if (bytesPerPacket < 0 || bytesPerPacket > kMaxBytesPerPacket)
        return false;
    // Stored after both values have passed, so a refused string leaves the earlier configuration
    // as it was.
    m_frameSize = static_cast<int>(frameSize);
    m_bytesPerPacket = static_cast<int>(bytesPerPacket);
    return true;
}

std::string CCoderStageAudioDecCelt::GetEncoderDescription() const
{
    // With 480 samples and 120 bytes this gives "[ACE:480,120]"; the part after the colon has the
    // form Configure reads.
    return "[ACE:" + std::to_string(m_frameSize) + "," + std::to_string(m_bytesPerPacket) + "]";
}

bool CCoderStageAudioDecCelt::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (!CCoderStage::SetInputFormat(count, formats))
        return false;
    // The code below looks at entry 0 alone, so a second input would otherwise go unnoticed.
    if (count != 1) {
        CGLog(CGLOG_ERROR, "Celt: Input format error : Should have only one input, not %d", count);
        return false;
    }
    const auto* input = dynamic_cast<const CAudioBufferInfo*>(m_inputFormats[0].get());
    auto* output = dynamic_cast<CAudioBufferInfo*>(m_outputFormats[0].get());
    if (!input || !output || input->dataFormat != kCodedData || input->bitsPerSample != 16 ||
        input->sampleFormat != kPcm || input->sampleRate < kMinSampleRate || input->sampleRate > kMaxSampleRate) {
        CGLog(CGLOG_ERROR, "Celt: invalid format. Should be raw buffer, 16 bit, PCM output, between 32kHz and 96kHZ ");
        return false;
    }
    output->dataFormat = input->sampleFormat;
    // Two bytes per sample: stereo at 480 samples per channel gives 2 * 480 * 2 = 1920 bytes. Code
    // reserves and appends exactly this much per packet.
    m_pcmBytesPerPacket = static_cast<size_t>(input->channels) * static_cast<size_t>(m_frameSize) * 2;

    // The old codec goes after the new format has been accepted, so the refusals above leave it in
    // place. Both creation failures below clear the two pointers again, which makes Code refuse
    // packets.
    DestroyCodec();
    int error = CELT_OK;
    m_mode = celt_mode_create(static_cast<int32_t>(input->sampleRate), m_frameSize, &error);
    if (error != CELT_OK || !m_mode) {
        CGLog(CGLOG_CRITICAL, "Celt: internal creation error %d - samples/sec %ul, item %d", error, input->sampleRate,
              m_frameSize);
        DestroyCodec();
        return false;
    }
    error = CELT_OK;
    m_decoder = celt_decoder_create_custom(m_mode, static_cast<int>(input->channels), &error);
    if (error != CELT_OK || !m_decoder) {
        CGLog(CGLOG_CRITICAL, "Celt: decoder create error internal error %d", error);
        DestroyCodec();
        return false;
    }
    return true;
}

uint32_t CCoderStageAudioDecCelt::Code(int /*inputIndex*/, int /*count*/, uint32_t flags, CDataBuffer* const* inputs,
                                       CDataBuffer* const* outputs)
{
    if (!inputs || !inputs[0] || !outputs || !outputs[0] || !m_decoder)
        return SR_ERROR;
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    // A lost or empty packet counts as corrupt.
    if (in->GetSize() == 0)
        return SR_CORRUPTION;
    CGLog(CGLOG_NONE, "Celt: Coding packet");

    // The offset is kept instead of a pointer, because Reserve may move the storage; the write
    // pointer is taken from GetData after it.
    const size_t used = out->GetSize();
    if (!out->Reserve(used + m_pcmBytesPerPacket))
        return SR_ERROR;
    // The reset must precede the decode of the packet that carries it. An empty packet has already
    // returned above, so its mark does not use up the frame's one reset.
    if ((flags & CF_RESET) && !m_resetDone) {
        m_resetDone = true;
        celt_decoder_ctl(m_decoder, CELT_RESET_STATE);
    }
    // A packet longer than an int is no packet of ours; the decoder rejects
    // anything that long anyway.
    if (in->GetSize() > static_cast<size_t>(INT_MAX))
        return SR_ERROR;
    // Frames are appended whole, so the write position stays sample-aligned.
    auto* pcm = reinterpret_cast<int16_t*>(out->GetData() + used);
    if (celt_decode(m_decoder, in->GetData(), static_cast<int>(in->GetSize()), pcm, m_frameSize) != CELT_OK)
        return SR_ERROR;
    m_bytes.AddIn(in->GetSize());
    m_bytes.AddOut(m_pcmBytesPerPacket);
    // The size grows after a successful decode, so a failed one leaves the earlier frames in the
    // output and adds nothing visible.
    out->SetSize(used + m_pcmBytesPerPacket);
    in->Reset();
    return SR_OUTPUT | SR_READY;
}

uint32_t CCoderStageAudioDecCelt::EndFrame(int, int, uint32_t, CDataBuffer* const*, CDataBuffer* const*)
{
    m_resetDone = false;
    return SR_READY;
}

bool CCoderStageAudioDecCelt::PrintStats(std::vector<std::string>& lines)
{
    m_bytes.AppendLines(lines, "   CELT decode", false);
    return true;
}
