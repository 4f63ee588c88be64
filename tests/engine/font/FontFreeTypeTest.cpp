/*
 * Checks FontFreeType against installed DejaVu fonts, a small BDF font and fonts assembled by the
 * fixtures. Most tests get a face from open(), which returns an owning FontPtr, and several read
 * it through glyphOf(), which copies the bitmap and metrics into a Glyph. Tests that need a system
 * font skip when it is absent, while the others write their input into an EngineTempDir or pass
 * pixels directly. Built shapes fall on whole pixels, so their sizes and positions are compared
 * exactly; outlines of real fonts are compared with the plain glyph, within a pixel where rounding
 * may differ.
 */
#include "engine/font/FontFreeType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "../platform/EngineTempDir.h"
#include "FontFixtures.h"

using engine2d::FontFreeType;
using engine2d::GlyphSet;
using engine2d::Rect;
using namespace fontfixtures;

namespace {

// Gives the font back through release() instead of delete. Because this runs whenever a FontPtr is
// reset or leaves scope, an ASSERT that returns early from a test still lets go of the font.
struct FontDeleter {
    void operator()(FontFreeType* f) const
    {
        if (f != nullptr) {
            f->release();
        }
    }
};
using FontPtr = std::unique_ptr<FontFreeType, FontDeleter>;

// The result is null when create() fails, so tests assert on it before use. An outline of 0 means
// none.
FontPtr open(const std::string& path, float size, bool distanceField = false, float outline = 0)
{
    return FontPtr(FontFreeType::create(path, size, GlyphSet::DYNAMIC, "", distanceField, outline));
}

struct Glyph {
    std::vector<unsigned char> pixels;
    long width = 0;
    long height = 0;
    Rect rect;
    int advance = 0;
    bool hasBitmap = false;
};

// bytesPerPixel must match how the font was opened: 1 for a plain font, 2 for an outlined one.
// Passing 1 for an outlined font would copy half the bitmap, and loops over pixel pairs would then
// run past the vector. The pixels are copied so that a Glyph does not depend on the font's buffer.
// Metrics are filled in even when there is no bitmap, as for a space.
Glyph glyphOf(FontFreeType& font, char32_t c, int bytesPerPixel = 1)
{
    Glyph g;
    const unsigned char* p = font.getGlyphBitmap(c, g.width, g.height, g.rect, g.advance);
    g.hasBitmap = p != nullptr;
    if (p != nullptr) {
        g.pixels.assign(p, p + g.width * g.height * bytesPerPixel);
    }
    return g;
}

// A 10-pixel BDF font with one 10 x 3 glyph "A": its rows are two bytes
// apart in FreeType's bitmap, one bit per pixel.
const char* kBdf =
    "STARTFONT 2.1\n"
    "FONT -test-fixed-medium-r-normal--10-100-72-72-c-100-iso10646-1\n"
    "SIZE 10 72 72\n"
    "FONTBOUNDINGBOX 10 10 0 -2\n"
    "STARTPROPERTIES 5\n"
    "PIXEL_SIZE 10\n"
    "FONT_ASCENT 8\n"
    "FONT_DESCENT 2\n"
    "CHARSET_REGISTRY \"ISO10646\"\n"
    "CHARSET_ENCODING \"1\"\n"
    "ENDPROPERTIES\n"
    "CHARS 1\n"
    "STARTCHAR A\n"
    "ENCODING 65\n"
    "SWIDTH 1000 0\n"
    "DWIDTH 11 0\n"
    "BBX 10 3 0 0\n"
    "BITMAP\n"
    "FFC0\n"
    "8040\n"
    "AAC0\n"
    "ENDCHAR\n"
    "ENDFONT\n";

// A glyph-format font: glyph 1 ("A") is a square half an em wide.
std::string glyphFormatFont(int cmapEncoding = 1)
{
    HeaderSpec h;
    h.unitsPerEm = 1024;
    h.shift = 10;
    h.glyphCount = 2;
    // Glyph 0 has no data, so its two loca offsets are equal. The square covers 512 of the 1024
    // units in an em.
    const std::vector<std::string> glyphs = {"", squareRecord(512)};
    SfntSpec s;
    s.glyphDataFormat = 0x4654;
    // A symbol cmap conventionally places its characters at 0xF000 plus the code, so 'A' (0x41) is
    // stored as 0xF041.
    s.cmap = {{cmapEncoding == 0 ? 0xF041 : 'A', 1}};
    s.cmapEncoding = cmapEncoding;
    s.advances = {512, 1024};
    s.loca = locaFor(glyphs);
    s.extraTables["FTFH"] = buildHeader(h);
    s.extraTables["FTFG"] = join(glyphs);
    return buildSfnt(s);
}

}  // namespace

