#include "core/text/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

std::u16string Units(std::initializer_list<char16_t> units)
{
    return std::u16string(units);
}

}   // namespace

TEST(UTF8ToUTF16Test, DecodesAndReplacesMalformedSequences)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string units;
    };
    const Case kCases[] = {
        {"empty", "", u""},
        {"ascii", "Az~", u"Az~"},
        {"two bytes", "\xC3\xA9", Units({0x00E9})},
        {"three bytes", "\xE2\x82\xAC", Units({0x20AC})},
        {"four bytes to a pair", "\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {"highest code point", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
        {"bad follower consumed with the sequence", "\xE0\x41", Units({0xFFFD})},
        {"C0 lead and stray continuation", "\xC0\x80", Units({0xFFFD, 0xFFFD})},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Units({0xFFFD})},
        {"encoded surrogate", "\xED\xA0\x80", Units({0xFFFD})},
        {"overlong three bytes", "\xE0\x80\x80", Units({0xFFFD})},
        {"overlong four bytes", "\xF0\x80\x80\x80", Units({0xFFFD})},
        {"F5 and above", "\xF5\xFF", Units({0xFFFD, 0xFFFD})},
        {"truncated at the end", "a\xE2\x82", Units({u'a', 0xFFFD})},
        {"lone lead at the end", "\xC3", Units({0xFFFD})},
        {"lone continuation", "\x80z", Units({0xFFFD, u'z'})},
        {"ascii follower eaten", "\xC3(x", Units({0xFFFD, u'x'})},
        {"embedded NUL kept", std::string("a\0b", 3), Units({u'a', 0, u'b'})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UTF8ToUTF16(c.bytes.data(), c.bytes.size()), c.units);
        EXPECT_EQ(UTF8ToWide(c.bytes), c.units);
    }
}

