// The engine client's audio path: the audio set-up, the numbering checks of
// every audio packet, coding packet by packet, and the hand-over of decoded
// PCM to the audio target. Engine thread.
#include <cstdlib>
#include <cstring>

#include "core/CGLog.h"
#include "core/WireBytes.h"
#include "media/CAudioBuffer.h"
#include "media/CCoder.h"
#include "media/CCoderStage.h"
#include "session/CCGAudioBase.h"
#include "session/CCGEngineClient.h"
#include "session/CGAvHeader.h"
#include "session/WrapAwareDiff.h"

namespace {

// Tested in the packet's flags; kCodeFlagReset has the same value but is what the coder is given.
constexpr uint16_t kAvReset = 0x0004;
constexpr uint32_t kCodeFlagReset = 4;
// Deltas at or above these two limits are kept out of the statistics, so a pause or a jump does
// not distort them.
constexpr uint32_t kMaxTimeStampDelta = 100;
constexpr uint32_t kMaxArrivalDelta = 150;
// Topic level of the audio path's trace lines (never shown unless asked for).
int g_logLevelAudioPackets = 0;

// The frame that follows `last`. Audio frame numbers are 16 bits: after
// 65535 a sender may go on with 0 or (as video does) with 1; both are the
// next frame, so audio keeps playing across the wrap.
bool IsNextAudioFrame(uint16_t last, uint16_t frame)
{
    // The sum is an int, so the cast is what turns 65535 + 1 into 0. After 41 only 42 passes.
    const uint16_t next = static_cast<uint16_t>(last + 1);
    return frame == next || (next == 0 && frame == 1);
}

}  // namespace

// Replaces or creates the coder for one stream of a connection. Returns 1 only when the new coder
// has been linked to the connection; ProcessAudio finds it there by its stream number.
int CCGEngineClient::ProcessAudioSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    AddReceivedPackets(1);
    if (!payload || header.length < kAudioSetupFixedBytes)
        return 0;  // the router has reported it
    // The text is all that follows the fixed part, bounded by the header length rather than a
    // terminator; it is empty when nothing follows.
    const std::string method(reinterpret_cast<const char*>(payload) + kAudioSetupFixedBytes,
                             header.length - kAudioSetupFixedBytes);
    CConnectionInfo* record = FindConnectionInfo(connection);
    if (!record)
        return 0;
    const int16_t streamNumber = static_cast<int16_t>(ReadLE16(payload));
    // A repeated set-up replaces the stream. The old coder is unlinked first, because ProcessAudio
    // takes the first coder whose stream number matches.
    if (CCoderInfo* old = FindStream(connection, CG_MEDIA_AUDIO, streamNumber))
        UnlinkCoder(old, record);
    CCoderInfo* stream = AllocateCoder(CG_MEDIA_AUDIO, streamNumber, method);
    if (!stream || !stream->coder)
        return 0;
    stream->coder->SetStreamId(streamNumber);
    std::memcpy(stream->setupCopy, payload, kAudioSetupFixedBytes);
    return LinkStreamToConnection(record, stream) ? 1 : 0;
}

