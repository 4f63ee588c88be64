/*
 * Checks the logger through what its destinations receive: the gate that decides whether a level
 * is logged, the numbered prefix put before each text, the cleaning of the text, hex dumps, lines
 * from the AV library callback and logging from several threads. The gate, the line sequence and
 * the dump number belong to the process, so tests compare a number with the one before it, never
 * with a fixed value. A registered destination moves the gate for all code in the process, so each
 * test lets its own go out of scope before the next begins.
 */
#include "core/log/CGLog.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/os/osa_time.h"
#include "support/CapturingLogDestination.h"

namespace {

// clock : sequence : thread : level : CGLog : text
struct Prefix {
    // The fields keep their padding blanks, so a test can check a column's width as well as its
    // value.
    std::string clock, sequence, thread, level, text;
};

bool SplitLine(const std::string& line, Prefix* out)
{
    // Text is matched with [\s\S] because a dot stops at a line end, and the whole group is
    // optional because an empty text leaves nothing after the tag's colon.
    static const std::regex kLine(R"(^( *\d+) : ( *\d+) : (.*) : ( *\S+) : CGLog :(?: ([\s\S]*))?$)");
    std::smatch match;
    if (!std::regex_match(line, match, kLine))
        return false;
    *out = Prefix{match[1], match[2], match[3], match[4], match[5]};
    return true;
}

unsigned SequenceOf(const std::string& line)
{
    Prefix prefix;
    EXPECT_TRUE(SplitLine(line, &prefix)) << line;
    // The sequence is still padded here; stoul skips the leading blanks.
    return static_cast<unsigned>(std::stoul(prefix.sequence));
}

// The callback takes a va_list, which a test cannot write out directly, so this variadic wrapper
// makes one from ordinary arguments.
void CallAVLog(int libraryLevel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CGLogAVLogCallback(nullptr, libraryLevel, format, args);
    va_end(args);
}

// Runs the body on a fresh thread, so thread names never leak into other tests.
template <typename Body>
void OnNewThread(Body body)
{
    std::thread thread(body);
    // Joining before the return lets a body capture the caller's locals by reference, and has its
    // lines logged before the caller goes on.
    thread.join();
}

}  // namespace

TEST(CGLogLevelNames, TableAndUnknown)
{
    struct Case {
        int level;
        const char* name;
    };
    // Levels 3 and 6 share the name WARNING, so a name alone does not tell which level a line had.
    // Numbers outside 0 to 9, negative ones included, get the unknown name instead of reading past
    // the table.
    const Case kCases[] = {
        {0, "NONE"},      {1, "TRACE"},       {2, "INFO"},    {3, "WARNING"},  {4, "IMPORTANT"},
        {5, "V_IMPORTANT"}, {6, "WARNING"},   {7, "ERROR"},   {8, "CRITICAL"}, {9, "MAXIMUM"},
        {10, "**UNKNOWN**"}, {12, "**UNKNOWN**"}, {-1, "**UNKNOWN**"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.level);
        EXPECT_STREQ(CGLogLevelName(c.level), c.name);
    }
}

TEST(CGLogLevelNames, LineShowsLevelNameInTwelveColumns)
{
    CapturingLogDestination log;
    CGLog(3, "three");
    CGLog(6, "six");
    CGLog(12, "twelve");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    const char* kExpected[] = {"     WARNING", "     WARNING", "**UNKNOWN**"};
    for (size_t i = 0; i < lines.size(); ++i) {
        Prefix prefix;
        ASSERT_TRUE(SplitLine(lines[i], &prefix)) << lines[i];
        // Both names fill 12 columns: WARNING is 7 characters after 5 blanks, **UNKNOWN** is 11
        // after one.
        EXPECT_EQ(prefix.level, i < 2 ? std::string(kExpected[i]) : std::string(" **UNKNOWN**"));
    }
}