TEST(FontFreeTypeTest, SizesOfOneFileShareOneCopyOfItsBytes)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontPtr small = open(path, 12);
    // Size and outline both differ from the first font, which shows that sharing depends on the
    // path alone.
    FontPtr large = open(path, 30, false, 2);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(FontFreeType::sharedFileUseCount(path), 2);
    EXPECT_GT(large->getFontMaxHeight(), small->getFontMaxHeight());
    small.reset();
    EXPECT_EQ(FontFreeType::sharedFileUseCount(path), 1);
    large.reset();
    // The last font to go must also drop the shared bytes, or they would outlive their users.
    EXPECT_EQ(FontFreeType::sharedFileUseCount(path), 0);
}

TEST(FontFreeTypeTest, OpeningFailsCleanly)
{
    EngineTempDir dir;
    dir.write("junk.ttf", "not a font at all");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {{"missing file", dir.file("missing.ttf")}, {"not a font", dir.file("junk.ttf")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(open(c.path, 20));
        // A failed open must not leave a use of the file behind, even where the file exists and
        // could be read.
        EXPECT_EQ(FontFreeType::sharedFileUseCount(c.path), 0);
    }
}

TEST(FontFreeTypeTest, KerningTables)
{
    const std::string sans = dejaVu("DejaVuSans.ttf");
    const std::string mono = dejaVu("DejaVuSansMono.ttf");
    if (sans.empty() || mono.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontPtr kerned = open(sans, 40);
    FontPtr plain = open(mono, 40);
    ASSERT_TRUE(kerned && plain);
    // Starts at a value no call should report, so a count that was never written shows up.
    int count = -1;
    auto av = kerned->getHorizontalKernings(U"AV", count);
    ASSERT_TRUE(av);
    EXPECT_EQ(count, 2);
    // Entry i is the kerning between character i and the one before it. The first character has no
    // predecessor, so its entry is 0, and entry 1 holds the A-V pair, which is pulled together.
    EXPECT_EQ(av[0], 0);
    EXPECT_LT(av[1], 0);
    EXPECT_EQ(kerned->getKerningBetween(U'A', U'V'), av[1]);

    // A font without kerning still returns a full table of zeros; null is kept for empty text, as
    // checked below.
    auto none = plain->getHorizontalKernings(U"AVAV", count);
    ASSERT_TRUE(none);
    EXPECT_EQ(count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(none[i], 0);
    }
    EXPECT_FALSE(kerned->getHorizontalKernings(U"", count));
    // count still held 4 from the previous call, so this proves that the empty case resets it.
    EXPECT_EQ(count, 0);
}

TEST(FontFreeTypeTest, GlyphBitmapsPlainOutlinedAndSpace)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontPtr plainFont = open(path, 24);
    FontPtr outlined = open(path, 24, false, 2);
    ASSERT_TRUE(plainFont && outlined);
    EXPECT_FLOAT_EQ(outlined->getOutlineSize(), 2.0f);

    const Glyph space = glyphOf(*plainFont, U' ');
    // A space has nothing to draw but must still move the pen, so a null bitmap alone does not
    // mean that the lookup failed.
    EXPECT_FALSE(space.hasBitmap);
    EXPECT_GT(space.advance, 0);

    const Glyph plain = glyphOf(*plainFont, U'H');
    ASSERT_TRUE(plain.hasBitmap);
    EXPECT_EQ(long(plain.rect.size.width), plain.width);
    EXPECT_EQ(long(plain.rect.size.height), plain.height);

    // An outlined glyph has two bytes per pixel: the outline's coverage first, then the glyph's
    // own.
    const Glyph outline = glyphOf(*outlined, U'H', 2);
    ASSERT_TRUE(outline.hasBitmap);
    // A 2-pixel border on every side.
    EXPECT_NEAR(outline.width, plain.width + 4, 1);
    EXPECT_NEAR(outline.height, plain.height + 4, 1);
    EXPECT_EQ(outline.advance, plain.advance);
    // y = outline size - top of the blend, which is the glyph's top + 2.
    EXPECT_NEAR(outline.rect.origin.y, plain.rect.origin.y, 1);
    // The glyph's own channel holds all of the plain glyph's coverage.
    long glyphSum = 0;
    long outlineSum = 0;
    for (long i = 0; i < outline.width * outline.height; ++i) {
        outlineSum += outline.pixels[size_t(i * 2)];
        glyphSum += outline.pixels[size_t(i * 2 + 1)];
    }
    // Comparing sums avoids having to know where the glyph sits inside the larger bitmap. The 0L
    // start makes accumulate add in long, like the loop above.
    EXPECT_EQ(glyphSum, std::accumulate(plain.pixels.begin(), plain.pixels.end(), 0L));
    EXPECT_GT(outlineSum, glyphSum);
}

TEST(FontFreeTypeTest, MonoBitmapRowsAreExpanded)
{
    EngineTempDir dir;
    dir.write("mono.bdf", kBdf);
    FontPtr font = open(dir.file("mono.bdf"), 10);
    ASSERT_TRUE(font);
    const Glyph a = glyphOf(*font, U'A');
    ASSERT_TRUE(a.hasBitmap);
    ASSERT_EQ(a.width, 10);
    ASSERT_EQ(a.height, 3);
    EXPECT_EQ(a.advance, 11);
    // Bits are read from the high end of each row and the last six are padding. 8040 is 1000 0000
    // 01 and then padding, which gives a pixel at each end; AAC0 is 1010 1010 11.
    const char* rows[] = {"##########", "#........#", "#.#.#.#.##"};
    for (int r = 0; r < 3; ++r) {
        std::string seen;
        for (int c = 0; c < 10; ++c) {
            // Expanded pixels may only be 0 or 255. Another value prints as '?', so a failure
            // shows where it occurred.
            seen += a.pixels[size_t(r * 10 + c)] == 255 ? '#' : (a.pixels[size_t(r * 10 + c)] == 0 ? '.' : '?');
        }
        EXPECT_EQ(seen, rows[r]) << "row " << r;
    }
}

TEST(FontFreeTypeTest, DistanceMapOfABlock)
{
    // A full 10 x 12 block: the map is 16 x 18, the block's rows starting at
    // the map's top row, three columns in.
    const std::vector<unsigned char> block(10 * 12, 255);
    // The map is six larger each way: 10 + 6 = 16 and 12 + 6 = 18. Across, the margin is split
    // three and three, so the block fills columns 3 to 12; down, all six extra rows lie below it.
    const std::vector<unsigned char> map = FontFreeType::makeDistanceMap(block.data(), 10, 12);
    ASSERT_EQ(map.size(), 16u * 18u);
    // 128 marks the edge, with larger values inside the block and smaller ones outside.
    auto at = [&](int x, int y) { return int(map[size_t(y * 16 + x)]); };
    EXPECT_GT(at(8, 5), 128);   // deep inside
    EXPECT_GT(at(3, 0), 128);   // the block's top-left pixel
    EXPECT_LT(at(2, 0), 128);   // just left of it
    EXPECT_GT(at(12, 11), 128);  // the block's bottom-right pixel
    EXPECT_LT(at(12, 12), 128);  // just below it
    // The block ends at y = 12 and the centre of row 17 is at 17.5, so the distance is 5.5 and 5.5
    // * 16 = 88, leaving 40.
    EXPECT_EQ(at(8, 17), 128 - 88);  // 5.5 pixels below the edge, 16 levels a pixel
    // Distances grow away from the edge.
    EXPECT_GT(at(1, 5), at(0, 5));
    // Column 5 has its centre 2.5 pixels inside the left edge, column 3 only 0.5.
    EXPECT_GT(at(5, 5), at(3, 5));
}

TEST(FontFreeTypeTest, DrawingIntoAPageClipsAtItsEdges)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    struct Case {
        const char* name;
        bool distanceField;
        float outline;
        int bytesPerPixel;
    };
    const Case cases[] = {{"plain", false, 0, 1}, {"outline", false, 1, 2}, {"distance field", true, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontPtr font = open(path, 24, c.distanceField, c.outline);
        ASSERT_TRUE(font);
        long w = 0;
        long h = 0;
        Rect rect;
        int advance = 0;
        const unsigned char* bitmap = font->getGlyphBitmap(U'W', w, h, rect, advance);
        ASSERT_NE(bitmap, nullptr);
        // Four rows of page: a glyph near the right and bottom edges writes
        // only what fits (ASan checks the rest), as does one above and left.
        constexpr int kRows = 4;
        constexpr int kWidth = FontFreeType::kPageWidth;
        std::vector<unsigned char> page(size_t(kWidth) * kRows * size_t(c.bytesPerPixel), 0);
        // The glyph starts three columns from the right edge, in row 2 of 4, so at most a 3 x 2
        // corner of the page may change.
        font->drawGlyphIntoPage(page.data(), kRows, kWidth - 3, 2, bitmap, w, h);
        for (int row = 0; row < kRows; ++row) {
            // Rows 0 and 1 must stay empty across the full width, rows 2 and 3 up to the last
            // three columns. A glyph that wrapped at the right edge would show up at the start of
            // the next row.
            for (int x = 0; x < (row < 2 ? kWidth : kWidth - 3); ++x) {
                ASSERT_EQ(page[size_t((row * kWidth + x) * c.bytesPerPixel)], 0) << "row " << row << " x " << x;
            }
        }
        std::fill(page.begin(), page.end(), 0);
        // This glyph lies wholly above the page, so nothing may change. The extra 10 rows leave
        // room for a bitmap that grows when drawn: a map six rows taller than h would still end
        // above row 0.
        font->drawGlyphIntoPage(page.data(), kRows, -5, -int(h) - 10, bitmap, w, h);
        EXPECT_EQ(std::count(page.begin(), page.end(), 0), long(page.size()));
    }
}

TEST(FontFreeTypeTest, GlyphSetsInTheirOwnOrder)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    struct Case {
        GlyphSet set;
        const char* custom;
        size_t characters;
        std::string start;
    };
    const Case cases[] = {
        {GlyphSet::DYNAMIC, "", 0, ""},
        {GlyphSet::NEHE, "", 95, "!\"#"},
        {GlyphSet::ASCII, "", 2 + 92 + 94 + 1, "\"!#"},
        {GlyphSet::CUSTOM, "ab\xC3\xA9", 3, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.set));
        FontPtr font(FontFreeType::create(path, 12, c.set, c.custom, false, 0));
        ASSERT_TRUE(font);
        const std::string text = font->getGlyphCollection();
        std::u32string utf32;
        for (size_t i = 0; i < text.size(); ++i) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so utf32 gains one
            // entry per character. It holds lead bytes, not decoded characters, and only its size
            // is meaningful. The four bytes of the custom set count as three characters.
            if ((uint8_t(text[i]) & 0xC0) != 0x80) {
                utf32 += char32_t(uint8_t(text[i]));
            }
        }
        EXPECT_EQ(utf32.size(), c.characters);
        EXPECT_EQ(text.substr(0, c.start.size()), c.start);
        if (c.set == GlyphSet::NEHE || c.set == GlyphSet::ASCII) {
            EXPECT_EQ(text.back(), ' ');
        }
    }
}

