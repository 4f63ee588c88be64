// The media packets a streaming server sends are outside input: the engine
// client's video set-up and frame assembly, audio set-up and audio path,
// frame-debug information and data-display packets must take anything, with
// real coders built from whatever method string arrives, and the targets
// behind them.
//
// Input: a sequence of packets, each one byte of type (taken modulo the
// media types below), a little-endian u16 length and that many bytes (cut at
// the end of the input).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "media/buffers/CAudioBuffer.h"
#include "session/targets/CACVideoTarget.h"
#include "session/targets/CCGAudioBase.h"
#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/targets/CCGReportingBase.h"

namespace {

class CountingAudioTarget final : public CCGAudioBase {
public:
    bool SubmitAudio(int, CAudioBuffer& buffer) override
    {
        bytes += buffer.GetSize();
        return true;
    }
    size_t bytes = 0;
};

class FuzzClient final : public CCGEngineClient {
public:
    explicit FuzzClient(const CCGEngineClientTargets& targets) : CCGEngineClient(targets) {}
    ~FuzzClient() override { StopThreads(); }
};

constexpr uint16_t kTypes[] = {CG_PACKET_VIDEO_SETUP,        CG_PACKET_VIDEO,
                               CG_PACKET_AUDIO_SETUP,        CG_PACKET_AUDIO,
                               CG_PACKET_DATA_DISPLAY_SETUP, CG_PACKET_DATA_DISPLAY_UPDATE,
                               CG_PACKET_FRAME_DEBUG_INFO};
// Enough packets to set up, fill and wrap streams; more only slows the run.
constexpr int kMaxPacketsPerInput = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuorvellaConnection::CACVideoTarget video;
    CountingAudioTarget audio;
    audio.Unmute();
    CCGReportingBase reporting;
    FuzzClient client({.video = &video, .audio = &audio, .reporting = &reporting});
    CConnectionInfo record;
    record.connection = std::make_unique<CCGConnection>();
    record.peerType = kCGPeerTypeServerDefault;
    CCGConnection* connection = client.AddConnectionRecord(std::move(record))->connection.get();

    size_t at = 0;
    uint32_t now = 1000;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> pixels;
    for (int packets = 0; at + 3 <= size && packets < kMaxPacketsPerInput; ++packets) {
        const uint16_t type = kTypes[data[at] % (sizeof(kTypes) / sizeof(kTypes[0]))];
        size_t length = static_cast<size_t>(data[at + 1]) | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at)
            length = size - at;
        // An exact copy, so that a read past the announced length is caught.
        payload.assign(data + at, data + at + length);
        at += length;
        const CGNetHeader header{type, static_cast<uint32_t>(length)};
        client.ProcessReceivePacket(connection, header, payload.empty() ? nullptr : payload.data(), now);
        now += 16;
        video.GetCurrentFramePixels(nullptr, nullptr, nullptr, nullptr, nullptr, &pixels, CG_FORMAT_JSXRGB);
    }
    return 0;
}
