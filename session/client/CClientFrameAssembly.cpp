/*
 * Builds video frames out of packets and feeds them to the stream's coder. Receive filters by
 * frame number; a packet of a newer frame first pushes out the frame collected so far, then resets
 * the stream's state for its own. SubmitBufferedFrame takes the collected list away, sorts it,
 * codes it joined or packet by packet, ends the coder's frame and delivers the result. Packet
 * buffers circulate between the stream's spare list and its frame list, so a steady stream reuses
 * them. The coder lock is held for list moves and stream checks, but not while payload is copied,
 * frames are coded or hooks run.
 */
#include "session/client/CClientFrameAssembly.h"

#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/log/CGLog.h"
#include "core/text/WireBytes.h"
#include "media/pipeline/CCoder.h"
#include "media/pipeline/CCoderStage.h"
#include "session/engine/CCoderInfo.h"
#include "session/net/CGAvPacket.h"
#include "session/net/WrapAwareDiff.h"
#include "session/stats/CClientFrameTimings.h"
#include "session/stats/CClientStatistics.h"
#include "session/stats/CoderErrorTracker.h"
#include "session/stats/VidEfficiencyStats.h"

namespace {

// Lost packets counted for each skipped frame number.
constexpr int kLossPerSkippedFrame = 5;
// A frame this far below the current one is a restart, not an old frame.
constexpr int kRestartSpan = 1000;
// Packet buffers kept for reuse per stream: more than a large frame has.
constexpr size_t kMaxSparePackets = 256;

// Frame numbers run 1..65535 and skip 0: the numbers missing between
// cur and f (f newer, possibly after a wrap).
int SkippedFrames(uint16_t cur, uint16_t f)
{
    // Nothing received yet: if frame 3 comes first, 1 and 2 are missing, which gives 2.
    if (cur == 0)
        return f - 1;
    if (f > cur)
        return f - cur - 1;
    // From 65533 to 2 this is 2 + 1 = 3, for 65534, 65535 and 1. Equal numbers would also land
    // here and give 65534, so the caller rules them out first.
    return (65535 - cur) + (f - 1);  // wrapped
}

}  // namespace

CClientFrameAssembly::CClientFrameAssembly(CCritSect& coderLock, const CVideoBuffer& packetTemplate,
                                           CClientStatistics& statistics, CClientFrameTimings& frameTimings,
                                           VidEfficiencyStats& videoEfficiency, Hooks hooks)
    : m_coderLock(coderLock),
      m_packetTemplate(packetTemplate),
      m_statistics(statistics),
      m_frameTimings(frameTimings),
      m_videoEfficiency(videoEfficiency),
      m_hooks(std::move(hooks))
{
}

// ---- Early packets ------------------------------------------------------------------------

void CClientFrameAssembly::StoreEarly(CCGConnection* connection, const CGAvHeader& av, const uint8_t* avHeader,
                                      const uint8_t* data, uint32_t length, uint32_t receiveTime)
{
    CGLog(CGLOG_INFO,
          "Video Decoder: Video data arrived, but no video setup. Storing it in case it should arrive soon. "
          "Already got %zu frames buffered.",
          m_early.size());
    // Room is made before the push, so the queue never holds more than the cap: at 512 the oldest
    // goes and the new packet brings it back to 512.
    if (m_early.size() >= kMaxEarlyVideoPackets) {
        m_earlyDropped.fetch_add(1);
        // One text for every drop: the summary finds the flood by it.
        static const std::string kText = "Video Decoder: " + std::to_string(kMaxEarlyVideoPackets) +
                                         " early packets waiting for a video set-up; dropping the oldest";
        m_earlyDrops.LogDrop(0, "early packets", CGLOG_WARNING, kText, NowMs());
        m_early.pop_front();
    }
    EarlyPacket early;
    early.connection = connection;
    // The field is 8 bytes, so av.bytes must not be larger; after a shorter header the remaining
    // bytes stay zero.
    std::memcpy(early.header, avHeader, av.bytes);
    if (length)
        early.data.assign(data, data + length);
    CountPayloadCopy(length);
    early.receiveTime = receiveTime;
    m_early.push_back(std::move(early));
}

