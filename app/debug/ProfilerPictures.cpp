/*
 * Paints the profiler's graphs into byte buffers that the caller owns and sizes. DrawGraphColumn
 * paints one value at the column the caller names, while DrawLagColumn scrolls its picture itself
 * and then paints at the right edge. Both go through PutPixel, which checks no bounds, so
 * coordinates must be in range beforehand. The tables tie the pictures to their data: rows to
 * slots of the frame record, lag colours to stage indices.
 */
#include "app/debug/ProfilerPictures.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/log/CGLog.h"

// Order matters, since an entry belongs to the nearest group above it. Slots must agree with those
// ProfilerData::Sample fills, such as 27 for the display rate; min and max are the values at the
// foot and top of the graph.
const ProfilerRow kProfilerRows[28] = {
    {"Input", -1, 0, 0, 0},
    {"Message Processed", 1, 1, 1, 17},
    {"Emulator Pickup", 2, 1, 1, 17},
    {"Frame Generated", 3, 1, 1, 17},
    {"Frame Received", 4, 1, 1, 150},
    {"Frame Display", 5, 1, 1, 17},
    {"Client Video", -1, 0, 0, 0},
    {"First pkt queued", 7, 1, 1, 17},
    {"Last pkt queued", 8, 1, 1, 17},
    {"Frame ready", 9, 1, 1, 17},
    {"Frame submitted", 10, 1, 1, 17},
    {"Frame decoded", 11, 1, 1, 17},
    {"Frame to video", 12, 1, 1, 17},
    {"Frame to texture", 13, 1, 1, 17},
    {"GL draw begin", 14, 1, 1, 17},
    {"GL buffer preswap", 15, 1, 1, 17},
    {"GL buffer swap", 16, 1, 1, 17},
    {"CG Engine", -1, 0, 0, 0},
    {"Display FPS", 27, 4, 1, 62},
    {"Video Efficiency", 20, 7, 0, 100},
    {"Codec FPS", 18, 3, 1, 62},
    {"Burstiness", 23, 1, 1, 17},
    {"Ping Avg", 24, 1, 20, 200},
    {"Connection", 17, 5, 0, 1},
    {"Input Lag", 30, 2, 1, 17},
    {"Video Lag", 31, 1, 1, 17},
    {"Packets Lost", 19, 5, 0, 10000},
    {"Time Last Input", 32, 5, 0, 50000},
};

const Rgba kLagStageColours[kLagSteps] = {
    {255, 0, 255, 192}, {0, 192, 192, 192}, {0, 0, 255, 192},   {0, 255, 0, 192},   {255, 0, 255, 192},
    {0, 192, 0, 192},   {0, 255, 0, 192},   {255, 0, 0, 192},   {255, 255, 255, 192}, {192, 0, 0, 192},
    {0, 255, 255, 192}, {0, 0, 192, 192},   {255, 255, 0, 192}, {0, 192, 192, 192}, {255, 255, 0, 192},
};

