/*
 * Feeds hand-made compressed blocks to the S3TC, ATC, ETC1 and PVRTC decoders and compares single
 * pixels or whole images with worked results. Small builders pack colours and indices into blocks,
 * the decoder writes to a buffer filled with 0xAA, and pixel picks out an RGBA value, so a byte
 * the decoder failed to write stands out. The decoders report differently: s3tcDecode and
 * atitcDecode return a bool, etc1DecodeImage returns 0 or -1, and pvrtcDecompress returns a size,
 * with 0 for refusal.
 */
#include "engine/image/BlockDecoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace engine2d;
using Bytes = std::vector<uint8_t>;

// Writes the low byte first whatever the host's byte order, as the S3TC, ATC and PVRTC data here
// is laid out.
void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

// An S3TC / ATC colour part: c0, c1 and the 2-bit index word.
Bytes colourPart(uint16_t c0, uint16_t c1, uint32_t indices)
{
    // Makes eight bytes. Pixel 0 owns the lowest two bits of the index word, pixel 1 the next two,
    // and so on along the row.
    Bytes b;
    put16(b, c0);
    put16(b, c1);
    put32(b, indices);
    return b;
}

// Assumes four bytes per pixel and rows without padding, so it does not suit the three-byte ETC1
// output.
std::array<uint8_t, 4> pixel(const Bytes& out, int width, int x, int y)
{
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {out[i], out[i + 1], out[i + 2], out[i + 3]};
}

using Px = std::array<uint8_t, 4>;

TEST(S3tcDecode, Dxt1Palettes)
{
    struct Case {
        const char* what;
        uint16_t c0, c1;
        Px p0, p1, p2, p3;
    };
    // Pixels 0-3 use indices 0, 1, 2, 3.
    const Case kCases[] = {
        {"c0 > c1: thirds", 0xF800, 0x001F, {248, 0, 0, 255}, {0, 0, 248, 255}, {162, 0, 81, 255}, {81, 0, 162, 255}},
        {"c0 < c1: average and transparent black", 0x001F, 0xF800, {0, 0, 248, 255}, {248, 0, 0, 255},
         {124, 0, 124, 255}, {0, 0, 0, 0}},
        {"c0 == c1: index 3 is transparent black", 0x07E0, 0x07E0, {0, 255, 0, 255}, {0, 255, 0, 255},
         {0, 255, 0, 255}, {0, 0, 0, 0}},
    };
    // The order of c0 and c1 selects the palette, and equality counts as the three-colour kind.
    // Five-bit 31 widens to 248 and six-bit green 63 to 255. The mixed values are 162 and 81,
    // where exact thirds of 248 would give 165 and 82; they match weights of 42/64 and 21/64 with
    // the fraction dropped, so the test pins that rounding too.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // 0xE4 is 11 10 01 00 in binary, so read from the low end the first four pixels take
        // indices 0, 1, 2 and 3.
        const Bytes block = colourPart(c.c0, c.c1, 0xE4);
        Bytes out(4 * 4 * 4, 0xAA);
        ASSERT_TRUE(s3tcDecode(block.data(), block.size(), out.data(), 4, 4, S3TCDecodeFlag::DXT1));
        EXPECT_EQ(pixel(out, 4, 0, 0), c.p0);
        EXPECT_EQ(pixel(out, 4, 1, 0), c.p1);
        EXPECT_EQ(pixel(out, 4, 2, 0), c.p2);
        EXPECT_EQ(pixel(out, 4, 3, 0), c.p3);
    }
}

// A DXT5 block whose alphas are a0, a1 and whose pixel 0 uses alpha index
// `index`, with a white colour part.
Bytes dxt5Block(uint8_t a0, uint8_t a1, int index)
{
    // Alpha indices are three bits wide and start at the low end of the third byte, so pixel 0
    // takes its index straight from there. The other 15 pixels use index 0.
    Bytes b = {a0, a1, static_cast<uint8_t>(index), 0, 0, 0, 0, 0};
    const Bytes colour = colourPart(0xFFFF, 0xFFFF, 0);
    b.insert(b.end(), colour.begin(), colour.end());
    return b;
}