// The swap leaves the member queue empty, so a packet stored again while the caller walks the
// result goes into a fresh queue, not the one being walked.
std::deque<CClientFrameAssembly::EarlyPacket> CClientFrameAssembly::TakeEarly()
{
    std::deque<EarlyPacket> early;
    early.swap(m_early);
    return early;
}

// ---- Packets -----------------------------------------------------------------------------

int CClientFrameAssembly::Receive(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* avHeader,
                                  const uint8_t* data, uint32_t length, uint32_t receiveTime, CGAvPacket* held)
{
    const uint16_t f = av.frame;
    const uint16_t cur = stream.currentFrameNumber;
    // A lower number passes only when it counts as a wrap. An equal one goes on, being a further
    // packet of the current frame.
    if (f < cur && !IsFrameNumberWrapped(cur, f)) {
        CGLog(CGLOG_INFO, "Video decoder: Old packet received");
        return 1;
    }
    if (m_frameTimings.OnFirstPacket(f, receiveTime, m_hooks.now()))
        m_hooks.firstPacket(f);
    if (av.Index() == 0)
        CGLogTopic(g_logLevelVideoFrames, "Video Decoder: frame received (frame no. %d) - %d.%d. We're on %d.%d", f, f,
                   0, cur, stream.currentPacketIndex);
    else
        CGLogTopic(g_logLevelVideoFrames, "Video Decoder: frame received - %d.%d. We're on %d.%d", f, av.Index(), cur,
                   stream.currentPacketIndex);

    // Until a long-form header has given a packet count, each packet opens a frame, even one that
    // repeats the current number. The last test catches a wrap: from 65530 to 3, 3 is below 64530.
    // It is done in int, so with cur at 500 the limit is -500 and nothing falls below it.
    const bool newer =
        f > cur || stream.expectedPacketCount == 0 || static_cast<int>(f) < static_cast<int>(cur) - kRestartSpan;
    if (!newer && f != cur) {
        CGLog(CGLOG_WARNING, "Video Decoder: Old frame received - %d.%d. We're on %d.%d", f, av.Index(), cur,
              stream.currentPacketIndex);
        return 1;
    }
    if (newer) {
        // The successor of 65535 is 1, as 0 is not used.
        const uint16_t next = static_cast<uint16_t>(cur + 1) == 0 ? 1 : static_cast<uint16_t>(cur + 1);
        // Counted with the wrap (numbers skip 0), so a skip across 65535 is a
        // loss rather than a negative one; a repeated short-form frame is no
        // skip at all.
        if (f != next && f != cur)
            m_statistics.AddPacketLoss(SkippedFrames(cur, f) * kLossPerSkippedFrame);
        CGLogTopic(g_logLevelVideoFrames, "Video Decoder: Sending frame and resetting to next frame");
        // Must run before the header and numbers below are overwritten: the submission reads the
        // old frame's header from the stream, and the coder still has the old frame number set.
        // Condition 0 sends an incomplete frame too; with nothing collected it does nothing.
        SendBufferedFrame(stream, 0);
        // Cleared first because a shorter header would leave bytes of the previous frame behind
        // it, and the whole field is copied and parsed at submission.
        std::memset(stream.currentFrameHeader, 0, sizeof(stream.currentFrameHeader));
        std::memcpy(stream.currentFrameHeader, avHeader, av.bytes);
        if (IsFrameNumberWrapped(cur, f)) {
            CGLog(CGLOG_IMPORTANT, "Video frame number wrap. Was %d now %d", cur, f);
            // The 16-bit complement is 65535 minus the old start: a period begun at 100 gives
            // 65435. It has to be taken before the start is set to 0.
            stream.wrapCorrection = static_cast<uint16_t>(~stream.periodStartFrame);
            stream.periodStartFrame = 0;
        }
        stream.currentPacketIndex = static_cast<uint16_t>(av.Index());
        // The short form brings no count, so the one from the last long-form header stays in
        // force.
        if (av.IsLongForm())
            stream.expectedPacketCount = av.count;
        stream.currentFrameNumber = f;
        stream.coder->SetCurrentFrameNumber(f);
        stream.coder->SetCurrentTimeStamp(av.timeStamp);
        stream.AddTimingSample(av.timeStamp, receiveTime);
        stream.coder->SetCurrentReceiveTime(receiveTime);
    }
    // The result is 0 even if the packet is discarded inside as a duplicate or as part of a coded
    // frame.
    AddVideoPacketToFrame(stream, av, data, length, held);
    return 0;
}

