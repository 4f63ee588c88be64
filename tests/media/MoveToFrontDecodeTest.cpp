// Every move-to-front path against the scalar loop. Paths this CPU lacks are
// compiled but skipped here (the skip names them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/stages/MoveToFrontDecode.h"
#include "media/stages/MoveToFrontPool.h"

namespace {

// The paths to be compared; the scalar loop is left out because it is the reference.
const MoveToFrontPath kVectorPaths[] = {MoveToFrontPath::Avx2, MoveToFrontPath::Avx512Vbmi};
const MoveToFrontPath kAllPaths[] = {MoveToFrontPath::Scalar, MoveToFrontPath::Avx2, MoveToFrontPath::Avx512Vbmi};

Bytes Decode(MoveToFrontPath path, const Bytes& in)
{
    // The fill pattern makes bytes that a path forgets to write show up in the comparison. A path
    // that refuses to run fails the expectation here, so callers check availability first.
    Bytes out(in.size(), 0xA5);
    EXPECT_TRUE(MoveToFrontDecodeWith(path, in.data(), out.data(), in.size()));
    return out;
}

Bytes Repeat(std::initializer_list<uint8_t> pattern, size_t size)
{
    Bytes bytes;
    // The size is checked again inside the pattern loop, so the last repetition may be cut short
    // to reach exactly the requested length.
    while (bytes.size() < size)
        for (uint8_t b : pattern)
            if (bytes.size() < size)
                bytes.push_back(b);
    return bytes;
}

Bytes Noise(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    uint32_t state = seed;
    for (auto& b : bytes) {
        // A linear congruential step modulo 2^32. The top byte is taken because the low bits of
        // such a generator repeat after short periods. Equal seeds give equal bytes, so a failure
        // can be reproduced.
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

struct Case {
    std::string name;
    Bytes in;
};

// Sizes straddle the point where the input is split into segments and the
// segment remainders; indices straddle the register and block edges.
std::vector<Case> Cases()
{
    // The empty input comes with size 0 and possibly null pointers, and each path has to accept
    // that.
    return {
        {"empty", {}},
        {"one byte", {0x07}},
        {"every index once", [] {
             Bytes b(256);
             for (int i = 0; i < 256; ++i)
                 b[i] = static_cast<uint8_t>(i);
             return b;
         }()},
        {"block edges", Repeat({31, 32, 33, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 0, 1}, 5000)},
        {"top index only", Bytes(9000, 0xFF)},
        {"zeros", Bytes(8192, 0x00)},
        {"noise below split", Noise(4095, 1)},
        {"noise at split", Noise(4096, 2)},
        {"noise with remainder", Noise(4099, 3)},
        {"noise large", Noise(65537, 4)},
        {"byte stream", MoveToFrontEncode(MakeByteStream(20000))},
        {"picture", MoveToFrontEncode(MakePicture(64, 48))},
    };
}

TEST(MoveToFrontDecode, ScalarUndoesTheEncoder)
{
    const Bytes data = MakeByteStream(5000);
    EXPECT_EQ(Decode(MoveToFrontPath::Scalar, MoveToFrontEncode(data)), data);
    // The table starts as 0, 1, ... 255. Index 0xFF picks 0xFF and moves it to the front, which
    // pushes 0xFE into the last slot. The second 0xFF therefore picks 0xFE, and index 0 repeats
    // it.
    EXPECT_EQ(Decode(MoveToFrontPath::Scalar, {0xFF, 0xFF, 0x00}), (Bytes{0xFF, 0xFE, 0xFE}));
}

TEST(MoveToFrontDecode, EveryPathMatchesScalar)
{
    std::string skipped;
    for (MoveToFrontPath path : kVectorPaths) {
        if (!MoveToFrontPathAvailable(path)) {
            skipped += std::string(" ") + MoveToFrontPathName(path);
            continue;
        }
        SCOPED_TRACE(MoveToFrontPathName(path));
        for (const auto& c : Cases()) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Decode(path, c.in), Decode(MoveToFrontPath::Scalar, c.in));
        }
    }
    // The skip is raised only after the loop. Raised inside, it would leave the test before the
    // remaining paths were compared.
    if (!skipped.empty())
        GTEST_SKIP() << "not available on this CPU:" << skipped;
}

TEST(MoveToFrontDecode, EveryPathDecodesInPlace)
{
    const Bytes in = MoveToFrontEncode(MakeByteStream(10000));
    const Bytes expected = Decode(MoveToFrontPath::Scalar, in);
    for (MoveToFrontPath path : {MoveToFrontPath::Scalar, MoveToFrontPath::Avx2, MoveToFrontPath::Avx512Vbmi}) {
        if (!MoveToFrontPathAvailable(path))
            continue;
        SCOPED_TRACE(MoveToFrontPathName(path));
        // Decoding overwrites its input here, so each path gets a fresh copy.
        Bytes data = in;
        // Source and destination are the same memory, so a path must have read its indices before
        // it stores over them.
        ASSERT_TRUE(MoveToFrontDecodeWith(path, data.data(), data.data(), data.size()));
        EXPECT_EQ(data, expected);
    }
}

// Decoding a + b from a fresh table is decoding a, then b from the table a
// left: the identity decode of b re-mapped through it, the final tables
// composed.
TEST(MoveToFrontDecode, SymbolicSegmentsJoinIntoTheWholeDecode)
{
    const Bytes whole = MoveToFrontEncode(MakeByteStream(9000));
    for (MoveToFrontPath path : kAllPaths) {
        if (!MoveToFrontPathAvailable(path))
            continue;
        SCOPED_TRACE(MoveToFrontPathName(path));
        // Cuts 0 and 9000 leave one side empty, whose table must then stay the identity. The
        // others leave a single byte on one side or fall around 4096.
        for (size_t cut : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{8999}, size_t{9000}}) {
            SCOPED_TRACE(cut);
            Bytes out(whole.size());
            uint8_t first[256], second[256], joined[256], reference[256];
            ASSERT_TRUE(MoveToFrontDecodeSymbolic(path, whole.data(), out.data(), cut, first));
            // Decoded as if the table were fresh, so the output is not yet the data: each byte
            // names a slot in the table that the first part left behind.
            ASSERT_TRUE(MoveToFrontDecodeSymbolic(path, whole.data() + cut, out.data() + cut, whole.size() - cut,
                                                  second));
            // Looks each of those slots up in first, which gives the real bytes. This needs the
            // finished table of the first part.
            ASSERT_TRUE(MoveToFrontRemap(path, out.data() + cut, whole.size() - cut, first));
            // Slot i of the result is first[second[i]]. With a = {2} the first table begins 2, 0,
            // 1; b = {1} alone gives 1 and the table 1, 0, 2. The remap turns that 1 into first[1]
            // = 0, and the joined table begins 0, 2, 1, just as in one run over {2, 1}.
            MoveToFrontComposeTables(first, second, joined);

            Bytes expected(whole.size());
            MoveToFrontDecodeSymbolic(MoveToFrontPath::Scalar, whole.data(), expected.data(), whole.size(), reference);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(Bytes(joined, joined + 256), Bytes(reference, reference + 256));
        }
    }
}

