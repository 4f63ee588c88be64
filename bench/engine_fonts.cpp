// Glyph rasterisation at 24 px, as the atlas asks for it: plain coverage,
// outlined (two channels) and distance-field (rasterised, then the distance
// map the page receives), plus glyph-format outlines and device text.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "engine/base/Rect.h"
#include "engine/font/Device.h"
#include "engine/font/FontFreeType.h"
#include "engine/font/GlyphFormatLoader.h"

namespace {

using engine2d::FontFreeType;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void BM_GlyphsAt24(benchmark::State& state)
{
    if (!std::filesystem::exists(kFont)) {
        state.SkipWithError("fonts-dejavu-core is not installed");
        return;
    }
    // The argument picks exactly one mode: 0 leaves both settings off, 1 asks for a 1.0 outline,
    // and 2 turns on the distance field with no outline.
    const bool distanceField = state.range(0) == 2;
    const float outline = state.range(0) == 1 ? 1.0f : 0.0f;
    FontFreeType* font = FontFreeType::create(kFont, 24, engine2d::GlyphSet::DYNAMIC, "", distanceField, outline);
    if (font == nullptr) {
        state.SkipWithError("font did not open");
        return;
    }
    // Two bytes per pixel leave room for the outlined mode's two channels; the other modes share
    // the same allocation.
    std::vector<unsigned char> page(size_t(FontFreeType::kPageWidth) * FontFreeType::kPageWidth * 2);
    char32_t c = U'!';
    for (auto _ : state) {
        long w = 0;
        long h = 0;
        engine2d::Rect rect;
        int advance = 0;
        const unsigned char* bitmap = font->getGlyphBitmap(c, w, h, rect, advance);
        font->drawGlyphIntoPage(page.data(), FontFreeType::kPageWidth, 16, 16, bitmap, w, h);
        benchmark::DoNotOptimize(page.data());
        // Walks the printable ASCII range from '!' to '~' and wraps, so the 94 glyphs are visited
        // equally often and the result does not hang on one shape.
        c = c == U'~' ? U'!' : c + 1;
    }
    state.SetItemsProcessed(state.iterations());
    font->release();
}
BENCHMARK(BM_GlyphsAt24)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"plain0_outline1_df2"});

void BM_GlyphFormatOutline(benchmark::State& state)
{
    // A glyph of four references to a 12-point record, placed and grid-fitted.
    auto be16 = [](std::string& s, int v) {
        // High byte first: 1024 becomes 0x04, 0x00. Values above 65535 would lose their upper
        // bits.
        s += char(uint8_t(v >> 8));
        s += char(uint8_t(v));
    };
    std::string header;
    for (int v : {1, 0, 0, 2}) {
        be16(header, v);  // version 0x00010000, glyph count 2
    }
    be16(header, 1024);
    header += char(10);
    header += char(0x22);
    be16(header, 0);
    be16(header, 0);
    header += char(8);
    header += char(8);
    header += char(0x40);
    header += std::string(4, '\0');
    std::string base;
    base += char(0x80);
    base += char(1);
    // This count must match the two loops below and the 12 trailing zero bytes, which are all
    // sized for 12 points.
    be16(base, 12);
    be16(base, 100);
    be16(base, 100);
    for (int i = 0; i < 12; ++i) {
        be16(base, (i * 37) % 300);
        be16(base, (i * 53) % 300);
    }
    base += char(3);
    for (int i = 0; i < 12; ++i) {
        base += char(i == 11 ? 0x81 : 1);
    }
    base += std::string(12, '\0');
    std::string composite;
    for (int i = 0; i < 4; ++i) {
        // Only the last of the four references lacks 0x40 (0x41, 0x41, 0x41, 0x01), so the
        // condition has to change along with the loop count.
        composite += char(0x01 | (i < 3 ? 0x40 : 0));
        composite += char(0);
        composite += char(0x10);
        be16(composite, i * 200);
    }
    engine2d::GlyphFormatLoader::Tables tables;
    tables.header = header;
    tables.glyphs = base + composite;
    // Glyph i occupies the bytes from loca[i] to loca[i + 1], hence three offsets for two glyphs.
    // The base record takes 81 bytes and the four 5-byte references 20, which gives {0, 81, 101}.
    tables.loca = {0, uint32_t(base.size()), uint32_t(base.size() + composite.size())};
    tables.advances = {1000};
    engine2d::GlyphFormatLoader loader;
    if (loader.open(tables) != engine2d::GlyphFormatLoader::kOk) {
        state.SkipWithError("tables did not open");
        return;
    }
    engine2d::GlyphFormatLoader::Placement placement;
    placement.xPpem = placement.yPpem = 24;
    placement.ascender = 18 * 64;
    // Declared outside the loop so that the same object is filled on each pass rather than built
    // anew.
    engine2d::GlyphFormatLoader::Outline outline;
    for (auto _ : state) {
        // Index 1 is the composite record; index 0 is the 12-point base.
        loader.loadGlyph(1, placement, outline);
        benchmark::DoNotOptimize(outline.points.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlyphFormatOutline);

void BM_DeviceText(benchmark::State& state)
{
    const char* text = "The quick brown fox jumps over the lazy dog & friends";
    for (auto _ : state) {
        int w = 0;
        int h = 0;
        bool premultiplied = false;
        engine2d::Data data = engine2d::Device::getTextureDataForText(
            text, "sans-serif", 20, engine2d::Size(200, 0), engine2d::Color3B(255, 255, 255), 255, 0x11, w, h,
            premultiplied);
        // Consuming the pointer keeps the rendered bytes observable; the result is destroyed at
        // the end of each pass, so its cleanup is timed too.
        benchmark::DoNotOptimize(data.getBytes());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceText);

}  // namespace
