// The page's side's reports: "d" and the count of calls it dropped past its
// bound on calls in flight, "r" and the count of calls a sub-frame refused
// itself, each read only in that form; anything else is left to the call
// parser.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/browser/webkit/WebKitBrowser.h"

TEST(WebKitScriptMessageTest, ADropReportIsACountAlone)
{
    using Reader = bool (*)(std::string_view, uint64_t*);
    struct Case {
        const char* text;
        bool lost;        // read as a drop report
        bool refused;     // read as a refusal report
        uint64_t calls;
    };
    const Case cases[] = {
        {"d1", true, false, 1},
        {"d0", true, false, 0},
        {"d9999999999999999", true, false, 9999999999999999ull},  // the longest a page's number keeps exactly
        {"d10000000000000000", false, false, 0},
        {"d", false, false, 0},
        {"d-1", false, false, 0},
        {"d1x", false, false, 0},
        {"d 1", false, false, 0},
        {"r1", false, true, 1},
        {"r250", false, true, 250},
        {"r9999999999999999", false, true, 9999999999999999ull},
        {"r10000000000000000", false, false, 0},
        {"r", false, false, 0},
        {"r+1", false, false, 0},
        {"R1", false, false, 0},
        {"c1cefMessageToNative:d1", false, false, 0},
        {"c0cefMessageToNative:r1", false, false, 0},
        {"kpointer", false, false, 0},
        {"", false, false, 0},
    };
    const struct {
        const char* name;
        Reader read;
        bool Case::*expected;
    } readers[] = {
        {"drop report", &WebKitBrowser::ReadLostCalls, &Case::lost},
        {"refusal report", &WebKitBrowser::ReadRefusedCalls, &Case::refused},
    };
    for (const Case& c : cases) {
        for (const auto& reader : readers) {
            SCOPED_TRACE(::testing::Message() << c.text << " as a " << reader.name);
            const bool expected = c.*reader.expected;
            uint64_t calls = 7;
            EXPECT_EQ(reader.read(c.text, &calls), expected);
            EXPECT_EQ(calls, expected ? c.calls : 7u);
        }
    }
}
