#pragma once
// Test fixtures for the CELT stage: a tone encoded with libopus's custom-mode
// encoder, the same codec the stage decodes. Header-only so the benchmarks and
// the fuzz seed writer can share it.
#include <opus_custom.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace celt_test {

// Interleaved 16-bit samples of a sine tone (a different pitch per channel).
inline std::vector<int16_t> Tone(int sampleRate, int channels, int frames, int frameSize, double amplitude = 8000)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * frameSize * channels);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const size_t n = i / static_cast<size_t>(channels);
        const double pitch = 440.0 * (1 + static_cast<double>(i % static_cast<size_t>(channels)));
        pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * 3.14159265358979323846 * pitch * static_cast<double>(n) / sampleRate));
    }
    return pcm;
}

// One packet per frame of pcm, each at most maxBytes long.
inline std::vector<std::vector<uint8_t>> Encode(int sampleRate, int channels, int frameSize,
                                                const std::vector<int16_t>& pcm, int maxBytes = 200)
{
    int error = 0;
    OpusCustomMode* mode = opus_custom_mode_create(sampleRate, frameSize, &error);
    if (!mode)
        throw std::runtime_error("opus_custom_mode_create");
    OpusCustomEncoder* encoder = opus_custom_encoder_create(mode, channels, &error);
    if (!encoder) {
        opus_custom_mode_destroy(mode);
        throw std::runtime_error("opus_custom_encoder_create");
    }
    std::vector<std::vector<uint8_t>> packets;
    const size_t step = static_cast<size_t>(frameSize) * channels;
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
        std::vector<uint8_t> packet(static_cast<size_t>(maxBytes));
        const int n = opus_custom_encode(encoder, pcm.data() + at, frameSize, packet.data(), maxBytes);
        if (n <= 0)
            break;
        packet.resize(static_cast<size_t>(n));
        packets.push_back(std::move(packet));
    }
    opus_custom_encoder_destroy(encoder);
    opus_custom_mode_destroy(mode);
    return packets;
}

// Root mean square of 16-bit samples.
inline double Rms(const int16_t* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

}  // namespace celt_test
