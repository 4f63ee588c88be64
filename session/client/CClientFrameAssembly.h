#pragma once
// The engine client's video frame assembly: packets of a stream whose coder
// the client has found are collected into the frame being built (old,
// duplicate and already-coded packets dropped, skipped frame numbers counted
// as loss, the 16-bit wrap followed), and a frame is submitted to the coder
// when the next one starts or a flush finds it whole. Packets that arrive
// before their stream's set-up wait here, capped.
//
// Threading: engine thread only (the client's video handlers and flushes),
// so the part's own members need no lock. A stream's packet lists and its
// last coded frame are shared with the engine's coder bookkeeping and stay
// under the engine's "CCGEngineCoderPacketQueue", which the part is given.
// The hooks run on the engine thread, with no lock held.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/log/CGLogDropSummary.h"
#include "core/sync/CCritSect.h"
#include "media/buffers/CVideoBuffer.h"
#include "session/net/CGAvHeader.h"

class CCGConnection;
class CCoder;
class CCoderInfo;
class CClientFrameTimings;
class CClientStatistics;
class CDataBuffer;
class VidEfficiencyStats;
struct CGAvPacket;

class CClientFrameAssembly {
public:
    // A few frames of a large picture: a server that never sends the set-up
    // must not grow memory; the oldest go first.
    static constexpr size_t kMaxEarlyVideoPackets = 512;

    // What the assembly reports back to the client.
    struct Hooks {
        // The engine's clock, in ms.
        std::function<uint32_t()> now;
        // A frame's outcome for the frame reports (good: decoded).
        std::function<void(uint16_t frame, bool good)> markFrame;
        // A corrupt frame reported by the coder.
        std::function<void(uint16_t frame)> reportFrameError;
        // The first packet of a new frame number arrived.
        std::function<void(uint16_t frame)> firstPacket;
        // A frame went to the coder (the frame report).
        std::function<void(CCoderInfo& stream)> frameSent;
        // What the coder produced at the end of a frame.
        std::function<void(CCoderInfo& stream, CDataBuffer* output, uint16_t frame)> deliver;
    };

    struct EarlyPacket {
        CCGConnection* connection = nullptr;
        uint8_t header[8] = {};
        std::vector<uint8_t> data;
        uint32_t receiveTime = 0;
    };

    // coderLock guards the streams' packet lists; packetTemplate's format is
    // what each packet buffer starts from. All are the client's and outlive
    // the part.
    CClientFrameAssembly(CCritSect& coderLock, const CVideoBuffer& packetTemplate, CClientStatistics& statistics,
                         CClientFrameTimings& frameTimings, VidEfficiencyStats& videoEfficiency, Hooks hooks);

    // One packet of `stream`: av its parsed header (avHeader its bytes), data
    // the bytes after it; held the parsed packet whose bytes the frame may
    // keep instead of a copy (null: copy). 0 when added to a frame, 1 when
    // dropped as old.
    int Receive(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* avHeader, const uint8_t* data,
                uint32_t length, uint32_t receiveTime, CGAvPacket* held);
    // Adds one packet to the frame being collected, unless its frame was
    // already coded or its index is there already.
    void AddVideoPacketToFrame(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* data, uint32_t length,
                               CGAvPacket* held);
    // condition 0: send whatever is collected; 1: only a whole frame.
    // True when a frame went to the coder.
    bool SendBufferedFrame(CCoderInfo& stream, int condition);
    // Codes one buffer of the frame whose AV header is given and reports
    // the outcome (frame marks, a corrupt frame).
    int CodePacketAndReport(CCoder* coder, const uint8_t* frameHeader, CDataBuffer* buffer);
    int CodePacketAndReport(CCoder* coder, const CGAvHeader& av, CDataBuffer* buffer);

    // A packet of a stream not set up yet waits (the oldest dropped past the cap).
    void StoreEarly(CCGConnection* connection, const CGAvHeader& av, const uint8_t* avHeader, const uint8_t* data,
                    uint32_t length, uint32_t receiveTime);
    // Hands over every waiting packet, oldest first.
    std::deque<EarlyPacket> TakeEarly();
    size_t GetEarlyCount() const { return m_early.size(); }
    uint32_t GetEarlyDropped() const { return m_earlyDropped.load(); }

private:
    uint64_t NowMs() const { return m_hooks.now ? m_hooks.now() : 0; }
    void SubmitBufferedFrame(CCoderInfo& stream);
    void RecyclePackets(CCoderInfo& stream, CVideoBufferPtrList& packets);

    CCritSect& m_coderLock;
    const CVideoBuffer& m_packetTemplate;
    CClientStatistics& m_statistics;
    CClientFrameTimings& m_frameTimings;
    VidEfficiencyStats& m_videoEfficiency;
    const Hooks m_hooks;
    std::deque<EarlyPacket> m_early;
    // Read by the application's threads through the client.
    std::atomic<uint32_t> m_earlyDropped{0};
    // A server that never sends the set-up drops a packet per packet: the
    // first drop is logged, the rest counted a second at a time (the count
    // still open is said when the part goes, at the last drop's time).
    CGLogDropSummary m_earlyDrops{"Video Decoder", 0, [this] { return NowMs(); }};
};
