#include "core/text/CIniFile.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class CIniFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testing::TempDir() + "ini-XXXXXX";
        ASSERT_NE(mkdtemp(m_dir.data()), nullptr);
    }

    void TearDown() override
    {
        for (const std::string& path : m_files)
            std::remove(path.c_str());
        rmdir(m_dir.c_str());
    }

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        m_files.push_back(path);
        return path;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

struct Expect {
    const char* section;
    const char* key;
    const char* value;   // null: absent (the lookup gives the default)
};

struct Case {
    const char* name;
    std::string content;
    bool ok;
    std::vector<Expect> expects;
};

}   // namespace

TEST_F(CIniFileTest, ReadsLinesAsTheFormatSays)
{
    const std::string kLongValue(2042, 'x');
    const std::string kLongWhole = "(" + kLongValue + ")";
    const Case kCases[] = {
        {"quoted values lose their quotes", "[Engine]\nA=\"500\"\nB='x y'\n", true,
         {{"Engine", "A", "500"}, {"Engine", "B", "x y"}}},
        {"bracketed values stay as written", "[Engine]\nA=[1,2]\nB=(3)\n", true,
         {{"Engine", "A", "[1,2]"}, {"Engine", "B", "(3)"}}},
        {"mixed quotes are kept", "[Engine]\nA='abc\"\n", true, {{"Engine", "A", "'abc\""}}},
        {"a lone quote is kept", "[Engine]\nA=\"\nB=\"\"\n", true, {{"Engine", "A", "\""}, {"Engine", "B", ""}}},
        {"blanks around the equals sign", "[S]\nKey \t =  \"v\"\n", true, {{"S", "Key", "v"}, {"S", "Key ", nullptr}}},
        {"trailing blank keeps the quotes", "[S]\nK=\"v\" \n", true, {{"S", "K", "\"v\" "}}},
        {"keys before any section", "K=\"top\"\n[S]\nK=\"inner\"\n", true, {{"", "K", "top"}, {"S", "K", "inner"}}},
        {"second value wins", "[S]\nK=\"1\"\nK=\"2\"\n", true, {{"S", "K", "2"}}},
        {"comments, blanks and other lines skipped", "# c\n; c\n\n  K=\"indented\"\n1=\"digit\"\n=\"x\"\n[S]\nK=\"v\"\n",
         true, {{"", "K", nullptr}, {"S", "K", "v"}}},
        {"carriage returns removed", "[S]\r\nK=\"v\"\r\n", true, {{"S", "K", "v"}}},
        {"names are case-sensitive and not trimmed", "[ Engine ]\nkey=\"v\"\n", true,
         {{" Engine ", "key", "v"}, {"Engine", "key", nullptr}, {" Engine ", "Key", nullptr}}},
        {"text after the closing bracket ignored", "[S] trailing\nK=\"v\"\n", true, {{"S", "K", "v"}}},
        {"no newline at the end", "[S]\nK=\"v\"", true, {{"S", "K", "v"}}},
        {"unquoted number ends the reading", "[Engine]\nA=\"1\"\nB=2\nC=\"3\"\n", false,
         {{"Engine", "A", "1"}, {"Engine", "B", nullptr}, {"Engine", "C", nullptr}}},
        {"empty value ends the reading", "[S]\nA=\"1\"\nB=\nC=\"3\"\n", false,
         {{"S", "A", "1"}, {"S", "C", nullptr}}},
        {"key line without equals sign", "[S]\nA=\"1\"\nB\nC=\"3\"\n", false, {{"S", "A", "1"}, {"S", "C", nullptr}}},
        {"section without closing bracket", "A=\"1\"\n[S\nB=\"2\"\n", false, {{"", "A", "1"}, {"", "B", nullptr}}},
        {"a line of 2046 characters is whole", "[S]\nK=(" + kLongValue + ")\n", true,
         {{"S", "K", kLongWhole.c_str()}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CIniFile ini;
        const std::string path = Write("case.ini", c.content);
        EXPECT_EQ(ini.Load(path), c.ok);
        EXPECT_EQ(ini.FileName(), path);
        for (const Expect& e : c.expects) {
            SCOPED_TRACE(std::string(e.section) + "/" + e.key);
            EXPECT_EQ(ini.GetValue(e.section, e.key, "<default>"), e.value ? e.value : "<default>");
        }
    }
}

TEST_F(CIniFileTest, LongerLineIsReadInPieces)
{
    // 2047 characters: the closing parenthesis arrives as a line of its own,
    // which is not a key line and is skipped.
    const std::string value(2043, 'x');
    CIniFile ini;
    EXPECT_TRUE(ini.Load(Write("long.ini", "[S]\nK=(" + value + ")\n")));
    EXPECT_EQ(ini.GetValue("S", "K"), "(" + value);
}

TEST_F(CIniFileTest, LookupsFallBackToTheDefault)
{
    CIniFile ini;
    EXPECT_EQ(ini.GetValue("Engine", "TransmitBufferMax", "500"), "500");
    EXPECT_EQ(ini.GetValue("Engine", "TransmitBufferMax"), "");
    EXPECT_EQ(ini.GetValue("Engine", "TransmitBufferMax", nullptr), "");
    EXPECT_EQ(ini.FileName(), "");
}

TEST_F(CIniFileTest, LoadingAgainDiscardsThePreviousContent)
{
    CIniFile ini;
    const std::string first = Write("first.ini", "[S]\nA=\"1\"\n");
    ASSERT_TRUE(ini.Load(first));
    ASSERT_EQ(ini.GetValue("S", "A"), "1");

    ASSERT_TRUE(ini.Load(Write("second.ini", "[S]\nB=\"2\"\n")));
    EXPECT_EQ(ini.GetValue("S", "A", "gone"), "gone");
    EXPECT_EQ(ini.GetValue("S", "B"), "2");

    ASSERT_TRUE(ini.Load(first));
    EXPECT_FALSE(ini.Load(m_dir + "/missing.ini"));
    EXPECT_EQ(ini.GetValue("S", "A", "gone"), "gone");
    EXPECT_EQ(ini.FileName(), first);   // only a file that opened is remembered
}

TEST(SettingNumbers, ReadLikeAtolAndAtofButStayInRange)
{
    struct Case {
        const char* text;
        int32_t integer;
        float real;
    };
    const Case kCases[] = {
        {"500", 500, 500.0f},
        {"  -1", -1, -1.0f},
        {"+12ms", 12, 12.0f},
        {"0.05", 0, 0.05f},
        {"", 0, 0.0f},
        {"abc", 0, 0.0f},
        {"2147483647", INT32_MAX, 2147483647.0f},
        {"99999999999", INT32_MAX, 99999999999.0f},                  // wrapped to 1215752191
        {"4294967295", INT32_MAX, 4294967295.0f},                    // wrapped to -1, the default
        {"-99999999999999999999999", INT32_MIN, -99999999999999999999999.0f},
        {"1e300", 1, FLT_MAX},                                       // overflowed the float
        {"-1e300", -1, -FLT_MAX},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SettingToInt32(c.text), c.integer);
        EXPECT_EQ(SettingToFloat(c.text), c.real);
    }
    EXPECT_TRUE(std::isinf(SettingToFloat("inf")));
    EXPECT_TRUE(std::isnan(SettingToFloat("nan")));
}
