/*
 * Expands compressed texture blocks held in memory into plain byte pixels, keeping no state
 * between calls. The size functions say how many bytes a level takes, and each decoder checks its
 * input length against them before the first block is read. S3TC and ATC share one block walk that
 * is given a palette builder, while ETC1 and PVRTC have walks of their own. S3TC and ATC leave
 * partial edge blocks transparent, ETC1 crops them, and PVRTC decodes at least two words each way
 * and crops the result.
 */
#include "engine/image/BlockDecoders.h"

#include "core/text/WireBytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace engine2d {

namespace {

// Clearing the lowest set bit of a power of two leaves nothing: 8 & 7 is 0, 6 & 5 is 4. Zero would
// pass that test too, so it is excluded first.
inline bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Saturates instead of wrapping: a base of 255 plus a modifier of 183 gives 438, which must become
// 255 and not the low byte 182.
inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// --- ETC1

// The intensity modifiers of ETC1, by table codeword; a pixel index picks
// [a, b, -a, -b].
constexpr int kEtc1Modifiers[8][4] = {
    {2, 8, -2, -8},     {5, 17, -5, -17},   {9, 29, -9, -29},   {13, 42, -13, -42},
    {18, 60, -18, -60}, {24, 80, -24, -80}, {33, 106, -33, -106}, {47, 183, -47, -183},
};

// Repeating the top three bits below the five keeps both ends of the range exact: 0 stays 0 and 31
// becomes 248 | 7 = 255.
inline int widen5(int c) { return (c << 3) | (c >> 2); }

// Expands one 8-byte block. The block is split into two halves, each with a base colour and a
// modifier table, and each pixel's two-bit index picks one modifier that is added to all three
// channels. The result is stored row by row, although the indices run down the columns.
void decodeEtc1Block(const uint8_t* block, uint8_t rgb[16][3])
{
    int base[2][3];
    // Bit 1 of byte 3 selects how the two base colours are stored: one five-bit colour plus a
    // signed difference, or two independent four-bit colours.
    if (block[3] & 2) {
        for (int ch = 0; ch < 3; ++ch) {
            const int c = block[ch] >> 3;
            int delta = block[ch] & 7;
            // The difference is a three-bit two's complement number, so 4 to 7 stand for -4 to -1;
            // a stored 6 becomes -2.
            if (delta >= 4)
                delta -= 8;
            base[0][ch] = widen5(c);
            // An out-of-range sum is not a valid block; keep it in five bits.
            base[1][ch] = widen5((c + delta) & 31);
        }
    } else {
        for (int ch = 0; ch < 3; ++ch) {
            // Multiplying by 17 repeats the four bits in both halves of the byte: 0xA becomes 0xAA
            // and 0xF becomes 255.
            base[0][ch] = (block[ch] >> 4) * 17;
            base[1][ch] = (block[ch] & 0xF) * 17;
        }
    }
    // Both table numbers are masked to three bits, so they cannot index past the eight rows of
    // kEtc1Modifiers.
    const int table[2] = {(block[3] >> 5) & 7, (block[3] >> 2) & 7};
    const bool flip = block[3] & 1;
    // The index bytes are joined with byte 4 on top, which puts the low index bits of all pixels
    // in the lower 16 bits and the high ones in the upper 16.
    const uint32_t word = (static_cast<uint32_t>(block[4]) << 24) | (static_cast<uint32_t>(block[5]) << 16) |
                          (static_cast<uint32_t>(block[6]) << 8) | block[7];
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            const int i = x * 4 + y; // pixels are numbered down the columns
            // The two bits of an index lie 16 apart. Pixel i = 5 (x = 1, y = 1) takes its low bit
            // from bit 5 and its high bit from bit 21.
            const int index = static_cast<int>(((word >> i) & 1) | (((word >> (i + 16)) & 1) << 1));
            // With flip set the halves are the top and bottom two rows, otherwise the left and
            // right two columns.
            const int sub = flip ? (y >= 2) : (x >= 2);
            const int modifier = kEtc1Modifiers[table[sub]][index];
            uint8_t* px = rgb[y * 4 + x];
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = clampByte(base[sub][ch] + modifier);
        }
    }
}

