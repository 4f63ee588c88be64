#include "core/log/CGLogMaskedValues.h"

#include <atomic>
#include <barrier>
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

// Kept values are masked where they stand as whole words, from 4 bytes
// (a PIN); the words around them, and words they are part of, stay as they are.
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
        {{"Zorvanna"}, "ZorvannaScene::Start Zorvanna", false, "ZorvannaScene::Start ****"},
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

// Letters and digits that repeat no run of kMaskedPieceBytes: a token, a
// signed blob.
std::string VariedValue(size_t length, uint32_t seed)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string value;
    for (size_t n = 0; n < length; ++n) {
        seed = seed * 1664525u + 1013904223u;
        value += kAlphabet[(seed >> 8) % (sizeof(kAlphabet) - 1)];
    }
    return value;
}

// A page may echo any piece of a long value, inside a word of its own:
// no piece of kMaskedPieceBytes or more shows, from the value's start, its
// middle or its end (past the 4 KB kept as its start), wherever it stands.
TEST_F(CGLogMaskedValuesTest, NoPieceOfALongValueShowsWhereverItStands)
{
    const std::string value = VariedValue(5000, 7);
    CGLogAddMaskedValues({value});
    struct Piece {
        const char* name;
        size_t at;
        size_t length;
    };
    const Piece kPieces[] = {
        {"first 16", 0, 16},       {"middle 16", 2500, 16},   {"last 16", 4984, 16},
        {"first 100", 0, 100},     {"middle 100", 2450, 100}, {"last 100", 4900, 100},
        {"first 4096", 0, 4096},   {"middle 4096", 452, 4096}, {"last 4096", 904, 4096},
    };
    for (const Piece& p : kPieces) {
        const std::string piece = value.substr(p.at, p.length);
        struct Place {
            const char* name;
            std::string text;
            std::string shown;
        };
        const Place kPlaces[] = {
            {"inside a word", "echo x" + piece + "y done", "echo x****y done"},
            {"a word of its own", "echo " + piece + " done", "echo **** done"},
            {"at the start", piece + " done", "**** done"},
            {"at the end", "echo " + piece, "echo ****"},
            {"twice, glued", "echo " + piece + piece + ".", "echo ****."},
        };
        for (const Place& place : kPlaces) {
            SCOPED_TRACE(std::string(p.name) + ", " + place.name);
            EXPECT_EQ(Masked(place.text), place.shown);
        }
    }
    // A piece one byte short of the bound shows, as any text that short does.
    const std::string shortPiece = value.substr(2500, kMaskedPieceBytes - 1);
    EXPECT_EQ(Masked("echo x" + shortPiece + "y"), "echo x" + shortPiece + "y");
    // So does a text the value does not hold.
    EXPECT_EQ(Masked("ordinary words of a page, sixteen bytes and more"),
              "ordinary words of a page, sixteen bytes and more");
}

