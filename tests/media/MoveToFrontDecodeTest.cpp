// Every move-to-front path against the scalar loop. Paths this CPU lacks are
// compiled but skipped here (the skip names them).
#include <gtest/gtest.h>

#include <string>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/MoveToFrontDecode.h"

namespace {

const MoveToFrontPath kVectorPaths[] = {MoveToFrontPath::Avx2, MoveToFrontPath::Avx512Vbmi};

Bytes Decode(MoveToFrontPath path, const Bytes& in)
{
    Bytes out(in.size(), 0xA5);
    EXPECT_TRUE(MoveToFrontDecodeWith(path, in.data(), out.data(), in.size()));
    return out;
}

Bytes Repeat(std::initializer_list<uint8_t> pattern, size_t size)
{
    Bytes bytes;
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
        Bytes data = in;
        ASSERT_TRUE(MoveToFrontDecodeWith(path, data.data(), data.data(), data.size()));
        EXPECT_EQ(data, expected);
    }
}

TEST(MoveToFrontDecode, UnavailablePathWritesNothing)
{
    for (MoveToFrontPath path : kVectorPaths) {
        if (MoveToFrontPathAvailable(path))
            continue;
        Bytes out(4, 0xA5);
        const Bytes in = {1, 2, 3, 4};
        EXPECT_FALSE(MoveToFrontDecodeWith(path, in.data(), out.data(), in.size()));
        EXPECT_EQ(out, Bytes(4, 0xA5));
    }
    EXPECT_TRUE(MoveToFrontPathAvailable(MoveToFrontBestPath()));
}

}  // namespace
