/*
 * Rewrites each source pixel as red, green, blue and alpha bytes, with one loop for each pixel
 * layout and the two 16-bit layouts sharing theirs.
 */
#include "media/buffers/PixelConvert.h"

#include <cstring>

#include "media/buffers/CVideoBufferInfo.h"

bool ConvertToRGBA(int32_t format, const uint8_t* in, size_t count, uint8_t* out)
{
    switch (format) {
    case CG_FORMAT_BGRX:
        // This sets the alpha bytes ahead of the loop, which writes only three of every four. It
        // runs before the input is read, so in and out must not overlap.
        std::memset(out, 255, count * 4);
        for (size_t i = 0; i < count; ++i) {
            out[i * 4 + 0] = in[i * 4 + 2];
            out[i * 4 + 1] = in[i * 4 + 1];
            out[i * 4 + 2] = in[i * 4 + 0];
        }
        return true;
    case CG_FORMAT_BGR:
        for (size_t i = 0; i < count; ++i) {
            out[i * 4 + 0] = in[i * 3 + 2];
            out[i * 4 + 1] = in[i * 3 + 1];
            out[i * 4 + 2] = in[i * 3 + 0];
            out[i * 4 + 3] = 255;
        }
        return true;
    case CG_FORMAT_RGB565:
    case CG_FORMAT_RGB555:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t lo = in[i * 2];
            const uint32_t hi = in[i * 2 + 1];
            // The pixel is little-endian. The low bits of each widened channel stay zero, so
            // 0xFFFF in RGB565 becomes 248, 252, 248, 255.
            const uint32_t v = lo + 256 * hi;
            if (format == CG_FORMAT_RGB565) {
                out[i * 4 + 0] = static_cast<uint8_t>(hi & 0xF8);
                out[i * 4 + 1] = static_cast<uint8_t>((v >> 3) & 0xFC);
            } else {
                out[i * 4 + 0] = static_cast<uint8_t>((v >> 7) & 0xF8);
                out[i * 4 + 1] = static_cast<uint8_t>((v >> 2) & 0xF8);
            }
            out[i * 4 + 2] = static_cast<uint8_t>((lo << 3) & 0xFF);
            out[i * 4 + 3] = 255;
        }
        return true;
    default: return false;
    }
}
