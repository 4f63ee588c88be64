// The engine client's video path: the video set-up, finding each video
// packet's stream (assembly into frames and submission to the coder are the
// frame assembly part's), the frame reports, delivery of decoded pictures to
// the video target, the frame-debug information and the frame and input
// stage times. Everything runs on the engine thread except ReportFrameStage
// and GetInputStageElapsed (application threads).
#include <cstring>

#include "core/log/CGLog.h"
#include "core/text/WireBytes.h"
#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "session/targets/CCGDisplayBase.h"
#include "session/client/CCGEngineClient.h"
#include "session/targets/CCGReportingBase.h"
#include "session/net/CGAvHeader.h"
#include "session/net/CGAvPacket.h"
#include "session/stats/CoderErrorTracker.h"
#include "session/net/WrapAwareDiff.h"

namespace {

// The stages a frame-debug timing item may carry: 1-3 are the server's
// (MESSAGE_PROCESSED, EMULATOR_PICKUP, FRAME_GENERATED); the client fills the rest.
constexpr uint32_t kLastServerInputStage = FRAME_GENERATED;

}  // namespace

// ---- Set-up ----------------------------------------------------------------------------

CCoderInfo* CCGEngineClient::FindStream(CCGConnection* connection, int mediaType, int streamNumber)
{
    // The lookup has two steps: the coder is found under the connections lock, then its stream
    // entry is looked up after that lock is released. An unknown connection or stream number gives
    // null. Any media type other than video searches the audio list.
    CCoder* coder = nullptr;
    {
        CCritSectLock lock(m_connectionsLock);
        CConnectionInfo* record = FindConnectionInfoLocked(connection);
        if (!record)
            return nullptr;
        for (CCoder* candidate : mediaType == CG_MEDIA_VIDEO ? record->videoCoders : record->audioCoders)
            if (candidate && candidate->GetStreamId() == streamNumber) {
                coder = candidate;
                break;
            }
    }
    return coder ? FindCoderInfo(coder) : nullptr;
}

// Enters the stream on both sides: the coder in the record's list, where FindStream looks, and the
// connection in the stream's receivers. A coder that is neither video nor audio is refused before
// either side is changed.
bool CCGEngineClient::LinkStreamToConnection(CConnectionInfo* record, CCoderInfo* stream)
{
    if (!record || !stream || !stream->coder)
        return false;
    CCoder* coder = stream->coder.get();
    CCritSectLock lock(m_connectionsLock);
    if (coder->GetMediaType() == CG_MEDIA_VIDEO)
        record->videoCoders.push_back(coder);
    else if (coder->GetMediaType() == CG_MEDIA_AUDIO)
        record->audioCoders.push_back(coder);
    else
        return false;
    // Taken while the connections lock is still held. Code that needs both locks must take them in
    // this order, or two threads could block each other.
    CCritSectLock coderLock(m_coderLock);
    // Both lists hold plain pointers that keep nothing alive, so the entries must be removed
    // before the coder or the connection is destroyed.
    stream->receivers.push_back(record->connection.get());
    return true;
}

int CCGEngineClient::ProcessVideoSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    if (!payload || header.length < kVideoSetupFixedBytes)
        return 0;  // the router has reported it
    // The text after the fixed part names the coding method. Its length comes from the header, so
    // it needs no terminator, and it is empty when the packet ends with the fixed part.
    const std::string method(reinterpret_cast<const char*>(payload) + kVideoSetupFixedBytes,
                             header.length - kVideoSetupFixedBytes);
    return ProcessReceiveVideoSetupPacket(connection, payload, method);
}

