/*
 * Exercises the JSON value type in both directions: building values and dumping them, parsing
 * text, and reading the results back through accessors and equality. Most cases compare dumped
 * text, because that shows type, nesting, escaping and key order in one string. Parsing reports
 * failure through the error string, which is empty on success, and gives a null value along with
 * the error. Accessors never fail on a wrong type but give a default, so lookups can be chained
 * without checks.
 */
#include "core/text/json11.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

using json11::Json;

TEST(Json11Test, DumpsAsJson11Does)
{
    struct Case {
        const char* name;
        Json value;
        const char* text;
    };
    // Doubles are printed with 17 significant digits, enough to read back the same value, which is
    // why 0.1 becomes 0.10000000000000001. JSON has no infinity or NaN, so both become null.
    // Object members come out sorted by key, not in the order given: b then a is dumped as a then
    // b. U+2028 and U+2029 are escaped while other characters above ASCII pass through as their
    // UTF-8 bytes.
    const Case kCases[] = {
        {"null", Json(), "null"},
        {"nullptr", Json(nullptr), "null"},
        {"int", Json(3), "3"},
        {"negative int", Json(-7), "-7"},
        {"int limits", Json(Json::array{INT_MIN, INT_MAX}), "[-2147483648, 2147483647]"},
        {"double", Json(0.5), "0.5"},
        {"integral double", Json(3.0), "3"},
        {"17 digits", Json(0.1), "0.10000000000000001"},
        {"large double", Json(1e300), "1.0000000000000001e+300"},
        {"infinity", Json(std::numeric_limits<double>::infinity()), "null"},
        {"nan", Json(std::nan("")), "null"},
        {"true", Json(true), "true"},
        {"false", Json(false), "false"},
        {"string", Json("hi"), "\"hi\""},
        {"std::string", Json(std::string("a b")), "\"a b\""},
        {"escapes", Json("q\"b\\s\b\f\n\r\t"), "\"q\\\"b\\\\s\\b\\f\\n\\r\\t\""},
        {"other controls", Json(std::string("\x01\x1f\0", 3)), "\"\\u0001\\u001f\\u0000\""},
        {"line separators", Json("a\xE2\x80\xA8" "b\xE2\x80\xA9"), "\"a\\u2028b\\u2029\""},
        {"other UTF-8 stays", Json("\xC3\xA9\xE2\x82\xAC\x7F"), "\"\xC3\xA9\xE2\x82\xAC\x7F\""},
        {"empty array", Json(Json::array{}), "[]"},
        {"array", Json(Json::array{1, "x", nullptr, true}), "[1, \"x\", null, true]"},
        {"empty object", Json(Json::object{}), "{}"},
        {"object", Json(Json::object{{"b", Json::array{true}}, {"a", 1}}), "{\"a\": 1, \"b\": [true]}"},
        {"escaped key", Json(Json::object{{"k\"", 1}}), "{\"k\\\"\": 1}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.dump(), c.text);
        // The overload taking a string appends to it, so what was there before must survive; the
        // leading x would vanish if it were overwritten.
        std::string appended = "x";
        c.value.dump(appended);
        EXPECT_EQ(appended, std::string("x") + c.text);
    }
}

TEST(Json11Test, ParsesDocuments)
{
    struct Case {
        std::string text;
        Json::Type type;
        const char* dump;
    };
    const Case kCases[] = {
        {"null", Json::NUL, "null"},
        {" true ", Json::BOOL, "true"},
        {"\t\r\nfalse\n", Json::BOOL, "false"},
        {"42", Json::NUMBER, "42"},
        {"-2147483648", Json::NUMBER, "-2147483648"},
        {"2147483648", Json::NUMBER, "2147483648"},
        {"1.5e2", Json::NUMBER, "150"},
        {"-0.25", Json::NUMBER, "-0.25"},
        {"\"a\\u00e9\\ud83d\\ude00\\n\"", Json::STRING, "\"a\xC3\xA9\xF0\x9F\x98\x80\\n\""},
        {"\"\\u2028\"", Json::STRING, "\"\\u2028\""},
        {"[1, [2, {}], \"x\"]", Json::ARRAY, "[1, [2, {}], \"x\"]"},
        {"{\"b\":1,\"a\":{\"c\":[]}}", Json::OBJECT, "{\"a\": {\"c\": []}, \"b\": 1}"},
        {"{\"k\":1,\"k\":2}", Json::OBJECT, "{\"k\": 2}"},   // a repeated key: the last wins
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // Starting from a non-empty text shows that a successful parse clears an error left by an
        // earlier call.
        std::string err = "stale";
        const Json value = Json::parse(c.text, err);
        EXPECT_EQ(err, "");
        EXPECT_EQ(value.type(), c.type);
        EXPECT_EQ(value.dump(), c.dump);
    }
}

TEST(Json11Test, KeepsIntegersApartFromDoubles)
{
    std::string err;
    EXPECT_EQ(Json::parse("7", err).dump(), "7");
    EXPECT_EQ(Json::parse("7.0", err).dump(), "7");
    // Conversion to int drops the fraction toward zero, so 7.25 gives 7 and -7.75 gives -7, not
    // -8.
    EXPECT_EQ(Json::parse("7.25", err).int_value(), 7);
    EXPECT_EQ(Json::parse("-7.75", err).int_value(), -7);
    EXPECT_DOUBLE_EQ(Json::parse("7", err).number_value(), 7.0);
}

TEST(Json11Test, RejectsMalformedInputWithAnError)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // The brackets are balanced and one level deeper than the limit, so depth is the only reason
    // left to reject the text.
    const std::string deepArrays = std::string(Json::kMaxDepth + 1, '[') + std::string(Json::kMaxDepth + 1, ']');
    std::string deepObjects;
    // The loop includes kMaxDepth itself and so opens kMaxDepth + 1 objects, matching the number
    // of closing braces added below.
    for (int i = 0; i <= Json::kMaxDepth; ++i)
        deepObjects += "{\"a\":";
    deepObjects += "1" + std::string(Json::kMaxDepth + 1, '}');
    // The last two rows pass an explicit length, since a plain literal would be cut at the NUL and
    // leave valid JSON. The parser has to look at the whole length, not stop at the first zero
    // byte.
    const Case kCases[] = {
        {"empty", ""},
        {"blank", "  "},
        {"unclosed object", "{"},
        {"unclosed array", "[1, 2"},
        {"trailing comma", "[1,]"},
        {"missing colon", "{\"a\" 1}"},
        {"unquoted key", "{a:1}"},
        {"bad literal", "nul"},
        {"trailing garbage", "[1] x"},
        {"two values", "1 2"},
        {"leading zero", "01"},
        {"NaN literal", "NaN"},
        {"single quotes", "'a'"},
        {"raw control in string", "\"a\x01\""},
        {"invalid UTF-8 in string", "\"\xFF\""},
        {"truncated UTF-8 in string", "\"\xC3\""},
        {"overlong UTF-8 in string", "\"\xC0\xAF\""},
        {"invalid UTF-8 outside string", "\xFF"},
        {"lone surrogate escape", "\"\\ud800\""},
        {"bad escape", "\"\\x41\""},
        {"number out of range", "1e999"},
        {"negative number out of range", "[-1e400]"},
        {"comment", "// c\n1"},
        {"nesting too deep (arrays)", deepArrays},
        {"nesting too deep (objects)", deepObjects},
        {"NUL after the value", std::string("1\0", 2)},
        {"NUL then garbage", std::string("{}\0garbage", 10)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string err;
        const Json value = Json::parse(c.text, err);
        // A null value alone does not mean failure, because the text null parses to the same
        // value; only the error string tells them apart.
        EXPECT_FALSE(err.empty());
        EXPECT_TRUE(value.is_null());
    }
}

TEST(Json11Test, AcceptsNestingUpToTheLimit)
{
    // Exactly kMaxDepth levels must pass, which together with the rejection of one level more
    // fixes the limit on both sides.
    const std::string deepest = std::string(Json::kMaxDepth, '[') + std::string(Json::kMaxDepth, ']');
    std::string err;
    const Json value = Json::parse(deepest, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(value.dump(), deepest);
}

TEST(Json11Test, DumpThenParseGivesTheSameValue)
{
    // The string row gives its length of 19 bytes so that the NUL inside it is kept and has to
    // survive escaping and parsing.
    const Json kValues[] = {
        Json(),
        Json(0),
        Json(-0.0),
        Json(0.1),
        Json(1e-300),
        Json(123456789.123456789),
        Json(4294967296.0),
        Json(-1.7976931348623157e308),
        Json(std::string("nul\0byte \x01 \xE2\x80\xA8 \xF0\x9F\x98\x80", 19)),
        Json(Json::object{{"", Json::array{}}, {"x", Json::object{{"y", Json::array{1, 2.5, "z", false}}}}}),
    };
    for (const Json& value : kValues) {
        SCOPED_TRACE(value.dump());
        std::string err;
        const Json again = Json::parse(value.dump(), err);
        EXPECT_EQ(err, "");
        // Numbers compare by value, so the integer 0 read back from -0 still equals the double
        // -0.0.
        EXPECT_EQ(again, value);
        // After one round the text is stable (-0.0 dumps as "-0", which reads back as the integer 0).
        EXPECT_EQ(Json::parse(again.dump(), err).dump(), again.dump());
    }
}

TEST(Json11Test, AccessorsGiveDefaultsForTheWrongType)
{
    const Json text("abc");
    EXPECT_EQ(text.number_value(), 0);
    EXPECT_EQ(text.int_value(), 0);
    EXPECT_FALSE(text.bool_value());
    EXPECT_TRUE(text.array_items().empty());
    EXPECT_TRUE(text.object_items().empty());
    // Indexing a value that is neither array nor object gives null, and so do an index past the
    // end and a missing key. That is what lets doc["missing"]["deeper"] below go through two
    // failed lookups.
    EXPECT_TRUE(text[0].is_null());
    EXPECT_TRUE(text["k"].is_null());
    EXPECT_EQ(Json(5).string_value(), "");

    std::string err;
    const Json doc = Json::parse("{\"list\": [10, \"s\"], \"flag\": true}", err);
    EXPECT_TRUE(doc.is_object());
    EXPECT_EQ(doc["list"][0].int_value(), 10);
    EXPECT_EQ(doc["list"][1].string_value(), "s");
    EXPECT_TRUE(doc["list"][2].is_null());
    EXPECT_TRUE(doc["missing"]["deeper"].is_null());
    EXPECT_TRUE(doc["flag"].bool_value());
    EXPECT_TRUE(doc["flag"].is_bool());
    EXPECT_TRUE(doc["list"].is_array());
    // The array view of an object is empty even though the object has two members; neither
    // container is converted to the other.
    EXPECT_EQ(doc.array_items().size(), 0u);
    EXPECT_EQ(doc.object_items().size(), 2u);
}

// int_value of a double outside the int range used to be a plain cast, which
// is undefined behaviour.
TEST(Json11Test, IntValueOfLargeDoublesSaturates)
{
    struct Case {
        double value;
        int expected;
    };
    // Values beyond the int range, infinity included, stop at the nearest limit, NaN gives 0, and
    // values inside the range lose their fraction toward zero. The rows with the exact limits show
    // that saturation does not change the last valid values.
    const Case kCases[] = {
        {1e20, INT_MAX},
        {-1e20, INT_MIN},
        {2147483647.0, INT_MAX},
        {-2147483648.0, INT_MIN},
        {2.9, 2},
        {-2.9, -2},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), INT_MAX},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Json(c.value).int_value(), c.expected);
    }
}

TEST(Json11Test, EqualityComparesValues)
{
    // An integer and a double are equal when their values are, also inside arrays, as the row with
    // 1 and 1.0 shows.
    EXPECT_EQ(Json(1), Json(1.0));
    EXPECT_EQ(Json(), Json(nullptr));
    EXPECT_EQ(Json("a"), Json(std::string("a")));
    EXPECT_EQ(Json(Json::array{1, "x"}), Json(Json::array{1.0, "x"}));
    EXPECT_EQ(Json(Json::object{{"a", 1}}), Json(Json::object{{"a", 1}}));
    // Values of different types are unequal even where a conversion would match them: "1" is not
    // 1, true is not 1 and false is not null.
    EXPECT_NE(Json("1"), Json(1));
    EXPECT_NE(Json(true), Json(1));
    EXPECT_NE(Json(false), Json());
    EXPECT_NE(Json(Json::array{1}), Json(Json::array{1, 1}));
    EXPECT_NE(Json(Json::object{{"a", 1}}), Json(Json::object{{"b", 1}}));
    // NaN is unequal to itself, as in IEEE arithmetic, so a value holding it cannot be found by
    // comparison.
    EXPECT_NE(Json(std::nan("")), Json(std::nan("")));
}