TEST(UTF16ToUTF8Test, EncodesAndReplacesBrokenSurrogates)
{
    struct Case {
        const char* name;
        std::u16string units;
        std::string bytes;
    };
    const Case kCases[] = {
        {"empty", u"", ""},
        {"ascii", u"Az", "Az"},
        {"one-byte limit", Units({0x7F}), "\x7F"},
        {"two-byte range", Units({0x80, 0x7FF}), "\xC2\x80\xDF\xBF"},
        {"three-byte range", Units({0x800, 0xFFFF}), "\xE0\xA0\x80\xEF\xBF\xBF"},
        {"pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"highest pair", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {"high then letter: both become one U+FFFD", Units({0xD800, 0x0041}), "\xEF\xBF\xBD"},
        {"two highs: one U+FFFD", Units({0xD800, 0xD800}), "\xEF\xBF\xBD"},
        {"lone low", Units({0xDC00}), "\xEF\xBF\xBD"},
        {"high at the end", Units({u'a', 0xD800}), "a\xEF\xBF\xBD"},
        {"low between letters", Units({u'A', 0xDC00, u'B'}), "A\xEF\xBF\xBD" "B"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UTF16ToUTF8(c.units.data(), c.units.size()), c.bytes);
        EXPECT_EQ(WideToUTF8(c.units), c.bytes);
    }
}

TEST(UTF16ToUTF8Test, WellFormedTextRoundTrips)
{
    const std::u16string text = u"Quorvella \u00E9\u20AC\U0001F600 \u4E2D";
    EXPECT_EQ(UTF8ToWide(WideToUTF8(text)), text);
}

TEST(URLEncodeTest, EscapesEverythingButUnreserved)
{
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case kCases[] = {
        {"\xC3\xA9", "%C3%A9"},
        {"a b+c", "a%20b%2Bc"},
        {"~._-", "~._-"},
        {"AZaz09", "AZaz09"},
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {std::string("\0\xFF", 2), "%00%FF"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(URLEncode(c.text), c.encoded);
        EXPECT_EQ(URLDecode(c.encoded), c.text);
    }
    EXPECT_EQ(URLEncodeWide(u"\u00E9 \u20AC"), u"%C3%A9%20%E2%82%AC");
}

TEST(URLEncodeTest, UnreservedSetIsExactlyAlnumAndFourMarks)
{
    for (int byte = 0; byte < 256; ++byte) {
        const bool expected = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                           || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_'
                           || byte == '~';
        EXPECT_EQ(IsURLUnreserved(static_cast<unsigned char>(byte)), expected) << byte;
    }
}

TEST(URLDecodeTest, DecodesOnlyCompleteEscapes)
{
    struct Case {
        std::string text;
        std::string decoded;
    };
    const Case kCases[] = {
        {"%41%4a%zz%4", "AJ%zz%4"},
        {"%FF", "\xFF"},
        {"%ff", "\xFF"},
        {"a+b", "a+b"},
        {"%", "%"},
        {"%4", "%4"},
        {"%%41", "%A"},
        {"%00", std::string("\0", 1)},
        {"%G1", "%G1"},
        {"100%", "100%"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(URLDecode(c.text), c.decoded);
    }
}

TEST(GetURLParameterTest, ReadsValuesOfKeys)
{
    struct Case {
        const char16_t* url;
        const char16_t* name;
        std::u16string value;
    };
    const Case kCases[] = {
        {u"quorvella://server=1.2.3.4&port=99", u"server", u"1.2.3.4"},
        {u"quorvella://server=1.2.3.4&port=99", u"port", u"99"},
        {u"quorvella://server=1.2.3.4&port=", u"port", u""},
        {u"quorvella://server=1.2.3.4", u"port", u""},
        {u"server=1.2.3.4&port=99", u"server", u"1.2.3.4"},
        {u"https://host/path?server=1&port=2", u"server", u"1"},
        {u"https://host/path?server=1&port=2", u"port", u"2"},
        {u"quorvella://a=1&a=2", u"a", u"1"},
        {u"quorvella://SERVER=1", u"server", u""},
        {u"quorvella://control=map{k.A->k.B}&server=2", u"control", u"map{k.A->k.B}"},
        {u"quorvella://name=%C3%A9", u"name", u"\u00E9"},
        {u"quorvella://name=%C3", u"name", Units({0xFFFD})},
        {u"quorvella://name=a+b%20c", u"name", u"a+b c"},
        {u"quorvella://name=%zz", u"name", u"%zz"},
        {u"quorvella://name=\u00E9", u"name", u"\u00E9"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url) + " / " + WideToUTF8(c.name));
        EXPECT_EQ(GetURLParameter(c.url, c.name), c.value);
    }
}

// A name found inside another key or inside a value must not match: a page
// could otherwise smuggle "server=" into a value and redirect the connection.
TEST(GetURLParameterTest, MatchesOnlyWhereAKeyCanStart)
{
    struct Case {
        const char16_t* url;
        const char16_t* name;
        std::u16string value;
    };
    const Case kCases[] = {
        {u"quorvella://server=1.2.3.4&port=99", u"erver", u""},
        {u"quorvella://xserver=6.6.6.6&server=1.2.3.4", u"server", u"1.2.3.4"},
        {u"quorvella://xserver=6.6.6.6", u"server", u""},
        {u"quorvella://report=5&port=99", u"port", u"99"},
        {u"quorvella://sport=5", u"port", u""},
        {u"quorvella://note=server=6.6.6.6&server=1.2.3.4", u"server", u"1.2.3.4"},
        {u"quorvella://note=server=6.6.6.6", u"server", u""},
        {u"quorvella:/server=1", u"server", u""},
        {u"quorvella://note=https://server=6.6.6.6", u"server", u""},
        {u"quorvella://x?url=https://server=6.6.6.6&server=1.2.3.4", u"server", u"1.2.3.4"},
        {u"quorvella://x?level=1?token=2", u"token", u"2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url) + " / " + WideToUTF8(c.name));
        EXPECT_EQ(GetURLParameter(c.url, c.name), c.value);
    }
}

TEST(GetURLParameterTest, IntegerValues)
{
    struct Case {
        const char16_t* url;
        int expected;
    };
    const Case kCases[] = {
        {u"quorvella://port=99", 99},
        {u"quorvella://port=", 7},           // empty: the default
        {u"quorvella://other=1", 7},         // absent: the default
        {u"quorvella://port=abc", 0},        // no digits: 0, not the default
        {u"quorvella://port= 12x", 12},
        {u"quorvella://port=-5", -5},
        {u"quorvella://port=%2B8", 8},
        {u"quorvella://port=99999999999", INT_MAX},
        {u"quorvella://port=-99999999999", INT_MIN},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url));
        EXPECT_EQ(GetURLParameterInt(c.url, u"port", 7), c.expected);
    }
}

TEST(GetURLParameterTest, FloatValues)
{
    struct Case {
        const char16_t* url;
        float expected;
    };
    const Case kCases[] = {
        {u"quorvella://frameRate=59.94", 59.94f},
        {u"quorvella://frameRate=", 30.0f},
        {u"quorvella://frameRate=x", 0.0f},
        {u"quorvella://frameRate=-1.5e1", -15.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url));
        EXPECT_FLOAT_EQ(GetURLParameterFloat(c.url, u"frameRate", 30.0f), c.expected);
    }
}