void CClientFrameAssembly::AddVideoPacketToFrame(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* data,
                                                 uint32_t length, CGAvPacket* held)
{
    // One list node with its buffer, spliced from the spare list when there
    // is one: the packet then costs no allocation at all.
    std::list<std::unique_ptr<CVideoBuffer>> node;
    {
        CCritSectLock lock(m_coderLock);
        // A flush can submit the current frame while its number stays current, so late packets of
        // it still get this far. With 20 coded last, 18 and 20 are discarded and 21 is kept. The
        // value 0xFFFF switches the check off.
        if (stream.lastCodedFrame != 0xFFFF && av.frame <= stream.lastCodedFrame &&
            !IsFrameNumberWrapped(stream.lastCodedFrame, av.frame)) {
            CGLogTopic(g_logLevelVideoFrames,
                       "Packet from already supplied frame delivered, so discarded (frame = %d, last coded = %d)",
                       av.frame, stream.lastCodedFrame);
            return;
        }
        // While a packet is being collected, its info's frameNumber holds the packet index within
        // the frame; the real frame number is written only at submission.
        for (const auto& collected : stream.framePackets)
            if (collected->GetInfo().frameNumber == av.Index()) {
                CGLogTopic(g_logLevelVideoFrames, "Packet with duplicate sequence number discarded (seq = %d)",
                           av.Index());
                return;
            }
        if (!stream.sparePackets.empty())
            node.splice(node.end(), stream.sparePackets, stream.sparePackets.begin());
    }
    // Outside the lock: the packet's bytes, kept where they arrived when the
    // packet owns them, else copied into a buffer of its own.
    if (node.empty()) {
        std::unique_ptr<CVideoBuffer> made(new (std::nothrow) CVideoBuffer());
        if (!made) {
            CGLog(CGLOG_ERROR, "Video Decoder: out of memory for a packet of frame %d", av.frame);
            return;
        }
        node.push_back(std::move(made));
    }
    CVideoBuffer* packet = node.front().get();
    // A spare buffer still carries the info of its last use, so all of it is replaced before the
    // index is set below.
    packet->GetInfo() = m_packetTemplate.GetInfo();
    const bool solid = av.IsSolid();
    if (held && held->OwnsBytes()) {
        packet->Adopt(held->TakeBuffer(), data, length, solid);
    } else {
        CountPayloadCopy(length);
        if (!packet->Overwrite(data, length, solid)) {
            // The packet is given up, but its buffer returns to the spare list for the next one.
            CCritSectLock lock(m_coderLock);
            stream.sparePackets.splice(stream.sparePackets.end(), node);
            return;
        }
    }
    packet->GetInfo().frameNumber = av.Index();
    CCritSectLock lock(m_coderLock);
    // Appended in order of arrival; sorting waits until the frame is submitted.
    stream.framePackets.Buffers().splice(stream.framePackets.Buffers().end(), node);
    stream.currentPacketIndex = static_cast<uint16_t>(av.Index());
}

// ---- Frames ------------------------------------------------------------------------------

bool CClientFrameAssembly::SendBufferedFrame(CCoderInfo& stream, int condition)
{
    bool send = false;
    {
        CCritSectLock lock(m_coderLock);
        const size_t count = stream.framePackets.Count();
        if (condition == 0) {
            send = count >= 1;
        } else if (condition == 1) {
            if (count < stream.expectedPacketCount)
                CGLogTopic(g_logLevelVideoFrames, "Partial frame not flushed (got %d, waiting for %d)",
                           static_cast<int>(count), stream.expectedPacketCount);
            else
                send = count >= 1;
        } else {
            CGLog(CGLOG_ERROR, "sendBufferedFrame does not understand passed condition (%d)", condition);
        }
    }
    if (!send)
        return false;
    SubmitBufferedFrame(stream);
    m_hooks.frameSent(stream);
    return true;
}