// Replaces or creates the stream named in the packet, then replays the video that arrived before
// it. The fixed part holds the stream number at byte 0, width at 2, height at 4 and a float aspect
// at 6. Returns 1 on success and 0 when the connection is unknown or no coder could be allocated
// or linked.
int CCGEngineClient::ProcessReceiveVideoSetupPacket(CCGConnection* connection, const uint8_t* payload,
                                                    const std::string& method)
{
    CConnectionInfo* record = FindConnectionInfo(connection);
    if (!record) {
        CGLog(CGLOG_CRITICAL, "ProcessReceiveVideoSetupPacket : Missing connection");
        return 0;
    }
    const int16_t streamNumber = static_cast<int16_t>(ReadLE16(payload));
    uint16_t frameCounter = 0;
    // A repeated set-up for the same stream number replaces the old coder. Its frame counter is
    // read before the unlink, after which the old entry is not touched, and is handed to the new
    // coder so that counting goes on instead of restarting.
    if (CCoderInfo* old = FindStream(connection, CG_MEDIA_VIDEO, streamNumber)) {
        frameCounter = old->coder->GetFrameCounter();
        UnlinkCoder(old, record);
    }
    CCoderInfo* stream = AllocateCoder(CG_MEDIA_VIDEO, streamNumber, method);
    if (stream && stream->coder && frameCounter != 0)
        stream->coder->SetFrameCounter(frameCounter);
    if (!stream || !stream->coder) {
        CGLog(CGLOG_CRITICAL, "ProcessReceiveVideoSetupPacket : No coder was available (%s)", method.c_str());
        return 0;
    }
    // The number has to be set before the coder is linked, because FindStream matches on it as
    // soon as the coder is in the record's list.
    stream->coder->SetStreamId(streamNumber);
    // Copies as many bytes as setupCopy holds. The length check is in ProcessVideoSetup, against
    // kVideoSetupFixedBytes, so setupCopy must not grow beyond that size.
    std::memcpy(stream->setupCopy, payload, sizeof(stream->setupCopy));
    if (!LinkStreamToConnection(record, stream)) {
        CGLog(CGLOG_CRITICAL, "ProcessReceiveVideoSetupPacket : Could not link connection and coder (%s)",
              method.c_str());
        return 0;
    }
    {
        // A negative size on the wire is nonsense; the pictures' own sizes
        // are what the target hands out.
        const int16_t width = static_cast<int16_t>(ReadLE16(payload + 2));
        // Read as signed, so the wire value 0xFFFF is -1 and is passed on as 0 rather than 65535.
        const int16_t height = static_cast<int16_t>(ReadLE16(payload + 4));
        float aspect;
        // Copied byte by byte because offset 6 need not be aligned for a float.
        std::memcpy(&aspect, payload + 6, sizeof(aspect));
        if (!(aspect == aspect))
            aspect = 0.0f;  // NaN
        CCritSectLock lock(m_pictureLock);
        if (m_videoTarget)
            m_videoTarget->SetDimensions(width > 0 ? static_cast<uint32_t>(width) : 0,
                                         height > 0 ? static_cast<uint32_t>(height) : 0, aspect);
    }
    // This comes last because the packets go through the normal receive path again: before the
    // stream is linked, that path would only store them once more. Each keeps its original receive
    // time, so waiting here does not make it look newer.
    for (CClientFrameAssembly::EarlyPacket& packet : m_frameAssembly.TakeEarly()) {
        CGLogTopic(g_logLevelVideoFrames, "Processing previously stored early video packet");
        ProcessReceiveVideoPacket(packet.connection, packet.header, packet.data.data(),
                                  static_cast<uint32_t>(packet.data.size()), packet.receiveTime);
    }
    return 1;
}

// ---- Packets -----------------------------------------------------------------------------

int CCGEngineClient::ProcessVideo(CCGConnection* connection, const CGNetHeader&, const uint8_t* avHeader,
                                  const uint8_t* data, uint32_t dataLength, uint32_t receiveTime)
{
    return ProcessReceiveVideoPacket(connection, avHeader, data, dataLength, receiveTime);
}

