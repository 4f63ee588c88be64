#include "core/text/PageValue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/CGLogMaskedValues.h"

namespace {

class PageValueTest : public testing::Test {
protected:
    void SetUp() override { CGLogForgetMaskedValues(); }
    void TearDown() override { CGLogForgetMaskedValues(); }
};

}  // namespace

// A page's value reaches a line only masked: a value the client masked in
// what it handed out as whole words, cut to its bound with its length said,
// an address as every address is shown; the value itself stays whole for
// the handler.
TEST_F(PageValueTest, ALineShowsTheValueOnlyMasked)
{
    CGLogAddMaskedValues({"Kept7Secret42"});
    struct Case {
        const char* name;
        std::string value;
        bool address;
        size_t maxBytes;
        std::string shown;
    };
    const std::string longTitle(400, 't');
    const std::vector<Case> cases = {
        {"plain", "stretched", false, kMaxPageValueLogBytes, "stretched"},
        {"a kept value", "mode Kept7Secret42", false, kMaxPageValueLogBytes, "mode ****"},
        {"in JSON", "{\"native\":{\"Go\":\"Kept7Secret42\"}}", false, kMaxPageValueLogBytes,
         "{\"native\":{\"Go\":\"****\"}}"},
        {"a word holding it is another word", "xKept7Secret42", false, kMaxPageValueLogBytes, "xKept7Secret42"},
        {"cut inside it", "title Kept7Secret42", false, 10, "title ****... (19 bytes)"},
        {"long", longTitle, false, kMaxPageValueLogBytes, longTitle.substr(0, 300) + "... (400 bytes)"},
        {"an address", "https://Kept7Secret42.example/p?sas=x", true, 0, "https://****.example/?..."},
        {"empty", "", false, kMaxPageValueLogBytes, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageValue value(c.value);
        EXPECT_EQ(c.address ? value.AddressForLog() : value.ForLog(c.maxBytes), c.shown);
        EXPECT_EQ(value.Use(), c.value);
        EXPECT_EQ(PageValue(std::u16string(c.value.begin(), c.value.end())).Use(), c.value);
    }
    EXPECT_EQ(PageValue::Parameter(u"quorvella://setViewMode?mode=a%20b&x=1", u"mode").Use(), "a b");
}