// --- S3TC and ATC shared parts

void decodeExplicitAlpha(const uint8_t* part, uint8_t alpha[16])
{
    // Four bits a pixel, row by row from the lowest bits, widened by 17 so that 15 gives full
    // opacity and 8 gives 136.
    const uint64_t bits = ReadLE64(part);
    for (int i = 0; i < 16; ++i)
        alpha[i] = static_cast<uint8_t>(((bits >> (4 * i)) & 0xF) * 17);
}

// Builds eight alpha values from two end points, then lets a three-bit code per pixel choose among
// them. The order of the end points is itself the mode switch, so they must not be sorted or
// swapped.
void decodeInterpolatedAlpha(const uint8_t* part, uint8_t alpha[16])
{
    const int a0 = part[0], a1 = part[1];
    int values[8] = {a0, a1};
    if (a0 > a1) {
        // Six steps between the ends: with a0 = 255 and a1 = 0, k = 1 gives 6 * 255 / 7 = 218 and
        // k = 6 gives 36.
        for (int k = 1; k <= 6; ++k)
            values[k + 1] = ((7 - k) * a0 + k * a1) / 7;
    } else {
        // Only four steps here, which frees the last two codes for exact 0 and 255. With a0 = 0
        // and a1 = 100 the steps are 20, 40, 60 and 80.
        for (int k = 1; k <= 4; ++k)
            values[k + 1] = ((5 - k) * a0 + k * a1) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    // The codes cross byte boundaries (pixel 2 uses bits 6 to 8), so the six bytes are joined into
    // one number first. Gathering them singly keeps the read inside the 8-byte part.
    uint64_t bits = 0;
    for (int b = 0; b < 6; ++b)
        bits |= static_cast<uint64_t>(part[2 + b]) << (8 * b);
    for (int i = 0; i < 16; ++i)
        alpha[i] = static_cast<uint8_t>(values[(bits >> (3 * i)) & 7]);
}

// The six-bit counterpart of widen5: 63 becomes 252 | 3 = 255.
inline int widen6(int g) { return (g << 2) | (g >> 4); }

// Channels are ints because the palette sums go above a byte before they are scaled back.
struct Colour {
    int c[4]; // output bytes 0-3
};

// The S3TC colour part: R G B A bytes.
void decodeS3tcColours(const uint8_t* part, bool dxt1, Colour out[4])
{
    const uint16_t c0 = ReadLE16(part), c1 = ReadLE16(part + 2);
    auto unpack = [](uint16_t v) {
        return Colour{{((v >> 11) & 0x1F) << 3, widen6((v >> 5) & 0x3F), (v & 0x1F) << 3, 255}};
    };
    out[0] = unpack(c0);
    out[1] = unpack(c1);
    // The packed 16-bit values are compared, not the unpacked colours. DXT3 and DXT5 carry their
    // own alpha and always take the four-colour branch, whatever the order of c0 and c1.
    if (!dxt1 || c0 > c1) {
        for (int ch = 0; ch < 3; ++ch) {
            out[2].c[ch] = (2 * out[0].c[ch] + out[1].c[ch]) * 21 / 64;
            out[3].c[ch] = (out[0].c[ch] + 2 * out[1].c[ch]) * 21 / 64;
        }
        out[2].c[3] = out[3].c[3] = 255;
    } else {
        // In this mode index 2 is the plain average and index 3 becomes the transparent pixel,
        // which is how a DXT1 block carries cut-out alpha.
        for (int ch = 0; ch < 3; ++ch)
            out[2].c[ch] = (out[0].c[ch] + out[1].c[ch]) / 2;
        out[2].c[3] = 255;
        out[3] = Colour{{0, 0, 0, 0}};
    }
}

// The ATC colour part: c0 carries a mode flag in bit 15 and five-bit outer
// fields; byte 0 is the low field, byte 1 the middle, byte 2 the high one.
void decodeAtcColours(const uint8_t* part, Colour out[4])
{
    const uint16_t c0 = ReadLE16(part), c1 = ReadLE16(part + 2);
    const Colour a{{(c0 & 0x1F) << 3, widen6((c0 >> 4) & 0x3F), ((c0 >> 10) & 0x1F) << 3, 255}};
    const Colour b{{(c1 & 0x1F) << 3, widen6((c1 >> 5) & 0x3F), ((c1 >> 11) & 0x1F) << 3, 255}};
    // Bit 15 of c0 switches to a palette of transparent black, a darkened colour and the two
    // stored colours. The alpha of 0 in entry 0 reaches the output only when the block has no
    // alpha part of its own.
    if (c0 & 0x8000) {
        out[0] = Colour{{0, 0, 0, 0}};
        out[1].c[3] = 255;
        // c0 - c1 / 4 goes below zero for a dark c0: clamp rather than wrap.
        for (int ch = 0; ch < 3; ++ch)
            out[1].c[ch] = std::max(0, a.c[ch] - b.c[ch] / 4);
        out[2] = a;
        out[3] = b;
    } else {
        // The stored colours take indices 0 and 3 here, with the blends in order between them;
        // S3TC keeps its stored colours at 0 and 1, so the two palettes cannot be exchanged.
        out[0] = a;
        out[3] = b;
        for (int ch = 0; ch < 3; ++ch) {
            out[1].c[ch] = (2 * a.c[ch] + b.c[ch]) * 21 / 64;
            out[2].c[ch] = (a.c[ch] + 2 * b.c[ch]) * 21 / 64;
        }
        out[1].c[3] = out[2].c[3] = 255;
    }
}

// Decides the block size, where the colour part starts and whether a pixel's alpha comes from the
// alpha part or the palette.
enum class AlphaPart { None, Explicit, Interpolated };

// The block walk shared by S3TC and ATC; colours fills a four-entry palette from the 8-byte colour
// part. The caller must supply out with width x height x 4 bytes whenever both sides are positive,
// since it is cleared before the input is checked.
template <typename ColourFn>
bool decodeBlocks(const uint8_t* in, size_t inLen, uint8_t* out, int width, int height, AlphaPart alphaPart,
                  ColourFn colours)
{
    if (width <= 0 || height <= 0)
        return false;
    const size_t outBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // Pixels no whole block covers stay transparent black, never left as
    // whatever the buffer held.
    std::memset(out, 0, outBytes);
    // An alpha part adds 8 bytes in front of the 8-byte colour part.
    const int blockBytes = alphaPart == AlphaPart::None ? 8 : 16;
    if (!in || inLen < s3tcEncodedDataSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height), blockBytes))
        return false;
    // The blocks of a level are laid out over the rounded-up size; only the
    // whole ones are decoded.
    const size_t blocksAcross = (static_cast<size_t>(width) + 3) / 4;
    // Width 6 has blocksAcross = 2 but width / 4 = 1: the second block of each row is skipped, yet
    // still counted when the next row's address is worked out. A level under 4 pixels on a side
    // decodes nothing and still succeeds.
    for (int by = 0; by < height / 4; ++by) {
        for (int bx = 0; bx < width / 4; ++bx) {
            const uint8_t* block = in + (static_cast<size_t>(by) * blocksAcross + static_cast<size_t>(bx)) *
                                            static_cast<size_t>(blockBytes);
            uint8_t alpha[16];
            const uint8_t* colourPart = block;
            if (alphaPart != AlphaPart::None) {
                if (alphaPart == AlphaPart::Explicit)
                    decodeExplicitAlpha(block, alpha);
                else
                    decodeInterpolatedAlpha(block, alpha);
                colourPart = block + 8;
            }
            Colour palette[4];
            colours(colourPart, palette);
            // The second half of the colour part holds two bits a pixel, row by row from the
            // lowest bits. Pixel i = 6 reads bits 12 and 13 and lands at x = 2, y = 1 of the
            // block.
            const uint32_t indices = ReadLE32(colourPart + 4);
            for (int i = 0; i < 16; ++i) {
                const Colour& c = palette[(indices >> (2 * i)) & 3];
                const int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
                uint8_t* px = out + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
                px[0] = static_cast<uint8_t>(c.c[0]);
                px[1] = static_cast<uint8_t>(c.c[1]);
                px[2] = static_cast<uint8_t>(c.c[2]);
                px[3] = alphaPart == AlphaPart::None ? static_cast<uint8_t>(c.c[3]) : alpha[i];
            }
        }
    }
    return true;
}

