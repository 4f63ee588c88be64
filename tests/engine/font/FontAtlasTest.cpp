/*
 * Builds font atlases from TrueType files, bitmap fonts and character maps, and checks letter
 * placement, page growth, purging and sharing through the cache. Textures go to a recording
 * device, so the tests can read back the pixels that were uploaded. Letters must be prepared
 * before a TrueType atlas can define them, while character maps and bitmap fonts have theirs from
 * the start. An atlas taken from the cache carries a reference that the test gives back through
 * releaseAtlas. The fixture clears the global hooks and caches after each test.
 */
#include "engine/font/FontAtlas.h"

#include <gtest/gtest.h>

#include <set>

#include "../image/ImageTestSupport.h"
#include "../platform/EngineTempDir.h"
#include "FontFixtures.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/TextUtils.h"
#include "engine/font/BMFontConfiguration.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/font/FontEnvironment.h"
#include "engine/font/FontFNT.h"
#include "engine/font/FontFreeType.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"

using namespace engine2d;
using namespace fontfixtures;

namespace {

// Atlases over the recording device; every atlas a test takes from the cache
// goes back through releaseAtlas, and the cache and the custom-event sink are
// left empty.
class FontAtlasTest : public RecordedDeviceTest {
protected:
    // The base fixture goes first so that the recording device exists before anything creates a
    // texture.
    void SetUp() override
    {
        RecordedDeviceTest::SetUp();
        pool = std::make_unique<AutoreleasePool>("font atlas test");
    }
    // The hooks go first because their lambdas may capture locals of the finished test, which a
    // purge could otherwise call into. The device is torn down last, after the caches and the pool
    // have let go of their objects.
    void TearDown() override
    {
        FontEnvironment::setCustomEventSink(nullptr);
        FontEnvironment::setTextureCacheSource(nullptr);
        FontAtlasCache::purgeCachedData();
        pool.reset();
        FontFNT::purgeCachedData();
        RecordedDeviceTest::TearDown();
    }

    // Returns null when the font cannot be loaded. Otherwise each call adds a reference, even for
    // an atlas already cached, and the caller must give it back.
    FontAtlas* trueType(const std::string& path, float size, int outline = 0, bool distanceField = false)
    {
        TTFConfig config;
        config.fontFilePath = path;
        config.fontSize = size;
        config.outlineSize = outline;
        config.distanceFieldEnabled = distanceField;
        return FontAtlasCache::getTrueTypeAtlas(config);
    }

    // Every valid letter with pixels lies inside its page.
    static void expectInsidePages(const FontAtlas& atlas, const std::u32string& text)
    {
        for (char32_t c : text) {
            LetterDefinition d;
            // Letters that were refused and letters without pixels, such as a space, have no
            // rectangle to check.
            if (!atlas.getLetterDefinition(c, d) || d.width == 0) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "letter " << uint32_t(c));
            EXPECT_GE(d.U, 0);
            EXPECT_GE(d.V, 0);
            EXPECT_LE(d.U + d.width, FontAtlas::kPageSize);
            EXPECT_LE(d.V + d.height, FontAtlas::kPageSize);
            EXPECT_NE(atlas.getTexture(d.textureID), nullptr);
        }
    }

    // Takes autoreleased objects made during a test; resetting it in TearDown releases them while
    // the device is still there.
    std::unique_ptr<AutoreleasePool> pool;
};

// Counts up from U+0021, so 90 letters run from "!" to "z". Beyond 94 the run would leave
// printable ASCII.
std::u32string distinctLetters(int count)
{
    std::u32string text;
    for (char32_t c = U'!'; int(text.size()) < count; ++c) {
        text += c;
    }
    return text;
}

}  // namespace

