/*
 * Feeds text and binary bitmap-font descriptions to the parser through a temporary file and checks
 * the metrics, glyphs and kerning that come out. Small builders assemble the binary form block by
 * block, so the malformed cases can cut or lengthen a well-formed one. A parse gives either a
 * complete configuration or null. The cache test rewrites the file between lookups to show when it
 * is read again.
 */
#include "engine/font/BMFontConfiguration.h"

#include <gtest/gtest.h>

#include "../platform/EngineTempDir.h"
#include "FontFixtures.h"

using engine2d::BMFontConfiguration;
using engine2d::BMFontConfigurationCache;

namespace {

// The configuration is reference-counted, so ownership ends with release() rather than delete. A
// unique_ptr skips its deleter when it holds null, which lets a failed parse pass through.
struct ConfigDeleter {
    void operator()(BMFontConfiguration* c) const { c->release(); }
};
using ConfigPtr = std::unique_ptr<BMFontConfiguration, ConfigDeleter>;

// Parses bytes through a file, as the engine reads them.
ConfigPtr parseBytes(const EngineTempDir& dir, const std::string& bytes)
{
    dir.write("font.fnt", bytes);
    return ConfigPtr(BMFontConfiguration::create(dir.file("font.fnt")));
}

// The id 70000 does not fit in 16 bits, so it shows that character ids are kept whole. Padding is
// listed as top, right, bottom, left.
const char* kText =
    "info face=\"Test\" size=32 bold=0 padding=1,2,3,4 spacing=1,1\n"
    "common lineHeight=40 base=30 scaleW=256 scaleH=256 pages=1\n"
    "page id=0 file=\"sheet.png\"\n"
    "chars count=2\n"
    "char id=65 x=1 y=2 width=10 height=12 xoffset=-1 yoffset=3 xadvance=11 page=0 chnl=0\n"
    "char id=70000 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0 chnl=0\n"
    "kerning first=65 second=86 amount=-2\n"
    "char id=66 x=3 y=4 width=5 height=6 xoffset=0 yoffset=0 xadvance=7";  // no newline: not read

// Low byte first. Masking makes negative values work as two's complement: -2 is written as FE FF.
void le16(std::string& s, int v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void le32(std::string& s, uint32_t v)
{
    le16(s, int(v & 0xFFFF));
    le16(s, int(v >> 16));
}
// A block is one type byte, a four-byte payload length that leaves out this five-byte header, then
// the payload.
std::string block(int type, const std::string& payload)
{
    std::string s(1, char(type));
    le32(s, uint32_t(payload.size()));
    return s + payload;
}

// The zero runs stand for fields these tests do not check, but their lengths matter because fields
// are found by offset: padding must start at byte 7 of the info block. A character record is 20
// bytes and a kerning record 10.
std::string binaryFont()
{
    std::string info;
    le16(info, 24);
    info += std::string(5, '\0');
    info += "\x01\x02\x03\x04";  // padding top, right, bottom, left
    info += "Face";
    info += '\0';
    std::string common;
    le16(common, 28);
    common += std::string(13, '\0');
    // The terminator is added by hand because a std::string built from a literal stops before it.
    std::string pages = std::string("glyphs.png") + '\0';
    std::string chars;
    le32(chars, 65);
    le16(chars, 1);
    le16(chars, 2);
    le16(chars, 10);
    le16(chars, 12);
    le16(chars, 0xFFFF);  // x offset -1
    le16(chars, 3);
    le16(chars, 11);
    chars += std::string(2, '\0');
    std::string kerning;
    // Gives the pairs (65,86), (65,87) and (65,88) the amounts -2, -3 and -4.
    for (int i = 0; i < 3; ++i) {
        le32(kerning, 65);
        le32(kerning, uint32_t(86 + i));
        le16(kerning, -2 - i);
    }
    // Type 9 is not one the parser uses; it must be stepped over by its length without failing the
    // parse.
    return std::string("BMF\x03") + block(1, info) + block(2, common) + block(3, pages) + block(4, chars) +
           block(5, kerning) + block(9, "ignored");
}

}  // namespace

TEST(BMFontConfigurationTest, TextForm)
{
    EngineTempDir dir;
    ConfigPtr config = parseBytes(dir, kText);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->fontSize, 32);
    EXPECT_EQ(config->commonHeight, 40);
    EXPECT_EQ(config->padding.top, 1);
    EXPECT_EQ(config->padding.right, 2);
    EXPECT_EQ(config->padding.bottom, 3);
    EXPECT_EQ(config->padding.left, 4);
    // The page name in the file is relative, and the parser resolves it against the font file's
    // own folder.
    EXPECT_EQ(config->atlasName, dir.file("sheet.png"));
    // Comparing the whole set also proves that character 66, on the unterminated last line, was
    // left out.
    EXPECT_EQ(config->characterSet, (std::set<uint32_t>{65, 70000}));
    const auto& a = config->fontDefDictionary.at(65);
    EXPECT_EQ(a.rect.origin.x, 1);
    EXPECT_EQ(a.rect.size.height, 12);
    EXPECT_EQ(a.xOffset, -1);
    EXPECT_EQ(a.yOffset, 3);
    EXPECT_EQ(a.xAdvance, 11);
    EXPECT_EQ(config->kerningDictionary.at(BMFontConfiguration::kerningKey(65, 86)), -2);
}

