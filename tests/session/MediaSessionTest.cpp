// A real session against the test streaming server: H.264 pictures from
// libx264 in long form (several packets per frame) and CELT audio from
// libopus's custom mode, over RTP and over TCP. Frames must reach the video
// target in order with the right size and colours, the audio the target with
// the right length, and nothing may be logged as unexpected on the way.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "ClientTestSupport.h"
#include "media/CeltTestEncoder.h"
#include "media/H264TestEncoder.h"
#include "support/CapturingLogDestination.h"
#include "tools/streamserver/MediaStreamer.h"
#include "tools/streamserver/StreamServer.h"

using namespace clienttest;
using streamserver::AvFields;
using streamserver::ServerConfig;
using streamserver::StreamServer;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 12;
constexpr size_t kPacketBytes = 200;  // several packets per frame
constexpr int kAudioFrames = 20;
constexpr int kAudioFrameSize = 480;

class SessionClient final : public CCGEngineClient {
public:
    // The test server holds the same RTP port numbers on 127.0.0.2.
    explicit SessionClient(const CCGEngineClientTargets& targets) : CCGEngineClient(targets)
    {
        RTPClientSession().SetAllowAddressReuse(true);
    }
    ~SessionClient() override { StopThreads(); }
};

class PictureTarget final : public CCGDisplayBase {
public:
    bool DrawScreen(CVideoBuffer& buffer, const int& kind) override
    {
        if (kind == CG_FRAME_KIND_PLACEHOLDER)
            return true;
        std::lock_guard<std::mutex> lock(mutex);
        numbers.push_back(buffer.GetInfo().frameNumber);
        widths.push_back(buffer.GetInfo().width);
        heights.push_back(buffer.GetInfo().height);
        last.assign(buffer.GetData(), buffer.GetData() + buffer.GetSize());
        return true;
    }
    bool HasDrawnFirstFrame() override { return true; }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return numbers.size();
    }
    std::mutex mutex;
    std::vector<int> numbers;
    std::vector<int> widths;
    std::vector<int> heights;
    std::vector<uint8_t> last;
};

struct Transport {
    const char* name;
    bool rtp;
};

}  // namespace

// Targets first and the client last, so the client's threads stop before
// anything they call into goes, however a test ends.
class MediaSession : public testing::TestWithParam<Transport> {
protected:
    // Starts the test server and connects the client over the transport.
    void Connect(const Transport& transport)
    {
        ServerConfig config;
        config.bindAddress = kServerAddress;
        config.versionMajor = 4;
        config.versionPatch = 4;
        if (transport.rtp) {
            config.rtp = true;
            config.idStyle = 0;
        }
        serverPtr = std::make_unique<StreamServer>(config);
        StreamServer& server = *serverPtr;
        ASSERT_TRUE(server.Start());
        audio.Unmute();
        ASSERT_TRUE(client.Connect(server.Address().c_str()));
        if (transport.rtp)
            ASSERT_TRUE(WaitUntil([&] { return client.RTPClientSession().IsActive() && server.HandshakeSeen(); }, 30000));
        else
            ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    }

    PictureTarget video;
    FakeAudioTarget audio;
    std::unique_ptr<StreamServer> serverPtr;
    SessionClient client{{.video = &video, .audio = &audio}};
};