// What is kept never changes the client's own words: a value with no
// letter or digit, one under 4 bytes, a log level's name, "true", "false",
// "init" and the words the client adds (its commands' names) are not kept,
// whatever case, and a value kept before its word was added is forgotten.
TEST_F(CGLogMaskedValuesTest, WhatIsKeptNeverChangesTheClientsOwnWords)
{
    struct Case {
        const char* name;
        std::vector<std::string> kept;
        std::vector<std::string> ownWords;  // added after the values
        std::string text;
        std::string shown;
    };
    const std::string callback = "Callback: 'quorvella://loggingConfig?url=***&sas=***&logLevel=TRACE'";
    const Case kCases[] = {
        {"a lone =", {"="}, {}, callback, callback},
        {"base64 padding", {"==", "=&"}, {}, "dGVzdA== x==y", "dGVzdA== x==y"},
        {"marks only", {"-- //", "****"}, {}, "a -- // b ****", "a -- // b ****"},
        {"short values", {"1", "eu", "abc"}, {}, "seat 1 region eu abc", "seat 1 region eu abc"},
        {"log levels", {"TRACE", "Debug", "warning", "V_IMPORTANT"}, {}, callback + " Debug warning V_IMPORTANT",
         callback + " Debug warning V_IMPORTANT"},
        {"the client's name and schemes", {"quorvella", "https", "HTTP"}, {}, "quorvella://x https://y http",
         "quorvella://x https://y http"},
        {"the messages' words", {"init", "TRUE", "false"}, {}, "{\"type\": \"init\", \"on\": true}",
         "{\"type\": \"init\", \"on\": true}"},
        {"a command's name", {"SecretWord9", "initFrontEnd"}, {"initFrontEnd"}, "initFrontEnd SecretWord9",
         "initFrontEnd ****"},
        {"a word added in another case", {"LOGGINGCONFIG"}, {"loggingConfig"}, callback, callback},
        {"a PIN is kept", {"1234", "abcd"}, {}, "pin 1234 abcd", "pin **** ****"},
        {"a value round marks is kept", {"=ab12=", "\"Tok3n\""}, {}, "v =ab12= \"Tok3n\"", "v **** ****"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CGLogForgetMaskedValues();
        CGLogAddMaskedValues(c.kept);
        CGLogAddOwnWords(c.ownWords);
        EXPECT_EQ(Masked(c.text), c.shown);
    }
    for (const char* word : {"trace", "FATAL", "init", "True", "null"})
        EXPECT_TRUE(CGLogIsOwnWord(word)) << word;
    EXPECT_FALSE(CGLogIsOwnWord("initFrontEnd")) << "added only by the client";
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
        // A value past the kept start still counts all its pieces.
        {"pieces", 1, kMaxMaskedPieces + kMaskedPieceBytes - 1},
    };
    for (const Bound& bound : kBounds) {
        SCOPED_TRACE(bound.name);
        CGLogForgetMaskedValues();
        std::vector<std::string> values;
        for (size_t n = 0; n < bound.values; ++n) {
            std::string value = std::to_string(n);
            value.insert(0, bound.length - value.size(), 'v');
            values.push_back(bound.values == 1 ? VariedValue(bound.length, 11) : value);
        }
        CapturingLogDestination log;
        CGLogAddMaskedValues(values);
        EXPECT_FALSE(CGLogMaskedValuesFull()) << "the bound's last value fits";
        if (bound.values == 1)  // its last pieces are kept as its first
            EXPECT_EQ(Masked("x" + values.back().substr(bound.length - 16) + " y"), "x**** y");
        else
            EXPECT_EQ(Masked(values.front() + " " + values.back()), "**** ****");
        EXPECT_TRUE(log.Lines().empty());

        CGLogAddMaskedValues({bound.values == 1 ? VariedValue(bound.length, 13) : std::string(bound.length, 'w')});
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

// The latest start-up text's values are held, masked at once; the page's
// hand-over keeps what it was handed for the run, and the next text's set
// replaces only what was never handed.
TEST_F(CGLogMaskedValuesTest, HeldValuesAreMaskedAtOnceAndWhatWasHandedStays)
{
    struct Step {
        bool hold;  // else kept: the page was handed them
        std::vector<std::string> values;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> masked;
    };
    const Case kCases[] = {
        {"held, before any hand-over", {{true, {"HeldValue1"}}}, {"HeldValue1"}},
        {"handed, then replaced", {{true, {"HeldValue1"}}, {false, {"HeldValue1"}}, {true, {"NextValue2"}}},
         {"HeldValue1", "NextValue2"}},
        {"part handed, then replaced",
         {{true, {"HeldValue1", "CodeValue9"}}, {false, {"HeldValue1"}}, {true, {"NextValue2"}}},
         {"HeldValue1", "NextValue2"}},
        {"kept before it was held", {{false, {"KeptValue3"}}, {true, {"KeptValue3"}}, {true, {"NextValue2"}}},
         {"KeptValue3", "NextValue2"}},
        {"held again by the next text", {{true, {"HeldValue1"}}, {true, {"HeldValue1", "NextValue2"}}},
         {"HeldValue1", "NextValue2"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CGLogForgetMaskedValues();
        for (const Step& step : c.steps)
            step.hold ? CGLogHoldMaskedValues(step.values) : CGLogAddMaskedValues(step.values);
        for (const std::string& value : c.masked)
            EXPECT_EQ(Masked("[" + value + "]"), "[****]");
        EXPECT_EQ(Masked("the page says: init done"), "the page says: init done");
    }
}

// The bound counts what is kept and the set held: texts the page was never
// handed replace each other and never fill it, however many; the same texts
// handed fill it, and the page's lines are withheld from then on.
TEST_F(CGLogMaskedValuesTest, OnlyWhatThePageWasHandedAddsUpToTheBound)
{
    // Each text's set over half the bound on its own: two kept fill it.
    constexpr size_t kTexts = 10;
    const auto text = [](size_t n) {
        std::vector<std::string> values;
        for (size_t v = 0; v <= kMaxMaskedValues / 2; ++v)
            values.push_back("t" + std::to_string(n) + "v" + std::to_string(v));
        return values;
    };
    for (const bool handed : {false, true}) {
        SCOPED_TRACE(handed ? "handed" : "never handed");
        CGLogForgetMaskedValues();
        CapturingLogDestination log;
        for (size_t n = 0; n < kTexts; ++n) {
            const std::vector<std::string> values = text(n);
            CGLogHoldMaskedValues(values);
            if (handed)
                CGLogAddMaskedValues(values);
        }
        EXPECT_EQ(CGLogMaskedValuesFull(), handed);
        EXPECT_EQ(log.Count("no room for more"), handed ? 1u : 0u);
        std::string line = "the page says: " + text(0).front();
        if (handed) {
            EXPECT_EQ(MaskPageTextForLog(line), "(" + std::to_string(line.size()) +
                                                    " bytes withheld: no room to mask the client's values in them)");
        } else {
            EXPECT_EQ(Masked("[" + text(kTexts - 1).back() + "]"), "[****]");
            EXPECT_EQ(Masked("the page says: init done"), "the page says: init done");
        }
    }
}

// Once full, the values that do not fit are known by the hashes of each
// whole and of its runs: a field shows unless it is or holds one of them, or
// holds a kept value. Past the hashes' own bound, no field can be told safe
// (said once); nor can one too long to be a value.
TEST_F(CGLogMaskedValuesTest, AFullRegistryStillTellsAFieldByTheValuesThatDidNotFit)
{
    std::vector<std::string> fill;
    for (size_t n = 0; n < kMaxMaskedValues; ++n)
        fill.push_back("FillValue" + std::to_string(n));
    CGLogAddMaskedValues(fill);
    {
        CapturingLogDestination log;
        CGLogAddMaskedValues({"Unfit-Secret9x/Pass", "x", "TRACE"});
        CGLogHoldMaskedValues({"HeldCode44"});
        EXPECT_EQ(log.Count("no room for more"), 1u);
    }
    ASSERT_TRUE(CGLogMaskedValuesFull());
    struct Case {
        std::string field;
        std::string shown;
    };
    const Case kCases[] = {
        // The client's configuration: shown whole.
        {"prod", "prod"},
        {"eu-west-1", "eu-west-1"},
        {"2.1.2986", "2.1.2986"},
        {"TRACE", "TRACE"},
        // A value that did not fit, whole or a run of it, alone or in the field.
        {"Unfit-Secret9x/Pass", "****"},
        {"Secret9x", "****"},
        {"build Pass", "****"},
        {"x.Unfit.y", "****"},
        {"HeldCode44", "****"},
        // A kept value, masked where it stands.
        {"FillValue7", "****"},
        {"env FillValue7.", "env ****."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.field);
        std::string field = c.field;
        EXPECT_TRUE(CGLogMaskFieldValue(field));
        EXPECT_EQ(field, c.shown);
    }
    std::string tooLong(kMaxMaskedValueLength + 1, 'p');
    EXPECT_FALSE(CGLogMaskFieldValue(tooLong));

    // The hashes' bound. Five are taken above (the first value whole and
    // its three runs, the held one); each of these values is one run, so
    // one hash, and they take the rest.
    std::vector<std::string> many;
    for (size_t n = 0; n + 5 < kMaxUnfittedValueHashes; ++n)
        many.push_back("u" + std::to_string(10000000 + n));
    CapturingLogDestination log;
    CGLogAddMaskedValues(many);
    std::string field = "prod";
    EXPECT_TRUE(CGLogMaskFieldValue(field) && field == "prod");
    EXPECT_TRUE(log.Lines().empty());
    CGLogAddMaskedValues({"OneMore"});
    CGLogAddMaskedValues({"AndAnother"});
    EXPECT_FALSE(CGLogMaskFieldValue(field));
    EXPECT_EQ(log.Count("outgrew their"), 1u);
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

// Two threads add the same new value at once: neither returns before the
// value is masked, whichever of them kept it first.
TEST_F(CGLogMaskedValuesTest, EveryAdderOfAValueReturnsWithItMasked)
{
    constexpr int kRounds = 100;
    std::barrier together(2);
    std::vector<std::thread> adders;
    for (int t = 0; t < 2; ++t)
        adders.emplace_back([&together] {
            for (int n = 0; n < kRounds; ++n) {
                const std::string value = "SharedValue" + std::to_string(n);
                together.arrive_and_wait();
                CGLogAddMaskedValues({value});
                std::string text = "[" + value + "]";
                EXPECT_TRUE(CGLogMaskKnownValues(text, false));
                EXPECT_EQ(text, "[****]");
            }
        });
    for (std::thread& adder : adders)
        adder.join();
}

// One thread holds each new start-up text's values while another keeps
// what a page was handed: each returns with its values masked, and what was
// kept stays masked whatever the holder replaced.
TEST_F(CGLogMaskedValuesTest, HoldingAndKeepingOnTwoThreads)
{
    constexpr int kRounds = 100;
    const auto value = [](const char* kind, int n) { return std::string(kind) + std::to_string(n); };
    std::barrier together(2);
    std::thread holder([&] {
        for (int n = 0; n < kRounds; ++n) {
            together.arrive_and_wait();
            // The keeper keeps this round's shared value while it is held.
            CGLogHoldMaskedValues({value("HeldValue", n), value("SharedValue", n)});
            std::string text = "[" + value("HeldValue", n) + "]";
            EXPECT_TRUE(CGLogMaskKnownValues(text, false));
            EXPECT_EQ(text, "[****]");
        }
    });
    std::thread keeper([&] {
        for (int n = 0; n < kRounds; ++n) {
            together.arrive_and_wait();
            CGLogAddMaskedValues({value("KeptValue", n), value("SharedValue", n)});
            std::string text = "[" + value("KeptValue", n) + " " + value("SharedValue", n) + "]";
            EXPECT_TRUE(CGLogMaskKnownValues(text, false));
            EXPECT_EQ(text, "[**** ****]");
        }
    });
    holder.join();
    keeper.join();
    for (int n = 0; n < kRounds; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Masked("[" + value("KeptValue", n) + "]"), "[****]");
        EXPECT_EQ(Masked("[" + value("SharedValue", n) + "]"), "[****]");
    }
}
