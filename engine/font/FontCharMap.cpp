/*
 * Builds an atlas from an image laid out as a grid of equal cells, numbering the cells left to
 * right and top to bottom from a start code. The overloads of create feed one another: the plist
 * form reads the file name and cell size, the image form loads the texture, and the texture form
 * makes the font. The finished atlas retains both font and texture, so createFontAtlas has to run
 * before the autorelease pool drops the font.
 */
#include "engine/font/FontCharMap.h"

#include "engine/base/Value.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontEnvironment.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"
#include "engine/platform/FileUtils.h"

namespace engine2d {

namespace {
constexpr int kMaxCells = 65536;
}

Texture2D* loadFontPageTexture(const std::string& path)
{
    if (TextureCache* cache = FontEnvironment::textureCache()) {
        Texture2D* texture = path.empty() ? nullptr : cache->addImage(path);
        if (texture != nullptr) {
            // Gives the caller a reference of its own beside the cache's, so the result is
            // released the same way as the fresh texture made below.
            texture->retain();
        }
        return texture;
    }
    auto* image = new Image();
    Texture2D* texture = nullptr;
    if (!path.empty() && image->initWithFile(path)) {
        texture = new Texture2D();
        if (!texture->initWithImage(image)) {
            texture->release();
            texture = nullptr;
        }
    }
    image->release();
    return texture;
}

FontCharMap::FontCharMap(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap)
    : m_texture(texture), m_mapStartChar(startCharMap), m_itemWidth(itemWidth), m_itemHeight(itemHeight)
{
    m_texture->retain();
}

FontCharMap::~FontCharMap()
{
    m_texture->release();
}

FontCharMap* FontCharMap::create(const std::string& plistFile)
{
    FileUtils* files = FileUtils::getInstance();
    const std::string fullPath = files->fullPathFor(plistFile);
    const size_t slash = fullPath.find_last_of('/');
    // The slash is kept so the image name can be appended: "/res/digits.plist" gives "/res/", and
    // the image is looked for beside the plist.
    const std::string directory = slash == std::string::npos ? std::string() : fullPath.substr(0, slash + 1);
    const ValueMap dict = files->readValueMap(fullPath);
    auto get = [&](const char* key) {
        const auto it = dict.find(key);
        return it == dict.end() ? Value() : it->second;
    };
    const std::string textureName = get("textureFilename").asString();
    if (textureName.empty()) {
        return nullptr;
    }
    return create(directory + textureName, get("itemWidth").asInt(), get("itemHeight").asInt(),
                  get("firstChar").asInt());
}

FontCharMap* FontCharMap::create(const std::string& imageFile, int itemWidth, int itemHeight, int startCharMap)
{
    // Checked before loading, so a bad cell size costs no image read.
    if (itemWidth <= 0 || itemHeight <= 0) {
        return nullptr;
    }
    Texture2D* texture = loadFontPageTexture(FileUtils::getInstance()->fullPathFor(imageFile));
    if (texture == nullptr) {
        return nullptr;
    }
    FontCharMap* font = create(texture, itemWidth, itemHeight, startCharMap);
    // Drops the loader's reference; the font took its own in the constructor.
    texture->release();
    return font;
}

FontCharMap* FontCharMap::create(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap)
{
    if (texture == nullptr || itemWidth <= 0 || itemHeight <= 0) {
        return nullptr;
    }
    auto* font = new FontCharMap(texture, itemWidth, itemHeight, startCharMap);
    font->autorelease();
    return font;
}

FontAtlas* FontCharMap::createFontAtlas()
{
    auto* atlas = new FontAtlas(this);
    atlas->setLineHeight(float(m_itemHeight));
    // Whole cells only: an image 100 pixels wide with 16-pixel cells has 6 columns, and the last 4
    // pixels are unused. The create functions guarantee that neither divisor is zero.
    const int columns = m_texture->getPixelsWide() / m_itemWidth;
    const int rows = m_texture->getPixelsHigh() / m_itemHeight;
    const float scale = FontEnvironment::contentScaleFactor();
    int code = m_mapStartChar;
    // A tiny cell on a large image would make millions of definitions; no
    // text needs more than the 16-bit code range.
    int cells = 0;
    for (int row = 0; row < rows && cells < kMaxCells; ++row) {
        for (int col = 0; col < columns && cells < kMaxCells; ++col, ++cells) {
            LetterDefinition def;
            // The rectangle is in points and the advance in pixels: at scale 2, column 3 of
            // 16-pixel cells has U 24 and width 8, but advance 16.
            def.U = float(col * m_itemWidth) / scale;
            def.V = float(row * m_itemHeight) / scale;
            def.width = float(m_itemWidth) / scale;
            def.height = float(m_itemHeight) / scale;
            def.validDefinition = true;
            def.xAdvance = m_itemWidth;
            atlas->addLetterDefinition(char32_t(code), def);
            // Codes run on across rows: from 48 with 10 columns, row 1, column 2 is 48 + 12 = 60.
            ++code;
        }
    }
    atlas->addTexture(m_texture, 0);
    // The caller receives the creation reference; in the cache it becomes the first user's.
    return atlas;
}

}  // namespace engine2d
