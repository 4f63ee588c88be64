/*
 * Builds the media and display packets of a test stream and passes them to a sink, injecting
 * faults by packet count. A frame call takes the next frame number, wraps each piece of data with
 * EncodeAvPacket and hands it to SendMedia, which may drop, shorten, double or hold it back.
 * FlushHeld then releases a held packet before the frame call returns successfully. Set-ups,
 * display data and debug inputs go straight to the sink, untouched by faults. A false from the
 * sink ends the call at once.
 */
#include "tools/streamserver/MediaStreamer.h"

#include <algorithm>

namespace streamserver {

MediaStreamer::MediaStreamer(Sink sink, MediaFaults faults) : m_sink(std::move(sink)), m_faults(faults) {}

bool MediaStreamer::SendVideoSetup(int16_t stream, int16_t width, int16_t height, const std::string& method)
{
    return m_sink(kVideoSetup, EncodeVideoSetup(stream, width, height, 0.0f, method));
}

bool MediaStreamer::SendAudioSetup(int16_t stream, const std::string& method)
{
    return m_sink(kAudioSetup, EncodeAudioSetup(stream, method));
}

bool MediaStreamer::SendMedia(uint16_t type, Bytes payload, size_t headerBytes)
{
    // Dropped packets are counted too, so the pattern stays regular: with dropEvery 3, packets 3,
    // 6 and 9 go missing. A drop returns true so that the rest of the frame is still sent.
    const uint32_t n = ++m_mediaIndex;
    auto due = [n](uint32_t every) { return every != 0 && n % every == 0; };
    if (due(m_faults.dropEvery)) {
        ++m_counts.dropped;
        return true;
    }
    if (due(m_faults.truncateEvery) && payload.size() > headerBytes + 1) {
        // Only the data is halved: 8 header bytes and 100 of data become 58 bytes.
        payload.resize(headerBytes + (payload.size() - headerBytes) / 2);
        ++m_counts.truncated;
    }
    const int copies = due(m_faults.duplicateEvery) ? 2 : 1;
    if (copies == 2)
        ++m_counts.duplicated;
    // One packet can be held at a time. With reorderEvery 2, a three-packet frame leaves as 1, 3,
    // 2.
    if (!m_held && due(m_faults.reorderEvery)) {
        m_held.emplace(type, std::move(payload));
        ++m_counts.reordered;
        return true;
    }
    for (int i = 0; i < copies; ++i) {
        ++m_counts.packets;
        if (!m_sink(type, payload))
            return false;
    }
    return FlushHeld();
}

bool MediaStreamer::FlushHeld()
{
    if (!m_held)
        return true;
    const auto held = std::move(*m_held);
    // Emptied before the sink runs, so a failed send cannot be repeated later.
    m_held.reset();
    ++m_counts.packets;
    return m_sink(held.first, held.second);
}

bool MediaStreamer::SendVideoFrame(const std::vector<uint8_t>& chunk, size_t packetBytes, uint16_t* frame)
{
    // With skipFrameEvery 3 and a start at 1, the numbers sent are 1, 2, 4, 5, 6, 8.
    if (m_faults.skipFrameEvery && (m_counts.videoFrames + 1) % m_faults.skipFrameEvery == 0) {
        m_videoFrame = static_cast<uint16_t>(m_videoFrame == 65535 ? 1 : m_videoFrame + 1);
        ++m_counts.skippedFrames;
    }
    const uint16_t number = m_videoFrame;
    m_videoFrame = static_cast<uint16_t>(m_videoFrame == 65535 ? 1 : m_videoFrame + 1);
    ++m_counts.videoFrames;
    if (frame)
        *frame = number;
    packetBytes = std::max<size_t>(packetBytes, 1);
    // Rounds up: 3000 bytes at 1200 a packet make 1200, 1200 and 600. An empty chunk still makes
    // one packet without data.
    const size_t packets = std::max<size_t>(1, (chunk.size() + packetBytes - 1) / packetBytes);
    for (size_t p = 0; p < packets; ++p) {
        AvFields av;
        av.frame = number;
        av.index = static_cast<uint8_t>(p);
        av.count = static_cast<int32_t>(packets);
        const size_t begin = std::min(chunk.size(), p * packetBytes);
        const size_t end = std::min(chunk.size(), begin + packetBytes);
        if (!SendMedia(kVideo, EncodeAvPacket(av, Bytes(chunk.begin() + static_cast<ptrdiff_t>(begin),
                                                         chunk.begin() + static_cast<ptrdiff_t>(end))),
                       8))
            return false;
    }
    return FlushHeld();
}

bool MediaStreamer::SendAudioFrame(const std::vector<std::vector<uint8_t>>& subframes)
{
    // Wraps from 65535 to 0, unlike the video number, which skips 0.
    const uint16_t number = m_audioFrame++;
    ++m_counts.audioFrames;
    for (size_t s = 0; s < subframes.size(); ++s) {
        AvFields av;
        av.frame = number;
        av.index = static_cast<uint8_t>(s);
        if (!SendMedia(kAudio, EncodeAvPacket(av, subframes[s]), 6))
            return false;
    }
    return FlushHeld();
}

bool MediaStreamer::SendDataDisplaySetup(uint8_t player, uint8_t index, uint8_t type, const std::string& name)
{
    return m_sink(kDataDisplaySetup, EncodeDataDisplaySetup(player, index, type, name));
}

bool MediaStreamer::SendDataDisplayUpdate(uint8_t player, uint8_t index, uint8_t flags, uint32_t value,
                                          const std::string& text)
{
    return m_sink(kDataDisplayUpdate, EncodeDataDisplayUpdate(player, index, flags, value, text));
}

bool MediaStreamer::SendFrameDebugInputs(uint16_t frame, const std::vector<uint16_t>& inputs)
{
    FrameDebugItem item;
    item.type = 0;
    // The frame number comes first in the item, then the inputs in their order.
    Bytes values = U16Values({frame});
    for (uint16_t input : inputs) {
        const Bytes one = U16Values({input});
        values.insert(values.end(), one.begin(), one.end());
    }
    item.bytes = std::move(values);
    return m_sink(kFrameDebugInfo, EncodeFrameDebug({item}));
}

}  // namespace streamserver
