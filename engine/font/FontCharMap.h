#pragma once
// A character-map font: an image cut into equal cells for consecutive
// character codes. Main thread only.
#include <string>

#include "engine/font/Font.h"

namespace engine2d {

class Texture2D;

class FontCharMap : public Font {
public:
    // Null when the image cannot be loaded or a cell size is not positive
    // (the atlas divides the image by it). Autoreleased.
    static FontCharMap* create(const std::string& plistFile);
    static FontCharMap* create(const std::string& imageFile, int itemWidth, int itemHeight, int startCharMap);
    static FontCharMap* create(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap);

    FontAtlas* createFontAtlas() override;
    std::unique_ptr<int[]> getHorizontalKernings(const std::u32string&, int& outCount) const override
    {
        outCount = 0;
        return nullptr;
    }

    ~FontCharMap() override;

private:
    FontCharMap(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap);

    Texture2D* m_texture;  // retained until the atlas holds it
    int m_mapStartChar;
    int m_itemWidth;
    int m_itemHeight;
};

// The page image as a texture, through the director's texture cache when
// one is installed; the caller owns one reference. Null when it cannot be
// read or decoded.
Texture2D* loadFontPageTexture(const std::string& path);

}  // namespace engine2d