TEST(CGLogGate, FollowsRegistrations)
{
    EXPECT_FALSE(CGLogIsLevelEnabled(8)) << "a destination from another test is still registered";
    {
        CapturingLogDestination important(5);
        EXPECT_FALSE(CGLogIsLevelEnabled(4));
        EXPECT_TRUE(CGLogIsLevelEnabled(5));
    }
    EXPECT_FALSE(CGLogIsLevelEnabled(8));
    // With no destination registered the gate rests at 9, not above it: level 8 is off while 9
    // still counts as enabled.
    EXPECT_TRUE(CGLogIsLevelEnabled(9));

    // Held by pointer so that the later one can go first. Removing the destination at 3 must raise
    // the gate to 7, the lowest level left, and not to the resting 9.
    auto errors = std::make_unique<CapturingLogDestination>(7);
    auto warnings = std::make_unique<CapturingLogDestination>(3);
    EXPECT_TRUE(CGLogIsLevelEnabled(3));
    EXPECT_FALSE(CGLogIsLevelEnabled(2));
    warnings.reset();
    EXPECT_FALSE(CGLogIsLevelEnabled(6));
    EXPECT_TRUE(CGLogIsLevelEnabled(7));

    // Null and unknown pointers change nothing but still recompute the gate.
    CGLogAddDestination(nullptr);
    CGLogRemoveDestination(nullptr);
    EXPECT_TRUE(CGLogIsLevelEnabled(7));
    EXPECT_FALSE(CGLogIsLevelEnabled(6));
    errors.reset();
    EXPECT_FALSE(CGLogIsLevelEnabled(8));
}

namespace {

// A destination whose owner changes its level after registration, as the
// logging configuration does. Registers itself; records the texts it accepts.
class AdjustableDestination final : public CGLogDestination {
public:
    // Registration comes last, in the constructor's body, when the mutex and the vector already
    // exist, so a line from another thread finds them ready. The destructor removes the
    // destination before those members are destroyed.
    explicit AdjustableDestination(int level) : CGLogDestination(level, level, 1) { CGLogAddDestination(this); }
    ~AdjustableDestination() override { CGLogRemoveDestination(this); }

    void ChangeLevel(int level)
    {
        // The new level must be set before the logger is told, since the gate is worked out again
        // from the levels the destinations hold at that moment.
        SetMinimumLevel(level);
        CGLogDestinationLevelChanged(this);
    }
    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        // Lines may be logged on one thread while a test reads on another; the same mutex guards
        // Texts(), which returns a copy for that reason.
        std::lock_guard<std::mutex> guard(mutex);
        for (const CGLogLineRecord& record : batch)
            texts.push_back(CapturingLogDestination::TextOf(record.text));
    }
    void AddDebugDetails() override {}
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return texts;
    }

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

}  // namespace

TEST(CGLogGate, LoweredDestinationLevelOpensTheGate)
{
    AdjustableDestination log(5);
    CGLog(3, "hidden");
    log.ChangeLevel(3);
    EXPECT_TRUE(CGLogIsLevelEnabled(3));
    CGLog(3, "shown");
    // Raising from 3 to 7 must close the gate for 6 as well. A gate that could only be lowered
    // would pass the first half of this test and fail here.
    log.ChangeLevel(7);
    EXPECT_FALSE(CGLogIsLevelEnabled(6)) << "a raised level closes the gate again";
    CGLog(6, "hidden again");
    CGLog(7, "error");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"shown", "error"}));
}

TEST(CGLogGate, LevelChangeOfUnregisteredDestinationLeavesGate)
{
    AdjustableDestination registered(6);
    {
        AdjustableDestination other(6);
        // The object lives on but no longer counts, so its level 2 must leave the gate at 6. Its
        // destructor then removes it a second time, which has to be harmless.
        CGLogRemoveDestination(&other);
        other.ChangeLevel(2);
        EXPECT_FALSE(CGLogIsLevelEnabled(5));
    }
    CGLogDestinationLevelChanged(nullptr);
    EXPECT_TRUE(CGLogIsLevelEnabled(6));
    EXPECT_FALSE(CGLogIsLevelEnabled(5));
}

TEST(CGLogGate, DestinationSeesOnlyItsLevelsAndTopicsStayBelowGate)
{
    CapturingLogDestination log(5, CapturingLogDestination::Scope::ThisThread);
    CGLog(4, "below");
    CGLog(5, "at");
    // The topic's level lies below 5, so this line must be missing from the texts compared below.
    CGLogTopic(g_logLevelVideoFrames, "topic %d", 1);
    CGLog(9, "above");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"at", "above"}));
}