// --- PVRTC

struct Pvr5554 {
    // Kept at this low precision until after blending; the widening to eight bits in
    // pvrtcDecompress depends on these exact ranges.
    int r, g, b, a; // 5, 5, 5 and 4 bits
};

// Colour A sits in the low half of the colour word (bit 0 is the modulation
// mode), colour B in the high half; bit 15 of each marks it opaque.
Pvr5554 unpackColourA(uint32_t colourWord)
{
    const uint32_t c = colourWord & 0xFFFF;
    // Blue has only four stored bits here, because bit 0 is taken by the modulation mode. Its top
    // bit is repeated in the free lowest place, so full blue still reaches 31.
    if (c & 0x8000)
        return {static_cast<int>((c >> 10) & 0x1F), static_cast<int>((c >> 5) & 0x1F),
                static_cast<int>((c & 0x1E) | ((c >> 4) & 1)), 0xF};
    // Without the opaque mark, red and green have four bits and repeat their top bit to make five.
    // Alpha has three bits, placed in the upper three of four, so it reaches 14 at most and never
    // the opaque 15.
    return {static_cast<int>(((c >> 7) & 0x1E) | ((c >> 11) & 1)), static_cast<int>(((c >> 3) & 0x1E) | ((c >> 7) & 1)),
            static_cast<int>(((c << 2) & 0x1C) | ((c >> 1) & 3)), static_cast<int>((c >> 11) & 0xE)};
}