TEST_F(FontAtlasTest, TrueTypePagesByStyle)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    struct Case {
        const char* name;
        int outline;
        bool distanceField;
        Texture2D::PixelFormat format;
        int padding;
        float extraLineHeight;
    };
    // An outline of 2 adds 2 above and 2 below the line, hence 4, and needs a two-channel page.
    // When both styles are asked for, the outline wins and the distance field's padding of 6
    // disappears.
    const Case cases[] = {
        {"plain", 0, false, Texture2D::PixelFormat::A8, 0, 0},
        {"outline", 2, false, Texture2D::PixelFormat::AI88, 0, 4},
        {"distance field", 0, true, Texture2D::PixelFormat::A8, 6, 0},
        {"distance field asked with an outline", 2, true, Texture2D::PixelFormat::AI88, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontAtlas* atlas = trueType(path, 24, c.outline, c.distanceField);
        ASSERT_NE(atlas, nullptr);
        ASSERT_EQ(atlas->getPageCount(), 1);
        EXPECT_EQ(atlas->getTexture(0)->getPixelFormat(), c.format);
        EXPECT_EQ(atlas->getTexture(0)->getPixelsWide(), 512);
        EXPECT_EQ(atlas->getLetterPadding(), c.padding);
        // The cast holds because an atlas requested through trueType() is built on a FontFreeType.
        auto* font = static_cast<FontFreeType*>(atlas->getFont());
        EXPECT_EQ(atlas->getLineHeight(), float(font->getFontMaxHeight()) + c.extraLineHeight);
        EXPECT_TRUE(FontAtlasCache::releaseAtlas(atlas));
    }
}

TEST_F(FontAtlasTest, PreparesOnlyNewLetters)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontAtlas* atlas = trueType(path, 24);
    ASSERT_NE(atlas, nullptr);
    LetterDefinition d;
    // Asking for a definition does not prepare the letter.
    EXPECT_FALSE(atlas->getLetterDefinition(U'H', d));  // never prepared
    // The result says whether anything new was added: the repeated "H" does no harm here, and the
    // next call finds both letters present and returns false.
    EXPECT_TRUE(atlas->prepareLetters(U"Hi H"));
    EXPECT_FALSE(atlas->prepareLetters(U"iH"));
    ASSERT_TRUE(atlas->getLetterDefinition(U'H', d));
    EXPECT_GT(d.width, 0);
    EXPECT_GT(d.xAdvance, 0);
    EXPECT_EQ(d.textureID, 0);
    LetterDefinition i;
    ASSERT_TRUE(atlas->getLetterDefinition(U'i', i));
    // Both letters share a row, placed in text order, so "i" starts at or beyond the right edge of
    // "H".
    EXPECT_EQ(i.V, d.V);
    EXPECT_GE(i.U, d.U + d.width);
    // A space: valid, no size, advances by its advance.
    LetterDefinition space;
    ASSERT_TRUE(atlas->getLetterDefinition(U' ', space));
    EXPECT_EQ(space.width, 0);
    EXPECT_GT(space.xAdvance, 0);
    // The page texture got the glyph's pixels.
    const auto* page = deviceTexture(atlas->getTexture(0)->getName());
    ASSERT_NE(page, nullptr);
    long ink = 0;
    for (int y = int(d.V); y < int(d.V + d.height); ++y) {
        for (int x = int(d.U); x < int(d.U + d.width); ++x) {
            // The plain style stores one byte per pixel, so a pixel's index is y * 512 + x.
            ink += page->pixels[size_t(y * 512 + x)];
        }
    }
    EXPECT_GT(ink, 0);
    FontAtlasCache::releaseAtlas(atlas);
}