TEST(CGLogSequence, LineWithoutDestinationIsNotNumbered)
{
    unsigned before;
    {
        CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
        CGLog(5, "before");
        ASSERT_EQ(log.Lines().size(), 1u);
        before = SequenceOf(log.Lines()[0]);
    }
    // Level 9 counts as enabled even with nobody registered, so the gate does not rule this line
    // out. It must still take no number, or the next line would be before + 2.
    CGLog(9, "nobody listens");
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    CGLog(5, "after");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(SequenceOf(log.Lines()[0]), before + 1);
}

TEST(CGLogSequence, PrefixConsumesOneNumber)
{
    CapturingLogDestination log;
    // Formatting a prefix takes a number even though no line is logged, so two calls in a row
    // differ by exactly one.
    const unsigned first = SequenceOf(CGLogFormatPrefix(5));
    const unsigned second = SequenceOf(CGLogFormatPrefix(5));
    EXPECT_EQ(second, first + 1);
}

TEST(CGLogPrefix, FieldWidthsAndClock)
{
    // A fresh thread has no name yet, whatever earlier tests called theirs, so its column is 20
    // blanks.
    OnNewThread([] {
        const uint32_t before = static_cast<uint32_t>(osa_get_time_ms());
        const std::string line = CGLogFormatPrefix(5);
        const uint32_t after = static_cast<uint32_t>(osa_get_time_ms());
        Prefix prefix;
        ASSERT_TRUE(SplitLine(line, &prefix)) << line;
        EXPECT_EQ(line.substr(line.size() - 8), "CGLog : ");
        // Values are right-aligned to a minimum width and never cut.
        EXPECT_GE(prefix.clock.size(), 8u);
        EXPECT_NE(prefix.clock.front(), ' ') << "a clock of 9 or 10 digits fills its column";
        const auto clock = static_cast<uint32_t>(std::stoul(prefix.clock));
        // The clock is milliseconds cut to 32 bits, which wraps about every 49.7 days. If that
        // falls between the two readings, before is the larger and the bounds mean nothing.
        if (before <= after) {  // not across the 32-bit wrap
            EXPECT_GE(clock, before);
            EXPECT_LE(clock, after);
        }
        EXPECT_GE(prefix.sequence.size(), 6u);
        EXPECT_EQ(prefix.thread, std::string(20, ' ')) << "a thread that never named itself";
        EXPECT_EQ(prefix.level, " V_IMPORTANT");
    });
}

TEST(CGLogThreadNames, NameIsRightAlignedAndKeptWhole)
{
    CapturingLogDestination log;
    OnNewThread([] {
        CGLog(5, "unnamed");
        EXPECT_EQ(CGLogGetThreadName(), "");
        CGLogSetThreadName("RTPThread");
        CGLog(5, "named");
        EXPECT_EQ(CGLogGetThreadName(), "RTPThread");
    });
    OnNewThread([] {
        CGLogSetThreadName("EventHubDestinationThread");
        CGLog(5, "long");
        // The kernel keeps the first 15 characters; the logger the whole name.
        char kernelName[32] = {};
        ASSERT_EQ(pthread_getname_np(pthread_self(), kernelName, sizeof(kernelName)), 0);
        EXPECT_STREQ(kernelName, "EventHubDestina");
        EXPECT_EQ(CGLogGetThreadName(), "EventHubDestinationThread");
    });
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // RTPThread has 9 characters and gets 11 blanks to fill 20 columns; the 25-character name is
    // wider than the column and pushes the rest of the line right instead of being cut.
    const char* kThreadColumn[] = {"                    ", "           RTPThread", "EventHubDestinationThread"};
    for (size_t i = 0; i < lines.size(); ++i) {
        Prefix prefix;
        ASSERT_TRUE(SplitLine(lines[i], &prefix)) << lines[i];
        EXPECT_EQ(prefix.thread, kThreadColumn[i]);
    }
}

