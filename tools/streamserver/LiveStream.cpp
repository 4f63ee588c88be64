#include "tools/streamserver/LiveStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include <opus_custom.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/streamserver/MediaStreamer.h"

namespace streamserver {

namespace {

// CELT: 48 kHz stereo, 480-sample frames (10 ms), at most 200 bytes each.
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kAudioFrameSize = 480;
constexpr int kAudioMaxBytes = 200;
// The method strings of the client's stages for these streams: the input
// stage declares the picture's size.
std::string VideoMethod(int width, int height)
{
    return "[I:[" + std::to_string(width) + "," + std::to_string(height) + ",1,3]][HD]";
}
constexpr const char* kAudioMethod = "[I:[2,16,48000,1,3]][ACD:480,1500]";
// Video packets carry at most this much of a frame: below the 1420-byte unit.
constexpr size_t kVideoPacketBytes = 1200;
// A key frame this often, so a client that joins late or loses a packet recovers.
constexpr int kKeyFrameEvery = 60;
constexpr int kSquare = 40;

uint16_t U16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

bool ApplyInputPayload(const Bytes& payload, EchoState* state)
{
    if (payload.size() < 2)
        return false;
    const uint16_t mask = U16(payload, 0);
    if (mask == 0)
        return false;  // an input-map chunk
    ++state->inputs;
    size_t at = 2;
    if (!(mask & 0x1))
        return true;  // another player: counted, not drawn
    if (mask & 0x10) {
        if (at + 2 > payload.size())
            return false;
        state->joystick = U16(payload, at);
        at += 2;
    }
    if ((mask & 0x4000) && !(mask & 0x30) && !(mask & 0x80) && !(mask & 0x3F00) && at + 1 <= payload.size()) {
        // The keyboard form: items {kind, length, value}; kind 0 is the key.
        const uint8_t items = payload[at++];
        for (uint8_t i = 0; i < items && at + 4 <= payload.size(); ++i) {
            const uint8_t kind = payload[at];
            const uint16_t value = U16(payload, at + 2);
            at += 4;
            if (kind == 0) {
                if (value & 0x8000)
                    ++state->keysDown;
                else if (state->keysDown > 0)
                    --state->keysDown;
            }
        }
    }
    return true;
}

void ApplyInputHistory(const Bytes& payload, EchoState* state, int32_t* lastSequence)
{
    size_t at = 0;
    while (at + 4 <= payload.size()) {
        const uint16_t sequence = U16(payload, at);
        const uint16_t length = U16(payload, at + 2);
        if (at + 4 + length > payload.size())
            return;
        // Newer than the last one applied (16-bit numbers, wrapping).
        const bool newer = *lastSequence < 0 || static_cast<int16_t>(sequence - *lastSequence) > 0;
        if (newer) {
            ApplyInputPayload(Bytes(payload.begin() + static_cast<long>(at + 4),
                                    payload.begin() + static_cast<long>(at + 4 + length)),
                              state);
            *lastSequence = sequence;
        }
        at += 4 + length;
    }
}

struct LiveStream::Encoders {
    AVCodecContext* video = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    OpusCustomMode* mode = nullptr;
    OpusCustomEncoder* audio = nullptr;
    int64_t pts = 0;
    uint64_t samples = 0;

    ~Encoders()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&video);
        if (audio)
            opus_custom_encoder_destroy(audio);
        if (mode)
            opus_custom_mode_destroy(mode);
    }

