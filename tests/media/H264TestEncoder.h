#pragma once
// Test fixtures for the H.264 stage: pictures encoded with libx264 through
// libavcodec on the spot, one Annex B chunk per frame (no B-frames, no
// delay, parameter sets in front of each key frame). Header-only so the
// benchmarks and the fuzz seed writer can share it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace h264_test {

struct Rgb {
    uint8_t r, g, b;
};

// A width x height picture of four flat quadrants: red, green, blue, white.
inline std::vector<Rgb> Quadrants(int width, int height, int shift = 0)
{
    static const Rgb kColours[4] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {235, 235, 235}};
    std::vector<Rgb> picture(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture[static_cast<size_t>(y) * width + x] =
                kColours[((x >= width / 2) + 2 * (y >= height / 2) + shift) % 4];
    return picture;
}

// A moving gradient with some texture, as a game scene: exercises motion.
inline std::vector<Rgb> Scene(int width, int height, int frame)
{
    std::vector<Rgb> picture(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int u = x + frame * 3;
            picture[static_cast<size_t>(y) * width + x] = {static_cast<uint8_t>(u), static_cast<uint8_t>(y + frame),
                                                           static_cast<uint8_t>(((u / 16 + y / 16) % 2) * 160 + 40)};
        }
    return picture;
}

class Encoder {
public:
    // crf: lower keeps colours closer; gop: frames between key frames.
    Encoder(int width, int height, int crf = 12, int gop = 250) : m_width(width), m_height(height)
    {
        // The encoder's statistics are noise in test output; warnings and
        // errors still reach whatever log callback is installed.
        av_log_set_level(AV_LOG_WARNING);
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            throw std::runtime_error("libavcodec has no libx264 encoder");
        m_context = avcodec_alloc_context3(codec);
        m_context->width = width;
        m_context->height = height;
        m_context->pix_fmt = AV_PIX_FMT_YUV420P;
        m_context->time_base = AVRational{1, 60};
        m_context->framerate = AVRational{60, 1};
        m_context->gop_size = gop;
        m_context->max_b_frames = 0;
        m_context->thread_count = 1;
        av_opt_set(m_context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(m_context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(m_context->priv_data, "crf", std::to_string(crf).c_str(), 0);
        if (avcodec_open2(m_context, codec, nullptr) < 0)
            throw std::runtime_error("cannot open libx264");
        m_frame = av_frame_alloc();
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = width;
        m_frame->height = height;
        if (av_frame_get_buffer(m_frame, 0) < 0)
            throw std::runtime_error("frame buffer");
        m_packet = av_packet_alloc();
    }
    ~Encoder()
    {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The chunk of one frame.
    std::vector<uint8_t> Encode(const std::vector<Rgb>& picture, bool key = false)
    {
        if (av_frame_make_writable(m_frame) < 0)
            throw std::runtime_error("frame not writable");
        // BT.601, limited range; chroma from the top-left pixel of each 2 x 2.
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const Rgb& p = picture[static_cast<size_t>(y) * m_width + x];
                m_frame->data[0][y * m_frame->linesize[0] + x] =
                    static_cast<uint8_t>(16 + (66 * p.r + 129 * p.g + 25 * p.b + 128) / 256);
                if (x % 2 == 0 && y % 2 == 0) {
                    m_frame->data[1][(y / 2) * m_frame->linesize[1] + x / 2] =
                        static_cast<uint8_t>(128 + (-38 * p.r - 74 * p.g + 112 * p.b + 128) / 256);
                    m_frame->data[2][(y / 2) * m_frame->linesize[2] + x / 2] =
                        static_cast<uint8_t>(128 + (112 * p.r - 94 * p.g - 18 * p.b + 128) / 256);
                }
            }
        m_frame->pts = m_pts++;
        m_frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(m_context, m_frame) < 0)
            throw std::runtime_error("send_frame");
        std::vector<uint8_t> chunk;
        while (avcodec_receive_packet(m_context, m_packet) == 0) {
            chunk.insert(chunk.end(), m_packet->data, m_packet->data + m_packet->size);
            av_packet_unref(m_packet);
        }
        return chunk;
    }

private:
    int m_width;
    int m_height;
    int64_t m_pts = 0;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

// The NAL units of an Annex B chunk, each with its start code.
inline std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& chunk)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= chunk.size(); ++i)
        if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1) {
            starts.push_back(i > 0 && chunk[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : chunk.size();
        units.emplace_back(chunk.begin() + static_cast<long>(starts[k]), chunk.begin() + static_cast<long>(end));
    }
    return units;
}

// The NAL unit type of a unit with its start code.
inline int NalType(const std::vector<uint8_t>& unit)
{
    const size_t header = unit[2] == 1 ? 3 : 4;
    return unit.size() > header ? unit[header] & 0x1F : -1;
}

}  // namespace h264_test
