/*
 * Checks one audio packet's numbering against the stream's last one, copies it into a staging
 * buffer and runs the stream's coder on it. Decoded sound leaves by two paths: the coder reports
 * it ready while coding a packet, or the first packet of a different frame ends the previous one.
 * That ending has to come before the new packet is coded. The last frame number and packet index
 * live in the stream, so they carry over from call to call.
 */
#include "session/client/CClientAudioReceive.h"

#include <cstring>
#include <utility>

#include "core/log/CGLog.h"
#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "session/engine/CCoderInfo.h"

int g_logLevelAudioPackets = 0;

namespace {

// The frame that follows `last`. Audio frame numbers are 16 bits: after
// 65535 a sender may go on with 0 or (as video does) with 1; both are the
// next frame, so audio keeps playing across the wrap.
bool IsNextAudioFrame(uint16_t last, uint16_t frame)
{
    // The cast brings the int sum back to 16 bits: after 65535 it gives 0, so 0 and 1 both pass,
    // while after 7 only 8 does.
    const uint16_t next = static_cast<uint16_t>(last + 1);
    return frame == next || (next == 0 && frame == 1);
}

// Format of the staging buffer until the audio set-up fills it.
constexpr uint32_t kStagingBitsPerSample = 16;
constexpr uint32_t kStagingSampleFormat = 3;
// No upper limit, since Receive reserves room for each packet's length before copying.
constexpr size_t kStagingBytes = 2000;

}  // namespace

CClientAudioReceive::CClientAudioReceive(Deliver deliver) : m_deliver(std::move(deliver))
{
    CAudioBufferInfo staging;
    staging.channels = 0;
    staging.bitsPerSample = kStagingBitsPerSample;
    staging.sampleRate = 0;
    staging.sampleFormat = kStagingSampleFormat;
    staging.dataFormat = 0;
    m_staging.SetFormat(staging, kStagingBytes);
}

int CClientAudioReceive::Receive(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* data, uint32_t dataLength,
                                 uint32_t packetLength, uint32_t receiveTime)
{
    CCoder* coder = stream.coder.get();
    const uint16_t frame = av.frame;
    const uint16_t timeStamp = av.timeStamp;
    const uint16_t subframe = static_cast<uint16_t>(av.Index());
    if (subframe == 0)
        stream.AddTimingSample(timeStamp, receiveTime);

    bool ok = true;
    int result = 1;
    // Indexes wrap after 127: (127 + 1) & 0x7F is 0, while 4 leads to 5.
    const uint16_t expectedSubframe = (stream.currentPacketIndex + 1) & 0x7F;
    if (subframe != expectedSubframe && subframe != 0) {
        CGLog(CGLOG_WARNING, "Audio subframe sequence bad. (Got %d, expected %d or 0.)\n", subframe, expectedSubframe);
        ok = false;
    }
    // Stored even after a failed check, so the next packet is compared with what arrived: after 2,
    // a 4 is bad but a following 5 is good.
    stream.currentPacketIndex = subframe;
    const uint16_t last = stream.currentFrameNumber;
    if (frame != last) {
        if (subframe != 0) {
            CGLog(CGLOG_WARNING, "Audio frame number bad. (Got %d, expected %d.)\n", frame, last);
            ok = false;
        } else if (!IsNextAudioFrame(last, frame)) {
            CGLog(CGLOG_WARNING, "Audio frame number bad. (Got %d, expected %d.)\n", frame,
                  static_cast<uint16_t>(last + 1));
            ok = false;
        }
    }

    const size_t avBytes = av.bytes;
    const size_t n = dataLength;
    if (!m_staging.Reserve(n)) {
        CGLog(CGLOG_CRITICAL, "Catastrophe allocating size %zu for audio buffer (%d - %zu)", n,
              static_cast<int>(packetLength), avBytes);
        return 0;
    }
    // memcpy must not be given a null pointer, even for zero bytes; an empty packet still reaches
    // the coder with size 0.
    if (n)
        std::memcpy(m_staging.GetData(), data, n);
    m_staging.SetSize(n);

    if (subframe == 0 && frame != last) {
        if (coder->EndFrame() == CR_READY) {
            CDataBuffer* out = coder->GetOutputBuffer();
            if (!out) {
                // Only the return value records this; the new packet is still coded below.
                result = 0;
            } else if (out->GetSize() != 0) {
                if (ok && out->GetType() == CG_BUFFER_AUDIO)
                    m_deliver(stream, *static_cast<CAudioBuffer*>(out));
                // Emptied whether delivered or not, so the delivery function must take what it
                // needs before it returns.
                out->Reset();
            }
        }
    }
    // Set after the flush, so the delivery above still sees the previous frame's number in the
    // stream.
    stream.currentFrameNumber = frame;

    CGLogTopic(g_logLevelAudioPackets, "CGEngine: Passing audio packet to coder");
    const int coded = coder->Code(av.Instance(), &m_staging, av.IsReset() ? static_cast<uint32_t>(CF_RESET) : 0u);
    if (coded == CR_ERROR) {
        CGLog(CGLOG_CRITICAL, "Audio decoder critical error: Probably a complete catastrophe...");
        return 0;
    }
    if (coded == CR_READY) {
        CDataBuffer* out = coder->GetOutputBuffer();
        if (!out) {
            CGLog(CGLOG_CRITICAL, "Audio decide: decoder produced an empty buffer for some reason");
            return 0;
        }
        if (out->GetSize() != 0) {
            if (ok && out->GetType() == CG_BUFFER_AUDIO) {
                m_deliver(stream, *static_cast<CAudioBuffer*>(out));
                coder->EndFrame();
            }
            out->Reset();
        }
    }
    return result;
}

