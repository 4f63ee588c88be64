#pragma once
// The test server's media side: sends video and audio set-ups, video frames
// cut into long-form packets (several per frame), audio subframes, data
// display set-ups and updates and frame-debug information, numbering frames
// as a server does (video 1..65535 then 1 again; audio 16-bit), and injects
// faults into the media packets: drop, duplicate, reorder within a frame,
// truncate, skipped frame numbers, and a start near 65535 to wrap.
//
// The pictures and sound are the caller's (libx264 and libopus custom-mode
// output made by the test); packets leave through the sink, which is the
// server's TCP or RTP send.
//
// Threading: one thread at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/streamserver/WireCodec.h"

namespace streamserver {

struct MediaFaults {
    // Each applies to every Nth media packet (video and audio); 0: never.
    uint32_t dropEvery = 0;
    uint32_t duplicateEvery = 0;
    uint32_t reorderEvery = 0;   // sent after the packet that follows it in its frame
    uint32_t truncateEvery = 0;  // data cut to half (the header's length stays consistent)
    // Every Nth video frame number is skipped.
    uint32_t skipFrameEvery = 0;
};

struct MediaCounts {
    uint32_t packets = 0;  // media packets handed to the sink
    uint32_t dropped = 0;
    uint32_t duplicated = 0;
    uint32_t reordered = 0;
    uint32_t truncated = 0;
    uint32_t skippedFrames = 0;
    uint32_t videoFrames = 0;
    uint32_t audioFrames = 0;
};

class MediaStreamer {
public:
    using Sink = std::function<bool(uint16_t type, const Bytes& payload)>;

    explicit MediaStreamer(Sink sink, MediaFaults faults = {});

    void SetNextVideoFrame(uint16_t frame) { m_videoFrame = frame ? frame : 1; }
    void SetNextAudioFrame(uint16_t frame) { m_audioFrame = frame; }

    bool SendVideoSetup(int16_t stream, int16_t width, int16_t height, const std::string& method);
    bool SendAudioSetup(int16_t stream, const std::string& method);
    // One coded frame in long-form packets of at most packetBytes data bytes;
    // the frame number used goes to *frame.
    bool SendVideoFrame(const std::vector<uint8_t>& chunk, size_t packetBytes, uint16_t* frame = nullptr);
    // One audio frame: each element one subframe.
    bool SendAudioFrame(const std::vector<std::vector<uint8_t>>& subframes);
    bool SendDataDisplaySetup(uint8_t player, uint8_t index, uint8_t type, const std::string& name);
    bool SendDataDisplayUpdate(uint8_t player, uint8_t index, uint8_t flags, uint32_t value,
                               const std::string& text = {});
    // Inputs the server consumed in a frame (a type-0 item).
    bool SendFrameDebugInputs(uint16_t frame, const std::vector<uint16_t>& inputs);

    MediaCounts Counts() const { return m_counts; }

private:
    // Applies the faults to one media packet of the current frame.
    bool SendMedia(uint16_t type, Bytes payload, size_t headerBytes);
    bool FlushHeld();

    Sink m_sink;
    MediaFaults m_faults;
    MediaCounts m_counts;
    uint32_t m_mediaIndex = 0;
    uint16_t m_videoFrame = 1;
    uint16_t m_audioFrame = 1;
    std::optional<std::pair<uint16_t, Bytes>> m_held;  // a packet waiting to be reordered
};

}  // namespace streamserver