TEST(S3tcDecode, AlphaParts)
{
    struct Case {
        const char* what;
        Bytes block;
        S3TCDecodeFlag kind;
        uint8_t alpha;
    };
    Bytes dxt3(8, 0);
    dxt3[0] = 0x0F; // pixel 0 nibble F
    const Bytes white = colourPart(0xFFFF, 0xFFFF, 0);
    dxt3.insert(dxt3.end(), white.begin(), white.end());
    // When the first alpha is not greater than the second, indices 6 and 7 stand for 0 and 255,
    // and equal alphas fall under this rule as well. With 255 over 0, index 2 is 6 * 255 / 7 =
    // 218; with 0 over 255 it is 255 / 5 = 51, because that mode has fewer steps in between.
    const Case kCases[] = {
        {"DXT3 nibble F", dxt3, S3TCDecodeFlag::DXT3, 255},
        {"DXT5 equal alphas, index 6", dxt5Block(100, 100, 6), S3TCDecodeFlag::DXT5, 0},
        {"DXT5 equal alphas, index 7", dxt5Block(100, 100, 7), S3TCDecodeFlag::DXT5, 255},
        {"DXT5 255 over 0, index 2", dxt5Block(255, 0, 2), S3TCDecodeFlag::DXT5, 218},
        {"DXT5 0 over 255, index 2", dxt5Block(0, 255, 2), S3TCDecodeFlag::DXT5, 51},
        {"DXT5 index 1", dxt5Block(255, 7, 1), S3TCDecodeFlag::DXT5, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes out(64, 0xAA);
        ASSERT_TRUE(s3tcDecode(c.block.data(), c.block.size(), out.data(), 4, 4, c.kind));
        EXPECT_EQ(out[3], c.alpha);
        EXPECT_EQ(out[0], 248) << "red widens by a shift alone";
    }
}

TEST(S3tcDecode, BlocksFollowTheRoundedUpGridAndPartialBlocksAreZero)
{
    // 5 x 8 pixels: two blocks across, two down. Only the left column of
    // blocks is whole; the right column's pixels come out zero.
    Bytes blocks;
    // One solid colour per block, so a pixel's colour tells which block it was read from.
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (uint16_t c : colours) {
        const Bytes b = colourPart(c, c, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    Bytes out(5 * 8 * 4, 0xAA);
    ASSERT_TRUE(s3tcDecode(blocks.data(), blocks.size(), out.data(), 5, 8, S3TCDecodeFlag::DXT1));
    EXPECT_EQ(pixel(out, 5, 0, 0), (Px{248, 0, 0, 255}));
    // Pixel (3, 4) belongs to the second row of blocks. Counting 5 / 4 = 1 block across instead of
    // the rounded-up 2 would read the green block here.
    EXPECT_EQ(pixel(out, 5, 3, 4), (Px{0, 0, 248, 255})) << "second block row starts at block 2, not block 1";
    EXPECT_EQ(pixel(out, 5, 4, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(pixel(out, 5, 4, 7), (Px{0, 0, 0, 0}));

    Bytes small(2 * 2 * 4, 0xAA);
    // A 2 x 2 level still takes a full eight-byte block, although none of its colour reaches the
    // output.
    const Bytes one = colourPart(0xFFFF, 0xFFFF, 0);
    ASSERT_TRUE(s3tcDecode(one.data(), one.size(), small.data(), 2, 2, S3TCDecodeFlag::DXT1));
    EXPECT_EQ(small, Bytes(16, 0)) << "a level under one block is transparent black";
}

TEST(S3tcDecode, ShortBlocksAreRefusedAndLeaveZeros)
{
    // Three blocks make 24 bytes where 32 are needed. The whole output must then be cleared, not
    // just the part without data.
    const Bytes blocks(8 * 3, 0xFF); // an 8 x 8 DXT1 level needs four blocks
    Bytes out(8 * 8 * 4, 0xAA);
    EXPECT_FALSE(s3tcDecode(blocks.data(), blocks.size(), out.data(), 8, 8, S3TCDecodeFlag::DXT1));
    EXPECT_EQ(out, Bytes(out.size(), 0));
    // 24 bytes are enough for one block of either size, so the refusal must come from the kind.
    // The next check is about size alone: a block with explicit alpha takes 16 bytes and 15 are
    // offered.
    EXPECT_FALSE(s3tcDecode(blocks.data(), blocks.size(), out.data(), 4, 4, static_cast<S3TCDecodeFlag>(2)));
    EXPECT_FALSE(atitcDecode(blocks.data(), 15, out.data(), 4, 4, ATITCDecodeFlag::ATC_EXPLICIT_ALPHA));
}

TEST(AtitcDecode, ColourModes)
{
    struct Case {
        const char* what;
        uint16_t c0, c1;
        Px p0, p1, p2, p3;
    };
    // The end colours sit at indices 0 and 3, not at 0 and 1 as in DXT1, and red is in the low
    // field. In mode 0x8000 the second colour is c0 - c1 / 4: 16 - 62 is held at 0, while 120 -
    // 128 / 4 gives 88.
    const Case kCases[] = {
        // c0: low field 15, middle (bits 9-4) 0, high (14-10) 0; c1: high field 31.
        {"interpolated", 0x000F, 0xF800, {120, 0, 0, 255}, {78, 0, 81, 255}, {39, 0, 162, 255}, {0, 0, 248, 255}},
        // Mode flag: transparent black, c0 - c1 / 4 clamped at 0, c0, c1.
        {"mode, clamped", 0x8002, 0x001F, {0, 0, 0, 0}, {0, 0, 0, 255}, {16, 0, 0, 255}, {248, 0, 0, 255}},
        {"mode, difference", 0x800F, 0x0010, {0, 0, 0, 0}, {88, 0, 0, 255}, {120, 0, 0, 255}, {128, 0, 0, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Bytes block = colourPart(c.c0, c.c1, 0xE4);
        Bytes out(64, 0xAA);
        ASSERT_TRUE(atitcDecode(block.data(), block.size(), out.data(), 4, 4, ATITCDecodeFlag::ATC_RGB));
        EXPECT_EQ(pixel(out, 4, 0, 0), c.p0);
        EXPECT_EQ(pixel(out, 4, 1, 0), c.p1);
        EXPECT_EQ(pixel(out, 4, 2, 0), c.p2);
        EXPECT_EQ(pixel(out, 4, 3, 0), c.p3);
    }
}

// --- ETC1

// An individual-mode block: colours (r1 g1 b1) left or top, (r2 g2 b2) the
// other half, table codewords t1 and t2, the flip bit and the index word.
Bytes etcIndividual(int r1, int r2, int g1, int g2, int b1, int b2, int t1, int t2, bool flip, uint32_t word)
{
    // Bit 1 of the fourth byte stays clear, which selects individual mode. The index word is
    // stored high byte first, unlike the words made by put32.
    return {static_cast<uint8_t>(r1 << 4 | r2), static_cast<uint8_t>(g1 << 4 | g2), static_cast<uint8_t>(b1 << 4 | b2),
            static_cast<uint8_t>(t1 << 5 | t2 << 2 | (flip ? 1 : 0)), static_cast<uint8_t>(word >> 24),
            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

TEST(Etc1Decode, BlockModes)
{
    struct Case {
        const char* what;
        Bytes block;
        int x, y;
        std::array<uint8_t, 3> rgb;
    };
    // Individual: left half 8*17 = 136, right 0; table 0 adds 2 for index 0.
    const Bytes individual = etcIndividual(8, 0, 4, 0, 2, 0, 0, 0, false, 0);
    // Pixel (1, 0) is number 4: index 3 (both bits) takes -b = -8.
    const Bytes indexed = etcIndividual(8, 0, 8, 0, 8, 0, 0, 0, false, (1u << 4) | (1u << 20));
    // Flipped: the top half uses colour 1 and table 7 (index 1: +183).
    const Bytes flipped = etcIndividual(1, 15, 1, 15, 1, 15, 7, 0, true, 0x00000001u << 1);
    // Differential: base 16 (132 widened) with delta +3 (19, widened 156).
    const Bytes differential = {16 << 3 | 3, 16 << 3 | 3, 16 << 3 | 3, 0x02, 0, 0, 0, 0};
    // Differential with delta -4: 16 - 4 = 12, widened 99.
    const Bytes negative = {16 << 3 | 4, 16 << 3 | 4, 16 << 3 | 4, 0x02, 0, 0, 0, 0};
    // A four-bit colour widens by 17, so 4 gives 68 and with the +2 of table 0 gives 70. Pixels
    // are numbered down the columns, so (0, 1) is number 1, and the flipped block yields 17 + 183
    // = 200 there. A five-bit 16 widens to 132 and shows as 134. The three-bit delta 4 means -4,
    // which makes the second colour 12, widened to 99 and shown as 101.
    const Case kCases[] = {
        {"individual left", individual, 0, 0, {138, 70, 36}},
        {"individual right", individual, 3, 3, {2, 2, 2}},
        {"index 3 subtracts", indexed, 1, 0, {128, 128, 128}},
        {"flipped top", flipped, 0, 1, {200, 200, 200}},
        {"flipped bottom, clamped", flipped, 0, 2, {255, 255, 255}},
        {"differential first", differential, 0, 0, {134, 134, 134}},
        {"differential second", differential, 2, 0, {158, 158, 158}},
        {"negative delta", negative, 3, 0, {101, 101, 101}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes out(4 * 4 * 3, 0xAA);
        ASSERT_EQ(etc1DecodeImage(c.block.data(), c.block.size(), out.data(), 4, 4, 3, 12), 0);
        // Rows are 12 bytes apart and pixels three bytes, matching the last two arguments of the
        // call above.
        const size_t i = static_cast<size_t>(c.y) * 12 + static_cast<size_t>(c.x) * 3;
        EXPECT_EQ((std::array<uint8_t, 3>{out[i], out[i + 1], out[i + 2]}), c.rgb);
    }
}

TEST(Etc1Decode, SixBySixWritesExactlyItsPixels)
{
    Bytes blocks;
    for (int b = 0; b < 4; ++b) {
        const Bytes block = etcIndividual(15, 15, 15, 15, 15, 15, 0, 0, false, 0);
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    const uint32_t stride = 6 * 3;
    // The 6 x 6 image needs four 4 x 4 blocks, whose outer pixels fall outside it. The tail shows
    // a write past the last row, and the tight stride turns a write past a row's end into damage
    // in the next row.
    Bytes out(stride * 6 + 16, 0xAA); // a canary tail after the last row
    ASSERT_EQ(etc1DecodeImage(blocks.data(), blocks.size(), out.data(), 6, 6, 3, stride), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + stride * 6), Bytes(stride * 6, 255));
    EXPECT_EQ(Bytes(out.begin() + stride * 6, out.end()), Bytes(16, 0xAA));

    EXPECT_EQ(etc1DecodeImage(blocks.data(), blocks.size() - 1, out.data(), 6, 6, 3, stride), -1) << "short blocks";
}

TEST(Etc1Decode, PixelSizes)
{
    const Bytes block = etcIndividual(15, 0, 0, 0, 0, 0, 0, 0, false, 0); // left (255, 2, 2)
    Bytes out(64, 0xAA);
    // The stride of 16 would fit four bytes per pixel, so the size itself is what gets refused,
    // before any output.
    EXPECT_EQ(etc1DecodeImage(block.data(), block.size(), out.data(), 4, 4, 4, 16), -1);
    EXPECT_EQ(out, Bytes(64, 0xAA)) << "nothing written for pixel size 4";
    // Two bytes per pixel means 5-6-5 colour: red 255 becomes 31, while the 2 left in green and
    // blue by the table offset drops to 0, giving 0xF800.
    ASSERT_EQ(etc1DecodeImage(block.data(), block.size(), out.data(), 4, 4, 2, 8), 0);
    EXPECT_EQ(out[0], 0x00); // 11111 000000 00000, low byte first
    EXPECT_EQ(out[1], 0xF8);
    EXPECT_EQ(etc1DecodeImage(block.data(), block.size(), out.data(), 4, 4, 3, 11), -1) << "stride under a row";
}

// --- PVRTC

// One word: modulation bits, then colour A (low half, bit 0 the mode) and B.
void putWord(Bytes& b, uint32_t modulation, uint16_t a, uint16_t bColour)
{
    put32(b, modulation);
    put32(b, static_cast<uint32_t>(a) | (static_cast<uint32_t>(bColour) << 16));
}

// Identical words keep the colours constant when the decoder blends between neighbouring words, so
// one expected value holds for the whole image.
Bytes pvrtcWords(int count, uint32_t modulation, uint16_t a, uint16_t b)
{
    Bytes words;
    for (int i = 0; i < count; ++i)
        putWord(words, modulation, a, b);
    return words;
}

TEST(PvrtcDecompress, UniformWords)
{
    // Bit 15 makes a colour opaque, and bit 0 of colour A is the mode. That is why white A ends in
    // E for the plain mode and in F for punch-through.
    constexpr uint16_t kWhiteA = 0xFFFE, kBlackB = 0x8000, kWhiteAPunch = 0xFFFF, kWhiteB = 0xFFFF;
    struct Case {
        const char* what;
        bool twoBit;
        int w, h;
        Bytes words;
        Px expected;
    };
    // 0xAAAAAAAA gives each pixel the modulation value 2, which in punch-through mode clears alpha
    // and leaves the colour. A 4 bpp word covers 4 x 4 pixels and a 2 bpp word 8 x 4, so 32 x 8
    // needs 16 words and 16 x 8 at 2 bpp needs four. The 4 x 4 image also gets four, because at
    // least two words are needed each way.
    const Case kCases[] = {
        {"4 bpp, weight 0 is colour A", false, 8, 8, pvrtcWords(4, 0, kWhiteA, kBlackB), {255, 255, 255, 255}},
        {"4 bpp, weight 8 is colour B", false, 8, 8, pvrtcWords(4, 0xFFFFFFFF, kWhiteA, kBlackB), {0, 0, 0, 255}},
        {"4 bpp punch-through", false, 8, 8, pvrtcWords(4, 0xAAAAAAAA, kWhiteAPunch, kWhiteB), {255, 255, 255, 0}},
        {"2 bpp, one bit each", true, 16, 8, pvrtcWords(4, 0xFFFFFFFF, kWhiteA, kBlackB), {0, 0, 0, 255}},
        {"4 x 4 over the two-word minimum", false, 4, 4, pvrtcWords(4, 0, kWhiteA, kBlackB), {255, 255, 255, 255}},
        {"wide 4 bpp", false, 32, 8, pvrtcWords(16, 0, kWhiteA, kBlackB), {255, 255, 255, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes out(static_cast<size_t>(c.w) * static_cast<size_t>(c.h) * 4, 0xAA);
        // The result is half the pixel count at both rates: 64 for the 16 x 8 case at 2 bpp, whose
        // words take 32 bytes.
        ASSERT_EQ(pvrtcDecompress(c.words.data(), c.words.size(), c.twoBit, c.w, c.h, out.data()), c.w * c.h / 2);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(pixel(out, c.w, x, y), c.expected) << x << "," << y;
    }
}

TEST(PvrtcDecompress, WordsAreReadInTwiddledOrder)
{
    // At the centre of each word's pixels only that word's colour counts.
    // Twiddled index: y bit lowest, x bit next, so word (1, 0) is third.
    Bytes words;
    putWord(words, 0, 0xFC00, 0x8000); // (0, 0) red
    putWord(words, 0, 0x83E0, 0x8000); // (0, 1) green
    putWord(words, 0, 0x801E, 0x8000); // (1, 0) blue
    putWord(words, 0, 0xFFFE, 0x8000); // (1, 1) white
    Bytes out(8 * 8 * 4, 0xAA);
    ASSERT_EQ(pvrtcDecompress(words.data(), words.size(), false, 8, 8, out.data()), 32);
    EXPECT_EQ(pixel(out, 8, 2, 2), (Px{255, 0, 0, 255}));
    // Pixel (6, 2) is the centre of word (1, 0), which comes third in the data. Plain row order
    // would show green here and blue at (2, 6).
    EXPECT_EQ(pixel(out, 8, 6, 2), (Px{0, 0, 255, 255}));
    EXPECT_EQ(pixel(out, 8, 2, 6), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(out, 8, 6, 6), (Px{255, 255, 255, 255}));
}

TEST(PvrtcDecompress, RefusesWhatItCannotAddress)
{
    // Far more data than a 12 x 8 image could use, so its refusal can come only from the width.
    const Bytes words(1024, 0);
    Bytes out(12 * 8 * 4, 0xAA);
    EXPECT_EQ(pvrtcDecompress(words.data(), words.size(), false, 12, 8, out.data()), 0) << "not a power of two";
    EXPECT_EQ(out, Bytes(out.size(), 0xAA));
    EXPECT_EQ(pvrtcDecompress(words.data(), 31, false, 8, 8, out.data()), 0) << "four words needed";
    // 8 x 8 at 4 bpp is 2 x 2 words of eight bytes, 32 in all; 32 x 8 at 2 bpp is 4 x 2 words, 64
    // bytes. A size that is not a power of two gives 0.
    EXPECT_EQ(pvrtcEncodedDataSize(8, 8, false), 32u);
    EXPECT_EQ(pvrtcEncodedDataSize(32, 8, true), 64u);
    EXPECT_EQ(pvrtcEncodedDataSize(6, 8, true), 0u);
}

} // namespace