Pvr5554 unpackColourB(uint32_t colourWord)
{
    // No mode bit intrudes on this half, so an opaque colour B has all five blue bits.
    const uint32_t c = colourWord >> 16;
    if (c & 0x8000)
        return {static_cast<int>((c >> 10) & 0x1F), static_cast<int>((c >> 5) & 0x1F), static_cast<int>(c & 0x1F), 0xF};
    return {static_cast<int>(((c >> 7) & 0x1E) | ((c >> 11) & 1)), static_cast<int>(((c >> 3) & 0x1E) | ((c >> 7) & 1)),
            static_cast<int>(((c << 1) & 0x1E) | ((c >> 3) & 1)), static_cast<int>((c >> 11) & 0xE)};
}

// Morton order over a power-of-two word grid; the larger side's extra bits go on top.
uint32_t twiddle(uint32_t xSize, uint32_t ySize, uint32_t x, uint32_t y)
{
    const uint32_t minSide = std::min(xSize, ySize);
    uint32_t result = 0, src = 1, dst = 1, shift = 0;
    // Interleaves the bits with y in the even places and x in the odd ones. In a 4 x 4 grid, x = 1
    // and y = 2 give 2 | 4 = 6. Both sizes must be powers of two and the coordinates inside them,
    // or addresses leave the grid.
    while (src < minSide) {
        if (y & src)
            result |= dst;
        if (x & src)
            result |= dst << 1;
        src <<= 1;
        dst <<= 2;
        ++shift;
    }
    // The remaining bits of the longer side number the square tiles. In an 8 x 2 grid, x = 5 and y
    // = 1 give 3 from the loop, then 5 >> 1 = 2 adds 8, making 11. On a square grid this is 0.
    const uint32_t rest = (xSize > ySize ? x : y) >> shift;
    return result | (rest << (2 * shift));
}