TEST(BMFontConfigurationTest, BinaryForm)
{
    EngineTempDir dir;
    ConfigPtr config = parseBytes(dir, binaryFont());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->fontSize, 24);
    EXPECT_EQ(config->commonHeight, 28);
    EXPECT_EQ(config->padding.top, 1);
    EXPECT_EQ(config->padding.left, 4);
    EXPECT_EQ(config->atlasName, dir.file("glyphs.png"));
    ASSERT_EQ(config->fontDefDictionary.count(65), 1u);
    EXPECT_EQ(config->fontDefDictionary.at(65).xOffset, -1);
    EXPECT_EQ(config->fontDefDictionary.at(65).rect.size.width, 10);
    // 30 bytes of kerning: three pairs.
    EXPECT_EQ(config->kerningDictionary.size(), 3u);
    EXPECT_EQ(config->kerningDictionary.at(BMFontConfiguration::kerningKey(65, 88)), -4);
}

TEST(BMFontConfigurationTest, RefusesMalformedDescriptions)
{
    std::string binary = binaryFont();
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"starts with NUL", std::string("\0info face=\"x\" size=1\n", 22)},
        {"char line missing a key", "char id=65 x=1 y=2 width=3 xoffset=0 yoffset=0 xadvance=4\n"},
        {"char line with no number", "char id=A x=1 y=2 width=3 height=4 xoffset=0 yoffset=0 xadvance=4\n"},
        {"kerning line missing amount", "kerning first=1 second=2\n"},
        {"line longer than 511", "info face=\"x\" size=1 " + std::string(600, 'x') + "\n"},
        {"page name longer than 255", "page id=0 file=\"" + std::string(300, 'a') + ".png\"\n"},
        {"page name without quotes", "page id=0 file=sheet.png\n"},
        {"binary block past the end", binary.substr(0, binary.size() - 3)},
        {"binary block header cut", binary + "\x04\x01"},
        {"binary info block too short", std::string("BMF\x03") + block(1, "ab")},
        {"binary page name without NUL", std::string("BMF\x03") + block(3, "page.png")},
        {"binary page name longer than 255", std::string("BMF\x03") + block(3, std::string(300, 'p') + '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the configuration, which is released at the end of the inner scope. It is only
        // compared with null, not dereferenced.
        BMFontConfiguration* raw = nullptr;
        {
            EngineTempDir dir;
            ConfigPtr config = parseBytes(dir, c.bytes);
            raw = config.get();
        }
        EXPECT_EQ(raw, nullptr);
    }
}

TEST(BMFontConfigurationTest, CacheParsesOnceAndPurges)
{
    EngineTempDir dir;
    dir.write("cached.fnt", kText);
    const std::string name = dir.file("cached.fnt");
    BMFontConfiguration* first = BMFontConfigurationCache::get(name);
    ASSERT_NE(first, nullptr);
    // Getting the same pointer after the file is overwritten shows that the second lookup did not
    // read it again.
    dir.write("cached.fnt", "garbage that would not parse");
    EXPECT_EQ(BMFontConfigurationCache::get(name), first);
    EXPECT_EQ(BMFontConfigurationCache::get(dir.file("missing.fnt")), nullptr);
    // After the purge the pointer in first may dangle, so it is not used again. The next lookup
    // must go back to the file, which now fails to parse.
    BMFontConfigurationCache::purge();
    dir.write("cached.fnt", std::string("\0", 1));
    EXPECT_EQ(BMFontConfigurationCache::get(name), nullptr);
    BMFontConfigurationCache::purge();
}
