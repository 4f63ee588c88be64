#pragma once
// Image files made in memory for tests, fuzz seeds and benchmarks: PNG and
// JPEG through libpng and libjpeg, the texture containers as bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace imagefixtures {

using Bytes = std::vector<uint8_t>;

struct PngSpec {
    int width = 1, height = 1;
    int colourType = 6; // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    Bytes samples;  // packed rows as libpng takes them (16-bit samples big-endian)
    Bytes palette;  // RGB triples, for colour type 3
    Bytes alphas;   // tRNS entries, for colour type 3
};
Bytes EncodePng(const PngSpec& spec);

// components: 1 grey, 3 RGB, 4 CMYK. Samples are packed rows.
Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, int quality = 95);

// Little-endian and big-endian writers for container headers.
void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
void Put64(Bytes& b, uint64_t v);
void PutBe16(Bytes& b, uint32_t v);

// PVR version 2: 52-byte header, then payload.
Bytes Pvr2(uint32_t width, uint32_t height, uint32_t pixelType, uint32_t bitsPerPixel, const Bytes& payload,
           uint32_t declaredLength, uint32_t levels = 0);
// PVR version 3: 52-byte header, metadata, payload.
Bytes Pvr3(uint64_t format, uint32_t width, uint32_t height, uint32_t levels, const Bytes& payload,
           uint32_t flags = 0, const Bytes& metadata = {});
// The channel form of a PVR version 3 pixel format, e.g. ("rgba", {8,8,8,8}).
uint64_t Pvr3Channels(const char* letters, const uint8_t bits[4]);
Bytes Pkm(uint16_t width, uint16_t height, const Bytes& blocks);
Bytes Dds(const char fourCC[4], uint32_t width, uint32_t height, uint32_t levels, const Bytes& payload);
// KTX: each level is preceded by its 4-byte size.
Bytes Ktx(uint32_t internalFormat, uint32_t width, uint32_t height, const std::vector<Bytes>& levels,
          const Bytes& keyValues = {}, uint32_t declaredLevels = 0);

// width x height pixels of `channels` bytes with a smooth, compressible pattern.
Bytes Gradient(int width, int height, int channels);

} // namespace imagefixtures
