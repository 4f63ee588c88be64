#include "core/text/InputForm.h"
#include "core/text/Uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const char kCanonical[] = "01234567-89ab-cdef-0123-456789abcdef";

}   // namespace

TEST(UuidTest, ParsesHexDigitsWithHyphensAnywhere)
{
    const char* const kTexts[] = {
        "0123456789ABCDEF0123456789abcdef",
        "01234567-89ab-cdef-0123-456789abcdef",
        "01234567-89AB-CDEF-0123-456789ABCDEF",
        "-0-1-2-3456789abcdef0123456789abcdef--",
        "0123456789abcdef0123456789abcde----f",
    };
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        const Uuid id = Uuid::FromString(text);
        EXPECT_TRUE(id.IsValid());
        EXPECT_EQ(id.Format(), kCanonical);
        EXPECT_EQ(id.ToString(), kCanonical);
    }
    const Uuid parsed = Uuid::FromString(kCanonical);
    const uint8_t* bytes = parsed.Bytes();
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x67);
    EXPECT_EQ(bytes[15], 0xEF);
}

TEST(UuidTest, RejectsAnythingButExactly32HexDigits)
{
    const char* const kTexts[] = {
        "",
        "0123456789abcdef0123456789abcde",     // 31 digits
        "0123456789abcdef0123456789abcdef0",   // 33 digits
        "01234567 89ab-cdef-0123-456789abcdef",
        "0123456789abcdef0123456789abcdeg",
        "{01234567-89ab-cdef-0123-456789abcdef}",
        "----",
    };
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        const Uuid id = Uuid::FromString(text);
        EXPECT_FALSE(id.IsValid());
        EXPECT_EQ(id.Format(), "00000000-0000-0000-0000-000000000000");
    }
}

TEST(UuidTest, GeneratedValuesAreRandomVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::Generate();
        ASSERT_TRUE(id.IsValid());
        const std::string text = id.Format();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4') << text;                           // version
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;   // variant
        EXPECT_EQ(Uuid::FromString(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, ClearAndAssign)
{
    Uuid id = Uuid::FromString(kCanonical);
    Uuid copy;
    EXPECT_FALSE(copy.IsValid());
    copy.Assign(id);
    EXPECT_EQ(copy, id);
    copy.Assign(copy);
    EXPECT_EQ(copy.Format(), kCanonical);
    id.Clear();
    EXPECT_FALSE(id.IsValid());
    EXPECT_TRUE(copy.IsValid());
}

TEST(InputFormNameTest, NamesEveryValue)
{
    struct Case {
        int form;
        const char* name;
    };
    const Case kCases[] = {
        {INPUT_FORM_NONE, "INPUT_FORM_NONE"},
        {INPUT_FORM_TOUCH, "INPUT_FORM_TOUCH"},
        {INPUT_FORM_KEYBOARD, "INPUT_FORM_KEYBOARD"},
        {INPUT_FORM_GAMEPAD, "INPUT_FORM_GAMEPAD"},
        {INPUT_FORM_TV_REMOTE, "INPUT_FORM_TV_REMOTE"},
        {INPUT_FORM_MOUSE, "INPUT_FORM_MOUSE"},
        {INPUT_FORM_PEN, "INPUT_FORM_PEN"},
        {NUM_INPUT_FORMS, "NUM_INPUT_FORMS"},
        {INPUT_FORM_UNKNOWN, "INPUT_FORM_UNKNOWN"},
        {9, "INPUT_FORM_UNKNOWN"},
        {-1, "INPUT_FORM_UNKNOWN"},
        {1 << 30, "INPUT_FORM_UNKNOWN"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.form);
        EXPECT_STREQ(InputFormName(c.form), c.name);
    }
}
