/*
 * Builds a font from a parsed description and one page texture, and turns both into a filled
 * atlas. create gets the configuration from the shared cache and the page from the texture loader,
 * and the constructor retains both until the destructor releases them. createFontAtlas then copies
 * glyph rectangles out of the configuration, divided by the content scale factor, while kerning is
 * looked up in the same configuration for each adjacent pair.
 */
#include "engine/font/FontFNT.h"

#include <cmath>
#include <limits>

#include "engine/font/BMFontConfiguration.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontCharMap.h"
#include "engine/font/FontEnvironment.h"
#include "engine/image/Texture2D.h"

namespace engine2d {

FontFNT::FontFNT(BMFontConfiguration* configuration, Texture2D* page, const Vec2& imageOffset)
    : m_configuration(configuration), m_page(page)
{
    m_configuration->retain();
    m_page->retain();
    const float scale = FontEnvironment::contentScaleFactor();
    // The offset is divided once here, so createFontAtlas can add it to glyph origins that are
    // already divided by the same factor.
    m_imageOffset = Vec2(imageOffset.x / scale, imageOffset.y / scale);
}

FontFNT::~FontFNT()
{
    m_configuration->release();
    m_page->release();
}

FontFNT* FontFNT::create(const std::string& fntFile, const Vec2& imageOffset)
{
    BMFontConfiguration* configuration = BMFontConfigurationCache::get(fntFile);
    // A font size of 0 would divide the label's scale (and the atlas's factor) by zero.
    if (configuration == nullptr || configuration->fontSize == 0) {
        return nullptr;
    }
    Texture2D* page = loadFontPageTexture(configuration->atlasName);
    if (page == nullptr) {
        return nullptr;
    }
    auto* font = new FontFNT(configuration, page, imageOffset);
    // The constructor has taken its own reference to the page, so the one obtained from the loader
    // is given back here.
    page->release();
    font->m_fontSize = float(configuration->fontSize);
    font->autorelease();
    return font;
}

void FontFNT::purgeCachedData()
{
    BMFontConfigurationCache::purge();
}

int FontFNT::getOriginalFontSize() const
{
    return m_configuration->fontSize;
}

std::unique_ptr<int[]> FontFNT::getHorizontalKernings(const std::u32string& text, int& outCount) const
{
    outCount = int(text.size());
    if (text.empty()) {
        return nullptr;
    }
    auto kernings = std::make_unique<int[]>(text.size());
    const auto& table = m_configuration->kerningDictionary;
    // Entry i holds the adjustment between characters i - 1 and i, so entry 0 stays at the zero
    // make_unique gives it.
    for (size_t i = 1; i < text.size(); ++i) {
        const auto it = table.find(BMFontConfiguration::kerningKey(uint32_t(text[i - 1]), uint32_t(text[i])));
        kernings[i] = it == table.end() ? 0 : it->second;
    }
    return kernings;
}

FontAtlas* FontFNT::createFontAtlas()
{
    const BMFontConfiguration& config = *m_configuration;
    if (config.fontDefDictionary.empty() || config.characterSet.empty() || config.commonHeight == 0) {
        return nullptr;
    }
    auto* atlas = new FontAtlas(this);
    const int fileSize = config.fontSize;
    // Only the line height follows a size set through setFontSize: a file size of 32 shown at 48
    // gives 1.5, so a common height of 36 becomes 54.
    float factor = 1.0f;
    if (fileSize != 0 && std::fabs(m_fontSize - float(fileSize)) >= std::numeric_limits<float>::epsilon()) {
        factor = m_fontSize / float(fileSize);
    }
    atlas->setLineHeight(float(config.commonHeight) * factor);
    const float scale = FontEnvironment::contentScaleFactor();
    for (uint32_t id : config.characterSet) {
        if (id > 65535) {
            continue;
        }
        const auto it = config.fontDefDictionary.find(id);
        if (it == config.fontDefDictionary.end()) {
            continue;
        }
        const BMFontDef& d = it->second;
        LetterDefinition def;
        def.U = d.rect.origin.x / scale + m_imageOffset.x;
        def.V = d.rect.origin.y / scale + m_imageOffset.y;
        def.width = d.rect.size.width / scale;
        def.height = d.rect.size.height / scale;
        def.offsetX = d.xOffset;
        def.offsetY = d.yOffset;
        def.textureID = 0;
        def.validDefinition = true;
        def.xAdvance = d.xAdvance;
        atlas->addLetterDefinition(char32_t(id), def);
    }
    atlas->addTexture(m_page, 0);
    return atlas;
}

}  // namespace engine2d