TEST_P(MediaSession, H264AndCeltReachTheTargets)
{
    const Transport transport = GetParam();
    CapturingLogDestination unexpected(CGLOG_ERROR);
    ASSERT_NO_FATAL_FAILURE(Connect(transport));
    StreamServer& server = *serverPtr;

    ASSERT_TRUE(server.Send(streamserver::kVideoSetup,
                            streamserver::EncodeVideoSetup(0, kWidth, kHeight, 0.0f, "[I:[64,48,1,3]][HD]")));
    ASSERT_TRUE(server.Send(streamserver::kAudioSetup,
                            streamserver::EncodeAudioSetup(0, "[I:[2,16,48000,1,3]][ACD:480,1500]")));
    ASSERT_TRUE(WaitUntil([&] { return client.GetCoderCount() == 2; }));

    auto send = [&](uint16_t type, const streamserver::Bytes& payload) {
        return transport.rtp ? server.SendRtp(type, payload) : server.Send(type, payload);
    };
    // UDP has no flow control: on a loaded machine a burst of every frame at
    // once overflows the client's socket buffer and the kernel drops it. Each
    // frame (and each audio packet) waits until the client has taken what
    // went before, as a real server's pacing would allow.
    uint32_t sent = client.GetPacketsReceivedTotal();
    auto caughtUp = [&] {
        return !transport.rtp || WaitUntil([&] { return client.GetPacketsReceivedTotal() >= sent; });
    };
    h264_test::Encoder encoder(kWidth, kHeight);
    for (int frame = 1; frame <= kFrames; ++frame) {
        const std::vector<uint8_t> chunk = encoder.Encode(h264_test::Quadrants(kWidth, kHeight), frame == 1);
        const size_t packets = (chunk.size() + kPacketBytes - 1) / kPacketBytes;
        for (size_t p = 0; p < packets; ++p) {
            AvFields av;
            av.frame = static_cast<uint16_t>(frame);
            av.index = static_cast<uint8_t>(p);
            av.count = static_cast<int32_t>(packets);
            const size_t begin = p * kPacketBytes;
            const size_t end = std::min(chunk.size(), begin + kPacketBytes);
            ASSERT_TRUE(send(streamserver::kVideo,
                             streamserver::EncodeAvPacket(av, streamserver::Bytes(chunk.begin() + begin, chunk.begin() + end))));
            ++sent;
        }
        ASSERT_TRUE(caughtUp()) << "frame " << frame;
    }
    const auto tone = celt_test::Tone(48000, 2, kAudioFrames, kAudioFrameSize);
    const auto encoded = celt_test::Encode(48000, 2, kAudioFrameSize, tone);
    ASSERT_EQ(encoded.size(), static_cast<size_t>(kAudioFrames));
    for (int frame = 0; frame < kAudioFrames; ++frame) {
        AvFields av;
        av.frame = static_cast<uint16_t>(frame + 1);
        ASSERT_TRUE(send(streamserver::kAudio, streamserver::EncodeAvPacket(av, encoded[static_cast<size_t>(frame)])));
        ++sent;
        ASSERT_TRUE(caughtUp()) << "audio frame " << frame;
    }

    ASSERT_TRUE(WaitUntil([&] { return video.Count() == static_cast<size_t>(kFrames); }, 30000))
        << video.Count() << " frames";
    const size_t pcmBytes = static_cast<size_t>(kAudioFrames) * kAudioFrameSize * 2 * 2;
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(audio.mutex);
        return audio.pcm.size() >= pcmBytes;
    }, 30000));
    {
        std::lock_guard<std::mutex> lock(audio.mutex);
        EXPECT_EQ(audio.pcm.size(), pcmBytes);
    }
    {
        std::lock_guard<std::mutex> lock(video.mutex);
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(video.numbers[static_cast<size_t>(i)], i + 1);
            EXPECT_EQ(video.widths[static_cast<size_t>(i)], kWidth);
            EXPECT_EQ(video.heights[static_cast<size_t>(i)], kHeight);
        }
        // RGBA, the quadrants' colours near their middles.
        ASSERT_EQ(video.last.size(), static_cast<size_t>(kWidth * kHeight * 4));
        const auto at = [&](int x, int y) { return &video.last[static_cast<size_t>((y * kWidth + x) * 4)]; };
        const struct {
            int x, y;
            h264_test::Rgb colour;
        } kProbes[] = {{16, 12, {220, 30, 30}}, {48, 12, {30, 200, 40}}, {16, 36, {40, 50, 210}}, {48, 36, {235, 235, 235}}};
        for (const auto& probe : kProbes) {
            const uint8_t* p = at(probe.x, probe.y);
            EXPECT_NEAR(p[0], probe.colour.r, 24) << probe.x << "," << probe.y;
            EXPECT_NEAR(p[1], probe.colour.g, 24);
            EXPECT_NEAR(p[2], probe.colour.b, 24);
        }
    }
    EXPECT_EQ(client.GetPacketsLostTotal(), 0u);
    client.StopThreads();
    for (const std::string& line : unexpected.Lines()) {
        // How long a handler took depends on the machine's load, not on the stream.
        if (line.find("Took too long processing") == std::string::npos)
            ADD_FAILURE() << "unexpected line: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, MediaSession, testing::Values(Transport{"Tcp", false}, Transport{"Rtp", true}),
                         [](const testing::TestParamInfo<Transport>& info) { return info.param.name; });

