/*
 * Turns a font request into a text key and returns the atlas stored under it, making the font and
 * its atlas on a miss. The getters differ only in how they build the key and the font; lookup does
 * the sharing and the reference counting. The table holds bare pointers, so an entry has to leave
 * it before its atlas is freed, which is what releaseAtlas sees to. Users should therefore give
 * atlases back through releaseAtlas rather than release them directly.
 */
#include "engine/font/FontAtlasCache.h"

#include <unordered_map>
#include <vector>

#include "engine/base/TextUtils.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontCharMap.h"
#include "engine/font/FontFNT.h"
#include "engine/font/FontFreeType.h"
#include "engine/image/Texture2D.h"
#include "engine/platform/FileUtils.h"

namespace engine2d {

namespace {

std::unordered_map<std::string, FontAtlas*>& atlases()
{
    static std::unordered_map<std::string, FontAtlas*> table;
    return table;
}

std::string cut(std::string key)
{
    // The keys cut here put the numbers before the file name, so shortening takes characters from
    // the name and keeps size and style.
    if (key.size() > FontAtlasCache::kMaxKeyLength) {
        key.resize(FontAtlasCache::kMaxKeyLength);
    }
    return key;
}

// A hit gains a reference; a miss makes the atlas with `make` and stores it.
template <typename Make>
FontAtlas* lookup(const std::string& key, Make make)
{
    auto& table = atlases();
    const auto it = table.find(key);
    if (it != table.end()) {
        it->second->retain();
        return it->second;
    }
    FontAtlas* atlas = make();
    // A failed creation is not stored, so the next request tries again. On success the caller gets
    // the reference the atlas was created with.
    if (atlas != nullptr) {
        table.emplace(key, atlas);
    }
    return atlas;
}

}  // namespace

FontAtlas* FontAtlasCache::getTrueTypeAtlas(const TTFConfig& config)
{
    const std::string name = FileUtils::getInstance()->lookupFilename(config.fontFilePath);
    // An outline of 1 or more turns the distance field off. The result feeds both key and font, so
    // the two agree: size 24 without outline gives "df 24.00 0 a.ttf", with outline 2 "24.00 2
    // a.ttf".
    const bool distanceField = config.distanceFieldEnabled && config.outlineSize < 1;
    const std::string key =
        cut(distanceField ? TextUtils::format("df %.2f %d %s", double(config.fontSize), config.outlineSize, name.c_str())
                          : TextUtils::format("%.2f %d %s", double(config.fontSize), config.outlineSize, name.c_str()));
    return lookup(key, [&]() -> FontAtlas* {
        FontFreeType* font = FontFreeType::create(name, config.fontSize, config.glyphs, config.customGlyphs,
                                                  distanceField, float(config.outlineSize));
        return font == nullptr ? nullptr : font->createFontAtlas();
    });
}

FontAtlas* FontAtlasCache::getBitmapFontAtlas(const std::string& fontFile, const Vec2& imageOffset)
{
    const std::string name = FileUtils::getInstance()->lookupFilename(fontFile);
    // The image offset is part of the key, so one file used with two offsets gets two atlases;
    // (1.5, 0) gives "1.50 0.00 a.fnt".
    const std::string key =
        cut(TextUtils::format("%.2f %.2f %s", double(imageOffset.x), double(imageOffset.y), name.c_str()));
    return lookup(key, [&]() -> FontAtlas* {
        FontFNT* font = FontFNT::create(name, imageOffset);
        return font == nullptr ? nullptr : font->createFontAtlas();
    });
}

FontAtlas* FontAtlasCache::getCharMapAtlas(const std::string& plistFile)
{
    return lookup(plistFile, [&]() -> FontAtlas* {
        FontCharMap* font = FontCharMap::create(plistFile);
        return font == nullptr ? nullptr : font->createFontAtlas();
    });
}

FontAtlas* FontAtlasCache::getCharMapAtlas(const std::string& imageFile, int itemWidth, int itemHeight,
                                           int startCharMap)
{
    // Cells of 16 x 32 starting at code 48 give "16 32 48 digits.png".
    const std::string key =
        cut(TextUtils::format("%d %d %d %s", itemWidth, itemHeight, startCharMap, imageFile.c_str()));
    return lookup(key, [&]() -> FontAtlas* {
        FontCharMap* font = FontCharMap::create(imageFile, itemWidth, itemHeight, startCharMap);
        return font == nullptr ? nullptr : font->createFontAtlas();
    });
}

FontAtlas* FontAtlasCache::getCharMapAtlas(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap)
{
    // Checked before the key is built, since the key reads the texture's name.
    if (texture == nullptr) {
        return nullptr;
    }
    const std::string key = TextUtils::format("name:%u_%d_%d_%d", texture->getName(), itemWidth, itemHeight,
                                              startCharMap);
    return lookup(key, [&]() -> FontAtlas* {
        FontCharMap* font = FontCharMap::create(texture, itemWidth, itemHeight, startCharMap);
        return font == nullptr ? nullptr : font->createFontAtlas();
    });
}

bool FontAtlasCache::releaseAtlas(FontAtlas* atlas)
{
    if (atlas == nullptr) {
        return false;
    }
    auto& table = atlases();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second == atlas) {
            // A count of 1 means the caller is the last user. The entry is erased before the
            // release, because afterwards the pointer may be dead.
            if (atlas->getReferenceCount() == 1) {
                table.erase(it);
            }
            atlas->release();
            return true;
        }
    }
    return false;
}

void FontAtlasCache::purgeCachedData()
{
    // Iterates over a copy because purging sends events and calls releaseAtlas, either of which
    // can erase entries from the table.
    std::vector<FontAtlas*> copy;
    for (const auto& entry : atlases()) {
        copy.push_back(entry.second);
    }
    for (FontAtlas* atlas : copy) {
        atlas->purgeTexturesAtlas();
    }
    // Nothing is released here, as the table owns no references. Atlases still in use live on with
    // their users, while a new request for the same key makes a fresh one.
    atlases().clear();
}

// Needs the key exactly as the getters build it, for example "24.00 0 a.ttf".
bool FontAtlasCache::contains(const std::string& key)
{
    return atlases().count(key) != 0;
}

}  // namespace engine2d
