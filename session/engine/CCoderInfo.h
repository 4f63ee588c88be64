#pragma once
// The engine's record of one coder: the coder, the method text it was set up
// from, its encoder description and the connections that receive from it.
// Records live by value in the engine's coder list, guarded by
// "CCGEngineCoderPacketQueue". The frame-assembly fields of the audio and
// video paths join this record with those paths.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/text/RollingWindow.h"
#include "media/buffers/CVideoBuffer.h"

class CCGConnection;
class CCoder;

class CCoderInfo_Base {
public:
    virtual ~CCoderInfo_Base() = default;
};

class CCoderInfo : public CCoderInfo_Base {
public:
    CCoderInfo();
    ~CCoderInfo() override;
    CCoderInfo(CCoderInfo&&) noexcept;
    CCoderInfo& operator=(CCoderInfo&&) = delete;
    CCoderInfo(const CCoderInfo&) = delete;

    // The first packet of a frame (video) or subframe 0 (audio): the time
    // stamp's and the arrival's distance from the previous one join their
    // windows, unless they are too large to be a stream's rhythm (a pause
    // or a restart).
    static constexpr uint32_t kMaxTimeStampDelta = 100;
    static constexpr uint32_t kMaxArrivalDelta = 150;
    void AddTimingSample(uint16_t timeStamp, uint32_t receiveTime);

    // Owned: deleted by the engine's ReleaseCoder.
    std::unique_ptr<CCoder> coder;
    std::string method;
    std::string encoderDescription;
    // Not owned; each is a connection of the engine's list.
    std::list<CCGConnection*> receivers;

    // ---- Frame assembly (engine thread; the packet list and the last coded
    // frame also under "CCGEngineCoderPacketQueue") ----------------------------
    // Video: the frame being collected. Audio: the last frame and subframe seen.
    uint16_t currentFrameNumber = 0;
    uint16_t currentPacketIndex = 0;
    uint16_t expectedPacketCount = 0;
    uint8_t currentFrameHeader[8] = {};
    CVideoBufferPtrList framePackets;
    uint16_t lastCodedFrame = 0xFFFF;  // none yet
    uint16_t periodStartFrame = 0;
    uint32_t periodStartTime = 0;
    uint16_t wrapCorrection = 0;
    uint16_t lastTimeStamp = 0;
    RollingWindow<uint32_t, 150> timeStampDeltas;
    uint32_t lastReceiveTime = 0;
    RollingWindow<uint32_t, 150> arrivalDeltas;
    uint8_t setupCopy[18] = {};  // video: bytes 0-15 and the u16 at 16; audio: bytes 0-5
    uint32_t decodedFirstPacketTime = 0;
    uint32_t decodedTime = 0;
    uint32_t decodedTimeCopy = 0;
    uint32_t frameRcvTimer[5] = {};
    // Packet buffers of submitted frames with their list nodes, kept for
    // reuse (spliced, never copied) so that steady streaming does not
    // allocate per packet; and the whole-frame buffer.
    std::list<std::unique_ptr<CVideoBuffer>> sparePackets;
    std::unique_ptr<CVideoBuffer> wholeFrame;
};
