// The page's side's drop report: "d" and the count of calls it dropped,
// read only in that form; anything else is left to the call parser.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/browser/webkit/WebKitBrowser.h"

TEST(WebKitScriptMessageTest, ADropReportIsACountAlone)
{
    struct Case {
        const char* text;
        bool read;
        uint64_t calls;
    };
    const Case cases[] = {
        {"d1", true, 1},
        {"d0", true, 0},
        {"d9999999999999999", true, 9999999999999999ull},  // the longest a page's number keeps exactly
        {"d10000000000000000", false, 0},
        {"d", false, 0},
        {"d-1", false, 0},
        {"d1x", false, 0},
        {"d 1", false, 0},
        {"c1cefMessageToNative:d1", false, 0},
        {"kpointer", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t calls = 7;
        EXPECT_EQ(WebKitBrowser::ReadLostCalls(c.text, &calls), c.read);
        EXPECT_EQ(calls, c.read ? c.calls : 7u);
    }
}