// Returns 0 only when the assembly accepted the packet with 0 and the flush for its frame was run.
// A packet that was refused, stored for later or has no target returns 1.
int CCGEngineClient::ProcessReceiveVideoPacket(CCGConnection* connection, const uint8_t* avHeader,
                                               const uint8_t* data, uint32_t length, uint32_t receiveTime)
{
    // A null data pointer is accepted when the length is 0, since then there is nothing to read.
    if (!avHeader || (!data && length != 0)) {
        CGLog(CGLOG_ERROR, "Video Decoder: Passed a null pointer in header or data");
        return 1;
    }
    // A packet handed on whole was parsed where it arrived.
    CGAvPacket* const held = HandledAvPacket(avHeader);
    const CGAvHeader av = held ? held->av : ReadAvHeader(avHeader);
    const uint16_t f = av.frame;
    {
        // The callback runs with this lock held, so it should return quickly. It comes before the
        // checks below and therefore also hears of packets that have no target or no stream yet.
        CCritSectLock lock(m_videoPacketArrivalLock);
        if (m_videoPacketArrivalCallback)
            m_videoPacketArrivalCallback(static_cast<int>(f));
    }
    if (!m_videoTarget) {
        CGLogTopic(g_logLevelVideoFrames, "Video Decoder: Video frame arrived, but no target");
        return 1;
    }
    AddReceivedPackets(1);

    CCoderInfo* stream = FindStream(connection, CG_MEDIA_VIDEO, av.StreamNumber());
    if (!stream) {
        // Video can overtake its own set-up packet. It is kept with its header and receive time,
        // and ProcessReceiveVideoSetupPacket feeds it back in once the stream exists.
        m_frameAssembly.StoreEarly(connection, av, avHeader, data, length, receiveTime);
        return 1;
    }
    if (m_frameAssembly.Receive(*stream, av, avHeader, data, length, receiveTime, held) != 0)
        return 1;
    OnVideoFlush(f);
    return 0;
}

void CCGEngineClient::AddVideoPacketToFrame(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* data,
                                            uint32_t length, CGAvPacket* held)
{
    m_frameAssembly.AddVideoPacketToFrame(stream, av, data, length, held);
}

// Picks the first video coder of the first record that has one, and the test card when there is
// none. A flush names no connection, so with several video streams only that first one is reached.
// The result can be null.
CCoderInfo* CCGEngineClient::FlushStream()
{
    CCoder* coder = nullptr;
    {
        CCritSectLock lock(m_connectionsLock);
        ForEachRecordLocked([&](CConnectionInfo& record) {
            if (!coder && !record.videoCoders.empty())
                coder = record.videoCoders.front();
        });
    }
    if (coder)
        return FindCoderInfo(coder);
    return m_testcardCoderInfo.load();
}

int CCGEngineClient::OnVideoFlush(int frameNumber)
{
    CGLogTopic(g_logLevelVideoFrames, "Video Flush : Flushing any buffered video");
    CCoderInfo* stream = FlushStream();
    if (!stream)
        return 0;
    // The stream may have moved on to another frame by the time the flush is asked for. If the
    // flush is for frame 12 and the stream is holding 13, sending now would cut 13 short, so the
    // request is only logged.
    if (stream->currentFrameNumber == frameNumber)
        SendBufferedFrame(*stream, 1);
    else
        CGLogTopic(g_logLevelVideoFrames, "ProcessVideoFlush: Not processing because available frame is %d, not %d",
                   stream->currentFrameNumber, frameNumber);
    return 0;
}

// Unlike OnVideoFlush this compares no frame number: whatever the stream has buffered is sent,
// complete or not, so that a missing packet cannot hold the picture back.
int CCGEngineClient::OnVideoStalled()
{
    CGLogTopic(g_logLevelVideoFrames, "Video too long: Flushing any buffered video");
    if (CCoderInfo* stream = FlushStream())
        SendBufferedFrame(*stream, 1);
    return 0;
}

bool CCGEngineClient::SendBufferedFrame(CCoderInfo& stream, int condition)
{
    return m_frameAssembly.SendBufferedFrame(stream, condition);
}

void CCGEngineClient::SendFrameReport(CCoderInfo& stream)
{
    if (GetConnectionCount() > 0) {
        // With a connection but no active media session the report is dropped silently. Only the
        // lack of any connection is logged.
        if (m_rtpSession.IsMediaActive())
            m_rtpSession.SendFrameReport(stream.coder ? stream.coder->GetStreamId() : 0);
    } else {
        CGLog(CGLOG_WARNING, "Cannot send frame report: No connection info");
    }
}

