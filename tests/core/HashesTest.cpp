/*
 * Pins the text hash, the name generator, the clamp and the calendar reads to fixed answers. The
 * first groups run tables of inputs and exact results, so a change to the algorithm shows up as a
 * failed row. The time tests have no fixed answer and instead check that a reading falls between
 * two reads of the system clock.
 */
#include "core/text/Hashes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

TEST(HashDJB2Test, KnownVectors)
{
    struct Case {
        std::string bytes;
        uint32_t hash;
    };
    // Each byte does hash = hash * 33 + byte, starting from 5381: for the single byte 0xE9 that is
    // 177573 + 233 = 177806, or 0x2B68E.
    const Case kCases[] = {
        {"", 5381},
        {"abc", 0x0B885C8B},
        {"hello", 0x0F923099},
        {"\xE9", 0x0002B68E},   // the byte counts as 233, not -23
        {std::string("a\0b", 3), 0x0B884FE8},
        {"The quick brown fox jumps over the lazy dog", 0x34CC38DE},   // wraps modulo 2^32
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(HashDJB2(c.bytes.data(), c.bytes.size()), c.hash);
        // The C string form ends at the first NUL, so the row with a NUL inside can only be
        // checked with an explicit length.
        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(HashDJB2String(c.bytes.c_str()), c.hash);
        }
    }
}

TEST(HashDJB2Test, CommandHashStopsAtFirstQuerySeparator)
{
    struct Case {
        const char* text;
        const char* hashedLike;
    };
    const Case kCases[] = {
        {"abc?x=1", "abc"},
        {"abc&x", "abc"},
        {"abc=1?y", "abc"},
        {"abc", "abc"},
        {"=abc", ""},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HashDJB2Command(c.text), HashDJB2String(c.hashedLike));
    }
    // The table compares two hash functions with each other; this fixes the empty prefix to the
    // absolute start value.
    EXPECT_EQ(HashDJB2Command("=abc"), 5381u);
}

TEST(GeneratePronounceableNameTest, KnownNames)
{
    struct Case {
        const char* text;
        const char* name;
    };
    const Case kCases[] = {
        {"abc", "teusza"},
        {"hello", "erer"},   // the middle syllable is the empty entry
        {"", "lalaar"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GeneratePronounceableName(c.text), c.name);
    }
}

TEST(GeneratePronounceableNameTest, NeverLongerThanEightLetters)
{
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "device-" + std::to_string(i);
        EXPECT_LE(GeneratePronounceableName(text.c_str()).size(), 8u) << text;
    }
}

TEST(ClampTest, LimitsToRangeAndPrefersMinimumWhenInverted)
{
    struct Case {
        int value, minimum, maximum, expected;
    };
    // With minimum 20 and maximum 10 no value fits, and the minimum is returned.
    const Case kCases[] = {
        {5, 10, 20, 10},
        {25, 10, 20, 20},
        {15, 10, 20, 15},
        {10, 10, 20, 10},
        {20, 10, 20, 20},
        {15, 20, 10, 20},
        {-5, -10, -1, -5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.minimum << ".." << c.maximum);
        EXPECT_EQ(Clamp(c.value, c.minimum, c.maximum), c.expected);
    }
}

TEST(CalendarTimeTest, UTCMatchesTheSystemClock)
{
    const time_t before = time(nullptr);
    struct tm utc{};
    GetUTCTimeNow(&utc);
    const time_t after = time(nullptr);
    const time_t read = timegm(&utc);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}

TEST(CalendarTimeTest, LocalTimeIsTheSameInstant)
{
    const time_t before = time(nullptr);
    struct tm local{};
    GetLocalTimeNow(&local);
    const time_t after = time(nullptr);
    // mktime reads the fields as local time, the inverse of the local conversion, as timegm is for
    // UTC.
    const time_t read = mktime(&local);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
}
