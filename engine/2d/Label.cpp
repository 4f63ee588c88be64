#include "engine/2d/Label.h"

#include <cmath>

#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/TextureAtlas.h"
#include "engine/base/TextUtils.h"
#include "engine/font/Font.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/font/FontFNT.h"
#include "engine/image/Texture2D.h"
#include "engine/scene/Director.h"

namespace engine2d {

namespace {
constexpr float kFloatEpsilon = 1.1920929e-7f;
// The batch capacity a new glyph page starts with.
constexpr int kBatchCapacity = 29;

void paint(TexturedQuad& quad, const Color4B& c)
{
    for (TexturedVertex* v : {&quad.bl, &quad.br, &quad.tl, &quad.tr}) {
        v->r = c.r;
        v->g = c.g;
        v->b = c.b;
        v->a = c.a;
    }
}

float contentScaleFactor()
{
    Director* director = Director::getInstance();
    return director ? director->getContentScaleFactor() : 1.0f;
}
}  // namespace

// ---- LabelLetter

LabelLetter* LabelLetter::create()
{
    auto* letter = new LabelLetter();
    if (!letter->init()) {
        delete letter;
        return nullptr;
    }
    letter->autorelease();
    return letter;
}

LabelLetter* LabelLetter::createWithTexture(Texture2D* texture, const Rect& rect)
{
    auto* letter = new LabelLetter();
    if (!letter->initWithTexture(texture, rect)) {
        delete letter;
        return nullptr;
    }
    // Its pixels come from its quad in the batch, not from its own draw.
    letter->Sprite::setVisible(false);
    letter->autorelease();
    return letter;
}

void LabelLetter::setVisible(bool visible)
{
    m_letterVisible = visible;
    updateColor();
}

void LabelLetter::updateTransform()
{
    if (!isDirty()) return;
    // A letter that got no quad in the last layout has index -1: it must not
    // write over a quad another letter owns.
    if (m_textureAtlas && m_atlasIndex >= 0 && m_atlasIndex < m_textureAtlas->getTotalQuads()) {
        const float* m = getNodeToParentTransform().m;
        const float x1 = m_offsetPosition.x, y1 = m_offsetPosition.y;
        const float x2 = x1 + m_rect.size.width, y2 = y1 + m_rect.size.height;
        auto place = [&](TexturedVertex& v, float px, float py) {
            v.x = px * m[0] + py * m[4] + m[12];
            v.y = px * m[1] + py * m[5] + m[13];
            v.z = m_positionZ;
        };
        place(m_quad.bl, x1, y1);
        place(m_quad.br, x2, y1);
        place(m_quad.tr, x2, y2);
        place(m_quad.tl, x1, y2);
        m_textureAtlas->updateQuad(&m_quad, m_atlasIndex);
    }
    setDirty(false);
}

void LabelLetter::updateColor()
{
    if (!m_textureAtlas || m_atlasIndex < 0 || m_atlasIndex >= m_textureAtlas->getTotalQuads()) return;
    const Color3B& c = getDisplayedColor();
    Color4B color(c, m_letterVisible ? getDisplayedOpacity() : 0);
    if (isOpacityModifyRGB()) {
        color.r = uint8_t(color.r * color.a / 255);
        color.g = uint8_t(color.g * color.a / 255);
        color.b = uint8_t(color.b * color.a / 255);
    }
    paint(m_quad, color);
    m_textureAtlas->updateQuad(&m_quad, m_atlasIndex);
}

// ---- Label

Label::Label(TextHAlignment hAlignment, TextVAlignment vAlignment)
{
    setAnchorPoint(Vec2(0.5f, 0.5f));
    reset();
    m_hAlignment = hAlignment;
    m_vAlignment = vAlignment;
}

Label::~Label()
{
    m_kernings.reset();
    if (m_fontAtlas) {
        Node::removeAllChildrenWithCleanup(true);
        m_letters.clear();
        if (m_reusedLetter) m_reusedLetter->release();
        m_reusedLetter = nullptr;
        clearBatchNodes();
        FontAtlasCache::releaseAtlas(m_fontAtlas);
        m_fontAtlas = nullptr;
    }
    if (m_reusedLetter) m_reusedLetter->release();
}

Label* Label::create()
{
    auto* label = new Label();
    label->autorelease();
    return label;
}

void Label::clearBatchNodes()
{
    for (SpriteBatchNode* batch : m_batchNodes) batch->release();
    m_batchNodes.clear();
}

void Label::dropFontAtlas()
{
    clearBatchNodes();
    if (m_fontAtlas) FontAtlasCache::releaseAtlas(m_fontAtlas);
    m_fontAtlas = nullptr;
}

void Label::reset()
{
    Node::removeAllChildrenWithCleanup(true);
    m_letters.clear();
    if (m_reusedLetter) m_reusedLetter->release();
    m_reusedLetter = nullptr;
    dropFontAtlas();
    m_currentLabelType = LabelType::SYSTEM_FONT;
    m_systemFontDirty = false;
    m_contentDirty = false;
    m_lengthOfString = 0;
    m_utf8Text.clear();
    m_utf32Text.clear();
    m_fontConfig = TTFConfig();
    m_bmFontPath.clear();
    m_systemFont = "Helvetica";
    m_systemFontSize = 12;
    m_kernings.reset();
    m_additionalKerning = m_lineHeight = m_lineSpacing = m_maxLineWidth = 0;
    m_labelWidth = m_labelHeight = 0;
    m_hAlignment = TextHAlignment::LEFT;
    m_vAlignment = TextVAlignment::TOP;
    m_textColor = Color4B(255, 255, 255, 255);
    Node::setColor(Color3B::WHITE);
    m_blendFunc = BlendFunc{1, 771};
    m_opacityModifyRGB = false;
    m_enableWrap = true;
    m_bmFontSize = -1;
    m_overflow = Overflow::NONE;
    m_originalFontSize = 0;
    Node::setContentSize(Size());
}

// ---- fonts

bool Label::applyTTFConfig(const TTFConfig& config)
{
    FontAtlas* atlas = FontAtlasCache::getTrueTypeAtlas(config);
    if (!atlas) {
        reset();
        return false;
    }
    m_currentLabelType = LabelType::TTF;
    setFontAtlas(atlas, config.distanceFieldEnabled, true);
    m_fontConfig = config;
    return true;
}

bool Label::setTTFConfig(const TTFConfig& config)
{
    m_originalFontSize = config.fontSize;
    return applyTTFConfig(config);
}

bool Label::setBMFontFilePath(const std::string& file, const Vec2& imageOffset, float fontSize)
{
    FontAtlas* atlas = FontAtlasCache::getBitmapFontAtlas(file, imageOffset);
    if (!atlas) {
        reset();
        return false;
    }
    if (std::fabs(fontSize) < kFloatEpsilon) {
        auto* fnt = dynamic_cast<FontFNT*>(atlas->getFont());
        m_bmFontSize = fnt ? float(fnt->getOriginalFontSize()) / contentScaleFactor() : 0;
    } else {
        m_bmFontSize = fontSize;
    }
    m_bmFontPath = file;
    m_currentLabelType = LabelType::BMFONT;
    setFontAtlas(atlas, false, false);
    return true;
}

bool Label::setCharMap(const std::string& plistFile)
{
    FontAtlas* atlas = FontAtlasCache::getCharMapAtlas(plistFile);
    if (!atlas) {
        reset();
        return false;
    }
    m_currentLabelType = LabelType::CHARMAP;
    setFontAtlas(atlas, false, false);
    return true;
}

bool Label::setCharMap(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap)
{
    FontAtlas* atlas = FontAtlasCache::getCharMapAtlas(texture, itemWidth, itemHeight, startCharMap);
    if (!atlas) {
        reset();
        return false;
    }
    m_currentLabelType = LabelType::CHARMAP;
    setFontAtlas(atlas, false, false);
    return true;
}

bool Label::setCharMap(const std::string& imageFile, int itemWidth, int itemHeight, int startCharMap)
{
    FontAtlas* atlas = FontAtlasCache::getCharMapAtlas(imageFile, itemWidth, itemHeight, startCharMap);
    if (!atlas) {
        reset();
        return false;
    }
    m_currentLabelType = LabelType::CHARMAP;
    setFontAtlas(atlas, false, false);
    return true;
}

void Label::setFontAtlas(FontAtlas* atlas, bool, bool)
{
    if (atlas) m_systemFontDirty = false;
    if (atlas == m_fontAtlas) {
        // The cache handed out one more reference to the atlas we hold.
        if (atlas) FontAtlasCache::releaseAtlas(atlas);
        return;
    }
    dropFontAtlas();
    m_fontAtlas = atlas;
    if (!m_reusedLetter) {
        m_reusedLetter = Sprite::create();
        m_reusedLetter->setOpacityModifyRGB(m_opacityModifyRGB);
        m_reusedLetter->retain();
        m_reusedLetter->setAnchorPoint(Vec2(0, 1));
    }
    if (m_fontAtlas) {
        m_lineHeight = m_fontAtlas->getLineHeight();
        m_contentDirty = true;
    }
}

void Label::setSystemFontName(const std::string& name)
{
    if (name == m_systemFont) return;
    m_systemFont = name;
    m_currentLabelType = LabelType::SYSTEM_FONT;
    m_systemFontDirty = true;
}

void Label::setSystemFontSize(float size)
{
    if (size == m_systemFontSize) return;
    m_systemFontSize = size;
    m_originalFontSize = size;
    m_currentLabelType = LabelType::SYSTEM_FONT;
    m_systemFontDirty = true;
}

// ---- text and layout settings

void Label::setString(const std::string& text)
{
    if (text == m_utf8Text) return;
    m_utf8Text = text;
    m_contentDirty = true;
    std::u32string utf32;
    if (TextUtils::utf8ToUtf32(m_utf8Text, utf32)) m_utf32Text = std::move(utf32);
}

int Label::getStringLength()
{
    m_lengthOfString = int(m_utf32Text.size());
    return m_lengthOfString;
}

int Label::getStringNumLines()
{
    if (m_contentDirty) updateContent();
    return m_layout.lineCount();
}

void Label::setAlignment(TextHAlignment h, TextVAlignment v)
{
    if (h == m_hAlignment && v == m_vAlignment) return;
    m_hAlignment = h;
    m_vAlignment = v;
    m_contentDirty = true;
}

void Label::setDimensions(float width, float height)
{
    if (m_overflow == Overflow::RESIZE_HEIGHT) height = 0;
    if (width != m_labelWidth || height != m_labelHeight) {
        m_labelWidth = width;
        m_labelHeight = height;
        m_maxLineWidth = width;
        m_contentDirty = true;
        if (m_overflow == Overflow::SHRINK && m_originalFontSize > 0) restoreFontSize();
    }
}

void Label::setMaxLineWidth(float width)
{
    if (m_labelWidth == 0 && width != m_maxLineWidth) {
        m_maxLineWidth = width;
        m_contentDirty = true;
    }
}

void Label::setWrapEnabled(bool enabled)
{
    if (enabled == m_enableWrap || m_overflow == Overflow::RESIZE_HEIGHT) return;
    m_enableWrap = enabled;
    rescaleToRequestedFontSize();
    m_contentDirty = true;
}

void Label::setOverflow(Overflow overflow)
{
    if (overflow == m_overflow) return;
    if (m_currentLabelType == LabelType::CHARMAP && overflow == Overflow::SHRINK) return;
    if (overflow == Overflow::RESIZE_HEIGHT) {
        setDimensions(m_labelWidth, 0);
        m_enableWrap = true;
    }
    m_overflow = overflow;
    rescaleToRequestedFontSize();
    m_contentDirty = true;
}

void Label::setLineHeight(float height)
{
    if (height == m_lineHeight) return;
    m_lineHeight = height;
    m_contentDirty = true;
}

float Label::getLineHeight() const
{
    return m_lineHeight * m_layout.bmFontScale();
}

void Label::setLineSpacing(float spacing)
{
    if (spacing == m_lineSpacing) return;
    m_lineSpacing = spacing;
    m_contentDirty = true;
}

void Label::setAdditionalKerning(float kerning)
{
    if (m_currentLabelType == LabelType::SYSTEM_FONT || kerning == m_additionalKerning) return;
    m_additionalKerning = kerning;
    m_contentDirty = true;
}

float Label::getRenderingFontSize() const
{
    switch (m_currentLabelType) {
    case LabelType::TTF: return m_fontConfig.fontSize;
    case LabelType::BMFONT: return m_bmFontSize;
    case LabelType::SYSTEM_FONT: return m_systemFontSize;
    case LabelType::CHARMAP: return m_lineHeight;
    }
    return 0;
}

void Label::setTextColor(const Color4B& color)
{
    if (m_currentLabelType == LabelType::SYSTEM_FONT && !(color == m_textColor)) m_contentDirty = true;
    m_textColor = color;
}

void Label::setBlendFunc(const BlendFunc& blendFunc)
{
    m_blendFunc = blendFunc;
}

// ---- font size changes

void Label::restoreFontSize()
{
    switch (m_currentLabelType) {
    case LabelType::TTF: {
        TTFConfig config = m_fontConfig;
        config.fontSize = m_originalFontSize;
        applyTTFConfig(config);
        break;
    }
    case LabelType::BMFONT: setBMFontSize(m_originalFontSize); break;
    case LabelType::SYSTEM_FONT: setSystemFontSize(m_originalFontSize); break;
    case LabelType::CHARMAP: break;
    }
}

void Label::scaleFontSizeDown(float size)
{
    switch (m_currentLabelType) {
    case LabelType::TTF: {
        TTFConfig config = m_fontConfig;
        config.fontSize = size;
        applyTTFConfig(config);
        break;
    }
    case LabelType::BMFONT:
        if (std::fabs(size) < kFloatEpsilon) {
            m_bmFontSize = 0.1f;
            return;
        }
        setBMFontSize(size);
        break;
    case LabelType::SYSTEM_FONT: setSystemFontSize(size); break;
    case LabelType::CHARMAP: return;
    }
    updateContent();
}

void Label::rescaleToRequestedFontSize()
{
    if (m_originalFontSize - getRenderingFontSize() >= 1) scaleFontSizeDown(m_originalFontSize);
}

void Label::setBMFontSize(float size)
{
    if (m_currentLabelType != LabelType::BMFONT) return;
    setBMFontFilePath(m_bmFontPath, Vec2(), size);
    m_contentDirty = true;
}

// ---- layout

void Label::updateContent()
{
    if (m_systemFontDirty) {
        dropFontAtlas();
        m_systemFontDirty = false;
    }
    bool finished = true;
    if (m_fontAtlas) {
        std::u32string utf32;
        if (TextUtils::utf8ToUtf32(m_utf8Text, utf32)) m_utf32Text = std::move(utf32);
        int count = 0;
        m_kernings = m_fontAtlas->getFont()->getHorizontalKernings(m_utf32Text, count);
        if (count != int(m_utf32Text.size())) m_kernings.reset();
        finished = alignText();
    }
    if (finished) m_contentDirty = false;
}

bool Label::alignText()
{
    if (!m_fontAtlas || m_utf32Text.empty()) {
        Node::setContentSize(Size());
        return true;
    }
    m_fontAtlas->prepareLetters(m_utf32Text);
    const auto& pages = m_fontAtlas->getTextures();
    for (int page = int(m_batchNodes.size()); page < m_fontAtlas->getPageCount(); ++page) {
        auto it = pages.find(page);
        if (it == pages.end()) continue;
        SpriteBatchNode* batch = SpriteBatchNode::create(it->second, kBatchCapacity);
        if (!batch) continue;
        m_opacityModifyRGB = it->second->hasPremultipliedAlpha();
        batch->setBlendFunc(m_blendFunc);
        batch->setAnchorPoint(Vec2(0, 1));
        batch->setPosition(Vec2(0, 0));
        batch->retain();
        m_batchNodes.push_back(batch);
    }
    if (m_batchNodes.empty()) return true;
    if (m_batchNodes.size() == 1) m_batchNodes[0]->reserveCapacity(int(m_utf32Text.size()));
    m_reusedLetter->setBatchNode(m_batchNodes[0]);

    LabelLayoutInput in;
    in.text = &m_utf32Text;
    in.kernings = m_kernings.get();
    in.lineHeight = m_lineHeight;
    in.lineSpacing = m_lineSpacing;
    in.additionalKerning = m_additionalKerning;
    in.maxLineWidth = m_maxLineWidth;
    in.labelWidth = m_labelWidth;
    in.labelHeight = m_labelHeight;
    in.hAlignment = m_hAlignment;
    in.vAlignment = m_vAlignment;
    in.enableWrap = m_enableWrap;
    in.overflow = m_overflow;
    in.isBMFont = m_currentLabelType == LabelType::BMFONT;
    in.bmFontSize = m_bmFontSize;
    if (auto* fnt = dynamic_cast<FontFNT*>(m_fontAtlas->getFont())) in.bmFontOwnSize = float(fnt->getOriginalFontSize());
    in.renderingFontSize = getRenderingFontSize();
    in.contentScaleFactor = contentScaleFactor();

    LabelLayoutResult result = m_layout.alignText(m_fontAtlas, in, this);
    m_lengthOfString = m_layout.letterCount();
    Node::setContentSize(Size(m_layout.contentWidth(), m_layout.contentHeight()));
    if (result.shrinkToSize > 0) {
        scaleFontSizeDown(result.shrinkToSize);
        return false;
    }
    if (!result.finished) return false;
    updateLetterSprites();
    updateColor();
    return true;
}

void Label::clearQuads()
{
    for (SpriteBatchNode* batch : m_batchNodes) batch->getTextureAtlas()->removeAllQuads();
}

int Label::quadCount(int page) const
{
    if (page < 0 || page >= int(m_batchNodes.size())) return 0;
    return m_batchNodes[size_t(page)]->getTextureAtlas()->getTotalQuads();
}

void Label::insertQuad(int page, int index, float u, float v, float w, float h, float x, float y, float scale)
{
    // A letter on a page without a batch (its texture failed) is left out.
    if (page < 0 || page >= int(m_batchNodes.size())) return;
    m_reusedLetter->setTextureRect(Rect(u, v, w, h), false, Size(w, h));
    m_reusedLetter->setPosition(Vec2(x, y));
    m_reusedLetter->setScale(scale);
    m_batchNodes[size_t(page)]->insertQuadFromSprite(m_reusedLetter, index);
}

void Label::updateLetterSprites()
{
    const auto& records = m_layout.letters();
    const auto& offsets = m_layout.linesOffsetX();
    for (auto it = m_letters.begin(); it != m_letters.end();) {
        const int index = it->first;
        LabelLetter* letter = it->second;
        if (index >= m_lengthOfString) {
            it = m_letters.erase(it);
            Node::removeChild(letter, true);
            continue;
        }
        const LetterInfo& info = records[size_t(index)];
        LetterDefinition def;
        m_fontAtlas->getLetterDefinition(info.utf32Char, def);
        if (def.textureID >= 0 && def.textureID < int(m_batchNodes.size())) {
            letter->setTextureAtlas(m_batchNodes[size_t(def.textureID)]->getTextureAtlas());
            letter->setTexture(m_fontAtlas->getTexture(def.textureID));
        }
        if (def.width <= 0 || def.height <= 0) {
            letter->setTextureAtlas(nullptr);
        } else {
            letter->setTextureRect(Rect(def.U, def.V, def.width, def.height), false, Size(def.width, def.height));
            letter->setAtlasIndex(info.atlasIndex);
        }
        const float lineOffset = size_t(info.lineIndex) < offsets.size() ? offsets[size_t(info.lineIndex)] : 0;
        letter->setPosition(Vec2(info.positionX + def.width / 2 + lineOffset,
                                 info.positionY - def.height / 2 + m_layout.letterOffsetY()));
        letter->setScale(m_layout.letterScale());
        ++it;
    }
}

// ---- letters

LabelLetter* Label::getLetter(int letterIndex)
{
    if (m_systemFontDirty || m_currentLabelType == LabelType::SYSTEM_FONT) return nullptr;
    if (m_contentDirty) updateContent();
    if (letterIndex < 0 || letterIndex >= m_lengthOfString) return nullptr;
    const auto& records = m_layout.letters();
    if (size_t(letterIndex) >= records.size() || !records[size_t(letterIndex)].valid) return nullptr;
    auto found = m_letters.find(letterIndex);
    if (found != m_letters.end()) return found->second;

    const LetterInfo& info = records[size_t(letterIndex)];
    LetterDefinition def;
    m_fontAtlas->getLetterDefinition(info.utf32Char, def);
    LabelLetter* letter = nullptr;
    if (def.width <= 0 || def.height <= 0) {
        letter = LabelLetter::create();
    } else {
        Texture2D* texture = m_fontAtlas->getTexture(def.textureID);
        letter = LabelLetter::createWithTexture(texture, Rect(def.U, def.V, def.width, def.height));
        if (!letter) return nullptr;
        if (def.textureID >= 0 && def.textureID < int(m_batchNodes.size()))
            letter->setTextureAtlas(m_batchNodes[size_t(def.textureID)]->getTextureAtlas());
        // -1 when the letter got no quad: it then writes nothing.
        letter->setAtlasIndex(info.atlasIndex);
        const auto& offsets = m_layout.linesOffsetX();
        const float lineOffset = size_t(info.lineIndex) < offsets.size() ? offsets[size_t(info.lineIndex)] : 0;
        letter->setPosition(Vec2(info.positionX + def.width / 2 + lineOffset,
                                 info.positionY - def.height / 2 + m_layout.letterOffsetY()));
        letter->setOpacity(getOpacity());
    }
    if (!letter) return nullptr;
    addChild(letter);
    m_letters[letterIndex] = letter;
    return letter;
}

// ---- node overrides

std::string Label::getDescription() const
{
    return TextUtils::format("<Label | Tag = %d, Label = >", getTag()) + m_utf8Text;
}

const Size& Label::getContentSize() const
{
    if ((m_systemFontDirty || m_contentDirty) && !m_updatingForSize) {
        // Sizes are asked from const code; the layout they need is lazy.
        m_updatingForSize = true;
        const_cast<Label*>(this)->updateContent();
        m_updatingForSize = false;
    }
    return Node::getContentSize();
}

void Label::removeChild(Node* child, bool cleanup)
{
    for (auto it = m_letters.begin(); it != m_letters.end(); ++it) {
        if (it->second == child) {
            m_letters.erase(it);
            break;
        }
    }
    Node::removeChild(child, cleanup);
}

void Label::removeAllChildrenWithCleanup(bool cleanup)
{
    Node::removeAllChildrenWithCleanup(cleanup);
    m_letters.clear();
}

void Label::setOpacityModifyRGB(bool modify)
{
    if (modify == m_opacityModifyRGB) return;
    m_opacityModifyRGB = modify;
    updateColor();
}

void Label::updateDisplayedColor(const Color3B& parentColor)
{
    Node::updateDisplayedColor(parentColor);
    for (auto& entry : m_letters) entry.second->updateDisplayedColor(getDisplayedColor());
}

void Label::updateDisplayedOpacity(uint8_t parentOpacity)
{
    Node::updateDisplayedOpacity(parentOpacity);
    for (auto& entry : m_letters) entry.second->updateDisplayedOpacity(getDisplayedOpacity());
}

void Label::updateColor()
{
    if (m_batchNodes.empty()) return;
    Color4B color(getDisplayedColor(), getDisplayedOpacity());
    if (m_opacityModifyRGB) {
        color.r = uint8_t(color.r * color.a / 255);
        color.g = uint8_t(color.g * color.a / 255);
        color.b = uint8_t(color.b * color.a / 255);
    }
    for (SpriteBatchNode* batch : m_batchNodes) {
        TextureAtlas* atlas = batch->getTextureAtlas();
        TexturedQuad* quads = atlas->getQuadsForUpdate();
        for (int i = 0; i < atlas->getTotalQuads(); ++i) {
            paint(quads[i], color);
        }
    }
}

}  // namespace engine2d