// Leaves the given list empty. Buffers over the cap are freed: 250 spares plus 20 returned make
// 270, so 14 go. An empty list is fine.
void CClientFrameAssembly::RecyclePackets(CCoderInfo& stream, CVideoBufferPtrList& packets)
{
    CCritSectLock lock(m_coderLock);
    stream.sparePackets.splice(stream.sparePackets.end(), packets.Buffers());
    while (stream.sparePackets.size() > kMaxSparePackets)
        stream.sparePackets.pop_back();
}

int CClientFrameAssembly::CodePacketAndReport(CCoder* coder, const uint8_t* frameHeader, CDataBuffer* buffer)
{
    return CodePacketAndReport(coder, ReadAvHeader(frameHeader), buffer);
}

int CClientFrameAssembly::CodePacketAndReport(CCoder* coder, const CGAvHeader& av, CDataBuffer* buffer)
{
    // A result not named below leaves the frame unmarked here, and EndFrame's result then decides.
    // Corruption goes through its own hook instead of a frame mark.
    const int result = coder->Code(av.Instance(), buffer, av.IsReset() ? static_cast<uint32_t>(CF_RESET) : 0u);
    switch (result) {
    case CR_ERROR:
    case CR_DROPPED: m_hooks.markFrame(av.frame, false); break;
    case CR_READY: m_hooks.markFrame(av.frame, true); break;
    case CR_CORRUPTION: m_hooks.reportFrameError(av.frame); break;
    default: break;
    }
    return result;
}

