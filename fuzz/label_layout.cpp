// Label text layout of any UTF-8 text: every option byte combination must lay
// out without a crash, an endless shrink or a quad index another letter owns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "engine/2d/LabelTextLayout.h"
#include "engine/base/TextUtils.h"
#include "engine/font/Font.h"

namespace {

// Exists only because an atlas needs a font. It makes no atlas, since makeAtlas fills one by hand,
// and reports no kerning pairs, so horizontal spacing varies through the glyph metrics and the
// options alone.
class NoAtlasFont : public engine2d::Font {
public:
    engine2d::FontAtlas* createFontAtlas() override { return nullptr; }
    std::unique_ptr<int[]> getHorizontalKernings(const std::u32string&, int& count) const override
    {
        count = 0;
        return nullptr;
    }
};

// Remembers each page and index pair written since the last clear. A second write to the same pair
// aborts, while a fresh layout pass may reuse indices once it has called clearQuads.
class CheckingSink : public engine2d::LabelQuadSink {
public:
    void clearQuads() override { written.clear(); }
    int quadCount(int page) const override
    {
        int n = 0;
        for (const auto& w : written) n += w.first == page;
        return n;
    }
    void insertQuad(int page, int index, float, float, float, float, float, float, float) override
    {
        if (!written.insert({page, index}).second) std::abort();
    }
    std::set<std::pair<int, int>> written;
};

// ASCII letters with metrics that vary by code point, on two pages; some
// glyphs drawn left of the pen or with wide advances.
engine2d::FontAtlas* makeAtlas()
{
    auto* font = new NoAtlasFont();
    auto* atlas = new engine2d::FontAtlas(font);
    // Drops the reference held by this function, leaving the atlas to keep the font alive.
    font->release();
    atlas->setLineHeight(18);
    for (char32_t c = 32; c < 127; ++c) {
        engine2d::LetterDefinition d;
        // The remainders include awkward cases: 'A' (65) gets width 0, height 12, x offset -2 and
        // advance 14 on page 1, while 'D' (68) gets an advance of 0.
        d.width = float(c % 13);
        d.height = float(c % 7 + 10);
        d.offsetX = float(int(c % 5) - 2);
        d.offsetY = float(c % 3);
        d.xAdvance = int(c % 17);
        d.textureID = int(c % 2);
        d.validDefinition = c != U'~';  // defined, but without a glyph
        atlas->addLetterDefinition(c, d);
    }
    return atlas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kOptions = 6;
    constexpr size_t kMaxText = 4096;
    if (size < kOptions || size > kOptions + kMaxText) return 0;
    std::u32string text;
    if (!engine2d::TextUtils::utf8ToUtf32(std::string(reinterpret_cast<const char*>(data + kOptions),
                                                      size - kOptions),
                                          text)) {
        return 0;
    }
    // Built once and shared by all later inputs, since its contents do not depend on the data.
    static engine2d::FontAtlas* atlas = makeAtlas();
    engine2d::LabelLayoutInput in;
    in.text = &text;
    in.lineHeight = 18;
    in.enableWrap = data[0] & 1;
    // The alignments take the remainder of all the higher bits, so the fields overlap: 0x47 gives
    // wrap on, horizontal 35 % 3 = 2, vertical 8 % 3 = 2 and overflow 2.
    in.hAlignment = engine2d::TextHAlignment((data[0] >> 1) % 3);
    in.vAlignment = engine2d::TextVAlignment((data[0] >> 3) % 3);
    in.overflow = engine2d::LabelOverflow((data[0] >> 5) % 4);
    in.maxLineWidth = float(data[1]);
    in.labelWidth = float(data[2]);
    in.labelHeight = float(data[3]);
    // The signed remainder keeps the sign, so spacing covers -7 to 7 and kerning -3 to 3, and
    // lines or letters can be pulled together.
    in.lineSpacing = float(int8_t(data[4]) % 8);
    in.additionalKerning = float(int8_t(data[5]) % 4);
    in.renderingFontSize = float(data[5] % 40);
    in.bmFontSize = in.renderingFontSize;
    CheckingSink sink;
    engine2d::LabelTextLayout layout;
    layout.alignText(atlas, in, &sink);
    for (int i = 0; i < layout.letterCount(); ++i) {
        const engine2d::LetterInfo& info = layout.letters()[size_t(i)];
        // A negative index means the letter has no quad, which is allowed; a letter marked invalid
        // must not hold one.
        if (info.atlasIndex >= 0 && !info.valid) std::abort();
    }
    return 0;
}