// Modulation weights (0-8) of one word's pixels, with 10 added for the
// punch-through value, laid into a 2 x 2 word neighbourhood grid.
struct ModulationGrid {
    // Indexed by row, then column. Two words of four rows and two of eight columns fill it at 2
    // bpp; at 4 bpp only the first eight columns are used.
    int value[8][16];
    // At 2 bpp, 0 means every value is stored, 1 averages four neighbours, 2 the left and right
    // ones, and 3 those above and below.
    int mode[8][16];
};

// Writes one word's weights into the grid with its top left corner at (ox, oy). The low 32 bits
// hold the modulation data, and bit 32, the lowest bit of the colour word, holds the mode.
void unpackModulation(uint64_t word, bool do2bit, int ox, int oy, ModulationGrid& grid)
{
    uint32_t bits = static_cast<uint32_t>(word);
    const int modeFlag = static_cast<int>((word >> 32) & 1);
    const int wordWidth = do2bit ? 8 : 4;
    if (!do2bit) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int v = static_cast<int>(bits & 3);
                bits >>= 2;
                static constexpr int kStandard[4] = {0, 3, 5, 8};
                // The 14 is weight 4 plus the punch-through mark of 10; pvrtcDecompress takes the
                // two apart again.
                static constexpr int kPunch[4] = {0, 4, 14, 8};
                grid.value[oy + y][ox + x] = modeFlag ? kPunch[v] : kStandard[v];
                grid.mode[oy + y][ox + x] = modeFlag;
            }
        return;
    }
    // With the flag clear, each of the 32 pixels has one bit and is wholly colour A (0) or wholly
    // colour B (8).
    if (!modeFlag) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < wordWidth; ++x) {
                grid.value[oy + y][ox + x] = (bits & 1) ? 8 : 0;
                grid.mode[oy + y][ox + x] = 0;
                bits >>= 1;
            }
        return;
    }
    // 2 bpp, interpolated: half the pixels (a checkerboard) carry two bits;
    // bit 0 chooses between both-axes and one-axis filling, bit 20 which axis.
    int mode = 1;
    if (bits & 1) {
        mode = (bits & (1u << 20)) ? 3 : 2;
        // Bit 20 was spent on the axis choice, so the pixel coded by bits 20 and 21 gets its low
        // bit back as a copy of its high bit, leaving it only weights 0 and 8. In mode 1 bit 20 is
        // still ordinary data and is left alone.
        if (bits & (1u << 21))
            bits |= 1u << 20;
        else
            bits &= ~(1u << 20);
    }
    // The first pixel's low bit is restored the same way. This must follow the tests of bit 0
    // above, because it overwrites the selector.
    if (bits & 2)
        bits |= 1;
    else
        bits &= ~1u;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < wordWidth; ++x) {
            grid.mode[oy + y][ox + x] = mode;
            // Bits are consumed only on these squares: 16 pixels of two bits use up the 32
            // exactly. The others get a 0 that modulationAt replaces by an average.
            if (((x ^ y) & 1) == 0) {
                static constexpr int kStandard[4] = {0, 3, 5, 8};
                grid.value[oy + y][ox + x] = kStandard[bits & 3];
                bits >>= 2;
            } else {
                grid.value[oy + y][ox + x] = 0;
            }
        }
}

int modulationAt(const ModulationGrid& grid, int x, int y, bool do2bit)
{
    const int mode = grid.mode[y][x];
    // The neighbours of an empty square are all of the other colour of the checkerboard. Word
    // offsets are even, so that pattern runs on across word borders and a neighbour in the next
    // word has a stored value too.
    if (!do2bit || mode == 0 || ((x ^ y) & 1) == 0)
        return grid.value[y][x];
    // Callers ask only for the inner quarter of the grid, so neighbours exist.
    if (mode == 1)
        return (grid.value[y - 1][x] + grid.value[y + 1][x] + grid.value[y][x - 1] + grid.value[y][x + 1] + 2) / 4;
    // The added 1 rounds halves up: neighbours 5 and 8 give 14 / 2 = 7.
    if (mode == 2)
        return (grid.value[y][x - 1] + grid.value[y][x + 1] + 1) / 2;
    return (grid.value[y - 1][x] + grid.value[y + 1][x] + 1) / 2;
}

} // namespace