    bool Open(int width, int height, int fps)
    {
        av_log_set_level(AV_LOG_WARNING);
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return false;
        video = avcodec_alloc_context3(codec);
        if (!video)
            return false;
        video->width = width;
        video->height = height;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = AVRational{1, fps};
        video->framerate = AVRational{fps, 1};
        video->gop_size = kKeyFrameEvery;
        video->max_b_frames = 0;
        video->thread_count = 1;
        av_opt_set(video->priv_data, "preset", "ultrafast", 0);
        av_opt_set(video->priv_data, "tune", "zerolatency", 0);
        av_opt_set(video->priv_data, "crf", "20", 0);
        if (avcodec_open2(video, codec, nullptr) < 0)
            return false;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet)
            return false;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0)
            return false;
        int error = 0;
        mode = opus_custom_mode_create(kSampleRate, kAudioFrameSize, &error);
        if (!mode)
            return false;
        audio = opus_custom_encoder_create(mode, kChannels, &error);
        return audio != nullptr;
    }

    // The picture: a scrolling background, the echo square (moved by the
    // joystick, lit while a button is held) and one bar per key held.
    Bytes EncodePicture(int number, const EchoState& echo)
    {
        if (av_frame_make_writable(frame) < 0)
            return {};
        const int w = frame->width;
        const int h = frame->height;
        int sx = (w - kSquare) / 2;
        int sy = (h - kSquare) / 2;
        if (echo.joystick & 0x4)
            sx -= w / 4;
        if (echo.joystick & 0x8)
            sx += w / 4;
        if (echo.joystick & 0x1)
            sy -= h / 4;
        if (echo.joystick & 0x2)
            sy += h / 4;
        const bool lit = (echo.joystick & 0xFFF0) != 0;
        const int bars = static_cast<int>(std::min<uint32_t>(echo.keysDown, 8));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t luma = static_cast<uint8_t>(40 + ((x + number * 2) / 16 % 2) * 30);
                if (x >= sx && x < sx + kSquare && y >= sy && y < sy + kSquare)
                    luma = lit ? 235 : 150;
                if (y >= h - 12 && x < bars * 20 && x % 20 < 16)
                    luma = 200;
                frame->data[0][y * frame->linesize[0] + x] = luma;
            }
        }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + (lit ? -40 : 20));
                frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(128 + (lit ? 60 : -20));
            }
        frame->pts = pts++;
        frame->pict_type = number % kKeyFrameEvery == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(video, frame) < 0)
            return {};
        Bytes chunk;
        while (avcodec_receive_packet(video, packet) == 0) {
            chunk.insert(chunk.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        return chunk;
    }

    // One 10 ms frame of a 440 Hz tone (660 Hz on the right).
    Bytes EncodeTone()
    {
        int16_t pcm[kAudioFrameSize * kChannels];
        for (int i = 0; i < kAudioFrameSize; ++i) {
            const double t = static_cast<double>(samples + static_cast<uint64_t>(i)) / kSampleRate;
            pcm[2 * i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440.0 * t));
            pcm[2 * i + 1] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 660.0 * t));
        }
        samples += kAudioFrameSize;
        Bytes out(kAudioMaxBytes);
        const int n = opus_custom_encode(audio, pcm, kAudioFrameSize, out.data(), kAudioMaxBytes);
        if (n <= 0)
            return {};
        out.resize(static_cast<size_t>(n));
        return out;
    }
};

LiveStream::LiveStream(StreamServer& server, LiveStreamConfig config) : m_server(server), m_config(config) {}

LiveStream::~LiveStream()
{
    Stop();
}

bool LiveStream::Start()
{
    if (m_thread.joinable())
        return false;
    m_encoders = std::make_unique<Encoders>();
    if (!m_encoders->Open(m_config.width, m_config.height, m_config.framesPerSecond)) {
        m_encoders.reset();
        return false;
    }
    m_server.SetRtpObserver([this](const ReceivedRtpPacket& packet) {
        if (packet.kind != RtpPayloadKind::EnginePacket)
            return;
        if (packet.type == kFrameReport)
            m_clientHasSetups.store(true);
        std::lock_guard<std::mutex> lock(m_echoMutex);
        if (packet.type == kInputHistory)
            ApplyInputHistory(packet.packetPayload, &m_echo, &m_lastHistorySequence);
        else if (packet.type == kInput)
            ApplyInputPayload(packet.packetPayload, &m_echo);
    });
    m_stop.store(false);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void LiveStream::Stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    m_server.SetRtpObserver(nullptr);
}

void LiveStream::OnPacket(const ReceivedPacket& packet)
{
    if (packet.type == kId)
        m_identifiedConnection.store(packet.connection);
    if (packet.type != kInput)
        return;
    std::lock_guard<std::mutex> lock(m_echoMutex);
    ApplyInputPayload(packet.payload, &m_echo);
}

EchoState LiveStream::Echo()
{
    std::lock_guard<std::mutex> lock(m_echoMutex);
    return m_echo;
}