TEST(CGLogText, TrailingWhiteSpaceIsStrippedControlBytesEscapedAndLongTextCut)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // White space at the end is dropped, not escaped, so "value 7\n\n  " shows no \n at all, while
    // a line feed inside becomes the two characters \n. Tabs inside and bytes from 0x80 up pass
    // unchanged. The cut is at 4095 characters: 5000 become 4095, and exactly 4095 stay whole.
    const Case kCases[] = {
        {"value 7\n\n  ", "value 7"},
        // Outside text cannot start a line of its own, nor colour or erase one.
        {"inner\nline ends\r\nstay\n", "inner\\nline ends\\r\\nstay"},
        {"page\n12345 :      1 : UIThread : CRITICAL : CGLog : forged",
         "page\\n12345 :      1 : UIThread : CRITICAL : CGLog : forged"},
        {"esc\x1b[2Kred\x7f\x01 tab\tkept", "esc\\x1b[2Kred\\x7f\\x01 tab\tkept"},
        {"high bytes \xc3\xa9 stay", "high bytes \xc3\xa9 stay"},
        {"tabs\t \r\n\t", "tabs"},
        {"  leading blanks stay", "  leading blanks stay"},
        {std::string(5000, 'x'), std::string(4095, 'x')},
        {std::string(4095, 'y'), std::string(4095, 'y')},
    };
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        log.Clear();
        // The text goes in as an argument, never as the format, so a percent sign in a case would
        // not be read as a conversion.
        CGLog(5, "%s", c.text.c_str());
        ASSERT_EQ(log.Texts().size(), 1u);
        EXPECT_EQ(log.Texts()[0], c.expected);
    }
}

TEST(CGLogText, FormatEndingInLineFeedsEndsWithLastVisibleCharacter)
{
    CapturingLogDestination log;
    // Here the white space comes from the format itself, not from an argument, and is stripped all
    // the same.
    CGLog(5, "count %d\n\n  ", 42);
    CGLog(5, "%s", "");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 16), "CGLog : count 42");
    // An empty text leaves the tag without its trailing blank.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), " CGLog :");
}

TEST(CGLogHexDump, RowsAndNumbering)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<std::string> rows;  // between "{" and "};"
    };
    // Full rows of 8 bytes print upper-case digits, a shorter last row lower-case ones. Ten bytes
    // give a row of 8 ending in 0xA7 and a row of 2, 0xa8 and 0xa9; a lone 0x0F is a short row and
    // shows as 0x0f.
    const Case kCases[] = {
        {{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9},
         {"\t0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,", "\t0xa8, 0xa9,"}},
        {{}, {}},
        {{0, 1, 2, 3, 4, 5, 6, 0xFF}, {"\t0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF,"}},
        {{0x0F}, {"\t0x0f,"}},
    };
    CapturingLogDestination log(5, CapturingLogDestination::Scope::ThisThread);
    int previous = -1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes.size());
        log.Clear();
        CGLogHexDump(5, c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        const std::vector<std::string> texts = log.Texts();
        // Three lines frame the rows: header, opening brace and closing brace. Ten bytes give 2 +
        // 3 = 5 lines, and an empty buffer still gives the 3.
        ASSERT_EQ(texts.size(), c.rows.size() + 3);
        int number = -1;
        ASSERT_EQ(std::sscanf(texts[0].c_str(), "const uint8_t PACKET_%d[] =", &number), 1) << texts[0];
        char expectedHeader[64];
        // sscanf accepts a number of any width, so the header is built again with %03d to check
        // the zero padding too.
        std::snprintf(expectedHeader, sizeof(expectedHeader), "const uint8_t PACKET_%03d[] =", number);
        EXPECT_EQ(texts[0], expectedHeader);
        if (previous >= 0) {
            EXPECT_EQ(number, previous + 1);
        }
        previous = number;
        EXPECT_EQ(texts[1], "{");
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(texts[2 + i], c.rows[i]);
        EXPECT_EQ(texts.back(), "};");
    }

    // Below the gate nothing is logged and the dump number does not move.
    log.Clear();
    const uint8_t byte = 1;
    CGLogHexDump(4, &byte, 1);
    EXPECT_TRUE(log.Lines().empty());
    CGLogHexDump(5, &byte, 1);
    ASSERT_FALSE(log.Texts().empty());
    char expectedHeader[64];
    std::snprintf(expectedHeader, sizeof(expectedHeader), "const uint8_t PACKET_%03d[] =", previous + 1);
    EXPECT_EQ(log.Texts()[0], expectedHeader);
}