// Faults on every media packet the server sends, frame numbers that skip and
// wrap at 65535: the client keeps going, counts the loss, and its buffers
// stay within their caps.
TEST_P(MediaSession, FaultInjectionIsSurvivedAndCounted)
{
    const Transport transport = GetParam();
    CapturingLogDestination log(CGLOG_IMPORTANT);
    ASSERT_NO_FATAL_FAILURE(Connect(transport));
    StreamServer& server = *serverPtr;

    streamserver::MediaFaults faults;
    faults.dropEvery = 11;
    faults.duplicateEvery = 7;
    faults.reorderEvery = 5;
    faults.truncateEvery = 13;
    faults.skipFrameEvery = 9;
    const streamserver::MediaStreamer::Sink sink = [&](uint16_t type, const streamserver::Bytes& payload) {
        const bool media = type == streamserver::kVideo || type == streamserver::kAudio;
        return (transport.rtp && media) ? server.SendRtp(type, payload) : server.Send(type, payload);
    };
    streamserver::MediaStreamer streamer(sink, faults);
    ASSERT_TRUE(streamer.SendVideoSetup(0, kWidth, kHeight, "[I:[64,48,1,3]][HD]"));
    ASSERT_TRUE(streamer.SendAudioSetup(0, "[I:[2,16,48000,1,3]][ACD:480,1500]"));
    ASSERT_TRUE(WaitUntil([&] { return client.GetCoderCount() == 2; }));
    streamer.SetNextVideoFrame(65520);
    streamer.SetNextAudioFrame(65530);

    h264_test::Encoder encoder(kWidth, kHeight, 12, 10);
    const auto tone = celt_test::Tone(48000, 2, 2 * kAudioFrames, kAudioFrameSize);
    const auto encoded = celt_test::Encode(48000, 2, kAudioFrameSize, tone);
    constexpr int kFaultFrames = 40;
    for (int frame = 0; frame < kFaultFrames; ++frame) {
        const auto chunk = encoder.Encode(h264_test::Quadrants(kWidth, kHeight, frame), frame % 10 == 0);
        ASSERT_TRUE(streamer.SendVideoFrame(chunk, 64));
        ASSERT_TRUE(streamer.SendAudioFrame({encoded[static_cast<size_t>(frame)]}));
    }
    // A last clean frame pair on the same path, so the client has handled
    // everything before it.
    const auto last = encoder.Encode(h264_test::Quadrants(kWidth, kHeight), true);
    streamserver::MediaStreamer clean(sink);
    clean.SetNextVideoFrame(200);
    ASSERT_TRUE(clean.SendVideoFrame(last, 1000));
    ASSERT_TRUE(clean.SendVideoFrame(last, 1000));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(video.mutex);
        return !video.numbers.empty() && video.numbers.back() == 201;
    }, 30000));

    const streamserver::MediaCounts counts = streamer.Counts();
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_GT(counts.duplicated, 0u);
    EXPECT_GT(counts.reordered, 0u);
    EXPECT_GT(counts.truncated, 0u);
    EXPECT_GT(counts.skippedFrames, 0u);
    EXPECT_GT(client.GetPacketsLostTotal(), 0u);
    EXPECT_TRUE(log.Contains("Video frame number wrap. Was 655"));
    EXPECT_FALSE(log.Contains("Negative packet loss requested"));
    EXPECT_LE(client.GetEarlyVideoPacketCount(), CCGEngineClient::kMaxEarlyVideoPackets);
    {
        std::lock_guard<std::mutex> lock(video.mutex);
        EXPECT_GT(video.numbers.size(), 2u);
        // Decoded frames come in order (wrapping once).
        int wraps = 0;
        for (size_t i = 1; i < video.numbers.size(); ++i)
            wraps += video.numbers[i] < video.numbers[i - 1];
        EXPECT_LE(wraps, 1);
    }
    {
        // Audio went on playing past the wrap of its frame numbers.
        std::lock_guard<std::mutex> lock(audio.mutex);
        EXPECT_GT(audio.pcm.size(), static_cast<size_t>(kAudioFrameSize) * 4 * 10);
    }
    client.StopThreads();
}
