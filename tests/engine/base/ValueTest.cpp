/*
 * Pins down how a variant value converts between its kinds, copies, moves, resets and describes
 * itself. Conversions are checked through tables, while ownership is checked by changing or moving
 * one value and looking at the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/Value.h"

using engine2d::Value;
using engine2d::ValueMap;
using engine2d::ValueVector;

namespace {

TEST(ValueTest, AsStringFormsEachKind)
{
    struct Case {
        Value value;
        const char* text;
    };
    // A float prints seven decimals and a double sixteen. An unsigned char prints as the character
    // with that code, so 65 gives "A", and containers give empty text.
    const Case cases[] = {
        {Value(1.5f), "1.5000000"},
        {Value(2.0), "2.0000000000000000"},
        {Value(static_cast<unsigned char>(65)), "A"},
        {Value(-7), "-7"},
        {Value(4000000000u), "4000000000"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value("text"), "text"},
        {Value(static_cast<const char*>(nullptr)), ""},
        {Value(), ""},
        {Value(ValueVector{Value(1)}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.asString(), c.text);
    }
}

TEST(ValueTest, AsBoolFollowsTheTextRules)
{
    struct Case {
        Value value;
        bool expected;
    };
    // String matching is exact and case-sensitive, so "FALSE" and even the empty string count as
    // true. NaN is true because it compares unequal to zero.
    const Case cases[] = {
        {Value("false"), false},
        {Value("0"), false},
        {Value("FALSE"), true},
        {Value(""), true},
        {Value(0), false},
        {Value(3), true},
        {Value(std::nan("")), true},
        {Value(0.0f), false},
        {Value(), false},
        {Value(ValueMap{}), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].value.asBool(), cases[i].expected);
    }
}

TEST(ValueTest, NumericConversions)
{
    // Truncation goes toward zero; rounding down would give -3.
    EXPECT_EQ(Value(-2.7).asInt(), -2);
    // The 32 bits are kept and read as signed, so the largest unsigned value becomes -1.
    EXPECT_EQ(Value(4294967295u).asInt(), -1);
    EXPECT_EQ(Value(static_cast<unsigned char>(200)).asInt(), 200);
    EXPECT_EQ(Value("12abc").asInt(), 12);
    EXPECT_EQ(Value("abc").asInt(), 0);
    EXPECT_EQ(Value(true).asInt(), 1);
    EXPECT_DOUBLE_EQ(Value(4294967295u).asDouble(), 4294967295.0);
    EXPECT_DOUBLE_EQ(Value("0.123456789").asDouble(), 0.1234567);
    EXPECT_DOUBLE_EQ(Value().asDouble(), 0.0);
}

TEST(ValueTest, AsIntOfOutOfRangeDoubleStaysDefined)
{
    // Casting a double outside the range of int is undefined in C++, so the conversion must clamp
    // to the limits first and treat NaN as 0.
    EXPECT_EQ(Value(1e300).asInt(), std::numeric_limits<int>::max());
    EXPECT_EQ(Value(-1e300).asInt(), std::numeric_limits<int>::min());
    EXPECT_EQ(Value(std::nan("")).asInt(), 0);
}

TEST(ValueTest, CopyingAMapOverAStringMakesAnIndependentMap)
{
    ValueMap map{{"k", Value(1)}};
    Value source(map);
    Value target("old");
    target = source;
    ASSERT_EQ(target.getType(), Value::Type::MAP);
    // If the two values shared one map, this write would show up in the target as 2.
    source.asValueMap()["k"] = Value(2);
    EXPECT_EQ(target.asValueMap().at("k").asInt(), 1);
}

TEST(ValueTest, MoveLeavesSourceNone)
{
    Value source(ValueVector{Value(1), Value(2)});
    Value target(std::move(source));
    EXPECT_EQ(source.getType(), Value::Type::NONE);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(target.asValueVector().size(), 2u);
    Value other("x");
    other = std::move(target);
    EXPECT_TRUE(target.isNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(other.getType(), Value::Type::VECTOR);
}

TEST(ValueTest, ResetToSameKindKeepsContent)
{
    Value v("keep");
    // Resetting to the kind already held changes nothing; moving to another kind drops the string
    // and starts from that kind's default, here 0.
    v.reset(Value::Type::STRING);
    EXPECT_EQ(v.asString(), "keep");
    v.reset(Value::Type::INTEGER);
    EXPECT_EQ(v.asInt(), 0);
    v.clear();
    EXPECT_TRUE(v.isNull());
}

TEST(ValueTest, DescriptionOfMapHoldingVector)
{
    Value v(ValueMap{{"k", Value(ValueVector{Value(1), Value(2)})}});
    // Each nesting level adds one tab, and a nested container opens on the line after its key.
    EXPECT_EQ(v.getDescription(), "\n{\n\tk: \n\t[\n\t\t0: 1\n\t\t1: 2\n\t]\n}\n");
}

}  // namespace
