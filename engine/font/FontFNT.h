#pragma once
// A bitmap font: a parsed .fnt description and its page image. Its atlas is
// complete when made, with the page image as page 0. Main thread only.
#include <string>

#include "engine/base/Vec2.h"
#include "engine/font/Font.h"

namespace engine2d {

class BMFontConfiguration;
class Texture2D;

class FontFNT : public Font {
public:
    // Null when the description cannot be parsed, its font size is 0 (the
    // label divides by it) or its page image cannot be loaded. Autoreleased.
    static FontFNT* create(const std::string& fntFile, const Vec2& imageOffset = Vec2());
    static void purgeCachedData();

    FontAtlas* createFontAtlas() override;
    std::unique_ptr<int[]> getHorizontalKernings(const std::u32string& text, int& outCount) const override;

    int getOriginalFontSize() const;
    void setFontSize(float size) { m_fontSize = size; }
    float getFontSize() const { return m_fontSize; }

    ~FontFNT() override;

private:
    FontFNT(BMFontConfiguration* configuration, Texture2D* page, const Vec2& imageOffset);

    BMFontConfiguration* m_configuration;
    Texture2D* m_page;  // retained until the atlas holds it
    Vec2 m_imageOffset;
    float m_fontSize = 0;
};

}  // namespace engine2d