TEST_F(FontAtlasTest, RowsAndPagesCloseAndKeepEarlierPixels)
{
    const std::string path = dejaVu("DejaVuSansMono.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontAtlas* atlas = trueType(path, 100);
    ASSERT_NE(atlas, nullptr);
    // Prepared alone first, "#" takes the first slot of page 0, and its pixels can be recorded
    // before the other letters arrive.
    ASSERT_TRUE(atlas->prepareLetters(U"#"));
    const auto* first = deviceTexture(atlas->getTexture(0)->getName());
    ASSERT_NE(first, nullptr);
    // A copy, not a reference: the device's own buffer changes with the later uploads.
    const std::vector<uint8_t> before = first->pixels;

    const std::u32string text = distinctLetters(90);
    // At size 100 a row holds few letters and a page few rows, so 90 letters must spill onto a
    // second page.
    atlas->prepareLetters(text);
    expectInsidePages(*atlas, text);
    EXPECT_GE(atlas->getPageCount(), 2);
    // The first letter of each new row starts at x 0, and the first letter
    // of a new page at the top.
    int lastPage = 0;
    float lastV = 0;
    for (char32_t c : text) {
        LetterDefinition d;
        if (!atlas->getLetterDefinition(c, d) || d.width == 0) {
            continue;
        }
        // Walking in text order, the page number may only stay or rise by one. A change of V
        // within a page marks a new row, so such a letter must start at the left edge.
        if (d.textureID != lastPage) {
            EXPECT_EQ(d.textureID, lastPage + 1);
            EXPECT_EQ(d.V, 0);
            EXPECT_EQ(d.U, 0);
        } else if (d.V != lastV) {
            EXPECT_EQ(d.U, 0);
        }
        lastPage = d.textureID;
        lastV = d.V;
    }
    // "#" was uploaded before and keeps its pixels.
    const auto* after = deviceTexture(atlas->getTexture(0)->getName());
    LetterDefinition hash;
    ASSERT_TRUE(atlas->getLetterDefinition(U'#', hash));
    for (int y = int(hash.V); y < int(hash.V + hash.height); ++y) {
        for (int x = int(hash.U); x < int(hash.U + hash.width); ++x) {
            ASSERT_EQ(after->pixels[size_t(y * 512 + x)], before[size_t(y * 512 + x)]);
        }
    }
    FontAtlasCache::releaseAtlas(atlas);
}

TEST_F(FontAtlasTest, OversizeGlyphHasNoPixelsButKeepsItsAdvance)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    // At this size "W" is larger than a 512-pixel page, while the full stop still fits.
    FontAtlas* atlas = trueType(path, 700);
    ASSERT_NE(atlas, nullptr);
    EXPECT_TRUE(atlas->prepareLetters(U"W."));
    LetterDefinition w;
    // The call returns false but still fills in the advance, so text layout can leave the right
    // gap for a letter that cannot be drawn.
    EXPECT_FALSE(atlas->getLetterDefinition(U'W', w));
    EXPECT_GT(w.xAdvance, 0);
    EXPECT_EQ(w.width, 0);
    LetterDefinition dot;
    EXPECT_TRUE(atlas->getLetterDefinition(U'.', dot));
    EXPECT_GT(dot.width, 0);
    expectInsidePages(*atlas, U"W.");
    FontAtlasCache::releaseAtlas(atlas);
}

