/*
 * Checks text conversion, character classes, bounded formatting and small numeric helpers, mostly
 * through tables of inputs and expected results. Conversion tests seed the output with a marker
 * word, so a refusal must also leave the caller's string untouched. The tests share no state, and
 * the table loops name the failing row through a scoped trace.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/EngineUtils.h"
#include "engine/base/TextUtils.h"

namespace tu = engine2d::TextUtils;
namespace eu = engine2d::EngineUtils;

namespace {

TEST(TextUtilsTest, Utf8ToUtf16Table)
{
    struct Case {
        const char* name;
        std::string in;
        bool ok;
        std::u16string out;
    };
    const Case cases[] = {
        {"empty", "", true, u""},
        {"ascii", "abc", true, u"abc"},
        {"two byte", "\xC3\xA9", true, u"\u00E9"},
        {"astral becomes pair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
        {"encoded surrogate", "\xED\xA0\x80", false, u"kept"},
        {"overlong", "\xC0\xAF", false, u"kept"},
        {"truncated", "a\xE2\x82", false, u"kept"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, u"kept"},
        {"stray continuation", "\x80", false, u"kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker tells a refused conversion, which must leave "kept" in place, from a
        // successful one on empty input, which must replace it with an empty string.
        std::u16string out = u"kept";
        EXPECT_EQ(tu::utf8ToUtf16(c.in, out), c.ok);
        EXPECT_EQ(out, c.out);
    }
}

TEST(TextUtilsTest, Utf32AndBackRoundTrip)
{
    // One character each of one, two, three and four UTF-8 bytes: ten bytes become four UTF-32
    // units, then five UTF-16 units because the last needs a surrogate pair.
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    std::u32string wide;
    ASSERT_TRUE(tu::utf8ToUtf32(text, wide));
    EXPECT_EQ(wide, U"a\u00E9\u4E2D\U0001F600");
    std::u16string utf16;
    ASSERT_TRUE(tu::utf32ToUtf16(wide, utf16));
    std::string back;
    ASSERT_TRUE(tu::utf16ToUtf8(utf16, back));
    EXPECT_EQ(back, text);
}

TEST(TextUtilsTest, UnpairedSurrogatesAreRefused)
{
    std::string out = "kept";
    EXPECT_FALSE(tu::utf16ToUtf8(std::u16string(1, u'\xD800'), out));
    EXPECT_FALSE(tu::utf16ToUtf8(std::u16string(1, u'\xDC00'), out));
    EXPECT_FALSE(tu::utf16ToUtf8(std::u16string{u'\xD800', u'a'}, out));
    EXPECT_EQ(out, "kept");
    std::u16string out16 = u"kept";
    EXPECT_FALSE(tu::utf32ToUtf16(std::u32string(1, U'\xD800'), out16));
    EXPECT_FALSE(tu::utf32ToUtf16(std::u32string(1, static_cast<char32_t>(0x110000)), out16));
    EXPECT_EQ(out16, u"kept");
}

TEST(TextUtilsTest, Utf8Length)
{
    EXPECT_EQ(tu::utf8Length("a\xC3\xA9\xF0\x9F\x98\x80"), 3);
    // A sequence cut short makes the whole count 0 rather than 2, so a result of 0 can mean empty
    // or malformed text.
    EXPECT_EQ(tu::utf8Length("ab\xE2\x82"), 0);
    EXPECT_EQ(tu::utf8Length(""), 0);
}

TEST(TextUtilsTest, CharacterClasses)
{
    EXPECT_TRUE(tu::isCjkCharacter(0x4E2D));
    // A code point above U+FFFF: the check must take full code points, not UTF-16 units.
    EXPECT_TRUE(tu::isCjkCharacter(0x1F004));
    EXPECT_FALSE(tu::isCjkCharacter('A'));
    EXPECT_TRUE(tu::isSpaceCharacter(0x3000));
    EXPECT_TRUE(tu::isSpaceCharacter('\t'));
    EXPECT_FALSE(tu::isSpaceCharacter(0x200B));
}

TEST(TextUtilsTest, FormatCutsAtItsBuffer)
{
    EXPECT_EQ(tu::format("%d-%s", 7, "x"), "7-x");
    const std::string big(200000, 'y');
    // The limit of 102400 includes the terminating NUL, so 102399 of the 200000 characters
    // survive.
    EXPECT_EQ(tu::format("%s", big.c_str()).size(), 100u * 1024 - 1);
}

TEST(EngineUtilsTest, AtofKeepsSevenFractionDigits)
{
    struct Case {
        const char* text;
        double value;
    };
    // Extra fraction digits are cut, not rounded: 0.123456789 gives 0.1234567, where rounding
    // would give 0.1234568.
    const Case cases[] = {
        {"0.123456789", 0.1234567},
        {"12.5", 12.5},
        {"abc", 0.0},
        {"-3.99999999", -3.9999999},
        {"", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(eu::atof(c.text), c.value);
    }
    EXPECT_DOUBLE_EQ(eu::atof(nullptr), 0.0);
    // A dot past the buffer's reach leaves the text to the C library.
    const std::string longText = std::string(300, '1');
    EXPECT_GT(eu::atof(longText.c_str()), 1e200);
}

TEST(EngineUtilsTest, NextPowerOfTwo)
{
    // Zero stays zero and a power of two maps to itself; other values go up, as 1025 does to 2048.
    const unsigned int cases[][2] = {{0, 0}, {1, 1}, {5, 8}, {1024, 1024}, {1025, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(eu::nextPowerOfTwo(c[0]), c[1]);
    }
}

TEST(EngineUtilsTest, VersionText)
{
    EXPECT_STREQ(engine2d::engineVersion(), "engine2d-3.15.1");
}

}  // namespace
