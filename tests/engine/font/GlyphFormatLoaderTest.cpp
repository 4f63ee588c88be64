/*
 * Exercises a font table loader from opening its tables to the placed outline, using tables
 * assembled in memory. A typical test fills a HeaderSpec, builds glyph records, turns both into
 * Tables through tablesFor, opens them, and then loads a glyph or asks for its grid-fitting modes.
 * Header faults are expected from open, while faults in glyph records and glyph offsets surface
 * only in loadGlyph, so those tests require open to succeed first. Expected points are in 26.6
 * pixels, with font y subtracted from the ascender: on a 16-unit em at px16, font (4, 4) lands at
 * (256, 512).
 */
#include "engine/font/GlyphFormatLoader.h"

#include <gtest/gtest.h>

#include "FontFixtures.h"

using engine2d::GlyphFormatLoader;
using namespace fontfixtures;

namespace {

// The offsets are built from the same list as the joined records, so the two agree unless a test
// overwrites loca afterwards. One advance is supplied however many glyphs there are, yet tests
// load glyph 2 and expect kOk, so an index past the advance list must not be an error.
GlyphFormatLoader::Tables tablesFor(const HeaderSpec& header, const std::vector<std::string>& glyphs)
{
    GlyphFormatLoader::Tables t;
    t.header = buildHeader(header);
    t.glyphs = join(glyphs);
    t.loca = locaFor(glyphs);
    t.advances = {16};
    return t;
}

// A reference record to `glyph` (one index byte) with the given transform block.
std::string reference(int glyph, const std::string& transformBlock, bool more = false)
{
    std::string s;
    // The low bits count the index bytes, here one, and 0x40 announces a further record. The last
    // record of a glyph must leave 0x40 clear, or the loader looks for data that is not there.
    put8(s, 0x01 | (more ? 0x40 : 0));
    put8(s, glyph);
    return s + transformBlock;
}

// Placement at 16 ppem on a 16-unit em: one font unit is one pixel (64 in
// 26.6), and the ascender puts y = 0 of the data at 12 pixels.
GlyphFormatLoader::Placement px16()
{
    GlyphFormatLoader::Placement p;
    p.xPpem = p.yPpem = 16;
    p.ascender = 12 * 64;
    return p;
}

// Widens the coordinates to plain integer pairs, so that whole outlines can be compared and
// printed by one EXPECT_EQ.
std::vector<std::pair<int64_t, int64_t>> pointsOf(const GlyphFormatLoader::Outline& o)
{
    std::vector<std::pair<int64_t, int64_t>> v;
    for (const auto& p : o.points) {
        v.emplace_back(p.x, p.y);
    }
    return v;
}

}  // namespace

