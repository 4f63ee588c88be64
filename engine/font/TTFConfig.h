#pragma once
// The TrueType font configuration a label asks the atlas cache for.
#include <string>

#include "engine/font/FontFreeType.h"

namespace engine2d {

struct TTFConfig {
    std::string fontFilePath;
    float fontSize = 12;
    GlyphSet glyphs = GlyphSet::DYNAMIC;
    std::string customGlyphs;
    bool distanceFieldEnabled = false;
    int outlineSize = 0;
    bool italics = false;
    bool bold = false;
    bool underline = false;
    bool strikethrough = false;
};

}  // namespace engine2d