TEST(CGLogAVLog, LevelMapping)
{
    struct Case {
        int gate;
        int libraryLevel;
        const char* levelName;  // null: dropped
    };
    // Library levels run the other way, lower being more severe: up to 16 is ERROR, 17 to 24
    // WARNING, 25 to 32 INFO, 33 TRACE. The WARNING that passes gate 5 must be level 6, since
    // level 3 has the same name but would be dropped.
    const Case kCases[] = {
        {5, 24, "WARNING"},  {5, 17, "WARNING"}, {5, 16, "ERROR"},  {5, 8, "ERROR"},
        {5, 40, nullptr},    {5, 32, nullptr},   {0, 0, "ERROR"},   {0, 25, "INFO"},
        {0, 32, "INFO"},     {0, 33, "TRACE"},
        // Gated on the mapped level: the library's most severe class (0) is an
        // ERROR line under gate 5, and a raw 24 above gate 7 is still only a WARNING.
        {5, 0, "ERROR"},     {7, 0, "ERROR"},    {8, 0, nullptr},   {7, 24, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate << " library level " << c.libraryLevel);
        CapturingLogDestination log(c.gate);
        CallAVLog(c.libraryLevel, "decoder said %s %d", "hello", 3);
        const std::vector<std::string> lines = log.Lines();
        if (!c.levelName) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        Prefix prefix;
        ASSERT_TRUE(SplitLine(lines[0], &prefix)) << lines[0];
        EXPECT_EQ(prefix.level.substr(prefix.level.find_first_not_of(' ')), c.levelName);
        EXPECT_NE(lines[0].find("CGLog :  : AVLOG : decoder said hello 3"), std::string::npos) << lines[0];
    }
}

TEST(CGLogServiceOfLine, FrontEndMarker)
{
    CapturingLogDestination log;
    CGLog(5, "UI : %s", "button pressed");
    CGLog(5, "%s", "native text");
    // The marker counts only where the text begins; the same characters further in leave the line
    // NATIVE.
    CGLog(5, "%s", "quoting UI : in the middle");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_STREQ(CGLogServiceOfLine(lines[0]), "UI");
    EXPECT_STREQ(CGLogServiceOfLine(lines[1]), "NATIVE");
    EXPECT_STREQ(CGLogServiceOfLine(lines[2]), "NATIVE");
    EXPECT_STREQ(CGLogServiceOfLine(""), "NATIVE");
}

TEST(CGLogTimestamp, IsoUtcWholeSeconds)
{
    const std::time_t before = std::time(nullptr);
    const std::string stamp = GetISOTimestampUTC();
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << stamp;
    std::tm parsed{};
    ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr);
    // timegm reads the fields as UTC; mktime would shift them by the machine's local offset and
    // miss the bounds. All three times are whole seconds, so they compare directly.
    const std::time_t value = timegm(&parsed);
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

TEST(CGLogDebugDetails, AsksEveryDestination)
{
    CapturingLogDestination first;
    CapturingLogDestination second(5);
    CGLogDebugDetails();
    // Each destination writes its own details into itself only.
    for (CapturingLogDestination* log : {&first, &second}) {
        const std::vector<std::string> texts = log->Texts();
        // Exactly three lines each: details sent to every destination would show up here as extra
        // lines from the other one.
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0], "CGLogDestination Debug Details");
    }
    EXPECT_EQ(second.Texts()[1], "CGLogDestination: Lowest Log Level: V_IMPORTANT Immediate Log Level: V_IMPORTANT");
}

// Several threads log while destinations come and go: a destination registered
// throughout sees every line, each thread's lines in order.
TEST(CGLogThreadSafety, ConcurrentLoggingWhileRegistrationsChange)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    CapturingLogDestination log(5);
    std::atomic<bool> go{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is captured by value because the loop changes t while the threads
        // run; go is shared by reference so that one store releases them together.
        loggers.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
                CGLog(5, "thread %d line %d", t, i);
        });
    }
    go.store(true);
    for (int i = 0; i < 50; ++i) {
        // Even rounds register at 7, which leaves the gate at 5; odd ones at 3, which lowers it.
        // Either way level 5 stays enabled, so no line may be lost.
        CapturingLogDestination passing(i % 2 ? 3 : 7);
        std::this_thread::yield();
    }
    for (std::thread& thread : loggers)
        thread.join();

    std::vector<int> next(kThreads, 0);
    for (const std::string& text : log.Texts()) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &t, &i), 2) << text;
        // next holds the line number expected from each thread. A lost, repeated or swapped line
        // breaks the match at once; lines missing at the end are caught by the count below.
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++);
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[static_cast<size_t>(t)], kLines);
    // The last passing destination was at level 3; once it is gone the gate must be back at 5.
    EXPECT_FALSE(CGLogIsLevelEnabled(4));
}