int CCGEngineClient::ProcessAudio(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                                  const uint8_t* data, uint32_t dataLength, uint32_t receiveTime)
{
    // With no target the packet counts as handled, but it is neither added to the statistics nor
    // decoded.
    if (!m_audioTarget)
        return 1;
    CGLogTopic(g_logLevelAudioPackets, "Audio packet received");
    AddReceivedPackets(1);
    if (!avHeader || (!data && dataLength != 0))
        return 0;
    if (!FindConnectionInfo(connection)) {
        CGLog(CGLOG_ERROR, "No audio connection info found - there really should be");
        return 0;
    }
    const CGAvHeader av = ReadAvHeader(avHeader);  // the router has checked it is whole
    const uint16_t frame = av.frame;
    const uint16_t timeStamp = av.timeStamp;
    const uint16_t flags = av.flags;
    const int streamNumber = av.StreamNumber();
    CCoderInfo* stream = nullptr;
    {
        CCoder* coder = nullptr;
        {
            // The lock covers the walk through the connection's coders; the coder found then leads
            // to the stream record that holds the numbering state.
            CCritSectLock lock(m_connectionsLock);
            if (CConnectionInfo* record = FindConnectionInfoLocked(connection))
                for (CCoder* candidate : record->audioCoders)
                    if (candidate && candidate->GetStreamId() == streamNumber) {
                        coder = candidate;
                        break;
                    }
        }
        if (!coder) {
            CGLog(CGLOG_ERROR, "CGEngine: Could not find an audio decoder. There should be one.");
            return 0;
        }
        stream = FindCoderInfo(coder);
        if (!stream) {
            CGLog(CGLOG_WARNING, "CGEngine: Could not find audio decoder configuration. There should be one, but it "
                                 "might not be set up yet.");
            return 0;
        }
    }
    CCoder* coder = stream->coder.get();
    const uint16_t subframe = static_cast<uint16_t>(av.Index());
    // Timing is sampled on the first packet of a frame only, so a frame split into many packets
    // does not add a sample for each. The last values are stored even when a delta is too large to
    // count, so the next delta starts from this packet.
    if (subframe == 0) {
        const uint32_t tsDelta = static_cast<uint16_t>(std::abs(SequenceDiff16(timeStamp, stream->lastTimeStamp)));
        stream->lastTimeStamp = timeStamp;
        if (tsDelta < kMaxTimeStampDelta)
            stream->timeStampDeltas.AddSample(tsDelta);
        const uint32_t arrival = static_cast<uint16_t>(std::abs(TimeDiffMs(receiveTime, stream->lastReceiveTime)));
        stream->lastReceiveTime = receiveTime;
        if (arrival < kMaxArrivalDelta)
            stream->arrivalDeltas.AddSample(arrival);
    }

    // Holds for this call only: a packet with bad numbering is still coded, but PCM that comes out
    // during the call is not submitted.
    bool ok = true;
    int result = 1;
    // The index has 7 bits, so 0 is expected after 127. A 0 is accepted at any point because it
    // starts a frame.
    const uint16_t expectedSubframe = (stream->currentPacketIndex + 1) & 0x7F;
    if (subframe != expectedSubframe && subframe != 0) {
        CGLog(CGLOG_WARNING, "Audio subframe sequence bad. (Got %d, expected %d or 0.)\n", subframe, expectedSubframe);
        ok = false;
    }
    // Stored even after a bad index, so the check picks up from here: 3, 5, 6 warns once, at 5.
    stream->currentPacketIndex = subframe;
    const uint16_t last = stream->currentFrameNumber;
    if (frame != last) {
        // A frame number may change only on subframe 0. With 41 last, frame 42 at subframe 3 means
        // the start of the frame was not seen, and frame 43 at subframe 0 means 42 was skipped.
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
    // The space must be reserved before the copy. A failure returns before the frame number is
    // stored and before the coder sees the packet.
    if (!m_audioStaging.Reserve(n)) {
        CGLog(CGLOG_CRITICAL, "Catastrophe allocating size %zu for audio buffer (%d - %zu)", n,
              static_cast<int>(header.length), avBytes);
        return 0;
    }
    if (n)
        std::memcpy(m_audioStaging.GetData(), data, n);
    m_audioStaging.SetSize(n);

    // A new frame has begun, so the coder must finish the previous one before Code gets the new
    // data. A missing output buffer makes the result 0, yet the new packet is still coded.
    if (subframe == 0 && frame != last) {
        if (coder->EndFrame() == CR_READY) {
            CDataBuffer* out = coder->GetOutputBuffer();
            if (!out) {
                result = 0;
            } else if (out->GetSize() != 0) {
                if (ok && out->GetType() == CG_BUFFER_AUDIO)
                    SubmitDecodedAudio(*stream, *static_cast<CAudioBuffer*>(out));
                // Done whether or not the PCM was submitted, so a rejected frame is not left in
                // the output.
                out->Reset();
            }
        }
    }
    // Also stored for an out-of-order frame, so 41, 43, 44 warns once.
    stream->currentFrameNumber = frame;

    CGLogTopic(g_logLevelAudioPackets, "CGEngine: Passing audio packet to coder");
    // Only CR_ERROR and CR_READY get special treatment; with other answers the packet is accepted
    // and the coder's output is not looked at.
    const int coded = coder->Code(av.Instance(), &m_audioStaging, (flags & kAvReset) ? kCodeFlagReset : 0);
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
                SubmitDecodedAudio(*stream, *static_cast<CAudioBuffer*>(out));
                // Called only after PCM was submitted; the status is ignored here.
                coder->EndFrame();
            }
            out->Reset();
        }
    }
    return result;
}

// Without a target the buffer is not passed on; a record that has no coder is reported as stream
// 0.
void CCGEngineClient::OnDecodedAudio(CCoderInfo& coder, CAudioBuffer& buffer)
{
    if (m_audioTarget)
        m_audioTarget->StreamAudio(coder.coder ? coder.coder->GetStreamId() : 0, buffer);
}