// Tells the server's side of the media session whether one frame was usable. DeliverDecodedFrame
// uses the negative form when a coder's output is not a picture.
void CCGEngineClient::MarkFrame(uint16_t frame, bool good)
{
    if (GetConnectionCount() == 0) {
        CGLog(CGLOG_WARNING, "Cannot send frame report: No connection info");
        return;
    }
    if (good)
        m_rtpSession.ReportFrameOK(frame);
    else
        m_rtpSession.ReportFrameError(frame);
}

void CCGEngineClient::ReportFrameError(uint16_t frame)
{
    MarkFrame(frame, false);
}

int CCGEngineClient::CodePacketAndReport(CCoder* coder, const uint8_t* frameHeader, CDataBuffer* buffer)
{
    return m_frameAssembly.CodePacketAndReport(coder, frameHeader, buffer);
}

// Takes one decoder result to the screen: it checks the buffer, stamps the times, counts the
// frame, then draws it under the picture lock. The frame is timed and counted as decoded even when
// there is no target to draw it.
void CCGEngineClient::DeliverDecodedFrame(CCoderInfo& stream, CDataBuffer* output, uint16_t f)
{
    if (!output) {
        CGLog(CGLOG_ERROR,
              "Video Decoder: decoder did not produce a buffer. That's what decoding means, so something is very "
              "wrong.");
        return;
    }
    // The type must be tested before the static_cast below, which does no check of its own.
    if (output->GetType() != CG_BUFFER_VIDEO) {
        CGLog(CGLOG_ERROR, "Video Decoder: the coder's output is not a picture; frame %d not shown", f);
        MarkFrame(f, false);
        return;
    }
    auto* picture = static_cast<CVideoBuffer*>(output);
    // One clock reading serves all the decode times, so the stream's fields and the frame's
    // FRAME_DECODED stage agree exactly.
    const uint32_t now = NowMs();
    stream.decodedFirstPacketTime = stream.coder->GetCurrentReceiveTime();
    stream.decodedTime = now;
    stream.decodedTimeCopy = now;
    // The number has to be in the picture before DrawScreen gets it. The stage times are kept by
    // frame number, so this is what ties a picture to its timings.
    picture->GetInfo().frameNumber = f;
    m_frameTimings.SetFrameStage(f, FRAME_DECODED, now);
    CGLogTopic(g_logLevelVideoFrames, "ProcessDecodedVideoFrame: Frame Arrived from decoder (frame no. %d)", f);
    m_statistics.AddFrameDecoded();
    CGLogTopic(g_logLevelVideoFrames,
               "OnVideoStreamData: Frame presented (frame no. %d) (directly or from jitter buffer)", f);
    if (m_reportingTarget)
        m_reportingTarget->SetFrameInfo(stream.decodedFirstPacketTime, stream.decodedTime, stream.decodedTimeCopy);
    {
        CCritSectLock lock(m_pictureLock);
        if (m_videoTarget) {
            {
                // The data display lock is taken inside the picture lock, the same order as in
                // SetupTestDataDisplay. The items are passed on before the picture is drawn, so
                // the target has the current ones for this frame.
                CCritSectLock displays(m_dataDisplayLock);
                for (const auto& [player, items] : m_dataDisplayItems)
                    m_videoTarget->GetDataDisplay(player).UpdateDataDisplayItems(items);
            }
            const int kind = picture->GetInfo().solidColour ? CG_FRAME_KIND_SOLID : CG_FRAME_KIND_OTHER;
            m_videoTarget->DrawScreen(*picture, kind);
        }
    }
    // Kept until after DrawScreen has returned, because the target is given the picture by
    // reference.
    output->Reset();
}

// ---- Frame debug information and stage times ------------------------------------------------

