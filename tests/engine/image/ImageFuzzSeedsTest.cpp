// The image fuzz targets' seed corpora, made here from the same fixtures the
// tests use. With QV_WRITE_FUZZ_SEEDS=<fuzz/corpus> (scripts/fuzz
// --write-seeds) they are written out; otherwise the test checks that every
// seed that should decode does.
#include "ImageFixtures.h"
#include "engine/image/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace imagefixtures;

// One corpus entry, written to a directory named by target under the file name in name. When
// decodes is true the bytes are a whole image file that initWithData must accept. The image_blocks
// entries set it to false, as they hold a short prefix and bare blocks with no file signature.
struct Seed {
    const char* target;
    const char* name;
    Bytes bytes;
    bool decodes;
};

// Lays out a bare-block input: byte 0 is which, byte 1 the width, byte 3 the height, and the
// blocks start at byte 5. Bytes 2 and 4 stay zero.
Bytes blocksSeed(uint8_t which, uint8_t w, uint8_t h, const Bytes& blocks)
{
    // Sized once: GCC 12's optimiser misreads an insert after a five-byte
    // list as a write past it (-Warray-bounds).
    Bytes b(5 + blocks.size(), 0);
    b[0] = which;
    b[1] = w;
    b[3] = h;
    std::copy(blocks.begin(), blocks.end(), b.begin() + 5);
    return b;
}

std::vector<Seed> seeds()
{
    // A clear 5 x 5 RGBA image, 20 bytes a row. The loops make four border pixels opaque: x 2 and
    // 3 in the top row (alpha at bytes 11 and 15), y 1 and 2 in the left column (alpha at 23 and
    // 43).
    Bytes marked(5 * 5 * 4, 0);
    for (int x : {2, 3})
        marked[static_cast<size_t>(x) * 4 + 3] = 255;
    for (int y : {1, 2})
        marked[static_cast<size_t>(y) * 20 + 3] = 255;
    // Four 8-byte blocks cover 8 x 8, and also 6 x 6, where each side rounds up to two blocks.
    Bytes etcBlocks;
    for (int i = 0; i < 4; ++i)
        etcBlocks.insert(etcBlocks.end(), {0x81, 0x42, 0x24, 0x12, 0x0F, 0xF0, 0x55, 0xAA});
    // Seven blocks fill the 8 x 8 DXT1 chain of 4 + 1 + 1 + 1. The ATC file takes the first four,
    // 32 bytes, as its level 0.
    Bytes dxt;
    for (int i = 0; i < 7; ++i)
        dxt.insert(dxt.end(), {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0x1B, 0x1B});
    // 32 bytes are 8 x 8 pixels at 4 bits each, or 16 x 8 at 2 bits.
    Bytes pvrtc;
    for (int i = 0; i < 4; ++i)
        pvrtc.insert(pvrtc.end(), {0x1B, 0xE4, 0x55, 0xAA, 0xFE, 0x7C, 0x1F, 0x83});
    const uint8_t rgba8888[4] = {8, 8, 8, 8};
    return {
        {"image_png", "rgba.png", EncodePng(PngSpec{4, 4, 6, 8, false, Gradient(4, 4, 4), {}, {}}), true},
        {"image_png", "grey1.png", EncodePng(PngSpec{8, 2, 0, 1, false, {0xA5, 0x5A}, {}, {}}), true},
        {"image_png", "palette_trns.png", EncodePng(PngSpec{2, 2, 3, 8, false, {0, 1, 1, 0}, {9, 8, 7, 6, 5, 4}, {128}}), true},
        {"image_png", "interlaced16.png", EncodePng(PngSpec{5, 3, 2, 16, true, Gradient(5, 3, 6), {}, {}}), true},
        {"image_jpeg", "grey.jpg", EncodeJpeg(8, 8, 1, Gradient(8, 8, 1), 50), true},
        {"image_jpeg", "colour.jpg", EncodeJpeg(16, 8, 3, Gradient(16, 8, 3), 50), true},
        {"image_pvr", "v2_rgba.pvr", Pvr2(2, 2, 0x12, 32, Gradient(2, 2, 4), 16), true},
        {"image_pvr", "v2_pvrtc4.pvr", Pvr2(8, 8, 0x19, 4, pvrtc, 32), true},
        {"image_pvr", "v3_etc.pvr", Pvr3(6, 8, 8, 1, etcBlocks), true},
        {"image_pvr", "v3_levels.pvr", Pvr3(Pvr3Channels("rgba", rgba8888), 2, 2, 3, Bytes(48, 7)), true},
        {"image_pkm", "six.pkm", Pkm(6, 6, etcBlocks), true},
        {"image_dds", "dxt1_levels.dds", Dds("DXT1", 8, 8, 4, dxt), true},
        {"image_dds", "dxt5.dds", Dds("DXT5", 4, 4, 1, Bytes(16, 0x3C)), true},
        {"image_ktx", "atc_levels.ktx", Ktx(0x8C92, 8, 8, {Bytes(dxt.begin(), dxt.begin() + 32), Bytes(8, 0x11), Bytes(8, 0x22)}, Bytes(8, 0)), true},
        {"image_ktx", "atc_alpha.ktx", Ktx(0x87EE, 4, 4, {Bytes(16, 0x5A)}), true},
        {"image_blocks", "etc1", blocksSeed(0, 6, 6, etcBlocks), false},
        {"image_blocks", "dxt5", blocksSeed(4, 4, 4, Bytes(16, 0x3C)), false},
        {"image_blocks", "atc", blocksSeed(7, 5, 4, Bytes(32, 0x96)), false},
        {"image_blocks", "pvrtc2", blocksSeed(9, 16, 8, pvrtc), false},
        {"image_ninepatch", "panel.9.png", EncodePng(PngSpec{5, 5, 6, 8, false, marked, {}, {}}), true},
        {"image_ninepatch", "grey.9.png", EncodePng(PngSpec{5, 5, 0, 8, false, Bytes(25, 255), {}, {}}), true},
    };
}

TEST(ImageFuzzSeedCorpus, SeedsDecodeOrAreWritten)
{
    const char* out = std::getenv("QV_WRITE_FUZZ_SEEDS");
    for (const Seed& s : seeds()) {
        SCOPED_TRACE(std::string(s.target) + "/" + s.name);
        // This check runs whether or not seeds are written. EXPECT_TRUE does not stop the test, so
        // a seed that fails is reported and the loop goes on.
        if (s.decodes) {
            auto* image = new engine2d::Image;
            EXPECT_TRUE(image->initWithData(s.bytes.data(), static_cast<ssize_t>(s.bytes.size())));
            image->release();
        }
        if (out && *out) {
            const std::filesystem::path dir = std::filesystem::path(out) / s.target;
            std::filesystem::create_directories(dir);
            // Binary mode keeps 0x0A bytes from becoming two-byte line ends on Windows.
            std::ofstream(dir / s.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        }
    }
}

} // namespace
