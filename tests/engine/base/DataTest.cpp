/*
 * Checks that a byte container owns its block correctly through copying, moving, adopting a
 * malloc'ed block, giving it up and growing through an adapter. Comparing block addresses tells a
 * copy from a handover: a copy has another address, a move keeps the same one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/base/Data.h"
#include "engine/base/ResizableBuffer.h"

using engine2d::Data;

namespace {

const unsigned char kBytes[] = {1, 2, 3, 4};

TEST(DataTest, CopyWithSizeZeroLeavesDataNull)
{
    Data data;
    data.copy(kBytes, 4);
    data.copy(kBytes, 0);
    EXPECT_TRUE(data.isNull());
    EXPECT_EQ(data.getSize(), 0);
    EXPECT_EQ(data.getBytes(), nullptr);
}

TEST(DataTest, CopyConstructionDuplicatesTheBytes)
{
    Data a;
    a.copy(kBytes, 4);
    Data b(a);
    ASSERT_EQ(b.getSize(), 4);
    EXPECT_NE(b.getBytes(), a.getBytes());
    EXPECT_EQ(std::memcmp(b.getBytes(), kBytes, 4), 0);
    Data c;
    c = a;
    EXPECT_EQ(std::memcmp(c.getBytes(), kBytes, 4), 0);
    const Data& same = c;
    c = same;  // self-assignment keeps the bytes
    EXPECT_EQ(std::memcmp(c.getBytes(), kBytes, 4), 0);
}

TEST(DataTest, MoveLeavesSourceNull)
{
    Data a;
    a.copy(kBytes, 4);
    unsigned char* block = a.getBytes();
    Data b(std::move(a));
    EXPECT_TRUE(a.isNull());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
    EXPECT_EQ(b.getBytes(), block);
    Data c;
    // c owns a block of its own before the move, so the assignment has to replace it and take over
    // size 4 instead of 2.
    c.copy(kBytes, 2);
    c = std::move(b);
    EXPECT_TRUE(b.isNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.getBytes(), block);
    EXPECT_EQ(c.getSize(), 4);
}

TEST(DataTest, FastSetAndTakeBufferHandOverOwnership)
{
    auto* block = static_cast<unsigned char*>(std::malloc(3));
    Data data;
    data.fastSet(block, 3);
    EXPECT_EQ(data.getBytes(), block);
    ptrdiff_t size = 0;
    unsigned char* taken = data.takeBuffer(&size);
    EXPECT_EQ(taken, block);
    EXPECT_EQ(size, 3);
    EXPECT_TRUE(data.isNull());
    // After takeBuffer the container is null and the caller owns the block, so it is freed here.
    std::free(taken);
}

TEST(DataTest, ResizableAdapterOnlyGrows)
{
    Data data;
    engine2d::ResizableBufferAdapter<Data> adapter(&data);
    adapter.resize(8);
    EXPECT_EQ(data.getSize(), 8);
    // A smaller size is ignored: 2 after 8 leaves 8.
    adapter.resize(2);
    EXPECT_EQ(data.getSize(), 8);
    EXPECT_EQ(adapter.buffer(), data.getBytes());
}

}  // namespace