void CClientFrameAssembly::SubmitBufferedFrame(CCoderInfo& stream)
{
    CVideoBufferPtrList packets;
    uint8_t header[8];
    {
        CCritSectLock lock(m_coderLock);
        packets.Swap(stream.framePackets);
        std::memcpy(header, stream.currentFrameHeader, sizeof(header));
        // Set under the same lock that empties the list: from here on the index check has nothing
        // to compare a late packet with, so this number is what gets it discarded. The header
        // starts with the frame number, low byte first: 0x2C 0x01 is 300.
        stream.lastCodedFrame = ReadLE16(header);
    }
    const CGAvHeader av = ReadAvHeader(header);
    const uint16_t f = av.frame;
    m_frameTimings.SetFrameStage(f, FRAME_READY_TO_SUBMIT, m_hooks.now());
    CGLogTopic(g_logLevelVideoFrames, "submitBufferedFrame: Frame Arrived for decoding");
    m_statistics.AddFrameSubmitted();

    auto& list = packets.Buffers();
    // The sort is stable, so of two packets with the same index the earlier arrival stays in front
    // and is the one kept below.
    list.sort([](const auto& a, const auto& b) { return a->GetInfo().frameNumber < b->GetInfo().frameNumber; });
    CVideoBufferPtrList duplicates;
    for (auto it = list.begin(); it != list.end();) {
        auto next = std::next(it);
        if (next != list.end() && (*next)->GetInfo().frameNumber == (*it)->GetInfo().frameNumber) {
            duplicates.Buffers().splice(duplicates.Buffers().end(), list, next);
            // Stays on the same packet, so a longer run is cleared too: 0, 1, 1, 1, 2 loses two
            // entries before moving on to 2. Splicing leaves the other iterators valid.
            continue;
        }
        it = next;
    }
    RecyclePackets(stream, duplicates);

    CCoder* coder = stream.coder.get();
    if (av.IsLongForm()) {
        const size_t n = packets.Count();
        // Counted after the duplicates are gone, so a repeated packet can't hide a missing one.
        // With 6 of 8 present, 2 are added as lost.
        if (n != av.count) {
            CGLogTopic(g_logLevelVideoFrames, "Sending partial frame (packets missing)");
            if (av.count > n)
                m_statistics.AddPacketLoss(static_cast<int>(av.count - n));
            m_hooks.markFrame(f, false);
        }
        // Looks only at the highest index: of 8 packets, having number 7 is enough, even if number
        // 3 is missing.
        const bool complete = !list.empty() && list.back()->GetInfo().frameNumber == static_cast<int32_t>(av.count) - 1;
        if (!coder->AcceptsPartialFrame() && !complete) {
            CGLog(CGLOG_WARNING, "Corrupt frame %u Missing final packet got %zu of %u", static_cast<unsigned>(f), n,
                  static_cast<unsigned>(av.count));
            RecyclePackets(stream, packets);
            m_hooks.markFrame(f, false);
            // Leaves without coding or EndFrame; the buffers have already gone back to the spare
            // list.
            return;
        }
    }

    if (coder->WantsWholeFrame() && !packets.Empty()) {
        size_t total = 0;
        for (const auto& packet : list)
            total += packet->GetSize();
        CVideoBuffer* first = packets.Front();
        // The index has served its purpose once the list is sorted, so the frame number can take
        // its place; the joined buffer copies this info below.
        first->GetInfo().frameNumber = f;
        if (!stream.wholeFrame) {
            stream.wholeFrame.reset(new (std::nothrow) CVideoBuffer());
            if (stream.wholeFrame)
                stream.wholeFrame->SetFormat(first->GetInfo(), 0);
        }
        CVideoBuffer* whole = stream.wholeFrame.get();
        // The one further copy: reused from frame to frame, it only grows.
        if (whole && whole->Reserve(total)) {
            whole->GetInfo() = first->GetInfo();
            size_t at = 0;
            for (const auto& packet : list) {
                if (packet->GetSize())
                    std::memcpy(whole->GetData() + at, packet->GetData(), packet->GetSize());
                // Packets of 1000, 1000 and 300 bytes land at 0, 1000 and 2000, filling the 2300
                // reserved.
                at += packet->GetSize();
            }
            whole->SetSize(total);
            CountPayloadCopy(total);
            whole->GetInfo().solidColour = first->GetInfo().solidColour;
            CGLogTopic(g_logLevelVideoFrames,
                       "Frame %4u being pushed to decoder. Total packets %2u vs %2zu arrived. bytes to decode %5zu bytes",
                       static_cast<unsigned>(f), static_cast<unsigned>(av.count), packets.Count(), total);
            whole->GetInfo().frameNumber = f;
            CodePacketAndReport(coder, av, whole);
        } else {
            CGLog(CGLOG_ERROR, "Video Decoder: no memory for a frame of %zu bytes", total);
            m_hooks.markFrame(f, false);
        }
    } else {
        for (const auto& packet : list) {
            packet->GetInfo().frameNumber = f;
            const int result = CodePacketAndReport(coder, av, packet.get());
            // These results settle the frame, so the remaining packets are not coded. Corruption
            // doesn't stop the loop.
            if (result == CR_READY || result == CR_DROPPED || result == CR_ERROR)
                break;
        }
    }
    m_frameTimings.SetFrameStage(f, FRAME_SUBMITTED, m_hooks.now());
    m_videoEfficiency.SetServerFrameNumber(f);
    // Returned only after coding, because the coder is given these very buffers and a recycled one
    // may be overwritten by the next packet.
    RecyclePackets(stream, packets);

    // Also reached when coding failed or there was no memory, so that the coder's frame is closed
    // before the next one starts.
    const int result = coder->EndFrame();
    CGLogTopic(g_logLevelVideoFrames, "Decoder: End Frame %5d : result: %2d ('%s')", f, result,
               GetCoderResultName(result));
    if (result == CR_READY) {
        m_hooks.deliver(stream, coder->GetOutputBuffer(), f);
        return;
    }
    CGLog(CGLOG_WARNING, "Video Decoder: Ended frame %d, but don't have anything to show for it. Error code %d (%s)", f,
          result, GetCoderResultName(result));
    // A frame can be marked bad more than once on its way here, for example first for missing
    // packets and again for having no output.
    m_hooks.markFrame(f, false);
}
