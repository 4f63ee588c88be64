// The AV header in front of video and audio payloads: both forms, the flag
// that selects them, and payloads too short for the form they announce.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "session/net/CGAvHeader.h"

TEST(CGAvHeader, ParsesBothFormsAndRefusesShortPayloads)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        uint32_t headerBytes;  // where the data starts, or the bytes the form needs
        uint16_t frame, timeStamp, flags, count;
    };
    const Case kCases[] = {
        {"short form", {0x34, 0x12, 0x78, 0x56, 0x08, 0x02, 0xEE}, true, 6, 0x1234, 0x5678, 0x0208, 0},
        {"short form, no data", {1, 0, 2, 0, 0, 0}, true, 6, 1, 2, 0, 0},
        {"long form", {1, 0, 2, 0, 0x03, 0x00, 0x05, 0x01, 0xEE}, true, 8, 1, 2, 0x0003, 0x0105},
        {"long flag in the high byte is not the form", {1, 0, 2, 0, 0x00, 0x01}, true, 6, 1, 2, 0x0100, 0},
        {"empty", {}, false, 6, 0, 0, 0, 0},
        {"flags cut off", {1, 0, 2, 0, 0x01}, false, 6, 0, 0, 0, 0},
        {"long form without its count", {1, 0, 2, 0, 0x01, 0x00, 0x05}, false, 8, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Exactly the bytes of the case, so ASan sees any read past them.
        const std::vector<uint8_t> payload(c.bytes);
        CGAvHeader av;
        EXPECT_EQ(ParseAvHeader(payload.empty() ? nullptr : payload.data(), payload.size(), &av), c.ok);
        EXPECT_EQ(av.bytes, c.headerBytes);
        EXPECT_EQ(av.frame, c.frame);
        EXPECT_EQ(av.timeStamp, c.timeStamp);
        EXPECT_EQ(av.flags, c.flags);
        EXPECT_EQ(av.count, c.count);
    }
}

TEST(CGAvHeader, FlagFieldsSplitAsTheSenderPacksThem)
{
    // Index 0x55 (bits 9-15), instance 5 (bits 6-8), stream 3 (bits 3-5), long form.
    const uint16_t flags = static_cast<uint16_t>((0x55 << 9) | (5 << 6) | (3 << 3) | 1);
    const uint8_t bytes[8] = {0, 0, 0, 0, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0, 0};
    const CGAvHeader av = ReadAvHeader(bytes);
    EXPECT_TRUE(av.IsLongForm());
    EXPECT_EQ(av.Index(), 0x55);
    EXPECT_EQ(av.Instance(), 5);
    EXPECT_EQ(av.StreamNumber(), 3);
}
