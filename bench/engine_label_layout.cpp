// Label text layout over a monospace atlas: cost of laying out 100 characters
// plain, wrapped at word boundaries, and with a SHRINK that must step down.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/2d/LabelTextLayout.h"
#include "engine/font/Font.h"

namespace {

// The least a font can provide: it reports zero kernings, so letters advance by their definitions
// alone, and it creates no atlas because the benchmark fills one by hand.
class BenchFont : public engine2d::Font {
public:
    engine2d::FontAtlas* createFontAtlas() override { return nullptr; }
    std::unique_ptr<int[]> getHorizontalKernings(const std::u32string&, int& count) const override
    {
        count = 0;
        return nullptr;
    }
};

// Counts quads and drops their geometry, so the timing reflects the layout work rather than quad
// storage. One count serves all page indices.
class CountingSink : public engine2d::LabelQuadSink {
public:
    void clearQuads() override { count = 0; }
    int quadCount(int) const override { return count; }
    void insertQuad(int, int, float, float, float, float, float, float, float) override { ++count; }
    int count = 0;
};

enum Mode { kPlain, kWrapped, kShrink };

void BM_LabelLayout100(benchmark::State& state)
{
    auto* font = new BenchFont();
    auto* atlas = new engine2d::FontAtlas(font);
    // Drops the creator's reference; from here the font is reached only through the atlas.
    font->release();
    atlas->setLineHeight(24);
    for (char32_t c = 32; c < 127; ++c) {
        engine2d::LetterDefinition d;
        // A space has no width to draw but still advances 12 px like the other characters.
        d.width = c == U' ' ? 0 : 12;
        d.height = 24;
        d.xAdvance = 12;
        d.validDefinition = true;
        atlas->addLetterDefinition(c, d);
    }
    std::u32string text;
    const std::u32string words = U"the quick brown fox jumps over a lazy dog ";
    while (text.size() < 100) text += words;
    // The phrase has 42 characters, so three copies make 126, cut here to exactly 100.
    text.resize(100);

    engine2d::LabelLayoutInput in;
    // The input holds a pointer, so the string must outlive the layout calls.
    in.text = &text;
    in.lineHeight = 24;
    in.renderingFontSize = 24;
    in.bmFontSize = 24;
    const Mode mode = Mode(state.range(0));
    if (mode != kPlain) {
        in.enableWrap = true;
        // Room for 25 characters of 12 px, while the unwrapped text is 1200 px long.
        in.maxLineWidth = 300;
        in.labelWidth = 300;
    }
    if (mode == kShrink) {
        in.overflow = engine2d::LabelOverflow::SHRINK;
        in.labelHeight = 60;  // five lines at 24 px must shrink to fit
    }
    engine2d::LabelTextLayout layout;
    CountingSink sink;
    for (auto _ : state) {
        auto result = layout.alignText(atlas, in, &sink);
        benchmark::DoNotOptimize(result);
    }
    atlas->release();
}
BENCHMARK(BM_LabelLayout100)->Arg(kPlain)->Arg(kWrapped)->Arg(kShrink)->Unit(benchmark::kMicrosecond);

}  // namespace
