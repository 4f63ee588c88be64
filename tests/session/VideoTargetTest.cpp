// The video target: one staged frame, taking it, conversions to RGBA, and
// the faults around sizes and formats.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "media/buffers/CVideoBuffer.h"
#include "session/targets/CACVideoTarget.h"
#include "support/CapturingLogDestination.h"

using QuorvellaConnection::CACVideoTarget;

namespace {

// Builds a picture whose region covers its whole size. The number of bytes is not tied to width,
// height and format, so a test can deliver fewer than the size calls for.
std::unique_ptr<CVideoBuffer> Picture(int32_t format, int32_t width, int32_t height, std::vector<uint8_t> bytes,
                                      int32_t frame = 1)
{
    auto owned = std::make_unique<CVideoBuffer>();
    CVideoBuffer& buffer = *owned;
    CVideoBufferInfo info;
    info.width = info.regionWidth = width;
    info.height = info.regionHeight = height;
    info.pixelFormat = format;
    info.dataFormat = CG_FORMAT_STREAM;  // a byte store of any length
    buffer.SetFormat(info, 0);
    buffer.Overwrite(bytes.data(), bytes.size(), false);
    buffer.GetInfo().frameNumber = frame;
    return owned;
}

// Kind 2 is an ordinary frame; kind 1 is the placeholder, which does not count as a first frame.
void Draw(CACVideoTarget& target, const std::unique_ptr<CVideoBuffer>& buffer, int kind = 2)
{
    target.DrawScreen(*buffer, kind);
}

}  // namespace

TEST(VideoTarget, OnlyTheNewestFrameIsTakenAndOnlyOnce)
{
    CACVideoTarget target;
    auto a = Picture(CG_FORMAT_JSXRGB, 1, 1, {1, 2, 3, 4}, 5);
    auto b = Picture(CG_FORMAT_JSXRGB, 1, 1, {5, 6, 7, 8}, 6);
    Draw(target, a);
    // The second frame replaces the first, which is lost without ever being taken.
    Draw(target, b);
    uint32_t w = 0, h = 0;
    float aspect = 0;
    // Set to true so that the false checked for solid below must have come from the call.
    bool solid = true, planar = true;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(target.GetCurrentFramePixels(&w, &h, &aspect, &solid, &planar, &pixels, CG_FORMAT_JSXRGB));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(target.GetCurrentFrameNumber(), 6);
    EXPECT_FALSE(solid);
    // Taking the frame empties the stage, so the next call has nothing to give and returns false.
    EXPECT_FALSE(target.GetCurrentFramePixels(&w, &h, &aspect, &solid, &planar, &pixels, CG_FORMAT_JSXRGB));
}