// The pool against the scalar loop at the sizes where the split changes: no
// split, segments of one byte, the segment count stepping up, and lengths
// one short of, at and one past a whole number of segments.
TEST(MoveToFrontPool, MatchesScalarAtSegmentEdges)
{
    struct Config {
        int workers;
        size_t minSegment;
        std::vector<size_t> sizes;
    };
    // With segments of at least 100, size 199 stays whole and 200 is the first to split. 1600 is a
    // whole multiple, with 1599 and 1601 on either side.
    const Config kConfigs[] = {
        {3, 1, {0, 1, 2, 3, 4, 5, 15, 16, 17, 255, 256, 257}},
        {3, 100, {99, 100, 199, 200, 201, 1599, 1600, 1601, 5000}},
        {1, 4096, {8191, 8192, 8193, 65535, 65536, 65537, 100003}},
        {0, 1, {0, 1, 5000}},  // no helpers: always on the caller
    };
    for (const auto& config : kConfigs) {
        MoveToFrontPool pool(config.workers, config.minSegment);
        SCOPED_TRACE(testing::Message() << config.workers << " workers, segments of at least " << config.minSegment);
        for (size_t size : config.sizes) {
            SCOPED_TRACE(size);
            // Odd sizes use noise and even ones an encoded stream, so both kinds of input are
            // covered. Seeding with the size varies the data while keeping it repeatable.
            const Bytes in = size % 2 ? Noise(size, static_cast<uint32_t>(size))
                                      : MoveToFrontEncode(MakeByteStream(size, static_cast<uint32_t>(size)));
            const Bytes expected = Decode(MoveToFrontPath::Scalar, in);
            for (MoveToFrontPath path : kAllPaths) {
                if (!MoveToFrontPathAvailable(path))
                    continue;
                SCOPED_TRACE(MoveToFrontPathName(path));
                Bytes out(size, 0xA5);
                ASSERT_TRUE(pool.Decode(path, in.data(), out.data(), size));
                EXPECT_EQ(out, expected);
                // In place, the segments share one buffer, so no thread may write outside its own
                // part.
                Bytes inPlace = in;
                ASSERT_TRUE(pool.Decode(path, inPlace.data(), inPlace.data(), size));
                EXPECT_EQ(inPlace, expected);
            }
        }
        pool.Stop();
    }
}