void PutPixel(uint8_t* pixels, int width, int x, int y, Rgba colour)
{
    // Widened before multiplying; at width 320, x = 2 and y = 1 give byte 1288.
    uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

Rgba GetPixel(const uint8_t* pixels, int width, int x, int y)
{
    const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void FillGraphPicture(uint8_t* pixels)
{
    // Only the top and bottom rows are border; the side columns stay empty, as a scrolled column
    // would look.
    for (int y = 0; y < kGraphHeight; ++y)
        for (int x = 0; x < kGraphWidth; ++x)
            PutPixel(pixels, kGraphWidth, x, y, (y == 0 || y == kGraphHeight - 1) ? kGraphBorder : kGraphEmpty);
}

void ShiftPictureLeft(uint8_t* pixels, int width, int height)
{
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + rowBytes * y;
        // Source and destination overlap, hence memmove. Working row by row keeps the next row's
        // first pixel out, and the last column holds its old pixels until the caller paints it.
        std::memmove(row, row + 4, rowBytes - 4);
    }
}

void DrawGraphColumn(uint8_t* pixels, int x, uint32_t value, int kind, float min, float max)
{
    // In float: a value below the minimum fills nothing rather than wrapping.
    float f = max > min ? (static_cast<float>(value) - min) / (max - min) : 0.0f;
    if (!(f > 0.0f))
        f = 0.0f;
    if (f > 1.0f)
        f = 1.0f;
    // Value 9 in the range 1 to 17 gives f = 0.5 and h = 16, which fills i = 1 to 15 above the
    // bottom border.
    const int h = static_cast<int>(std::floor(f * kGraphHeight));
    const bool rate = kind == 3 || kind == 4 || kind == 5 || kind == 7;
    for (int i = 0; i < kGraphHeight; ++i) {
        const int y = kGraphHeight - 1 - i;
        if (i == 0 || i == kGraphHeight - 1) {
            PutPixel(pixels, kGraphWidth, x, y, kGraphBorder);
            continue;
        }
        if (i >= h) {
            PutPixel(pixels, kGraphWidth, x, y, kGraphEmpty);
            continue;
        }
        // Runs from 7 at i = 1 to 239 at i = 30. Rate kinds go from red at the foot to green at
        // the top, so low is bad; the others go the opposite way.
        const auto ramp = static_cast<uint8_t>(i * 255 / kGraphHeight);
        const Rgba colour = rate ? Rgba{static_cast<uint8_t>(255 - ramp), ramp, 0, 192}
                                 : Rgba{ramp, static_cast<uint8_t>(255 - ramp), 0, 192};
        PutPixel(pixels, kGraphWidth, x, y, colour);
    }
}

bool DrawLagColumn(uint8_t* pixels, const int* steps, size_t count)
{
    if (count < kLagSteps) {
        CGLog(7, "Attempt to graph lag stats without enough steps (%zu, not %zu)", count, kLagSteps);
        return false;
    }
    ShiftPictureLeft(pixels, kLagWidth, kLagHeight);
    const int x = kLagWidth - 1;
    // Signed 64-bit sums: a stage longer than the rows left must not wrap
    // into a huge value that paints it as background.
    int64_t t = steps[3] > 64 ? 0 : 64 - int64_t{steps[3]};
    int k = 3;
    Rgba colour = kLagStageColours[3];
    // Walks down from the middle through stages 3, 2, 1, 0, with t the level where the current
    // stage ends. With steps[3] = 10, t is 54 and v = 64 to 55 take colour 3.
    for (int v = 64; v >= 1; --v) {
        // A loop and not an if, because a stage of zero length has to be passed without taking a
        // pixel.
        while (v <= t) {
            --k;
            if (k < 0) {
                t = 0;
                colour = kLagBackground;
            } else {
                colour = kLagStageColours[k];
                t -= steps[k];
            }
        }
        PutPixel(pixels, kLagWidth, x, 127 - v, colour);
    }
    // The other half climbs from the middle through stages 4 to 14. It paints v = 64 again, so
    // that row ends up with this half's colour.
    t = 64 + int64_t{steps[4]};
    k = 4;
    colour = kLagStageColours[4];
    for (int v = 64; v <= 127; ++v) {
        while (v >= t) {
            ++k;
            if (k < static_cast<int>(kLagSteps)) {
                t += steps[k];
                colour = kLagStageColours[k];
            } else {
                // Beyond the highest v of 127, so the loop ends here and the rest of the column is
                // background.
                t = 255;
                colour = kLagBackground;
            }
        }
        PutPixel(pixels, kLagWidth, x, 127 - v, colour);
    }
    // A tick every 16 ms from the middle: green and alpha flipped, by bytes.
    for (int y = 127; y >= 15; y -= 16) {
        uint8_t* p = pixels + (static_cast<size_t>(y) * kLagWidth + x) * 4;
        // The flips show on bars and background alike: alpha 192 becomes 128 and 128 becomes 192.
        p[1] ^= 0xFF;
        p[3] ^= 0x40;
    }
    return true;
}
