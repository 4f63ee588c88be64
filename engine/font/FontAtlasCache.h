#pragma once
// The process-wide table from a text key (font, size, style) to its atlas,
// so that labels asking for the same font share one atlas. The cache takes no
// reference of its own: the first user shares the atlas's initial reference
// and every hit adds one; releaseAtlas gives one back and drops the entry
// with its last user. Main thread only.
#include <string>

#include "engine/base/Vec2.h"
#include "engine/font/TTFConfig.h"

namespace engine2d {

class FontAtlas;
class Texture2D;

class FontAtlasCache {
public:
    // Keys are cut to this many characters.
    static constexpr size_t kMaxKeyLength = 255;

    static FontAtlas* getTrueTypeAtlas(const TTFConfig& config);
    static FontAtlas* getBitmapFontAtlas(const std::string& fontFile, const Vec2& imageOffset = Vec2());
    static FontAtlas* getCharMapAtlas(const std::string& plistFile);
    static FontAtlas* getCharMapAtlas(const std::string& imageFile, int itemWidth, int itemHeight, int startCharMap);
    static FontAtlas* getCharMapAtlas(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap);

    // False for null or an atlas the cache does not hold (then not released).
    static bool releaseAtlas(FontAtlas* atlas);
    // Purges every TrueType atlas's pages, then forgets every entry.
    static void purgeCachedData();
    // Whether an atlas is stored under `key` (for tests and diagnostics).
    static bool contains(const std::string& key);
};

}  // namespace engine2d