TEST(GetURLParameterTest, PresenceMeansANonEmptyValue)
{
    struct Case {
        const char16_t* url;
        bool present;
    };
    const Case kCases[] = {
        {u"quorvella://novideo=0", true},
        {u"quorvella://novideo=false", true},
        {u"quorvella://novideo=", false},
        {u"quorvella://novideo=&x=1", false},
        {u"quorvella://server=1", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url));
        EXPECT_EQ(HasURLParameter(c.url, u"novideo"), c.present);
    }
}

TEST(JSONEscapeTest, EscapesQuotesBackslashControlsAndNonLatin1)
{
    struct Case {
        std::u16string text;
        bool dropQuotes;
        std::u16string escaped;
    };
    const Case kCases[] = {
        {u"a\"b\\\t", false, u"a\\u0022b\\u005c\\u0009"},
        {u"a\"b\\\t", true, u"ab\\u005c\\u0009"},
        {u"\u00E9\u00FF ~", false, u"\u00E9\u00FF ~"},
        {u"\u0100\u20AC", false, u"\\u0100\\u20ac"},
        {u"\U0001F600", false, u"\\ud83d\\ude00"},
        {Units({0, 0x1F, 0x20}), false, u"\\u0000\\u001f "},
        {u"", true, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.text));
        EXPECT_EQ(JSONEscapeWide(c.text, c.dropQuotes), c.escaped);
    }
}

TEST(JSONEscapeTest, NarrowFormGoesThroughUTF16)
{
    struct Case {
        std::string text;
        bool dropQuotes;
        std::string escaped;
    };
    const Case kCases[] = {
        {"say \"hi\"", false, "say \\u0022hi\\u0022"},
        {"say \"hi\"", true, "say hi"},
        {"\xC3\xA9", false, "\xC3\xA9"},
        {"\xE2\x82\xAC", false, "\\u20ac"},
        {"\xFF", false, "\\ufffd"},
        {"line\nend", false, "line\\u000aend"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JSONEscape(c.text, c.dropQuotes), c.escaped);
    }
}

TEST(SmallStringHelpersTest, PrefixesNeedlesCaseAndNull)
{
    EXPECT_TRUE(StartsWith("quorvella://x", "quorvella://"));
    EXPECT_TRUE(StartsWith("abc", ""));
    EXPECT_TRUE(StartsWith("", ""));
    EXPECT_FALSE(StartsWith("ab", "abc"));
    EXPECT_FALSE(StartsWith("Abc", "abc"));
    EXPECT_TRUE(StartsWithWide(u"noServer&x", u"noServer"));
    EXPECT_TRUE(StartsWithWide(u"x", u""));
    EXPECT_FALSE(StartsWithWide(u"no", u"noServer"));
    EXPECT_TRUE(Contains("abc", ""));
    EXPECT_TRUE(Contains("", ""));
    EXPECT_TRUE(Contains("hello world", "o w"));
    EXPECT_FALSE(Contains("hello", "world"));
    EXPECT_EQ(ToLower("AbC-\xC3\x89Z"), "abc-\xC3\x89z");   // bytes above 127 untouched in the C locale
    EXPECT_EQ(MakeString(nullptr), "");
    EXPECT_EQ(MakeString("text"), "text");
}