size_t etc1EncodedDataSize(uint32_t width, uint32_t height)
{
    // Partial blocks count as whole ones: 5 x 5 pixels need 2 x 2 blocks, 32 bytes. The cast comes
    // before the + 3 so the addition is done in size_t.
    return ((static_cast<size_t>(width) + 3) / 4) * ((static_cast<size_t>(height) + 3) / 4) * 8;
}

size_t s3tcEncodedDataSize(uint32_t width, uint32_t height, int blockBytes)
{
    return ((static_cast<size_t>(width) + 3) / 4) * ((static_cast<size_t>(height) + 3) / 4) *
           static_cast<size_t>(blockBytes);
}

size_t pvrtcEncodedDataSize(uint32_t width, uint32_t height, bool do2bitMode)
{
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height))
        return 0;
    // The floor of two words each way must match the one in pvrtcDecompress, which reads that many
    // words however small the level is. A 4 x 4 level at 4 bpp therefore takes 32 bytes, not 8.
    const size_t across = std::max<size_t>(width / (do2bitMode ? 8 : 4), 2);
    const size_t down = std::max<size_t>(height / 4, 2);
    return across * down * 8;
}

int etc1DecodeImage(const uint8_t* in, size_t inLen, uint8_t* out, uint32_t width, uint32_t height,
                    uint32_t pixelSize, uint32_t stride)
{
    if (pixelSize != 2 && pixelSize != 3)
        return -1;
    // The row length is compared in 64 bits because width * pixelSize could wrap in 32 and let a
    // short stride through.
    if (!in || static_cast<uint64_t>(stride) < static_cast<uint64_t>(width) * pixelSize ||
        inLen < etc1EncodedDataSize(width, height))
        return -1;
    const uint32_t blocksAcross = (width + 3) / 4, blocksDown = (height + 3) / 4;
    for (uint32_t by = 0; by < blocksDown; ++by) {
        for (uint32_t bx = 0; bx < blocksAcross; ++bx) {
            uint8_t rgb[16][3];
            decodeEtc1Block(in, rgb);
            in += 8;
            // Edge blocks are decoded whole and then cropped: at width 6 the second block
            // contributes two columns. Padding between the row end and the stride is not written.
            const uint32_t xEnd = std::min<uint32_t>(4, width - bx * 4);
            const uint32_t yEnd = std::min<uint32_t>(4, height - by * 4);
            for (uint32_t y = 0; y < yEnd; ++y) {
                uint8_t* row = out + static_cast<size_t>(by * 4 + y) * stride + static_cast<size_t>(bx) * 4 * pixelSize;
                for (uint32_t x = 0; x < xEnd; ++x) {
                    const uint8_t* p = rgb[y * 4 + x];
                    if (pixelSize == 3) {
                        row[x * 3] = p[0];
                        row[x * 3 + 1] = p[1];
                        row[x * 3 + 2] = p[2];
                    } else {
                        // Packs five, six and five bits with red on top. The colour (255, 128, 0)
                        // becomes 0xFC00, stored as the bytes 00 FC.
                        const unsigned v = ((p[0] >> 3u) << 11u) | ((p[1] >> 2u) << 5u) | (p[2] >> 3u);
                        row[x * 2] = static_cast<uint8_t>(v & 0xFF);
                        row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
                    }
                }
            }
        }
    }
    return 0;
}

