// The raw pointer record's class and stage bytes, the edges the target's
// byte-exact test does not reach.
#include <gtest/gtest.h>

#include "input/RawInputEncoder.h"

namespace {

// Bytes 20 and 21 carry class and stage. A known class keeps its 0x80 flag (0x81 stays 0x81),
// while an unknown one becomes 0 with or without it (0x85 gives 0x00). Stage -1 is written as
// 0xFF, and the out-of-range 7 becomes 0.
TEST(RawInputEncoder, PointerClassAndStageBytes)
{
    struct Case {
        const char* name;
        int pointerClass;
        int stage;
        uint8_t classByte;
        uint8_t stageByte;
    };
    const Case kCases[] = {
        {"mouse down", 0, 0, 0x00, 0x00},
        {"touch moved", 1, 1, 0x01, 0x01},
        {"pen up", 2, -1, 0x02, 0xFF},
        {"flagged touch", 0x81, 0, 0x81, 0x00},
        {"unknown class", 5, 7, 0x00, 0x00},
        {"flagged unknown class", 0x85, -1, 0x00, 0xFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The last argument sets all eight button bits, yet byte 30 must come back as 7.
        const RawInputRecord record = RawInputEncoder::Pointer(c.pointerClass, c.stage, 0.5f, -1.0f, 0xFF);
        EXPECT_EQ(record.GetKind(), RawInputRecord::KIND_POINTER);
        EXPECT_EQ(record.Length(), 34);
        EXPECT_EQ(record.bytes[20], c.classByte);
        EXPECT_EQ(record.bytes[21], c.stageByte);
        EXPECT_EQ(record.bytes[30], 7) << "three buttons at most";
    }
}

TEST(RawInputEncoder, OnScreenButtonsAndTriggersHaveTheirOwnButtonCodes)
{
    struct Case {
        int buttonCode;
        bool pressed;
        uint8_t codeByte;
    };
    // Each expected byte is the code with 0x80 added, in the released rows too: 18 is 0x12 and
    // gives 0x92. The pressed state travels separately in byte 18.
    const Case kCases[] = {{1, true, 0x81}, {8, false, 0x88}, {17, true, 0x91}, {18, false, 0x92}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.buttonCode);
        const RawInputRecord record = RawInputEncoder::OnScreenButton(c.buttonCode, c.pressed);
        EXPECT_EQ(record.GetKind(), RawInputRecord::KIND_BUTTON);
        EXPECT_EQ(record.bytes[16], 0) << "always player 0";
        EXPECT_EQ(record.bytes[17], c.codeByte);
        EXPECT_EQ(record.bytes[18], c.pressed ? 1 : 0);
    }
}

}  // namespace
