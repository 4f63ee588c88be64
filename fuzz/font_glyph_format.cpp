// The engine's glyph-format tables: a header (FTFH), glyph records (FTFG) and
// the loca offsets into them. Any bytes must load as an outline or fail with
// an error, never crash, loop without end or run past a table.
//
// Input: one byte L, L header bytes, one byte G (glyphs, at most 32), G + 1
// big-endian u16 loca offsets, then the glyph records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/font/GlyphFormatLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using engine2d::GlyphFormatLoader;
    size_t at = 0;
    auto take = [&](size_t n) {
        const size_t count = n < size - at ? n : size - at;
        std::string s(reinterpret_cast<const char*>(data + at), count);
        at += count;
        return s;
    };
    if (size < 2) {
        return 0;
    }
    GlyphFormatLoader::Tables tables;
    tables.header = take(data[at++]);
    if (at >= size) {
        return 0;
    }
    const int glyphs = data[at++] % 33;
    for (int i = 0; i <= glyphs && at + 2 <= size; ++i) {
        tables.loca.push_back(uint32_t((data[at] << 8) | data[at + 1]));
        at += 2;
    }
    tables.glyphs = take(size);
    tables.advances = {500, 1000};
    GlyphFormatLoader loader;
    if (loader.open(tables) != GlyphFormatLoader::kOk) {
        return 0;
    }
    const int ppems[] = {8, 16, 40};
    for (int g = 0; g < glyphs; ++g) {
        for (int ppem : ppems) {
            GlyphFormatLoader::Placement placement;
            placement.xPpem = ppem;
            placement.yPpem = ppem + 1;
            placement.ascender = ppem * 48;
            GlyphFormatLoader::Outline outline;
            loader.loadGlyph(uint32_t(g), placement, outline);
        }
        GlyphFormatLoader::Placement unscaled;
        unscaled.xPpem = unscaled.yPpem = loader.unitsPerEm() >> 6;
        unscaled.noScale = true;
        GlyphFormatLoader::Outline outline;
        loader.loadGlyph(uint32_t(g), unscaled, outline);
    }
    return 0;
}