TEST(FontFreeTypeTest, GlyphFormatFacesRenderThroughTheLoader)
{
    EngineTempDir dir;
    dir.write("own.ttf", glyphFormatFont());
    FontPtr font = open(dir.file("own.ttf"), 32);
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->usesGlyphFormat());
    EXPECT_EQ(font->getEncoding(), FontFreeType::kEncodingUnicode);
    const Glyph a = glyphOf(*font, U'A');
    ASSERT_TRUE(a.hasBitmap);
    // Half an em at 32 pixels, its top at the ascender (800 / 1024 x 32 = 25).
    EXPECT_EQ(a.width, 16);
    EXPECT_EQ(a.height, 16);
    EXPECT_EQ(a.rect.origin.x, 0);
    EXPECT_EQ(a.rect.origin.y, -25);
    EXPECT_EQ(a.advance, 32);
    // The square's edges fall exactly on pixel boundaries, so even its corner pixels are fully
    // covered.
    EXPECT_EQ(a.pixels[0], 255);
    EXPECT_EQ(a.pixels.back(), 255);

    FontPtr outlined = open(dir.file("own.ttf"), 32, false, 2);
    ASSERT_TRUE(outlined);
    const Glyph o = glyphOf(*outlined, U'A', 2);
    ASSERT_TRUE(o.hasBitmap);
    // Two pixels are added on each side: 16 + 2 * 2 = 20.
    EXPECT_EQ(o.width, 20);
    EXPECT_EQ(o.height, 20);
    // The outline raises the top from 25 to 27, and adding the outline size back gives -25, the
    // same origin as the plain glyph.
    EXPECT_EQ(o.rect.origin.y, 2 - 27);
}

TEST(FontFreeTypeTest, FaceWithoutAUnicodeMapUsesItsOwn)
{
    EngineTempDir dir;
    dir.write("symbol.ttf", glyphFormatFont(0));
    FontPtr font = open(dir.file("symbol.ttf"), 32);
    ASSERT_TRUE(font);
    // This is FreeType's encoding tag for a Microsoft symbol map. The font's only cmap subtable is
    // (3, 0), so there is no Unicode map to select.
    EXPECT_EQ(font->getEncoding(), 0x73796D62u);  // "symb"
}
