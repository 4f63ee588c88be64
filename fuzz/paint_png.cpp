// Screencast frames are PNG images from the browser's process: any bytes
// decode to a frame within the size cap or are refused.
//
// libpng is the system's build, not instrumented, and it checks every
// chunk's CRC, so mutated files rarely get past its first chunk. Inputs that
// do not start with the PNG signature are therefore read as a picture's
// description instead: the harness writes a well-formed file from them (any
// header values, the pixel rows in a stored zlib stream, correct CRCs), so
// every colour type, bit depth, interlacing and the size cap are reached.
// For the 8-bit true-colour-with-alpha pictures it writes whole, the frame
// must be the input's pixels with red and blue swapped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/browser/chromium/PaintDecode.h"

namespace {

uint32_t Crc32(const std::string& bytes, size_t from)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void PutChunk(std::string& png, const char* type, const std::string& body)
{
    Put32(png, static_cast<uint32_t>(body.size()));
    const size_t start = png.size();
    png += type;
    png += body;
    Put32(png, Crc32(png, start));
}

// The rows as a zlib stream of stored (uncompressed) blocks.
std::string StoredZlib(const std::string& raw)
{
    std::string out = "\x78\x01";
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        out += static_cast<char>(at + n == raw.size() ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(out, (b << 16) | a);
    return out;
}

void CheckFrame(const std::string& png, std::vector<uint8_t>& bgra, int& width, int& height)
{
    if (!DecodePaintPng(png, bgra, width, height))
        return;
    if (width <= 0 || height <= 0 || width > kMaxPaintSide || height > kMaxPaintSide ||
        bgra.size() != static_cast<size_t>(width) * height * 4)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bgra;
    int width = 0;
    int height = 0;
    if (size >= 8 && data[0] == 0x89) {
        CheckFrame(std::string(reinterpret_cast<const char*>(data), size), bgra, width, height);
        return 0;
    }
    if (size < 6)
        return 0;
    // Sides: mostly small, or a value at the edges of the cap and of the
    // format (a wide picture is one to four rows high, to stay fast).
    static const uint32_t kEdges[] = {0, 1, 8191, 8192, 8193, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    const bool edge = data[0] & 0x80;
    const uint32_t w = edge ? kEdges[data[0] & 7] : 1u + (data[0] & 0x3F);
    const uint32_t h = edge ? 1u + (data[1] & 3) : 1u + (data[1] & 0x3F);
    static const uint8_t kColourTypes[] = {0, 2, 3, 4, 6, 1, 5, 7};
    static const uint8_t kDepths[] = {1, 2, 4, 8, 16, 3, 0, 32};
    const uint8_t colour = kColourTypes[data[2] & 7];
    const uint8_t depth = kDepths[(data[2] >> 3) & 7];
    const uint8_t interlace = (data[2] >> 6) & 1;
    const bool palette = data[2] >> 7;
    const uint8_t paletteSize = data[3];
    const uint8_t filterOrCompression = data[4] & 0x0F;   // mostly 0, sometimes invalid
    const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);

    std::string ihdr;
    Put32(ihdr, w);
    Put32(ihdr, h);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colour);
    ihdr += static_cast<char>(filterOrCompression == 15 ? 1 : 0);
    ihdr += static_cast<char>(filterOrCompression == 14 ? 1 : 0);
    ihdr += static_cast<char>(interlace);
    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(png, "IHDR", ihdr);
    size_t used = 0;
    if (palette || colour == 3) {
        const size_t n = std::min<size_t>(static_cast<size_t>(paletteSize) * 3, rest.size());
        PutChunk(png, "PLTE", rest.substr(0, n));
        used = n;
    }
    const std::string rows = rest.substr(used);
    PutChunk(png, "IDAT", StoredZlib(rows));
    PutChunk(png, "IEND", "");
    CheckFrame(png, bgra, width, height);

    // 8-bit RGBA, not interlaced, filter byte 0 on every row: the frame is
    // the pixels as given, blue first.
    if (colour == 6 && depth == 8 && !interlace && !palette && filterOrCompression < 14 && !edge && width > 0) {
        const size_t stride = 1 + static_cast<size_t>(w) * 4;
        if (rows.size() < stride * h)
            return 0;
        for (uint32_t y = 0; y < h; ++y)
            if (rows[y * stride] != 0)
                return 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const auto* in = reinterpret_cast<const uint8_t*>(rows.data()) + y * stride + 1 + x * 4;
                const uint8_t* out = bgra.data() + (static_cast<size_t>(y) * w + x) * 4;
                if (out[0] != in[2] || out[1] != in[1] || out[2] != in[0] || out[3] != in[3])
                    std::abort();
            }
    }
    return 0;
}