TEST(MoveToFrontPool, SplitsOnlyInputsLargeEnoughAndCapsTheSegments)
{
    struct Case {
        int workers;
        size_t minSegment;
        size_t size;
        int segments;
    };
    // The count is the size divided by the minimum, rounded down, but at least 1 and at most
    // kMaxSegments: 1999 / 1000 gives 1, 2000 gives 2 and 4999 gives 4. With no workers it is 1
    // whatever the size.
    const Case kCases[] = {
        {3, 1000, 0, 1},
        {3, 1000, 999, 1},
        {3, 1000, 1999, 1},
        {3, 1000, 2000, 2},
        {3, 1000, 4999, 4},
        {3, 1000, 16000, MoveToFrontPool::kMaxSegments},
        {3, 1000, 1 << 20, MoveToFrontPool::kMaxSegments},
        {1, 1000, 5000, 5},  // more segments than threads: claimed as each thread comes free
        {0, 1000, 1 << 20, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.minSegment << ", " << c.size);
        EXPECT_EQ(MoveToFrontPool(c.workers, c.minSegment).SegmentCount(c.size), c.segments);
    }
}

TEST(MoveToFrontPool, StartsHelpersOnTheFirstSplitAndStopJoinsThem)
{
    // Asks for five workers more than allowed; the count checked below shows that the request is
    // cut to kMaxWorkers.
    MoveToFrontPool pool(MoveToFrontPool::kMaxWorkers + 5, 1000);
    // 1999 bytes are one short of two segments, so this decode runs on the caller and starts no
    // thread. The 8000 bytes below do split.
    const Bytes small = Noise(1999, 5);
    const Bytes large = Noise(8000, 6);
    Bytes out(large.size());
    ASSERT_TRUE(pool.Decode(MoveToFrontPath::Scalar, small.data(), out.data(), small.size()));
    EXPECT_EQ(pool.RunningWorkers(), 0);
    ASSERT_TRUE(pool.Decode(MoveToFrontPath::Scalar, large.data(), out.data(), large.size()));
    EXPECT_EQ(pool.RunningWorkers(), MoveToFrontPool::kMaxWorkers);
    pool.Stop();
    EXPECT_EQ(pool.RunningWorkers(), 0);
    // A stopped pool still decodes correctly but starts no helpers again, so the work is done on
    // the calling thread.
    ASSERT_TRUE(pool.Decode(MoveToFrontPath::Scalar, large.data(), out.data(), large.size()));
    EXPECT_EQ(out, Decode(MoveToFrontPath::Scalar, large));
    EXPECT_EQ(pool.RunningWorkers(), 0);
    pool.Stop();  // a second stop finds nothing to do
}

TEST(MoveToFrontDecode, UnavailablePathWritesNothing)
{
    // A minimum of 1 would let even four bytes split. The refusal must therefore come before any
    // helper is started, which the worker count after the loop confirms.
    MoveToFrontPool pool(3, 1);
    for (MoveToFrontPath path : kVectorPaths) {
        if (MoveToFrontPathAvailable(path))
            continue;
        // The pattern must survive all three refused calls, so a path has to be checked before the
        // first write.
        Bytes out(4, 0xA5);
        const Bytes in = {1, 2, 3, 4};
        EXPECT_FALSE(MoveToFrontDecodeWith(path, in.data(), out.data(), in.size()));
        EXPECT_FALSE(pool.Decode(path, in.data(), out.data(), in.size()));
        EXPECT_FALSE(MoveToFrontRemap(path, out.data(), out.size(), in.data()));
        EXPECT_EQ(out, Bytes(4, 0xA5));
    }
    EXPECT_EQ(pool.RunningWorkers(), 0);
    pool.Stop();
    // This also holds where no vector path exists, and it still checks something on a CPU that has
    // them all and skips the whole loop.
    EXPECT_TRUE(MoveToFrontPathAvailable(MoveToFrontBestPath()));
}

}  // namespace
