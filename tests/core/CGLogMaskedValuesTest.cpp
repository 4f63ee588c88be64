#include "core/log/CGLogMaskedValues.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "core/text/CommandRedaction.h"
#include "support/CapturingLogDestination.h"

namespace {

// The registry is the process's: each test starts and ends with it empty.
class CGLogMaskedValuesTest : public testing::Test {
protected:
    void SetUp() override { CGLogForgetMaskedValues(); }
    void TearDown() override { CGLogForgetMaskedValues(); }

    static std::string Masked(std::string text, bool cut = false)
    {
        EXPECT_TRUE(CGLogMaskKnownValues(text, cut));
        return text;
    }
};

}  // namespace

// Kept values are masked where they stand as whole words, whatever their
// length; the words around them, and words they are part of, stay as they are.
TEST_F(CGLogMaskedValuesTest, KeptValuesAreMaskedAsWholeWords)
{
    struct Case {
        std::vector<std::string> kept;
        std::string text;
        bool cut;
        std::string shown;
    };
    const std::string longValue(5000, 'L');
    const Case kCases[] = {
        {{"CodeCANARY1"}, "echo CodeCANARY1 and {\"code\":\"CodeCANARY1\"}", false, "echo **** and {\"code\":\"****\"}"},
        // A word that holds a kept one is another word.
        {{"session"}, "sessionId=1 &session=2 (session).", false, "sessionId=1 &****=2 (****)."},
        {{"Quorvella"}, "QuorvellaScene::Start Quorvella", false, "QuorvellaScene::Start ****"},
        {{"127.0.0.2"}, "-localServer=127.0.0.2:9 127.0.0.23", false, "-localServer=****:9 127.0.0.23"},
        {{"testcard", "index"}, "index.html?play=testcard", false, "****.html?play=****"},
        // Short values too: a PIN.
        {{"1234"}, "pin 1234, not x1234 nor 12345", false, "pin ****, not x1234 nor 12345"},
        // Values that begin or end with what is no word's.
        {{"-ZQ18tok_9x"}, "token -ZQ18tok_9x.", false, "token ****."},
        {{"dGVzdA=="}, "a=dGVzdA==&b", false, "a=****&b"},
        {{"a b SECRET"}, "\"a b SECRET\" a b", false, "\"****\" a b"},
        // The longest of those that start at a place; overlaps and neighbours
        // become one mask.
        {{"abcdefgh", "abcdefghij"}, "x abcdefghijk abcdefgh abcdefghij", false, "x abcdefghijk **** ****"},
        {{"one two", "two three"}, "one two three four", false, "**** four"},
        {{"ab", "cd"}, "ab cd", false, "**** ****"},
        {{"a\x01" "bcdefg"}, "x a\x01" "bcdefg y", false, "x **** y"},
        {{"\xc3\xa9t\xc3\xa9"}, "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9s", false, "**** \xc3\xa9t\xc3\xa9s"},
        // The text ends inside a value: what is left of it goes, however
        // short where the caller cut it, from 6 bytes where the page may have.
        {{"TokenCANARY3"}, "cut: TokenCAN", true, "cut: ****"},
        {{"TokenCANARY3"}, "cut: Tok", true, "cut: ****"},
        {{"TokenCANARY3"}, "cut: TokenC", false, "cut: ****"},
        {{"TokenCANARY3"}, "cut: Token", false, "cut: Token"},
        {{"a b SECRET"}, "x a b SEC", true, "x ****"},
        {{"TokenCANARY3"}, "cut: xTokenCAN", true, "cut: xTokenCAN"},
        // Longer than a line holds: its start is kept, and found as a start.
        {{longValue}, "v " + longValue.substr(0, 2048), true, "v ****"},
        {{longValue}, "v " + longValue.substr(0, 4093), true, "v ****"},
        {{}, "nothing kept", false, "nothing kept"},
        {{"value1"}, "", true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        CGLogForgetMaskedValues();
        CGLogAddMaskedValues(c.kept);
        EXPECT_EQ(Masked(c.text, c.cut), c.shown);
    }
}

// Only the text a caller passes is masked: the client's own lines are shown
// as they are written.
TEST_F(CGLogMaskedValuesTest, TheClientsOwnLinesAreNotMasked)
{
    CGLogAddMaskedValues({"quorvella", "127.0.0.2"});
    CapturingLogDestination log;
    CGLog(5, "Store: 'quorvella' -localServer=127.0.0.2:9");
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Store: 'quorvella' -localServer=127.0.0.2:9"});
}

// Every value is kept for the whole run: the first of hundreds is masked as
// the last is. Once one does not fit, masking says so, and the log says it
// once.
TEST_F(CGLogMaskedValuesTest, ValuesAreKeptForTheRunAndTextsWithheldOnceTheyDoNotFit)
{
    auto numbered = [](size_t n) { return "value" + std::to_string(100000 + n); };
    for (size_t n = 0; n < 300; ++n)
        CGLogAddMaskedValues({numbered(n)});
    EXPECT_EQ(Masked("[" + numbered(0) + "]"), "[****]");
    EXPECT_EQ(Masked("[" + numbered(299) + "]"), "[****]");

    struct Bound {
        const char* name;
        size_t values;
        size_t length;
    };
    const Bound kBounds[] = {
        {"values", kMaxMaskedValues, 8},
        {"bytes", kMaxMaskedBytes / 1024, 1024},
    };
    for (const Bound& bound : kBounds) {
        SCOPED_TRACE(bound.name);
        CGLogForgetMaskedValues();
        std::vector<std::string> values;
        for (size_t n = 0; n < bound.values; ++n) {
            std::string value = std::to_string(n);
            value.insert(0, bound.length - value.size(), 'v');
            values.push_back(value);
        }
        CapturingLogDestination log;
        CGLogAddMaskedValues(values);
        EXPECT_FALSE(CGLogMaskedValuesFull()) << "the bound's last value fits";
        EXPECT_EQ(Masked(values.front() + " " + values.back()), "**** ****");
        EXPECT_TRUE(log.Lines().empty());

        CGLogAddMaskedValues({std::string(bound.length, 'w')});
        CGLogAddMaskedValues({"another"});
        EXPECT_TRUE(CGLogMaskedValuesFull());
        std::string text = values.front() + " www";
        EXPECT_FALSE(CGLogMaskKnownValues(text, false));
        EXPECT_EQ(MaskPageTextForLog(text), "(" + std::to_string(text.size()) +
                                                " bytes withheld: no room to mask the client's values in them)");
        ASSERT_EQ(log.Texts().size(), 1u);
        EXPECT_NE(log.Texts()[0].find("the page's lines are withheld"), std::string::npos) << log.Texts()[0];
    }
}

// Values are added on two threads while others mask: each text is masked by
// the values added before it was masked, and nothing races.
TEST_F(CGLogMaskedValuesTest, ValuesAddedWhileOtherThreadsMask)
{
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> maskers;
    for (int t = 0; t < 3; ++t)
        maskers.emplace_back([&] {
            while (!stop.load()) {
                std::string text = "writing SecretValue7 and SecretValue8";
                CGLogMaskKnownValues(text, false);
                ++rounds;
            }
        });
    // Two threads add at once: whichever matcher is built last, every value
    // added before an addition returns is in the one published.
    std::vector<std::thread> adders;
    for (int t = 0; t < 2; ++t)
        adders.emplace_back([t] {
            for (int n = t; n < 50; n += 2) {
                const std::string value = "SecretValue" + std::to_string(n);
                CGLogAddMaskedValues({value});
                std::string text = "[" + value + "]";
                EXPECT_TRUE(CGLogMaskKnownValues(text, false));
                EXPECT_EQ(text, "[****]");
            }
        });
    for (std::thread& adder : adders)
        adder.join();
    stop = true;
    for (std::thread& masker : maskers)
        masker.join();
    EXPECT_GT(rounds.load(), 0);
    EXPECT_EQ(Masked("after SecretValue7 and SecretValue8"), "after **** and ****");
}