int CCGEngineClient::ProcessFrameDebugInfo(CCGConnection*, const CGNetHeader& header, const uint8_t* payload)
{
    // The payload is a count byte followed by items, each a type byte, a length byte and that many
    // bytes of data. A null payload counts as length 0, and a lone count byte holds no items.
    const uint32_t length = payload ? header.length : 0;
    if (length <= 1)
        return 1;
    const uint32_t items = payload[0];
    const bool corrected = IsInputIndexCorrectionOn();
    // The subtraction is cut to 16 bits, so a corrected index 0 becomes 65535, in step with
    // indices that wrap. Only input indices are corrected, not frame numbers.
    auto correct = [corrected](uint16_t index) { return corrected ? static_cast<uint16_t>(index - 1) : index; };
    uint32_t at = 1;
    uint32_t handled = 0;
    // An item needs its two header bytes and at least one more. The position cannot pass the
    // length, because a longer item ends the loop below, so the unsigned subtraction does not
    // wrap. The walk stops at the announced count even if bytes remain.
    while (length - at >= 3 && handled < items) {
        const uint8_t type = payload[at];
        const uint32_t itemLength = payload[at + 1];
        at += 2;
        if (itemLength > length - at) {
            // The rest of the packet cannot be trusted to line up with items.
            CGLog(CGLOG_ERROR, "Frame debug packet item of %u bytes runs past the end of the payload (%u left); rest "
                               "of the packet dropped",
                  itemLength, length - at);
            return 1;
        }
        const uint8_t* item = payload + at;
        if (type == 1) {
            // Four bytes are the input index and one delta, the least that is useful. A bad item
            // is only logged: its length still fits the packet, so the items after it can be read.
            if (itemLength < 4 || (itemLength & 1)) {
                CGLog(CGLOG_ERROR,
                      "Frame debug packet contains an invalid item where length is too short/odd (%d) to contain any "
                      "useful information",
                      static_cast<int>(itemLength));
            } else {
                const uint16_t input = correct(ReadLE16(item));
                const uint32_t start = m_inputTimings.GetStartTime(input);
                // A start time of 0 means no timing is recorded for this input, so there is
                // nothing to add the deltas to.
                if (start == 0) {
                    CGLog(CGLOG_ERROR,
                          "We have later timings for a frame %d ( %s ) that has no earlier timings recorded for it. "
                          "Didn't we record this on the way out? +++ DOES NOT COMPUTE +++",
                          input, corrected ? "corrected" : "as is");
                } else {
                    uint32_t sum = 0;
                    // Two bytes per value, less one for the index: an item of 8 bytes holds 3
                    // deltas.
                    const uint32_t deltas = itemLength / 2 - 1;
                    // Stages past the server's are the client's own; extra
                    // deltas are dropped.
                    for (uint32_t k = 1; k <= deltas && k <= kLastServerInputStage; ++k) {
                        // Each delta counts from the stage before it, so they are summed. With a
                        // start of 1000 and deltas 5, 10 and 15, stages 1 to 3 get 1005, 1015 and
                        // 1030, all on the client's clock.
                        sum += ReadLE16(item + 2 * k);
                        SetInputStageTime(input, k, start + sum);
                    }
                }
            }
        } else if (type == 0 && itemLength >= 2) {
            // The first value is the frame, the others are the inputs it answers. An item of 6
            // bytes names two inputs, one of 2 bytes names none, and an odd last byte is ignored.
            const uint16_t frame = ReadLE16(item);
            std::set<uint16_t> inputs;
            for (uint32_t k = 1; k < itemLength / 2; ++k)
                inputs.insert(correct(ReadLE16(item + 2 * k)));
            if (m_reportingTarget)
                m_reportingTarget->ReportFrameInputs(frame, inputs);
            MarkInputsReceived(frame, &inputs);
        }
        // Steps by the stated length for unknown and invalid items too, which keeps the next
        // item's header in the right place.
        at += itemLength;
        ++handled;
    }
    return 1;
}

// Gives the inputs answered by a frame their FRAME_RECEIVED time. With a null set the inputs are
// asked from the reporting target; without a target either, nothing is marked.
void CCGEngineClient::MarkInputsReceived(uint16_t frame, const std::set<uint16_t>* inputs)
{
    // The time recorded is the frame's own start time, not the moment of this call. Zero means the
    // frame has no timing, and its inputs are then left unmarked.
    const uint32_t t = m_frameTimings.GetStartTime(frame);
    if (t == 0)
        return;
    std::set<uint16_t> acknowledged;
    if (inputs) {
        acknowledged = *inputs;
    } else {
        if (m_reportingTarget)
            m_reportingTarget->GetFrameInputs(frame, &acknowledged);
    }
    for (uint16_t input : acknowledged) {
        // Only an input whose MESSAGE_GENERATED stage is known is marked, so an index the client
        // did not record cannot gain a stage time.
        if (m_inputTimings.HasStage(input, MESSAGE_GENERATED))
            m_inputTimings.SetStageTime(input, FRAME_RECEIVED, t);
        else
            CGLog(CGLOG_ERROR, "Input frame %d reported as received, but was never generated", input);
    }
}