TEST(VideoTarget, ConversionsToRgbaKeepTheTopBits)
{
    struct Case {
        int32_t format;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // Small channels are shifted up without filling the low bits: 31 << 3 = 248 and 63 << 2 = 252,
    // so full white does not reach 255. The BGR formats swap the first and third byte, and alpha
    // is 255 even where the X byte is 0.
    const Case kCases[] = {
        {CG_FORMAT_RGB565, {0xFF, 0xFF}, {248, 252, 248, 255}},
        {CG_FORMAT_RGB555, {0xFF, 0x7F}, {248, 248, 248, 255}},
        {CG_FORMAT_BGRX, {10, 20, 30, 0}, {30, 20, 10, 255}},
        {CG_FORMAT_BGR, {10, 20, 30}, {30, 20, 10, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        CACVideoTarget target;
        auto picture = Picture(c.format, 1, 1, c.in);
        Draw(target, picture);
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(target.GetCurrentFramePixels(nullptr, nullptr, nullptr, nullptr, nullptr, &pixels, CG_FORMAT_JSXRGB));
        EXPECT_EQ(pixels, c.out);
    }
}

TEST(VideoTarget, SetDimensionsDerivesAMissingAspect)
{
    CACVideoTarget target;
    // An aspect of 0 is replaced by width over height: 192 / 240 = 0.8.
    target.SetDimensions(192, 240, 0.0f);
    float aspect = 0;
    target.GetDimensions(nullptr, nullptr, &aspect);
    EXPECT_FLOAT_EQ(aspect, 0.8f);
}

TEST(VideoTarget, ZeroLengthFrameIsTakenWithoutTouchingThePixels)
{
    CACVideoTarget target;
    auto empty = Picture(CG_FORMAT_JSXRGB, 0, 0, {});
    Draw(target, empty);
    std::vector<uint8_t> pixels{9, 9};
    // True means that a frame was taken, not that pixels were written: the caller's old contents
    // stay.
    EXPECT_TRUE(target.GetCurrentFramePixels(nullptr, nullptr, nullptr, nullptr, nullptr, &pixels, CG_FORMAT_JSXRGB));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{9, 9}));
}

TEST(VideoTarget, RefusedRequestsAreLoggedAndLeaveTheFrameStaged)
{
    struct Case {
        int32_t staged;
        int requested;
        const char* line;
    };
    // The first two rows ask for an output that the conversion does not offer; the last two stage
    // a format it cannot read.
    const Case kCases[] = {
        {CG_FORMAT_JSXRGB, 5, "You can only have the output in XRGB format, not 5"},
        {CG_FORMAT_JSXRGB, CG_FORMAT_BGRX, "This converts the image to CG_FORMAT_JSXRGB ONLY, not 1"},
        {0, CG_FORMAT_JSXRGB, "Cannot convert a frame of pixel format 0"},  // no size per pixel
        {9, CG_FORMAT_JSXRGB, "Cannot convert a frame of pixel format 9"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        CapturingLogDestination log;
        CACVideoTarget target;
        auto picture = Picture(c.staged, 1, 1, {1, 2, 3, 4}, 7);
        Draw(target, picture);
        std::vector<uint8_t> pixels;
        EXPECT_FALSE(target.GetCurrentFramePixels(nullptr, nullptr, nullptr, nullptr, nullptr, &pixels, c.requested));
        EXPECT_TRUE(log.Contains(c.line));
        // Still there for a request that can be served: its own format.
        EXPECT_TRUE(target.GetCurrentFramePixels(nullptr, nullptr, nullptr, nullptr, nullptr, &pixels, c.staged));
        EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

TEST(VideoTarget, DimensionsComeFromThePictureNotOnlyTheSetUp)
{
    struct Case {
        int32_t format;
        int requested;
    };
    const Case kCases[] = {{CG_FORMAT_JSXRGB, CG_FORMAT_JSXRGB}, {CG_FORMAT_RGB565, CG_FORMAT_JSXRGB}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        CACVideoTarget target;
        target.SetDimensions(1280, 720, 0.0f);  // the set-up says one size ...
        const int bpp = CVideoBufferInfo::GetBytesPerPixel(c.format);
        // RGB565 takes two bytes per pixel, so 4 * 2 pixels come in as 16 bytes and leave as 32;
        // the other row is 32 bytes both ways.
        auto picture = Picture(c.format, 4, 2, std::vector<uint8_t>(static_cast<size_t>(4 * 2 * bpp), 0x40));
        Draw(target, picture);  // ... the picture is another
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(target.GetCurrentFramePixels(&w, &h, nullptr, nullptr, nullptr, &pixels, c.requested));
        EXPECT_EQ(w, 4u);
        EXPECT_EQ(h, 2u);
        EXPECT_EQ(pixels.size(), 4u * 2u * 4u);
    }
}

TEST(VideoTarget, ShortPictureIsPaddedToItsDimensions)
{
    CACVideoTarget target;
    // Four pixels declared, three delivered.
    auto picture = Picture(CG_FORMAT_JSXRGB, 2, 2, std::vector<uint8_t>(12, 7));
    Draw(target, picture);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(target.GetCurrentFramePixels(&w, &h, nullptr, nullptr, nullptr, &pixels, CG_FORMAT_JSXRGB));
    ASSERT_EQ(pixels.size(), static_cast<size_t>(w) * h * 4);
    // 2 * 2 pixels need 16 bytes and 12 came. Index 11 is the last delivered byte and index 12 the
    // first of the zero padding, so a caller can index by the reported size.
    EXPECT_EQ(pixels[11], 7);
    EXPECT_EQ(pixels[12], 0);
}

TEST(VideoTarget, FirstFrameFlagIgnoresThePlaceholder)
{
    CACVideoTarget target;
    auto picture = Picture(CG_FORMAT_JSXRGB, 1, 1, {1, 2, 3, 4});
    Draw(target, picture, 1);
    EXPECT_FALSE(target.HasDrawnFirstFrame());
    Draw(target, picture, 2);
    EXPECT_TRUE(target.HasDrawnFirstFrame());
}

TEST(VideoTarget, ClearedFrameReadyCallbackIsNeitherRunningNorCalledAgain)
{
    CACVideoTarget target;
    // The drawing thread, the clearing thread and the test thread share these, hence the atomics.
    struct State {
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
    } state;
    target.SetFrameReadyCallback(
        [](int, void* argument) {
            auto* s = static_cast<State*>(argument);
            s->inside.store(true);
            // Holds the callback open until the test lets go, so that clearing can meet a call in
            // progress.
            while (!s->release.load())
                std::this_thread::yield();
            s->calls.fetch_add(1);
            // Reset last, so that false means the call has done all its work, the count included.
            s->inside.store(false);
        },
        &state);
    auto picture = Picture(CG_FORMAT_JSXRGB, 1, 1, {1, 2, 3, 4});
    std::thread drawer([&] { target.DrawScreen(*picture, 2); });
    // Without this wait the clearing could come before the draw, and the callback would never run.
    while (!state.inside.load())
        std::this_thread::yield();
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        target.SetFrameReadyCallback(nullptr, nullptr);
        cleared.store(true);
        // Whatever the scheduling, clearing returned only after the call ended.
        EXPECT_FALSE(state.inside.load());
    });
    // Has to come before the joins: the drawer spins in the callback until then, and the clearer
    // may be waiting for that call to end.
    state.release.store(true);
    drawer.join();
    clearer.join();
    EXPECT_TRUE(cleared.load());
    // The callback is gone, so this draw must leave the count at 1.
    target.DrawScreen(*picture, 2);
    EXPECT_EQ(state.calls.load(), 1);
}