TEST(GlyphFormatLoaderTest, HeaderChecks)
{
    struct Case {
        const char* name;
        HeaderSpec header;
        int error;
    };
    HeaderSpec good;
    // Works on a copy of the valid header, so a case differs from it only by what its own lambda
    // changes.
    auto with = [&](auto change) {
        HeaderSpec h = good;
        change(h);
        return h;
    };
    // Units per em must equal 1 << shift: 1000 with shift 10 fails because that shift gives 1024.
    // For shift 16, 65536 cut to 16 bits would be 0 and so match units per em 0, and shifting a
    // 32-bit value by 200 is undefined in C++. Sizes 9 to 8 make 8 - 9 + 1 = 0 modes, which agrees
    // with the empty list, so only a check of the order can refuse them. An override count of 1 -
    // 2 wraps to 4294967295, which must not overflow the size check.
    const Case cases[] = {
        {"valid", good, GlyphFormatLoader::kOk},
        {"units per em 1000 with a correct version", with([](HeaderSpec& h) { h.unitsPerEm = 1000; h.shift = 10; }),
         GlyphFormatLoader::kInvalidPpem},
        {"bad version", with([](HeaderSpec& h) { h.version = 0x00020000; }), GlyphFormatLoader::kInvalidVersion},
        {"shift 16 never matches", with([](HeaderSpec& h) { h.unitsPerEm = 0; h.shift = 16; }),
         GlyphFormatLoader::kInvalidPpem},
        {"shift 200 is not shifted by", with([](HeaderSpec& h) { h.shift = 200; }), GlyphFormatLoader::kInvalidPpem},
        {"last ppem below first", with([](HeaderSpec& h) { h.firstPpem = 9; h.lastPpem = 8; h.modes = {}; }),
         GlyphFormatLoader::kInvalidTable},
        {"override count past the table", with([](HeaderSpec& h) { h.overrides = {1}; h.overrideCountDelta = 1000; }),
         GlyphFormatLoader::kInvalidTable},
        {"override count near 2^32", with([](HeaderSpec& h) { h.overrides = {1}; h.overrideCountDelta = -2; }),
         GlyphFormatLoader::kInvalidTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphFormatLoader loader;
        EXPECT_EQ(loader.open(tablesFor(c.header, {squareRecord(4)})), c.error);
    }
    GlyphFormatLoader::Tables shortHeader;
    shortHeader.header = "\x00\x01\x00\x00";
    GlyphFormatLoader loader;
    EXPECT_EQ(loader.open(shortHeader), GlyphFormatLoader::kInvalidTable);
}

TEST(GlyphFormatLoaderTest, GridFitModesBySizeAndOverride)
{
    HeaderSpec h;
    h.glyphCount = 4;
    h.firstPpem = 10;
    h.lastPpem = 12;
    // One entry for each size from 10 to 12. The x and y sizes are looked up separately and
    // clamped to that range, so 11x30 gives 0x22 for x and 0x33 for y.
    h.modes = {0x11, 0x22, 0x33};
    h.firstOverride = 2;
    // The overrides belong to glyphs 2 and 3. Their low bits hold the largest size they apply to:
    // 0x8C is 0x80 plus 12 and is compared with the y size, 0x4A is 0x40 plus 10 and is compared
    // with the x size. Beyond that size the table above applies again.
    h.overrides = {0x8C, 0x4A};
    GlyphFormatLoader loader;
    ASSERT_EQ(loader.open(tablesFor(h, {"", "", "", ""})), GlyphFormatLoader::kOk);
    struct Case {
        uint32_t glyph;
        int xPpem;
        int yPpem;
        uint8_t x;
        uint8_t y;
    };
    const Case cases[] = {
        {0, 9, 9, 0x11, 0x11},    // below the first size: the first entry
        {0, 11, 30, 0x22, 0x33},  // above the last: the last entry
        {2, 12, 12, 0, 5},        // override 0x8C up to y ppem 12
        {2, 12, 13, 0x33, 0x33},  // ... and not beyond
        {3, 10, 12, 0x28, 0},     // override 0x4A up to x ppem 10
        {3, 11, 12, 0x22, 0x33},
        {1, 12, 12, 0x33, 0x33},  // below the first overridden glyph
        {4, 12, 12, 0x33, 0x33},  // past the last overridden glyph
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "glyph " << c.glyph << " at " << c.xPpem << "x" << c.yPpem);
        // 0xFF is not an expected result in any case, whereas 0 is, so an output left unwritten
        // shows up as a failure.
        uint8_t x = 0xFF;
        uint8_t y = 0xFF;
        loader.gridFitModes(c.glyph, c.xPpem, c.yPpem, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(GlyphFormatLoaderTest, PlacesPointsExactlyIn26Dot6)
{
    HeaderSpec h;
    GlyphFormatLoader loader;
    ASSERT_EQ(loader.open(tablesFor(h, {squareRecord(4), ""})), GlyphFormatLoader::kOk);
    GlyphFormatLoader::Outline out;
    ASSERT_EQ(loader.loadGlyph(0, px16(), out), GlyphFormatLoader::kOk);
    // The square has corners at 0 and 4 units. x becomes 4 * 64 = 256, and y becomes 768 - 4 * 64
    // = 512.
    const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 768}, {256, 768}, {256, 512}, {0, 512}};
    EXPECT_EQ(pointsOf(out), expected);
    EXPECT_EQ(out.tags, (std::vector<uint8_t>{1, 1, 1, 1}));
    // A contour is stored as the index of its last point, so four points in one contour give 3,
    // not 4.
    EXPECT_EQ(out.contours, (std::vector<int16_t>{3}));
    EXPECT_EQ(out.advance, 16 * 64 * 16 / 16);

    // The origin moves everything by whole font units.
    h.originX = 2;
    h.originY = 1;
    // The same loader and outline are used again, so open has to replace the earlier tables and
    // loadGlyph has to discard the earlier points; otherwise points[0] would still be (0, 768).
    ASSERT_EQ(loader.open(tablesFor(h, {squareRecord(4), ""})), GlyphFormatLoader::kOk);
    ASSERT_EQ(loader.loadGlyph(0, px16(), out), GlyphFormatLoader::kOk);
    EXPECT_EQ(out.points[0].x, 128);
    EXPECT_EQ(out.points[0].y, 768 - 64);
}

TEST(GlyphFormatLoaderTest, ReferencesAndTransforms)
{
    HeaderSpec h;
    h.glyphCount = 3;
    struct Case {
        const char* name;
        std::string glyph2;
        int error;
        std::vector<std::pair<int64_t, int64_t>> points;
    };
    // Presence 0: identity. k = 0 refers to glyph 0.
    std::string kZero;
    // The first zero byte announces no index bytes at all, and the second is an empty presence
    // byte.
    put8(kZero, 0x00);
    put8(kZero, 0x00);
    std::string dx;  // presence bit 4: x offset of 2 units
    put8(dx, 0x10);
    put16(dx, 2);
    std::string swap;  // xx = 0, yx = 1, xy = 1, yy = 0: mirror on the diagonal
    // Matrix values count 64ths, so 64 is 1.0. The triangle's (2, 0) becomes (0, 2), placed at 768
    // - 128 = 640, and its (0, 1) becomes (1, 0), placed at x = 64.
    put8(swap, 0x0F);
    put16(swap, 0);
    put16(swap, 64);
    put16(swap, 64);
    put16(swap, 0);
    // Glyph 2 is the one under test, so reference(2) is a cycle, and index 9 lies past the three
    // glyphs. The truncated records pass an explicit length because a zero byte would end the
    // literal: the first announces three index bytes but holds one, the second announces a 16-bit
    // xx but has one byte of it left.
    const Case cases[] = {
        {"presence 0 is the identity", reference(0, std::string(1, '\0')), GlyphFormatLoader::kOk,
         {{0, 768}, {256, 768}, {256, 512}, {0, 512}}},
        {"k = 0 refers to glyph 0", kZero, GlyphFormatLoader::kOk, {{0, 768}, {256, 768}, {256, 512}, {0, 512}}},
        {"x offset", reference(0, dx), GlyphFormatLoader::kOk, {{128, 768}, {384, 768}, {384, 512}, {128, 512}}},
        {"diagonal mirror", reference(1, swap), GlyphFormatLoader::kOk, {{0, 768}, {0, 640}, {64, 768}}},
        {"refers to itself", reference(2, std::string(1, '\0')), GlyphFormatLoader::kInvalidComposite, {}},
        {"glyph index past the count", reference(9, std::string(1, '\0')), GlyphFormatLoader::kInvalidGlyphIndex,
         {}},
        {"index bytes run out", std::string("\x03\x00", 2), GlyphFormatLoader::kInvalidComposite, {}},
        {"transform values run out", std::string("\x01\x00\x01\x00", 4), GlyphFormatLoader::kInvalidComposite, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphFormatLoader loader;
        // glyph 1: a triangle (0,0) (2,0) (0,1)
        const std::string triangle = outlineRecord(false, {}, {{0, 0}, {2, 0}, {0, 1}}, {1, 1, 0x81});
        ASSERT_EQ(loader.open(tablesFor(h, {squareRecord(4), triangle, c.glyph2})), GlyphFormatLoader::kOk);
        GlyphFormatLoader::Outline out;
        EXPECT_EQ(loader.loadGlyph(2, px16(), out), c.error);
        // Points are compared only on success; the test asks nothing of the outline after a failed
        // load.
        if (c.error == GlyphFormatLoader::kOk) {
            EXPECT_EQ(pointsOf(out), c.points);
        }
    }
}

TEST(GlyphFormatLoaderTest, RefusesMalformedRecordsAndTables)
{
    HeaderSpec h;
    struct Case {
        const char* name;
        std::vector<std::string> glyphs;
        std::vector<uint32_t> loca;  // empty: the glyphs back to back
        int error;
    };
    const std::string square = squareRecord(4);
    // Glyph g runs from loca[g] to loca[g + 1], so a lone entry gives glyph 0 no end. In the
    // anchor case the flags cover the anchor first and then the two points, and the second point
    // names anchor 1 while the only valid index is 0. An empty loca column keeps the offsets from
    // tablesFor.
    const Case cases[] = {
        {"record cut short", {square.substr(0, square.size() - 1), ""}, {}, GlyphFormatLoader::kInvalidComposite},
        {"anchor index not below the anchor count",
         {outlineRecord(false, {{1, 1}}, {{0, 0}, {1, 0}}, {3, 1, 0x81}, {0, 1}), ""},
         {},
         GlyphFormatLoader::kInvalidOutline},
        {"loca past the end of FTFG", {square, ""}, {0, 4000, 4000}, GlyphFormatLoader::kInvalidTable},
        {"loca running backwards", {square, ""}, {10, 4, 4}, GlyphFormatLoader::kInvalidTable},
        {"loca shorter than the glyph count", {square}, {0}, GlyphFormatLoader::kInvalidGlyphIndex},
        {"more follows but nothing does", {squareRecord(4, true), ""}, {}, GlyphFormatLoader::kInvalidComposite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tables = tablesFor(h, c.glyphs);
        if (!c.loca.empty()) {
            tables.loca = c.loca;
        }
        GlyphFormatLoader loader;
        // Even the broken offsets must pass here, because a glyph's range is judged only when that
        // glyph is loaded.
        ASSERT_EQ(loader.open(tables), GlyphFormatLoader::kOk);
        GlyphFormatLoader::Outline out;
        EXPECT_EQ(loader.loadGlyph(0, px16(), out), c.error);
    }
}

TEST(GlyphFormatLoaderTest, FanOutThroughReferencesIsBounded)
{
    // Every glyph refers to the next one four times, within the depth limit:
    // 4^12 decodes unbounded.
    HeaderSpec h;
    h.glyphCount = 13;
    std::vector<std::string> glyphs;
    for (int g = 0; g < 12; ++g) {
        std::string s;
        for (int i = 0; i < 4; ++i) {
            // The first three references announce a successor and the fourth does not, which makes
            // each record well formed. The failure can then come only from the amount of work.
            s += reference(g + 1, std::string(1, '\0'), i < 3);
        }
        glyphs.push_back(s);
    }
    glyphs.push_back(squareRecord(1));
    GlyphFormatLoader loader;
    ASSERT_EQ(loader.open(tablesFor(h, glyphs)), GlyphFormatLoader::kOk);
    GlyphFormatLoader::Outline out;
    // Any error will do, since the test fixes only that the load gives up. Without a bound it
    // would decode glyph 12 16777216 times.
    EXPECT_NE(loader.loadGlyph(0, px16(), out), GlyphFormatLoader::kOk);
}

TEST(GlyphFormatLoaderTest, ModifierItemsAndPointEdits)
{
    HeaderSpec h;
    h.glyphCount = 3;
    // Glyph 0: one anchor at (2, 2), relative points (0,0) (1,0) (1,1), all
    // on the anchor; the last ends the contour.
    const std::string anchored =
        outlineRecord(false, {{2, 2}}, {{0, 0}, {1, 0}, {1, 1}}, {0, 1, 1, 0x81}, {0, 0, 0});
    // Points in an edit are numbered with the anchors first, so here point 0 is the anchor and
    // point 1 the lone relative point.
    const std::string oneRelative = outlineRecord(false, {{2, 2}}, {{1, 1}}, {0, 0x81}, {0});
    // A reference to `glyph` with modifier items.
    auto modified = [](int glyph, const std::string& items) {
        std::string s;
        put8(s, 0x01);
        put8(s, glyph);
        put8(s, 0x80);  // presence: modifier items only
        return s + items;
    };
    std::string reverse;  // contour 0, F bit 4
    put8(reverse, 0x00);
    // This second byte of an item packs several things: the number of edits in its low bits, 0x10
    // for reversal, and the transform kind in the top three bits, so that kind 6 is 6 << 5 = 0xC0.
    put8(reverse, 0x10);
    std::string insertLast;  // contour 0, one edit: insert (3, 3) after point 3, anchor of the following point
    put8(insertLast, 0x00);
    put8(insertLast, 0x01);
    // The low bits name point 3, the last one of glyph 0 when its anchor counts as point 0. The
    // two values that follow are the position relative to the anchor.
    put8(insertLast, 0xC3);
    put16(insertLast, 3);
    put16(insertLast, 3);
    std::string moveAnchor;  // move point 0 (the anchor) by (1, 0)
    put8(moveAnchor, 0x00);
    put8(moveAnchor, 0x01);
    // With point number 0 this edit hits the anchor, and a single value follows, the step in x.
    put8(moveAnchor, 0x90);
    put16(moveAnchor, 1);
    std::string copyLonely;  // copy edit on the only relative point
    put8(copyLonely, 0x00);
    put8(copyLonely, 0x01);
    put8(copyLonely, 0x01);
    std::string scaleZero;  // transform kind 6: scale 0
    put8(scaleZero, 0x00);
    put8(scaleZero, 0xC0);
    put16(scaleZero, 0);
    std::string contourPastEnd;  // contour 5 of a one-contour glyph: skipped
    put8(contourPastEnd, 0x05);
    put8(contourPastEnd, 0x10);

    struct Case {
        const char* name;
        std::string glyph;
        std::vector<std::pair<int64_t, int64_t>> points;
        std::vector<int16_t> contours;
    };
    const int64_t a = 2 * 64;     // anchor x
    const int64_t ay = 768 - a;   // anchor y
    // The anchor is placed at (128, 640). The inserted point (3, 3) lies 192 further right and 192
    // less in y; it comes after the end of the only contour, so it closes a second one and the
    // ends are {2, 3}. Reversal changes the order of the points but leaves the end index at 2. A
    // scale of zero is still a successful load, just with an empty outline.
    const Case cases[] = {
        {"plain", anchored, {{a, ay}, {a + 64, ay}, {a + 64, ay - 64}}, {2}},
        {"reversed: the contour ends at the first point of the data",
         modified(0, reverse),
         {{a + 64, ay - 64}, {a + 64, ay}, {a, ay}},
         {2}},
        {"insertion after the last point takes the first point's anchor",
         modified(0, insertLast),
         {{a, ay}, {a + 64, ay}, {a + 64, ay - 64}, {a + 192, ay - 192}},
         {2, 3}},
        {"moving the anchor moves its points", modified(0, moveAnchor),
         {{a + 64, ay}, {a + 128, ay}, {a + 128, ay - 64}}, {2}},
        {"copy edit with no neighbour changes nothing", modified(1, copyLonely), {{a + 64, ay - 64}}, {0}},
        {"scale 0 contributes no points", modified(0, scaleZero), {}, {}},
        {"contour index past the set", modified(0, contourPastEnd), {{a, ay}, {a + 64, ay}, {a + 64, ay - 64}},
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphFormatLoader loader;
        ASSERT_EQ(loader.open(tablesFor(h, {anchored, oneRelative, c.glyph})), GlyphFormatLoader::kOk);
        GlyphFormatLoader::Outline out;
        ASSERT_EQ(loader.loadGlyph(2, px16(), out), GlyphFormatLoader::kOk);
        EXPECT_EQ(pointsOf(out), c.points);
        EXPECT_EQ(out.contours, c.contours);
    }
}

TEST(GlyphFormatLoaderTest, GridFitsAnchorsByModeAndFlags)
{
    // An anchor at x = 1/4 unit (1/4 pixel at 16 ppem) needs a finer grid:
    // 64 units per em (shift 6) at 16 ppem makes one unit 16 in 26.6.
    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t anchorFlag;
        int64_t x;  // the anchor's placed x; the relative point is at +0
    };
    // A pixel spans 64, so x = 16 moves to the centre at 32 or rounds down to the edge at 0. Mode
    // 0x40 moves the anchor even with flag 0, while the 0x28 and 0x30 cases depend on bit 0 of the
    // anchor's flag.
    const Case cases[] = {
        {"no fitting", 0x00, 0x03, 16},
        {"snap all anchors to centres", 0x40, 0x00, 32},
        {"per-point centre, allowed", 0x28, 0x01, 32},
        {"per-point centre, not allowed by the anchor", 0x28, 0x00, 16},
        {"per-point round to edge", 0x30, 0x01, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderSpec h;
        h.unitsPerEm = 64;
        h.shift = 6;
        // A single mode entry serves every size, because sizes outside the range take the nearest
        // entry.
        h.modes = {c.mode};
        const std::string glyph = outlineRecord(false, {{1, 0}}, {{0, 0}}, {c.anchorFlag, 0x81}, {0});
        GlyphFormatLoader loader;
        ASSERT_EQ(loader.open(tablesFor(h, {glyph, ""})), GlyphFormatLoader::kOk);
        GlyphFormatLoader::Outline out;
        ASSERT_EQ(loader.loadGlyph(0, px16(), out), GlyphFormatLoader::kOk);
        ASSERT_EQ(out.points.size(), 1u);
        // Relative point (0, 0) is snapped only by "snap all" mode 2 or the
        // per-point rule: 0 stays 0 under round-to-edge, becomes 32 under centre.
        const int64_t relative = (c.mode == 0x28 && (c.anchorFlag & 1)) ? 32 : 0;
        // Anchor and relative point are fitted separately and then added, so the allowed centre
        // case gives 32 + 32 = 64.
        EXPECT_EQ(out.points[0].x, c.x + relative);
    }
}

TEST(GlyphFormatLoaderTest, PointCountIsCappedAcrossReferences)
{
    // 20000 points are fine alone; two references to them pass what an
    // FT_Outline can count.
    std::vector<Pt> many(20000, Pt{1, 1});
    std::vector<uint8_t> flags(20000, 1);
    // Only the last flag ends a contour, so the glyph is one contour whose end index is 19999.
    flags.back() = 0x81;
    HeaderSpec h;
    h.glyphCount = 3;
    const std::string twice = reference(0, std::string(1, '\0'), true) + reference(0, std::string(1, '\0'));
    GlyphFormatLoader loader;
    ASSERT_EQ(loader.open(tablesFor(h, {outlineRecord(false, {}, many, flags), twice, ""})), GlyphFormatLoader::kOk);
    GlyphFormatLoader::Outline out;
    EXPECT_EQ(loader.loadGlyph(0, px16(), out), GlyphFormatLoader::kOk);
    EXPECT_EQ(out.points.size(), 20000u);
    // Two copies would make 40000 points, and the end index 39999 does not fit the int16_t used
    // for contours. The limit therefore has to apply to the running total and not to each record.
    EXPECT_EQ(loader.loadGlyph(1, px16(), out), GlyphFormatLoader::kInvalidOutline);
}

TEST(GlyphFormatLoaderTest, HugeComposedTransformsStayInRange)
{
    // Ten nested references, each scaling x by 32767 / 64: the composed
    // coefficient would pass 64 bits; placement clamps instead (UBSan
    // reports any overflow).
    HeaderSpec h;
    h.glyphCount = 11;
    std::vector<std::string> glyphs;
    for (int g = 0; g < 10; ++g) {
        std::string block;
        put8(block, 0x41);  // xx and scale
        // 32767 / 64 is about 512, or 2^9, so even one such factor per level reaches about 2^90
        // after ten levels.
        put16(block, 32767);
        put16(block, 32767);
        glyphs.push_back(reference(g + 1, block));
    }
    glyphs.push_back(outlineRecord(false, {{100, 100}}, {{30000, 30000}}, {3, 0x81}, {0}));
    GlyphFormatLoader loader;
    ASSERT_EQ(loader.open(tablesFor(h, glyphs)), GlyphFormatLoader::kOk);
    GlyphFormatLoader::Outline out;
    ASSERT_EQ(loader.loadGlyph(0, px16(), out), GlyphFormatLoader::kOk);
    ASSERT_EQ(out.points.size(), 1u);
    // x grows upwards and y is subtracted from the ascender, so they run away in opposite
    // directions; each is checked at the end it would pass.
    EXPECT_LE(out.points[0].x, int64_t(INT32_MAX));
    EXPECT_GE(out.points[0].y, -int64_t(INT32_MAX));
}