void LiveStream::Run()
{
    using Clock = std::chrono::steady_clock;
    // The set-ups go over TCP; a datagram can overtake them and reach a client
    // that has no decoder for it yet. The client's first frame report (it
    // sends one only once it has decoded a frame, so it has taken the video
    // set-up and the audio set-up that went before it on the same connection)
    // lets audio go as datagrams.
    // Audio keeps one road for the whole connection: frames still on their
    // way over TCP would reach a busy client after newer ones sent as
    // datagrams, and it drops both as out of order. So its frames wait for
    // that report, up to kAudioRoadWait, and the road is chosen once.
    enum class AudioRoad { Undecided, Tcp, Rtp };
    AudioRoad audioRoad = AudioRoad::Undecided;
    // The client the streamer was made for: its frames go to that client
    // only. One that leaves and the next that connects can both fall between
    // two turns of this loop; the next one must not get the last one's
    // frames before its own set-ups (it kept their numbers, and took its
    // own frames, numbered from 1 again, for old ones).
    int connection = 0;
    const auto sink = [this, &audioRoad, &connection](uint16_t type, const Bytes& payload) {
        const bool overRtp = type == kAudio ? audioRoad == AudioRoad::Rtp
                                            : type == kVideo && m_config.mediaOverRtp && m_server.ClientRtpKnown();
        if (overRtp)
            return m_server.SendRtpTo(connection, type, payload);
        return m_server.SendTo(connection, type, payload);
    };
    constexpr auto kAudioRoadWait = std::chrono::seconds(2);
    Clock::time_point setUpsSent;
    std::unique_ptr<MediaStreamer> streamer;
    int number = 0;
    const auto framePeriod = std::chrono::microseconds(1000000 / std::max(1, m_config.framesPerSecond));
    const auto audioPeriod = std::chrono::milliseconds(10);
    auto nextFrame = Clock::now();
    auto nextAudio = Clock::now();
    while (!m_stop.load()) {
        // A client gets the set-ups once it has identified itself: the one
        // connected now, not one that has left.
        const int current = m_server.CurrentConnection();
        if (current == 0 || m_identifiedConnection.load() != current) {
            streamer.reset();
            connection = 0;
            if (current == 0)
                m_identifiedConnection.store(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (m_identifiedConnection.load() != connection) {
            connection = m_identifiedConnection.load();
            {
                std::lock_guard<std::mutex> lock(m_echoMutex);
                m_echo = EchoState{};
                m_lastHistorySequence = -1;
            }
            m_clientHasSetups.store(false);
            streamer = std::make_unique<MediaStreamer>(sink);
            // Audio first: a frame report then proves both were taken.
            streamer->SendAudioSetup(0, kAudioMethod);
            streamer->SendVideoSetup(0, static_cast<int16_t>(m_config.width), static_cast<int16_t>(m_config.height),
                                     VideoMethod(m_config.width, m_config.height));
            number = 0;
            nextFrame = nextAudio = setUpsSent = Clock::now();
            audioRoad = AudioRoad::Undecided;
        }
        const auto now = Clock::now();
        if (now >= nextAudio) {
            if (audioRoad == AudioRoad::Undecided) {
                if (m_config.mediaOverRtp && m_clientHasSetups.load() && m_server.ClientRtpKnown())
                    audioRoad = AudioRoad::Rtp;
                else if (!m_config.mediaOverRtp || now - setUpsSent >= kAudioRoadWait)
                    audioRoad = AudioRoad::Tcp;
            }
            if (audioRoad != AudioRoad::Undecided) {
                const Bytes tone = m_encoders->EncodeTone();
                if (!tone.empty() && streamer->SendAudioFrame({tone}))
                    (audioRoad == AudioRoad::Rtp ? m_audioOverRtp : m_audioOverTcp).fetch_add(1);
            }
            nextAudio += audioPeriod;
            if (Clock::now() - nextAudio > std::chrono::milliseconds(200))
                nextAudio = Clock::now();  // fell far behind: skip, do not burst
        }
        if (now >= nextFrame) {
            const Bytes chunk = m_encoders->EncodePicture(number++, Echo());
            if (!chunk.empty() && streamer->SendVideoFrame(chunk, kVideoPacketBytes))
                m_framesSent.fetch_add(1);
            nextFrame += framePeriod;
            if (Clock::now() - nextFrame > std::chrono::milliseconds(200))
                nextFrame = Clock::now();
        }
        std::this_thread::sleep_until(std::min(nextFrame, nextAudio));
    }
}

}  // namespace streamserver