void CCGEngineClient::SetInputStageTime(uint32_t input, uint32_t stage, uint32_t ms)
{
    m_inputTimings.SetStageTime(input, stage, ms);
    // Display is the end of an input's life. The time is stored first so that the logged entry
    // includes it, and only then is the input made the newest.
    if (stage == FRAME_DISPLAYED) {
        m_inputTimings.LogEntry(0, input, "Input Event Lifetime", kInputStageNames);
        m_inputTimings.SetNewestId(input);
    }
}

uint32_t CCGEngineClient::GetInputStageElapsed(uint32_t input, uint32_t stage)
{
    return m_inputTimings.GetElapsed(input, stage);
}

// Records a stage of a frame and, at the buffer swap, closes the lag measurement for the frame and
// its inputs. Returns false, with no further effect, when the frame timings do not accept the
// stage.
bool CCGEngineClient::ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms)
{
    if (!m_frameTimings.SetFrameStage(static_cast<uint16_t>(frame), stage, ms))
        return false;
    if (stage == FRAME_SET_TO_TEXTURE) {
        // Both values are measured from the frame's start, so their difference is the time between
        // the two stages. With 40 and 20 the gap is 20, which is over 15 and is traced.
        const uint32_t d = m_frameTimings.GetFrameStageElapsed(frame, FRAME_SET_TO_TEXTURE) -
                           m_frameTimings.GetFrameStageElapsed(frame, FRAME_SET_TO_VIDEO_TARGET);
        if (d > 15)
            CGLog(CGLOG_TRACE,
                  "Frame %d : Too large a pause between FRAME_SET_TO_TEXTURE and FRAME_SET_TO_VIDEO_TARGET (%dms)",
                  static_cast<int>(static_cast<uint16_t>(frame)), static_cast<int>(d));
    }
    if (stage == GL_BUFFER_SWAP) {
        std::set<uint16_t> inputs;
        // Copied out before the deletions below, so the set remains usable for both loops. Without
        // a reporting target it stays empty and only the video lag is sampled.
        if (m_reportingTarget)
            m_reportingTarget->GetFrameInputs(static_cast<uint16_t>(frame), &inputs);
        for (uint16_t input : inputs) {
            SetInputStageTime(input, FRAME_DISPLAYED, ms);
            // Read after the display stage was set just above, so it spans from the input's start
            // to this swap. A result of 0 is logged and left out, so that it does not pull the lag
            // statistics down.
            const uint32_t lag = m_inputTimings.GetElapsed(input, FRAME_DISPLAYED);
            if (lag != 0) {
                m_statistics.AddInputLagSample(static_cast<float>(lag));
                CGLogTopic(g_logLevelVideoFrames, "Frame %3d : Supplying input lag (%3dms) frame %3d",
                           static_cast<int>(frame), static_cast<int>(lag), input);
            } else {
                CGLog(CGLOG_ERROR, "Frame %3d : Input lag was an unlikely 0ms for frame %3d", static_cast<int>(frame),
                      input);
            }
        }
        if (m_reportingTarget) {
            // The swapped frame and its inputs are finished with, so their records are dropped
            // here to keep the target from growing. This has to follow the lookup of the frame's
            // inputs above.
            m_reportingTarget->DeleteFramesUpTo(static_cast<uint16_t>(frame));
            for (uint16_t input : inputs)
                m_reportingTarget->DeleteInputsUpTo(input);
        }
        // Sampled for each swap accepted here, whether or not the frame answered any input, unlike
        // the input lag, which needs an input.
        const float videoLag = static_cast<float>(m_frameTimings.GetFrameStageElapsed(frame, GL_BUFFER_SWAP));
        m_videoEfficiency.CountDisplayedFrame();
        const float spread = static_cast<float>(m_frameTimings.GetArrivalGapSpread());
        m_statistics.AddVideoLagSample(videoLag, spread);
    }
    return true;
}
