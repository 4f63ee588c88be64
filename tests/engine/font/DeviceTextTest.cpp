/*
 * Renders text to RGBA bitmaps through the device layer and checks size, alignment, wrapping,
 * clipping and alpha, then font selection and the reported DPI. Most tests call render() and judge
 * the result by where its non-zero alpha lies, with a few pixels of tolerance because glyph shapes
 * do not fill their cells. The rendering tests skip themselves when the DejaVu fonts are not
 * installed. The shared bitmap context and the display metrics source outlive a single call, so
 * the order of calls matters where they are used.
 */
#include "engine/font/Device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../platform/EngineTempDir.h"
#include "FontFixtures.h"

using engine2d::BitmapDC;
using engine2d::Color3B;
using engine2d::Data;
using engine2d::Device;
using engine2d::Size;

namespace {

// Horizontal alignment sits in the low four bits and vertical in the next four, so one of each can
// be combined with OR: right and bottom give 0x22.
constexpr int kLeft = 0x01, kRight = 0x02, kCentre = 0x03;
constexpr int kTop = 0x10, kBottom = 0x20;

struct Rendered {
    Data data;
    int width = 0;
    int height = 0;
    // Starts as true so that the later check for false proves the renderer wrote it.
    bool premultiplied = true;

    // Pixels are four bytes each, stored row by row with alpha last. Nothing checks the range, so
    // the data must not be null and x and y must lie inside the bitmap.
    int alpha(int x, int y) const { return data.getBytes()[(y * width + x) * 4 + 3]; }
    // First and last row and column holding any coverage (-1 when none).
    void inkBounds(int& left, int& top, int& right, int& bottom) const
    {
        left = top = right = bottom = -1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (alpha(x, y) == 0) {
                    continue;
                }
                // Rows are visited from top to bottom, so the first inked row fixes top and the
                // latest one sets bottom. Columns start over on each row, so left and right need a
                // minimum and a maximum.
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
    }
};

// The size and the premultiplied flag come back through the result's own fields. Callers must
// check the data for null before reading pixels.
Rendered render(const char* text, const Size& box, int alignment, const std::string& font = "DejaVu Sans",
                uint8_t alpha = 255, float size = 20)
{
    Rendered r;
    r.data = Device::getTextureDataForText(text, font, size, box, Color3B(10, 20, 30), alpha, alignment, r.width,
                                           r.height, r.premultiplied);
    return r;
}

bool haveDejaVu()
{
    return !fontfixtures::dejaVu("DejaVuSans.ttf").empty();
}

}  // namespace

