// Integer reads and writes at any byte position, in both byte orders.
#include <cstdint>

#include <gtest/gtest.h>

#include "core/text/WireBytes.h"

TEST(WireBytes, ReadsBothOrdersAtUnalignedPositions)
{
    const uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x84};
    const uint8_t* at = bytes + 1;  // odd address on purpose
    EXPECT_EQ(ReadLE16(at), 0x0201u);
    EXPECT_EQ(ReadBE16(at), 0x0102u);
    EXPECT_EQ(ReadLE32(at), 0x84030201u);  // top bit set: no sign spreads
    EXPECT_EQ(ReadBE32(at), 0x01020384u);
    EXPECT_EQ(ReadLE16(bytes + 3), 0x8403u);
}

TEST(WireBytes, BigEndianWritesReadBack)
{
    uint8_t bytes[7] = {};
    WriteBE16(bytes + 1, 0xBEEF);
    WriteBE32(bytes + 3, 0xDEADC0DE);
    EXPECT_EQ(bytes[1], 0xBE);
    EXPECT_EQ(bytes[2], 0xEF);
    EXPECT_EQ(ReadBE16(bytes + 1), 0xBEEFu);
    EXPECT_EQ(ReadBE32(bytes + 3), 0xDEADC0DEu);
    EXPECT_EQ(bytes[0], 0);  // nothing written outside
}
