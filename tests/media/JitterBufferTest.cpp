/*
 * Checks that copying a CAvJitterDataBuffer carries over its two settings, here 3 and -7, and that
 * the copy's count is zero.
 */
#include <gtest/gtest.h>

#include "media/buffers/CAvJitterDataBuffer.h"

TEST(AvJitterDataBuffer, CopyTakesTheSettingsButNoEntries)
{
    CAvJitterDataBuffer original;
    EXPECT_EQ(original.GetFirstSetting(), 0);
    EXPECT_EQ(original.GetSecondSetting(), 0);
    EXPECT_EQ(original.GetCount(), 0u);
    original.SetSettings(3, -7);

    CAvJitterDataBuffer copy(original);
    EXPECT_EQ(copy.GetFirstSetting(), 3);
    EXPECT_EQ(copy.GetSecondSetting(), -7);
    EXPECT_EQ(copy.GetCount(), 0u);
}