TEST(DeviceTextTest, ZeroBoxFitsTheText)
{
    if (!haveDejaVu()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    const Rendered r = render("Hello", Size(0, 0), kLeft | kTop);
    ASSERT_FALSE(r.data.isNull());
    BitmapDC& dc = Device::sharedBitmapDC();
    // No font is set here: the measurement relies on the shared context still holding the font
    // that render() selected just before.
    const Size measured = dc.sizeWithText("Hello", engine2d::kTextWordBreak, 0);
    EXPECT_EQ(r.width, int(measured.width));
    EXPECT_EQ(r.height, int(measured.height));
    EXPECT_FALSE(r.premultiplied);
    EXPECT_EQ(r.data.getSize(), r.width * r.height * 4);
    // Fill colour everywhere, coverage in alpha.
    EXPECT_EQ(r.data.getBytes()[0], 10);
    EXPECT_EQ(r.data.getBytes()[1], 20);
    EXPECT_EQ(r.data.getBytes()[2], 30);
}

TEST(DeviceTextTest, AlignmentInAFixedBox)
{
    if (!haveDejaVu()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    // Rendered without a box to learn the natural height, which bounds where the ink may lie in
    // the taller box below.
    const Rendered natural = render("Ag", Size(0, 0), kLeft | kTop);
    ASSERT_FALSE(natural.data.isNull());
    struct Case {
        const char* name;
        int alignment;
        bool right;       // ink at the right edge
        bool centredX;
        bool bottom;      // ink at the bottom edge
    };
    const Case cases[] = {
        {"top left", kLeft | kTop, false, false, false},
        {"bottom right", kRight | kBottom, true, false, true},
        {"centre", kCentre | 0x30, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = render("Ag", Size(200, 100), c.alignment);
        ASSERT_EQ(r.width, 200);
        ASSERT_EQ(r.height, 100);
        int left, top, right, bottom;
        r.inkBounds(left, top, right, bottom);
        ASSERT_GE(left, 0);
        if (c.right) {
            EXPECT_GE(right, 200 - 4);
        } else if (c.centredX) {
            // The middle of the ink must lie within 4 pixels of x = 100, half the box width.
            EXPECT_NEAR((left + right) / 2, 100, 4);
        } else {
            EXPECT_LE(left, 3);
        }
        if (c.bottom) {
            // The text's cell ends at the box's bottom; the descender of "g" is in it.
            EXPECT_GE(bottom, 100 - 6);
            EXPECT_GE(top, 100 - natural.height);
        } else if (!c.centredX) {
            EXPECT_LE(top, natural.height);
        }
    }
}

TEST(DeviceTextTest, ShortBoxClipsAndWrapsWords)
{
    if (!haveDejaVu()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    const Rendered line = render("one two three", Size(0, 0), kLeft | kTop);
    ASSERT_FALSE(line.data.isNull());
    // Narrow: breaks between words, so the text grows to three lines.
    const Rendered wrapped = render("one two three", Size(60, 0), kLeft | kTop);
    ASSERT_FALSE(wrapped.data.isNull());
    EXPECT_EQ(wrapped.width, 60);
    // A box height of 0 lets the bitmap grow, so three words on three lines give exactly three
    // times the single-line height.
    EXPECT_EQ(wrapped.height, 3 * line.height);
    // A box shorter than the text clips it to the box.
    const Rendered clipped = render("one two three", Size(60, line.height), kLeft | kTop);
    ASSERT_FALSE(clipped.data.isNull());
    EXPECT_EQ(clipped.height, line.height);
}

TEST(DeviceTextTest, AmpersandAndAlpha)
{
    if (!haveDejaVu()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    const Rendered amp = render("&", Size(0, 0), kLeft | kTop);
    ASSERT_FALSE(amp.data.isNull());
    int l, t, r, b;
    amp.inkBounds(l, t, r, b);
    // The left bound stays at -1 if nothing was drawn, so this fails should the ampersand be
    // swallowed instead of rendered.
    EXPECT_GE(l, 0);

    // The larger size makes the stem of the "I" wide enough to contain fully covered pixels; with
    // only partly covered edges the maximum would stay below 128.
    const Rendered half = render("I", Size(0, 0), kLeft | kTop, "DejaVu Sans", 128, 40);
    ASSERT_FALSE(half.data.isNull());
    int maxAlpha = 0;
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            maxAlpha = std::max(maxAlpha, half.alpha(x, y));
        }
    }
    EXPECT_EQ(maxAlpha, 128);  // full coverage at alpha 128
}

TEST(DeviceTextTest, TrueTypeFileByPathAndBadSizes)
{
    const std::string mono = fontfixtures::dejaVu("DejaVuSansMono.ttf");
    if (mono.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    EngineTempDir dir;
    // Copies the installed font under another name, so the face name expected below can come only
    // from the file name.
    dir.write("fonts/Mono.ttf", [&] {
        std::ifstream in(mono, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }());
    BitmapDC dc;
    ASSERT_TRUE(dc.setFont(dir.file("fonts/Mono.ttf"), 16));
    EXPECT_EQ(dc.customFontPath(), dir.file("fonts/Mono.ttf"));
    EXPECT_EQ(dc.faceName(), "Mono");
    // Monospace: every character as wide as the next.
    EXPECT_EQ(dc.sizeWithText("iiii", 0, 0).width, dc.sizeWithText("WWWW", 0, 0).width);
    // Choosing a family by name must clear the custom path left by the font file.
    ASSERT_TRUE(dc.setFont("DejaVu Sans", 16));
    EXPECT_EQ(dc.customFontPath(), "");

    // A size of 0 or less still makes a font of at least one pixel.
    EXPECT_TRUE(dc.setFont("DejaVu Sans", -4));
    EXPECT_EQ(dc.fontHeight(), 1);
    Size size(0, 0);
    // Drawing into an empty box with the one-pixel font only has to return; no output is checked.
    dc.drawText("x", size, kLeft | kTop);

    // Boxes past the bitmap limit are refused rather than cut to 16 bits.
    const Rendered huge = render("x", Size(70000, 10), kLeft | kTop);
    EXPECT_TRUE(huge.data.isNull());
    const Rendered nothing = render("", Size(0, 0), kLeft | kTop);
    EXPECT_TRUE(nothing.data.isNull());
}

TEST(DeviceTextTest, DpiFromTheDisplay)
{
    struct Case {
        const char* name;
        bool known;
        int pixels;
        int millimetres;
        int dpi;
    };
    // 508 mm is 20 inches, so 1920 pixels give 96 DPI and 3840 give 192. Without a source or a
    // physical width the answer falls back to 96, so the last row is the one that proves the
    // calculation.
    const Case cases[] = {
        {"no display source", false, 0, 0, 96},
        {"physical width 0", true, 1920, 0, 96},
        {"a 20-inch-wide 1920 screen", true, 1920, 508, 96},
        {"a 4K screen of the same width", true, 3840, 508, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.known) {
            Device::setDisplayMetricsSource([c](int& pixels, int& mm) {
                pixels = c.pixels;
                mm = c.millimetres;
                return true;
            });
        } else {
            Device::setDisplayMetricsSource(nullptr);
        }
        EXPECT_EQ(Device::getDpi(), c.dpi);
    }
    // The source belongs to Device rather than to this test, so it is cleared to keep later tests
    // on the default.
    Device::setDisplayMetricsSource(nullptr);
}
