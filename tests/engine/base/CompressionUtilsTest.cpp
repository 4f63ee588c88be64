/*
 * Checks a decompression helper against inputs the tests build themselves with zlib: plain zlib
 * and gzip streams, and a CCZ container made of a 16-byte header and a zlib stream. Known bytes
 * are packed, in some tests damaged or enciphered, then handed to the class and compared with what
 * comes back. Buffers returned on success belong to the test, which releases them with std::free.
 * The decode key is state shared through the class, so tests that work with the key stream set
 * their own key first.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/CompressionUtils.h"
#include "engine/base/RandomSource.h"

using engine2d::CompressionUtils;

namespace {

// The low byte of i * 7 repeats every 256 bytes; the XOR with i >> 9 changes the sequence every
// 512 bytes, so a block copied to the wrong place shows in a comparison. Byte 0 is 0, while byte
// 512 is (3584 ^ 1) cut to eight bits, which is 1.
std::vector<unsigned char> pattern(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7) ^ (i >> 9));
    return bytes;
}

// windowBits 15 gives a zlib stream, 31 a gzip stream.
std::vector<unsigned char> deflateBytes(const std::vector<unsigned char>& in, int windowBits)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // One deflate call with Z_FINISH returns Z_STREAM_END only when the whole output fits, so the
    // buffer is sized from deflateBound before compressing and cut to total_out afterwards.
    std::vector<unsigned char> out(deflateBound(&s, in.size()) + 32);
    s.next_in = const_cast<unsigned char*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Header layout: magic in bytes 0-3, type in 4-5, version in 6-7, bytes 8-11 left zero, unpacked
// length in 12-15, with the high byte first in each number. magic must point to at least four
// characters; its terminator is not copied.
std::vector<unsigned char> cczContainer(const char* magic, uint16_t type, uint16_t version,
                                        const std::vector<unsigned char>& plain)
{
    std::vector<unsigned char> out(16);
    std::memcpy(out.data(), magic, 4);
    out[4] = static_cast<unsigned char>(type >> 8);
    out[5] = static_cast<unsigned char>(type);
    out[6] = static_cast<unsigned char>(version >> 8);
    out[7] = static_cast<unsigned char>(version);
    const uint32_t length = static_cast<uint32_t>(plain.size());
    // A length of 5000 is 0x1388, so bytes 12 to 15 become 00 00 13 88.
    for (int i = 0; i < 4; ++i)
        out[12 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    const auto packed = deflateBytes(plain, 15);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

TEST(CompressionUtilsTest, RecognisesContainers)
{
    std::vector<unsigned char> ccz = cczContainer("CCZ!", 0, 2, pattern(10));
    EXPECT_TRUE(CompressionUtils::isCczBuffer(ccz.data(), static_cast<ptrdiff_t>(ccz.size())));
    EXPECT_FALSE(CompressionUtils::isCczBuffer(ccz.data(), 15));
    const unsigned char gz[] = {0x1F, 0x8B};
    EXPECT_TRUE(CompressionUtils::isGzipBuffer(gz, 2));
    EXPECT_FALSE(CompressionUtils::isGzipBuffer(gz, 1));
}

TEST(CompressionUtilsTest, CczHeaderTable)
{
    struct Case {
        const char* name;
        const char* magic;
        uint16_t type;
        uint16_t version;
        bool ok;
    };
    const Case cases[] = {
        {"plain version 2", "CCZ!", 0, 2, true},
        {"plain version 3", "CCZ!", 0, 3, false},
        {"plain with another compression", "CCZ!", 1, 0, false},
        {"keyed version 1", "CCZp", 0, 1, false},
        {"wrong magic", "CCZx", 0, 0, false},
    };
    const auto plain = pattern(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto container = cczContainer(c.magic, c.type, c.version, plain);
        unsigned char* out = nullptr;
        const int n = CompressionUtils::inflateCczBuffer(container.data(), static_cast<ptrdiff_t>(container.size()), &out);
        if (c.ok) {
            // Asserted, not just expected, because the memcmp below would read 5000 bytes through
            // out even after a failure.
            ASSERT_EQ(n, 5000);
            EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(out, nullptr);
        }
        std::free(out);
    }
}

TEST(CompressionUtilsTest, CczRefusesLengthsItCannotDeliver)
{
    auto container = cczContainer("CCZ!", 0, 0, pattern(100));
    // A header claiming more than the stream holds must not return unread bytes.
    container[15] = 200;
    unsigned char* out = nullptr;
    EXPECT_EQ(CompressionUtils::inflateCczBuffer(container.data(), static_cast<ptrdiff_t>(container.size()), &out), -1);
    EXPECT_EQ(out, nullptr);
    // Nor may a header make it allocate past the cap.
    container[12] = 0xFF;
    // Bytes 12 to 15 now read FF 00 00 C8, a claimed length of 4278190280.
    EXPECT_EQ(CompressionUtils::inflateCczBuffer(container.data(), static_cast<ptrdiff_t>(container.size()), &out), -1);
    EXPECT_EQ(CompressionUtils::inflateCczBuffer(container.data(), 10, &out), -1);
}

// Applying the key stream twice restores the data, so the same function that deciphers is used
// here to encipher. The keyed part starts at byte 12, which puts the length field inside it.
TEST(CompressionUtilsTest, KeyedCczDecipheredWithTheKeyStream)
{
    CompressionUtils::setDecodeKey(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    const auto plain = pattern(3000);
    auto container = cczContainer("CCZp", 0, 0, plain);
    // Whole words only: up to three bytes at the end stay as they are. A 41-byte container would
    // give (41 - 12) / 4 = 7 words and one byte left over.
    const size_t words = (container.size() - 12) / 4;
    std::vector<uint32_t> scratch(words);
    std::memcpy(scratch.data(), container.data() + 12, words * 4);
    CompressionUtils::decodeKeyedWords(scratch.data(), static_cast<ptrdiff_t>(words));
    std::memcpy(container.data() + 12, scratch.data(), words * 4);

    unsigned char* out = nullptr;
    ASSERT_EQ(CompressionUtils::inflateCczBuffer(container.data(), static_cast<ptrdiff_t>(container.size()), &out), 3000);
    EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
    std::free(out);
}

TEST(CompressionUtilsTest, InflatesZlibAndGzipPastTheFirstBuffer)
{
    const auto plain = pattern(1300 * 1024);  // grows 256 KB -> 512 KB -> 1 MB -> 2 MB
    for (int windowBits : {15, 31}) {
        SCOPED_TRACE(windowBits);
        const auto packed = deflateBytes(plain, windowBits);
        unsigned char* out = nullptr;
        // No format is passed in, so the call has to tell zlib from gzip by the data.
        const ptrdiff_t n = CompressionUtils::inflateMemory(packed.data(), static_cast<ptrdiff_t>(packed.size()), &out);
        ASSERT_EQ(n, static_cast<ptrdiff_t>(plain.size()));
        EXPECT_EQ(std::memcmp(out, plain.data(), plain.size()), 0);
        std::free(out);
    }
}

TEST(CompressionUtilsTest, InflateFailuresGiveZeroAndNull)
{
    const auto plain = pattern(100000);
    const auto packed = deflateBytes(plain, 31);
    struct Case {
        const char* name;
        std::vector<unsigned char> input;
        size_t limit;
    };
    std::vector<unsigned char> corrupt = packed;
    // zlib writes a 10-byte gzip header here, so byte 12 lies in the compressed data and not in
    // the header.
    corrupt[12] ^= 0xFF;
    const Case cases[] = {
        {"stream cut short stops instead of growing", {packed.begin(), packed.begin() + packed.size() / 2},
         CompressionUtils::kMaxInflatedSize},
        {"output past the cap", packed, 4096},
        {"not a stream", {'h', 'e', 'l', 'l', 'o'}, CompressionUtils::kMaxInflatedSize},
        {"corrupt data", corrupt, CompressionUtils::kMaxInflatedSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value makes the null check below prove that the call wrote the pointer.
        // It must never be dereferenced or freed.
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(CompressionUtils::inflateMemoryWithHint(c.input.data(), static_cast<ptrdiff_t>(c.input.size()), &out,
                                                          1024, c.limit),
                  0);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(CompressionUtilsTest, KeyStreamRestoresAndCoversOnlyItsWords)
{
    CompressionUtils::setDecodeKey(1, 2, 3, 4);
    constexpr int kCount = 1200;
    std::vector<uint32_t> words(kCount);
    // The multiplication wraps modulo 2^32, and since the factor is odd all 1200 words differ.
    for (int i = 0; i < kCount; ++i)
        words[static_cast<size_t>(i)] = static_cast<uint32_t>(i * 2654435761u);
    const auto original = words;
    CompressionUtils::decodeKeyedWords(words.data(), kCount);
    int changed = 0;
    for (int i = 0; i < kCount; ++i) {
        // The stream covers words 0 to 511 and then one word in 64: 512, 576 and so on up to 1152.
        // With 1200 words that is 512 + 11 = 523.
        const bool covered = i < 512 || (i - 512) % 64 == 0;
        if (!covered) {
            EXPECT_EQ(words[static_cast<size_t>(i)], original[static_cast<size_t>(i)]) << i;
        }
        changed += words[static_cast<size_t>(i)] != original[static_cast<size_t>(i)];
    }
    EXPECT_GT(changed, 500);
    // No key is set in between, so this also shows that each call starts the stream from its
    // beginning.
    CompressionUtils::decodeKeyedWords(words.data(), kCount);
    EXPECT_EQ(words, original);
}

TEST(CompressionUtilsTest, CountBelowTheCoveredStretchChangesOnlyThoseWords)
{
    CompressionUtils::setDecodeKey(9, 8, 7, 6);
    std::vector<uint32_t> words(8, 0);
    CompressionUtils::decodeKeyedWords(words.data(), 3);
    EXPECT_NE(words[0] | words[1] | words[2], 0u);
    for (size_t i = 3; i < words.size(); ++i)
        EXPECT_EQ(words[i], 0u);
    std::vector<uint32_t> untouched(4, 5);
    CompressionUtils::decodeKeyedWords(untouched.data(), 0);
    EXPECT_EQ(untouched, std::vector<uint32_t>(4, 5));
}

TEST(CompressionUtilsTest, KeyStreamDependsOnlyOnTheKey)
{
    auto streamFor = [](uint32_t k0) {
        CompressionUtils::setDecodeKey(k0, 2, 3, 4);
        // Zeroed input makes the result depend on the key stream alone, so two results can be
        // compared as streams.
        std::vector<uint32_t> words(16, 0);
        CompressionUtils::decodeKeyedWords(words.data(), 16);
        return words;
    };
    const auto first = streamFor(1);
    // Setting the same key again must not change the stream.
    CompressionUtils::setDecodeKey(1, 2, 3, 4);
    std::vector<uint32_t> again(16, 0);
    CompressionUtils::decodeKeyedWords(again.data(), 16);
    EXPECT_EQ(again, first);
    // Another key in between must not change what this key gives (values
    // written in one run read back in the next).
    EXPECT_NE(streamFor(77), first);
    EXPECT_EQ(streamFor(1), first);
}

TEST(RandomSourceTest, OneSharedEngine)
{
    EXPECT_EQ(&engine2d::RandomSource::engine(), &engine2d::RandomSource::engine());
    // The range starts at 1, so the check against zero cannot fail by chance.
    std::uniform_int_distribution<uint32_t> dist(1, 0xFFFFFFFEu);
    EXPECT_NE(dist(engine2d::RandomSource::engine()), 0u);
}

}  // namespace