bool s3tcDecode(const uint8_t* in, size_t inLen, uint8_t* out, int width, int height, S3TCDecodeFlag kind)
{
    switch (kind) {
    case S3TCDecodeFlag::DXT1:
        return decodeBlocks(in, inLen, out, width, height, AlphaPart::None,
                            [](const uint8_t* p, Colour c[4]) { decodeS3tcColours(p, true, c); });
    case S3TCDecodeFlag::DXT3:
        return decodeBlocks(in, inLen, out, width, height, AlphaPart::Explicit,
                            [](const uint8_t* p, Colour c[4]) { decodeS3tcColours(p, false, c); });
    case S3TCDecodeFlag::DXT5:
        return decodeBlocks(in, inLen, out, width, height, AlphaPart::Interpolated,
                            [](const uint8_t* p, Colour c[4]) { decodeS3tcColours(p, false, c); });
    }
    // Reached only by a value outside the enumeration. Clearing here keeps the promise that a
    // refused picture is zeroed, since decodeBlocks never ran.
    if (width > 0 && height > 0)
        std::memset(out, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    return false;
}

bool atitcDecode(const uint8_t* in, size_t inLen, uint8_t* out, int width, int height, ATITCDecodeFlag kind)
{
    const AlphaPart part = kind == ATITCDecodeFlag::ATC_RGB              ? AlphaPart::None
                           : kind == ATITCDecodeFlag::ATC_EXPLICIT_ALPHA ? AlphaPart::Explicit
                                                                         : AlphaPart::Interpolated;
    // The choice above sends every unlisted kind to Interpolated, so unknown values have to be
    // turned away before the blocks are read.
    if (kind != ATITCDecodeFlag::ATC_RGB && kind != ATITCDecodeFlag::ATC_EXPLICIT_ALPHA &&
        kind != ATITCDecodeFlag::ATC_INTERPOLATED_ALPHA) {
        if (width > 0 && height > 0)
            std::memset(out, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        return false;
    }
    return decodeBlocks(in, inLen, out, width, height, part, [](const uint8_t* p, Colour c[4]) { decodeAtcColours(p, c); });
}

// Each pass of the word loop fills the word-sized area between the centres of four neighbouring
// words, blending their colours by position and mixing A and B by the pixel's modulation weight.
int pvrtcDecompress(const uint8_t* in, size_t inLen, bool do2bitMode, int width, int height, uint8_t* out)
{
    if (!in || width <= 0 || height <= 0)
        return 0;
    const size_t need = pvrtcEncodedDataSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height), do2bitMode);
    // A side that is not a power of two has no twiddled layout: its word
    // addresses would run past the level.
    if (need == 0 || inLen < need)
        return 0;
    const int wordWidth = do2bitMode ? 8 : 4;
    const int wordHeight = 4;
    const uint32_t across = std::max<uint32_t>(static_cast<uint32_t>(width / wordWidth), 2);
    const uint32_t down = std::max<uint32_t>(static_cast<uint32_t>(height / wordHeight), 2);
    const int fullW = static_cast<int>(across) * wordWidth;
    const int fullH = static_cast<int>(down) * wordHeight;
    // Small levels decode over the two-word minimum and are cropped.
    std::vector<uint8_t> scratch;
    uint8_t* target = out;
    // A 4 x 4 level at 4 bpp decodes to 8 x 8 in scratch, and its top left corner is copied out at
    // the end. When the sizes agree, pixels go straight to out.
    if (fullW != width || fullH != height) {
        scratch.assign(static_cast<size_t>(fullW) * static_cast<size_t>(fullH) * 4, 0);
        target = scratch.data();
    }
    auto wordAt = [&](uint32_t x, uint32_t y) { return ReadLE64(in + static_cast<size_t>(twiddle(across, down, x, y)) * 8); };

    for (uint32_t wy = 0; wy < down; ++wy) {
        for (uint32_t wx = 0; wx < across; ++wx) {
            // The last column and row take their neighbours from the opposite edge, so the level
            // is treated as a repeating tile.
            const uint32_t wx1 = (wx + 1) % across, wy1 = (wy + 1) % down;
            // The order is this word, right, below, below right; the grid offsets and the weights
            // wP, wQ, wR and wS rely on it.
            const uint64_t words[4] = {wordAt(wx, wy), wordAt(wx1, wy), wordAt(wx, wy1), wordAt(wx1, wy1)};
            ModulationGrid grid;
            unpackModulation(words[0], do2bitMode, 0, 0, grid);
            unpackModulation(words[1], do2bitMode, wordWidth, 0, grid);
            unpackModulation(words[2], do2bitMode, 0, wordHeight, grid);
            unpackModulation(words[3], do2bitMode, wordWidth, wordHeight, grid);

            Pvr5554 a[4], b[4];
            for (int i = 0; i < 4; ++i) {
                a[i] = unpackColourA(static_cast<uint32_t>(words[i] >> 32));
                b[i] = unpackColourB(static_cast<uint32_t>(words[i] >> 32));
            }
            // Bilinear weights between the four words' centres.
            for (int y = 0; y < wordHeight; ++y) {
                for (int x = 0; x < wordWidth; ++x) {
                    // The four weights always add up to wordWidth * wordHeight. At 4 bpp, x = 1
                    // and y = 2 give 6, 2, 6 and 2, which is 16.
                    const int wP = (wordWidth - x) * (wordHeight - y), wQ = x * (wordHeight - y);
                    const int wR = (wordWidth - x) * y, wS = x * y;
                    auto blend = [&](const Pvr5554* c, int Pvr5554::*ch) {
                        return c[0].*ch * wP + c[1].*ch * wQ + c[2].*ch * wR + c[3].*ch * wS;
                    };
                    // Sums carry a factor of wordWidth x wordHeight (16 or 32):
                    // widen five-bit colours and four-bit alpha to eight bits.
                    auto colour8 = [&](int v) { return do2bitMode ? (v >> 7) + (v >> 2) : (v >> 6) + (v >> 1); };
                    // Full opacity ends exactly at 255: at 4 bpp the sum is 15 * 16 = 240, and 15
                    // + 240 = 255. Full colour does too, where 31 * 16 = 496 gives 7 + 248.
                    auto alpha8 = [&](int v) { return do2bitMode ? (v >> 5) + (v >> 1) : (v >> 4) + v; };
                    const int upper[4] = {colour8(blend(a, &Pvr5554::r)), colour8(blend(a, &Pvr5554::g)),
                                          colour8(blend(a, &Pvr5554::b)), alpha8(blend(a, &Pvr5554::a))};
                    const int lower[4] = {colour8(blend(b, &Pvr5554::r)), colour8(blend(b, &Pvr5554::g)),
                                          colour8(blend(b, &Pvr5554::b)), alpha8(blend(b, &Pvr5554::a))};
                    // The half-word shift moves from the blend area to the matching pixels of the
                    // grid, which also keeps modulationAt one pixel away from the grid's border.
                    int mod = modulationAt(grid, x + wordWidth / 2, y + wordHeight / 2, do2bitMode);
                    const bool punch = mod > 10;
                    if (punch)
                        mod -= 10;
                    // The same half-word shift applies to the output, wrapped at the edge: with
                    // fullW = 8, word 1 and x = 3 give (4 + 3 + 2) % 8 = 1. Over all words each
                    // target pixel is written once.
                    const int px = (static_cast<int>(wx) * wordWidth + x + wordWidth / 2) % fullW;
                    const int py = (static_cast<int>(wy) * wordHeight + y + wordHeight / 2) % fullH;
                    uint8_t* dst = target + (static_cast<size_t>(py) * static_cast<size_t>(fullW) + static_cast<size_t>(px)) * 4;
                    // Weight 0 is pure colour A and 8 pure colour B; 255 and 0 at weight 3 give
                    // 255 * 5 / 8 = 159.
                    for (int ch = 0; ch < 4; ++ch)
                        dst[ch] = clampByte((upper[ch] * (8 - mod) + lower[ch] * mod) / 8);
                    if (punch)
                        dst[3] = 0;
                }
            }
        }
    }
    if (target != out)
        for (int y = 0; y < height; ++y)
            std::memcpy(out + static_cast<size_t>(y) * static_cast<size_t>(width) * 4,
                        scratch.data() + static_cast<size_t>(y) * static_cast<size_t>(fullW) * 4,
                        static_cast<size_t>(width) * 4);
    return width * height / 2;
}

} // namespace engine2d