TEST_F(FontAtlasTest, PageCapStopsGrowthAndPurgesThroughTheEvents)
{
    const std::string path = dejaVu("DejaVuSansMono.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontAtlas* atlas = trueType(path, 200);
    ASSERT_NE(atlas, nullptr);
    std::vector<std::pair<std::string, void*>> events;
    // The sink captures a local by reference, so it must not outlive this test; TearDown removes
    // it.
    FontEnvironment::setCustomEventSink([&](const std::string& name, void* data) { events.emplace_back(name, data); });
    const std::u32string text = distinctLetters(90);
    atlas->prepareLetters(text);
    // At size 200 the 90 letters need more room than the page limit allows, so growth stops there
    // and the remaining letters get an advance but no pixels.
    EXPECT_EQ(atlas->getPageCount(), FontAtlas::kMaxPages);
    expectInsidePages(*atlas, text);
    LetterDefinition last;
    EXPECT_FALSE(atlas->getLetterDefinition(text.back(), last));
    EXPECT_GT(last.xAdvance, 0);
    // Reaching the limit purges nothing yet, so the definitions already given for this text stay
    // usable until the next request for letters.
    EXPECT_TRUE(events.empty());
    // The next text starts on an emptied atlas, and the labels are told.
    EXPECT_TRUE(atlas->prepareLetters(U"A"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "__cc_PURGE_FONTATLAS");
    EXPECT_EQ(events[1].first, "__cc_RESET_FONTATLAS");
    EXPECT_EQ(events[1].second, atlas);
    EXPECT_EQ(atlas->getPageCount(), 1);
    LetterDefinition a;
    EXPECT_TRUE(atlas->getLetterDefinition(U'A', a));
    // The purge dropped the earlier letters, so "!" would have to be prepared again.
    EXPECT_FALSE(atlas->getLetterDefinition(text[0], a));
    FontAtlasCache::releaseAtlas(atlas);
}

TEST_F(FontAtlasTest, PurgeHandlersReleasingTheAtlasDoNotFreeItMidCall)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontAtlas* atlas = trueType(path, 24);
    ASSERT_NE(atlas, nullptr);
    // The key is the size with two decimals, the outline and the path, so this one begins "24.00
    // 0".
    const std::string key = TextUtils::format("%.2f %d %s", 24.0, 0, path.c_str());
    ASSERT_TRUE(FontAtlasCache::contains(key));
    atlas->prepareLetters(U"abc");
    // Stays at -1 if the reset event does not arrive, which the check after the purge would catch.
    int pagesSeenAtReset = -1;
    // The only user gives its reference back on purge, as a label does.
    FontEnvironment::setCustomEventSink([&](const std::string& name, void* data) {
        auto* a = static_cast<FontAtlas*>(data);
        if (name == FontAtlas::kPurgeEvent) {
            FontAtlasCache::releaseAtlas(a);
        } else {
            pagesSeenAtReset = a->getPageCount();  // a freed atlas would fail under ASan here
        }
    });
    // The handler gives up the last outside reference halfway through this call, so the atlas has
    // to keep itself alive until the reset event has been delivered.
    atlas->purgeTexturesAtlas();
    EXPECT_EQ(pagesSeenAtReset, 1);
    // Its last user is gone: so is the cache entry.
    EXPECT_FALSE(FontAtlasCache::contains(key));
}

TEST_F(FontAtlasTest, CacheSharesAtlasesByKey)
{
    const std::string path = dejaVu("DejaVuSans.ttf");
    if (path.empty()) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    FontAtlas* first = trueType(path, 24);
    FontAtlas* second = trueType(path, 24);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Two requests make a count of 2: the cache adds no reference of its own, so the entry lasts
    // only as long as its users.
    EXPECT_EQ(first->getReferenceCount(), 2);
    const std::string key = TextUtils::format("%.2f %d %s", 24.0, 0, path.c_str());
    EXPECT_TRUE(FontAtlasCache::contains(key));
    FontAtlas* df = trueType(path, 24, 0, true);
    EXPECT_NE(df, first);
    // The "df " prefix keeps a distance-field atlas apart from a plain one of the same size,
    // outline and path.
    EXPECT_TRUE(FontAtlasCache::contains("df " + key));
    EXPECT_TRUE(FontAtlasCache::releaseAtlas(df));

    EXPECT_TRUE(FontAtlasCache::releaseAtlas(second));
    EXPECT_TRUE(FontAtlasCache::contains(key));
    EXPECT_EQ(first->getReferenceCount(), 1);
    EXPECT_TRUE(FontAtlasCache::releaseAtlas(first));
    EXPECT_FALSE(FontAtlasCache::contains(key));

    // An atlas the cache does not hold: false, and its count stays.
    FontFreeType* font = FontFreeType::create(path, 10, GlyphSet::DYNAMIC, "", false, 0);
    ASSERT_NE(font, nullptr);
    auto* loose = new FontAtlas(font);
    // The atlas keeps its own reference to the font, so the creator's can go.
    font->release();
    EXPECT_FALSE(FontAtlasCache::releaseAtlas(loose));
    // The count must still be 1, because the release() that follows is the one meant to free the
    // atlas.
    EXPECT_EQ(loose->getReferenceCount(), 1);
    loose->release();
    EXPECT_FALSE(FontAtlasCache::releaseAtlas(nullptr));
    EXPECT_EQ(trueType("/no/such/font.ttf", 24), nullptr);
}

TEST_F(FontAtlasTest, CharacterMapFromATexture)
{
    const std::vector<uint8_t> pixels(256 * 64, 0xFF);
    auto* texture = new Texture2D();
    ASSERT_TRUE(texture->initWithData(pixels.data(), ssize_t(pixels.size()), Texture2D::PixelFormat::A8, 256, 64,
                                      Size(256, 64)));
    // Cells of 16 by 32 cut the 256 by 64 texture into 16 columns and 2 rows, which covers codes
    // 32 to 63.
    FontAtlas* atlas = FontAtlasCache::getCharMapAtlas(texture, 16, 32, 32);
    ASSERT_NE(atlas, nullptr);
    // The key joins the texture's name, the cell width and height, and the first character code.
    EXPECT_TRUE(FontAtlasCache::contains(TextUtils::format("name:%u_16_32_32", texture->getName())));
    EXPECT_EQ(atlas->getLineHeight(), 32);
    struct Case {
        char32_t c;
        bool defined;
        float u;
        float v;
    };
    // Checks both ends of each row and the codes just outside. Code 47 is index 15, so U is 15 *
    // 16 = 240; code 48 wraps to the second row at V 32.
    const Case cases[] = {{31, false, 0, 0}, {32, true, 0, 0}, {47, true, 240, 0}, {48, true, 0, 32},
                          {63, true, 240, 32}, {64, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(uint32_t(c.c));
        LetterDefinition d;
        ASSERT_EQ(atlas->getLetterDefinition(c.c, d), c.defined);
        if (c.defined) {
            EXPECT_EQ(d.U, c.u);
            EXPECT_EQ(d.V, c.v);
            EXPECT_EQ(d.width, 16);
            EXPECT_EQ(d.xAdvance, 16);
        }
    }
    EXPECT_EQ(atlas->getTexture(0), texture);
    EXPECT_EQ(FontAtlasCache::getCharMapAtlas(texture, 0, 32, 32), nullptr);  // a zero cell
    FontAtlasCache::releaseAtlas(atlas);
    // The atlas is released before the test drops its own reference to the texture.
    texture->release();
}

TEST_F(FontAtlasTest, BitmapFontAtlas)
{
    EngineTempDir dir;
    dir.write("page.png", buildPng(64, 32));
    {
        // The rest depends on PNG decoding, so a probe image decides whether to skip; otherwise a
        // decoder failure would look like an atlas failure.
        auto* probe = new Image();
        const bool decodes = probe->initWithFile(dir.file("page.png"));
        probe->release();
        if (!decodes) {
            GTEST_SKIP() << "the image layer cannot decode PNG pages yet";
        }
    }
    const std::string fnt =
        "info face=\"T\" size=16 padding=0,0,0,0\n"
        "common lineHeight=20\n"
        "page id=0 file=\"page.png\"\n"
        "char id=65 x=2 y=4 width=8 height=10 xoffset=1 yoffset=2 xadvance=9\n"
        "char id=86 x=12 y=4 width=8 height=10 xoffset=0 yoffset=2 xadvance=9\n"
        "char id=70000 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n"
        "kerning first=65 second=86 amount=-2\n";
    dir.write("font.fnt", fnt);
    dir.write("zero.fnt", "info face=\"T\" size=0\ncommon lineHeight=20\npage id=0 file=\"page.png\"\n");
    dir.write("nopage.fnt", "info face=\"T\" size=16\ncommon lineHeight=20\npage id=0 file=\"gone.png\"\n");

    FontAtlas* atlas = FontAtlasCache::getBitmapFontAtlas(dir.file("font.fnt"), Vec2(1, 0));
    ASSERT_NE(atlas, nullptr);
    // The image offset is part of the key with two decimals, so the same font with another offset
    // gets its own atlas.
    EXPECT_TRUE(FontAtlasCache::contains("1.00 0.00 " + dir.file("font.fnt")));
    EXPECT_EQ(atlas->getLineHeight(), 20);
    LetterDefinition a;
    ASSERT_TRUE(atlas->getLetterDefinition(U'A', a));
    EXPECT_EQ(a.U, 3);  // x + the image offset
    EXPECT_EQ(a.V, 4);
    EXPECT_EQ(a.offsetX, 1);
    EXPECT_EQ(a.xAdvance, 9);
    LetterDefinition far;
    // The file does define this character, but the atlas leaves out ids that do not fit in 16
    // bits.
    EXPECT_FALSE(atlas->getLetterDefinition(char32_t(70000), far));
    auto* font = static_cast<FontFNT*>(atlas->getFont());
    EXPECT_EQ(font->getOriginalFontSize(), 16);
    int count = 0;
    // The array holds one entry per letter, and a pair's amount sits at its second letter: "A"
    // gets 0 and "V" gets -2.
    auto kernings = font->getHorizontalKernings(U"AV", count);
    ASSERT_TRUE(kernings);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(kernings[0], 0);
    EXPECT_EQ(kernings[1], -2);
    EXPECT_NE(atlas->getTexture(0), nullptr);
    FontAtlasCache::releaseAtlas(atlas);

    // Through the director's texture cache when there is one: the page is
    // the cache's texture for the file.
    auto* cache = new TextureCache();
    FontEnvironment::setTextureCacheSource([cache] { return cache; });
    // Another offset gives another key, so this builds a new atlas and goes through the texture
    // cache just installed.
    FontAtlas* cached = FontAtlasCache::getBitmapFontAtlas(dir.file("font.fnt"), Vec2(2, 0));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->getTexture(0), cache->getTextureForKey(dir.file("page.png")));
    FontAtlas* charMap = FontAtlasCache::getCharMapAtlas(dir.file("page.png"), 16, 16, 48);
    ASSERT_NE(charMap, nullptr);
    // Both atlases draw from the single texture that the cache holds for this file.
    EXPECT_EQ(charMap->getTexture(0), cached->getTexture(0));
    LetterDefinition fifth;
    ASSERT_TRUE(charMap->getLetterDefinition(U'4', fifth));  // 64 / 16 = 4 a row: row 1, column 0
    EXPECT_EQ(fifth.U, 0);
    EXPECT_EQ(fifth.V, 16);
    FontAtlasCache::releaseAtlas(cached);
    FontAtlasCache::releaseAtlas(charMap);
    // The source returns this cache, so it is removed before the cache is released.
    FontEnvironment::setTextureCacheSource(nullptr);
    cache->release();

    // A font size of 0 (the label would divide by it) and a missing page image.
    EXPECT_EQ(FontAtlasCache::getBitmapFontAtlas(dir.file("zero.fnt")), nullptr);
    EXPECT_EQ(FontAtlasCache::getBitmapFontAtlas(dir.file("nopage.fnt")), nullptr);
}

TEST_F(FontAtlasTest, Gb2312FacesGetCodesPerCharacter)
{
    // A glyph-format face whose only map is GB2312 (platform 3, encoding 3):
    // U+4E2D is D6D0 there. An emoji before it has no code page 936 code and
    // must not shift the codes after it.
    HeaderSpec h;
    h.unitsPerEm = 1024;
    h.shift = 10;
    // Glyph 0 is empty and glyph 1 is a square; the map below sends D6D0 to the square, so visible
    // pixels prove the code was found.
    const std::vector<std::string> glyphs = {"", squareRecord(512)};
    SfntSpec s;
    s.glyphDataFormat = 0x4654;
    s.cmap = {{0xD6D0, 1}};
    s.cmapEncoding = 3;
    s.advances = {512, 1024};
    s.loca = locaFor(glyphs);
    s.extraTables["FTFH"] = buildHeader(h);
    s.extraTables["FTFG"] = join(glyphs);
    EngineTempDir dir;
    dir.write("gb.ttf", buildSfnt(s));
    FontAtlas* atlas = trueType(dir.file("gb.ttf"), 32);
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(static_cast<FontFreeType*>(atlas->getFont())->getEncoding(), FontFreeType::kEncodingGb2312);
    // The codes must stay aligned with the letters. If the emoji were simply dropped from the
    // list, D6D0 would land on it and the Chinese character would get nothing.
    EXPECT_TRUE(atlas->prepareLetters(U"\U0001F600\u4E2D"));
    LetterDefinition zhong;
    ASSERT_TRUE(atlas->getLetterDefinition(U'\u4E2D', zhong));
    EXPECT_GT(zhong.width, 0);
    LetterDefinition emoji;
    EXPECT_FALSE(atlas->getLetterDefinition(U'\U0001F600', emoji));
    FontAtlasCache::releaseAtlas(atlas);

    // A map that is neither Unicode nor GB2312 prepares nothing.
    s.cmap = {{0xF041, 1}};
    s.cmapEncoding = 0;
    dir.write("symbol.ttf", buildSfnt(s));
    FontAtlas* symbol = trueType(dir.file("symbol.ttf"), 32);
    // The font still loads and yields an atlas; the unsupported map shows only when letters are
    // requested.
    ASSERT_NE(symbol, nullptr);
    EXPECT_FALSE(symbol->prepareLetters(U"A"));
    FontAtlasCache::releaseAtlas(symbol);
}
