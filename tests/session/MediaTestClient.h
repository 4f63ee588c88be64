#pragma once
// An engine client for the media-path tests: its coders are RecordingCoders
// sharing one call log, it has an idle connection record (never started) and
// the handlers are called straight from the test, standing in for the
// engine thread.
#include <cstring>
#include <string>

#include "ClientTestSupport.h"
#include "RecordingCoder.h"
#include "session/targets/CACVideoTarget.h"

namespace mediatest {

using streamserver::AvFields;
using streamserver::Bytes;

class MediaClient : public CCGEngineClient {
public:
    explicit MediaClient(const CCGEngineClientTargets& targets = {}) : CCGEngineClient(targets)
    {
        CConnectionInfo record;
        record.connection = std::make_unique<CCGConnection>();
        record.peerType = kCGPeerTypeServerDefault;
        connection = AddConnectionRecord(std::move(record))->connection.get();
    }
    ~MediaClient() override { StopThreads(); }

    std::unique_ptr<CCoder> CreateCoder() override { return std::make_unique<RecordingCoder>(&coderLog); }

    int Send(uint16_t type, const Bytes& payload, uint32_t receiveTime = 1000)
    {
        const CGNetHeader header{type, static_cast<uint32_t>(payload.size())};
        return ProcessReceivePacket(connection, header, payload.empty() ? nullptr : payload.data(), receiveTime);
    }
    int VideoSetup(const std::string& method, int16_t stream = 0)
    {
        return Send(CG_PACKET_VIDEO_SETUP, streamserver::EncodeVideoSetup(stream, 64, 32, 2.0f, method));
    }
    int AudioSetup(const std::string& method, int16_t stream = 0)
    {
        return Send(CG_PACKET_AUDIO_SETUP, streamserver::EncodeAudioSetup(stream, method));
    }
    // One video packet: frame f, index i of count n (n < 0: short form).
    int Video(uint16_t f, uint8_t i, int n, const std::string& data)
    {
        AvFields av;
        av.frame = f;
        av.index = i;
        av.count = n;
        return Send(CG_PACKET_VIDEO, streamserver::EncodeAvPacket(av, Bytes(data.begin(), data.end())));
    }
    int Audio(uint16_t f, uint8_t subframe, const std::string& data)
    {
        AvFields av;
        av.frame = f;
        av.index = subframe;
        return Send(CG_PACKET_AUDIO, streamserver::EncodeAvPacket(av, Bytes(data.begin(), data.end())));
    }
    CoderErrorTracker Tracker() { return RTPClientSession().GetTracker(); }

    CoderCallLog coderLog;
    CCGConnection* connection = nullptr;
};

// Records every staged picture's bytes and frame number.
class RecordingVideoTarget final : public CCGDisplayBase {
public:
    bool DrawScreen(CVideoBuffer& buffer, const int& kind) override
    {
        frames.emplace_back(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
        numbers.push_back(buffer.GetInfo().frameNumber);
        kinds.push_back(kind);
        return true;
    }
    bool HasDrawnFirstFrame() override { return !frames.empty(); }
    std::vector<std::string> frames;
    std::vector<int> numbers;
    std::vector<int> kinds;
};

}  // namespace mediatest
