// The raw pointer record's class and stage bytes, the edges the target's
// byte-exact test does not reach.
#include <gtest/gtest.h>

#include "input/RawInputEncoder.h"

namespace {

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
        const RawInputRecord record = RawInputEncoder::Pointer(c.pointerClass, c.stage, 0.5f, -1.0f, 0xFF);
        EXPECT_EQ(record.GetKind(), RawInputRecord::KIND_POINTER);
        EXPECT_EQ(record.Length(), 34);
        EXPECT_EQ(record.bytes[20], c.classByte);
        EXPECT_EQ(record.bytes[21], c.stageByte);
        EXPECT_EQ(record.bytes[30], 7) << "three buttons at most";
    }
}

}  // namespace
