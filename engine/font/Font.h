#pragma once
// The base of every engine font: TrueType fonts, bitmap-font descriptions and
// character maps. A font hands its glyphs to its font atlas.
#include <memory>
#include <string>

#include "engine/base/Ref.h"

namespace engine2d {

class FontAtlas;

class Font : public Ref {
public:
    // The font's atlas, or null when none can be made.
    virtual FontAtlas* createFontAtlas() = 0;
    // One kerning per character of `text`, in pixels: entry i is the kerning
    // between characters i - 1 and i, entry 0 is 0. Null for an empty text
    // or a font without kerning data; `outCount` is the text's length.
    virtual std::unique_ptr<int[]> getHorizontalKernings(const std::u32string& text, int& outCount) const = 0;
    // The TrueType line height in pixels; 0 for the other fonts.
    virtual int getFontMaxHeight() const { return 0; }
};

}  // namespace engine2d
