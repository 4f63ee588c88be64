#pragma once
// The engine client's audio receive: for each audio packet of a stream whose
// coder the client has found, the numbering checks (the subframe index and
// the 16-bit frame number, which may wrap to 0 or 1), the timing samples of
// a frame's first packet, the copy into the staging buffer the coder reads,
// and the coding, with each decoded frame handed to the delivery function.
//
// Threading: engine thread only (the client's audio handler); nothing here
// is shared, so there is no lock. The delivery runs on that thread.
#include <cstdint>
#include <functional>

#include "media/buffers/CAudioBuffer.h"
#include "session/net/CGAvHeader.h"

class CCoderInfo;

// Topic level of the audio path's trace lines (0: never shown unless asked for).
extern int g_logLevelAudioPackets;

class CClientAudioReceive {
public:
    // Where decoded PCM of a stream goes (the client: to its audio target).
    using Deliver = std::function<void(CCoderInfo& stream, CAudioBuffer& pcm)>;

    explicit CClientAudioReceive(Deliver deliver);

    // One packet of `stream` (whose coder is set): av is its parsed AV
    // header, data the bytes after it. packetLength is the whole payload's
    // length, for the allocation failure's line. 1 handled, 0 when the
    // staging buffer or the coder failed (each with its line). A packet that
    // breaks the numbering is still coded, but what its frame decodes to is
    // dropped.
    int Receive(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* data, uint32_t dataLength,
                uint32_t packetLength, uint32_t receiveTime);

private:
    Deliver m_deliver;
    CAudioBuffer m_staging;
};
