/*
 * Shows text as a scene node in one of two ways. With a font atlas, the glyphs become quads in one
 * batch per atlas page; a system-font label is rasterised whole into one texture sprite, with an
 * optional second sprite for its shadow. Text and layout setters record values and mark the
 * content dirty, and updateContent does the work later, when the label is visited or a size, line
 * count or letter is asked for. Letters handed out by getLetter are child sprites that write into
 * the batches' quads, so they must let go of a batch before it is released.
 */
#include "engine/2d/Label.h"

#include <cmath>

#include <algorithm>

#include "engine/2d/DrawNode.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/TextureAtlas.h"
#include "engine/base/TextUtils.h"
#include "engine/font/Font.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/font/FontFNT.h"
#include "engine/image/Texture2D.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"

namespace engine2d {

namespace {
// The batch capacity a new glyph page starts with.
constexpr int kBatchCapacity = 29;
// Priorities of the atlas listeners: fixed, so they run whatever the scene graph.
constexpr int kPurgeListenerPriority = 1;
constexpr int kResetListenerPriority = 2;
// Above any child a user adds, so the lines are drawn over the letters.
constexpr int kUnderlineZOrder = 100000;
// Applied by enableItalics as an X skew of the whole node, so children lean together with the
// letters.
constexpr float kItalicsSkewDegrees = 12;

// Gives the four corners one colour in memory only. LabelLetter has to pass its quad on with
// updateQuad afterwards, while Label::updateColor paints directly in the atlas's own array.
void paint(TexturedQuad& quad, const Color4B& c)
{
    for (TexturedVertex* v : {&quad.bl, &quad.br, &quad.tl, &quad.tr}) {
        v->r = c.r;
        v->g = c.g;
        v->b = c.b;
        v->a = c.a;
    }
}

// Falls back to 1 without a director, so setBMFontFilePath can still divide by it.
float contentScaleFactor()
{
    Director* director = Director::getInstance();
    return director ? director->getContentScaleFactor() : 1.0f;
}
}  // namespace

// ---- LabelLetter

LabelLetter* LabelLetter::create()
{
    // The form without a texture serves characters with no ink, such as a space: getLetter still
    // returns a sprite for them, but it never gets a quad.
    auto* letter = new LabelLetter();
    if (!letter->init()) {
        delete letter;
        return nullptr;
    }
    // The caller receives no reference of its own. The letter has to be added as a child or
    // retained before the autorelease pool drains.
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

// The sprite itself stays hidden, so visibility is kept in m_letterVisible and shown through the
// quad: a hidden letter gets alpha 0 there. Calling Sprite::setVisible(true) instead would draw
// the letter a second time over its quad.
void LabelLetter::setVisible(bool visible)
{
    m_letterVisible = visible;
    updateColor();
}

// Carries a moved, scaled or rotated letter over into its batch quad. Label calls this for its
// letters just before the quads are drawn, so several changes in one frame cost one write.
void LabelLetter::updateTransform()
{
    if (!isDirty()) return;
    // A letter that got no quad in the last layout has index -1: it must not
    // write over a quad another letter owns.
    if (m_textureAtlas && m_atlasIndex >= 0 && m_atlasIndex < m_textureAtlas->getTotalQuads()) {
        // Column-major matrix: m[0] and m[1] are the x axis, m[4] and m[5] the y axis, m[12] and
        // m[13] the translation. With a scale of 2 and a translation of (10, 5), the corner (3, 4)
        // lands at x = 3*2 + 10 = 16 and y = 4*2 + 5 = 13.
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
        // The quad is handed over whole, colours and texture coordinates included, so m_quad must
        // hold the current values of those too and not just the positions.
        m_textureAtlas->updateQuad(&m_quad, m_atlasIndex);
    }
    // Cleared even when no quad was written. A letter without a quad therefore does no work each
    // frame until something marks it dirty again.
    setDirty(false);
}

void LabelLetter::updateColor()
{
    // The same index check as in updateTransform: a letter without a quad must not recolour one
    // that belongs to another letter.
    if (!m_textureAtlas || m_atlasIndex < 0 || m_atlasIndex >= m_textureAtlas->getTotalQuads()) return;
    const Color3B& c = getDisplayedColor();
    Color4B color(c, m_letterVisible ? getDisplayedOpacity() : 0);
    // Premultiplied pages need the colour scaled by alpha. Red 200 at alpha 128 becomes 200 * 128
    // / 255 = 100 in integer arithmetic, and a hidden letter with alpha 0 ends up with all four
    // channels at 0.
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
    // Has to come before the alignments are stored, because reset puts them back to LEFT and TOP
    // and would overwrite the arguments.
    reset();
    m_hAlignment = hAlignment;
    m_vAlignment = vAlignment;

    // Both callbacks capture this, so the destructor must remove the listeners from the
    // dispatcher; one left behind would call into a destroyed label.
    m_purgeTextureListener =
        EventListenerCustom::create(FontAtlas::kPurgeEvent, [this](EventCustom* e) { onPurgeFontAtlas(e); });
    m_resetTextureListener =
        EventListenerCustom::create(FontAtlas::kResetEvent, [this](EventCustom* e) { onResetFontAtlas(e); });
    if (m_eventDispatcher) {
        m_eventDispatcher->addListenerWithPriority(m_purgeTextureListener, kPurgeListenerPriority);
        m_eventDispatcher->addListenerWithPriority(m_resetTextureListener, kResetListenerPriority);
    }
}

Label::~Label()
{
    m_kernings.reset();
    if (m_fontAtlas) {
        // Removing the children can free the letters and the underline node. The raw pointers to
        // them are dropped next, before clearBatchNodes, which would otherwise walk m_letters and
        // touch freed sprites.
        Node::removeAllChildrenWithCleanup(true);
        m_letters.clear();
        m_underlineNode = nullptr;
        if (m_reusedLetter) m_reusedLetter->release();
        // Nulled here because the code after this block releases m_reusedLetter again if it is
        // still set.
        m_reusedLetter = nullptr;
        clearBatchNodes();
        releaseAtlas(m_fontAtlas);
        m_fontAtlas = nullptr;
    }
    if (m_reusedLetter) m_reusedLetter->release();
    if (m_eventDispatcher) {
        m_eventDispatcher->removeEventListener(m_purgeTextureListener);
        m_eventDispatcher->removeEventListener(m_resetTextureListener);
    }
    releaseTextSprites();
}

bool Label::initWithTTF(const std::string& text, const std::string& fontFile, float fontSize,
                        const Size& dimensions, TextHAlignment, TextVAlignment)
{
    FileUtils* files = FileUtils::getInstance();
    // Checked before the font is touched, so a missing file leaves the label as it was, whereas a
    // file that exists but does not load resets it.
    if (!files || !files->fileExists(fontFile)) return false;
    TTFConfig config;
    config.fontFilePath = fontFile;
    config.fontSize = fontSize;
    config.glyphs = GlyphSet::DYNAMIC;
    // A font file that does not load is a failure too: the caller then tries
    // its next font instead of showing an empty label.
    if (!setTTFConfig(config)) return false;
    // Size and text follow the font because a failed load resets the label and would wipe them. No
    // layout happens yet; it waits until the label is visited or measured.
    setDimensions(dimensions.width, dimensions.height);
    setString(text);
    return true;
}

Label* Label::create()
{
    // The constructor already leaves a complete, empty system-font label, so there is no init step
    // that could fail.
    auto* label = new Label();
    label->autorelease();
    return label;
}

// Gives back the references alignText took. Batches belong to the pages of one atlas and go
// whenever it goes; with the list empty, the next alignText starts again from page 0 and builds a
// batch for each page it finds.
void Label::clearBatchNodes()
{
    // The letters point into the batches' quads: they write nothing until
    // the next layout gives them a batch again.
    for (auto& entry : m_letters) entry.second->setTextureAtlas(nullptr);
    // The shared sprite was bound to the first batch in alignText and must not keep pointing at it
    // once it is released.
    if (m_reusedLetter) m_reusedLetter->setBatchNode(nullptr);
    for (SpriteBatchNode* batch : m_batchNodes) batch->release();
    m_batchNodes.clear();
}

void Label::releaseAtlas(FontAtlas* atlas)
{
    // An atlas the cache has forgotten (a purge of the whole cache) still
    // carries this label's reference.
    if (atlas && !FontAtlasCache::releaseAtlas(atlas)) atlas->release();
}

// Batches go before the atlas whose page textures they draw. It also works when there is no atlas,
// since releaseAtlas ignores null.
void Label::dropFontAtlas()
{
    clearBatchNodes();
    releaseAtlas(m_fontAtlas);
    m_fontAtlas = nullptr;
}

// These two sprites are not children: they live only by the retain taken when they were created,
// so removing the children never frees them and each path that rebuilds the text has to come
// through here.
void Label::releaseTextSprites()
{
    if (m_textSprite) m_textSprite->release();
    if (m_shadowNode) m_shadowNode->release();
    m_textSprite = nullptr;
    m_shadowNode = nullptr;
}

// Returns the label to the state of a new one. It runs from the constructor and also whenever a
// font fails to load, so after such a failure the text, dimensions and effects are gone as well as
// the font.
void Label::reset()
{
    releaseTextSprites();
    // Names the Node version, which knows nothing of the label's raw pointers, so the underline
    // node and the letter map are cleared by hand. That must happen before dropFontAtlas, whose
    // clearBatchNodes goes through the map.
    Node::removeAllChildrenWithCleanup(true);
    m_underlineNode = nullptr;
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
    // Zero means no size has been requested. It keeps restoreFontSize from running in visit and
    // setDimensions, and makes rescaleToRequestedFontSize do nothing.
    m_originalFontSize = 0;
    m_layout = LabelTextLayout();
    m_currLabelEffect = LabelEffect::NORMAL;
    m_effectColorF = Color4F(0, 0, 0, 1);
    m_textColorF = Color4F(1, 1, 1, 1);
    m_outlineSize = 0;
    m_shadowDirty = m_shadowEnabled = false;
    m_shadowBlurRadius = 0;
    m_uniformEffectColor = m_uniformEffectType = -1;
    m_useDistanceField = m_useA8Shader = false;
    m_blendFuncDirty = false;
    m_boldEnabled = m_strikethroughEnabled = false;
    setRotationSkewX(0);
    Node::setContentSize(Size());
}

// ---- fonts

bool Label::applyTTFConfig(const TTFConfig& config)
{
    // The shared path for requested sizes, shrunken sizes and the reload after an atlas reset. It
    // leaves m_originalFontSize alone, which is what lets a shrink be undone later. The atlas
    // arrives with one reference that passes to this label through setFontAtlas.
    FontAtlas* atlas = FontAtlasCache::getTrueTypeAtlas(config);
    if (!atlas) {
        reset();
        return false;
    }
    // The type is set first because setFontAtlas reads it. For TTF it leaves the effect and the
    // shader to the code below, which knows about the outline.
    m_currentLabelType = LabelType::TTF;
    setFontAtlas(atlas, config.distanceFieldEnabled, true);
    m_fontConfig = config;
    if (m_fontConfig.outlineSize < 1) {
        m_currLabelEffect = LabelEffect::NORMAL;
    } else {
        // Outlined pages carry no distance field.
        m_fontConfig.distanceFieldEnabled = false;
        m_useDistanceField = m_useA8Shader = false;
        m_currLabelEffect = LabelEffect::OUTLINE;
    }
    // Comes after the distance-field flags and the effect are final, as the program is chosen from
    // them.
    updateShaderProgram();
    // A style the config leaves off stays as it is.
    if (m_fontConfig.italics) enableItalics();
    if (m_fontConfig.bold) enableBold();
    if (m_fontConfig.underline) enableUnderline();
    if (m_fontConfig.strikethrough) enableStrikethrough();
    return true;
}

bool Label::setTTFConfig(const TTFConfig& config)
{
    // The size the user asked for is noted only on this way in. If 40 is requested and SHRINK
    // settles on 25, m_fontConfig says 25 while this still says 40, so a later layout can begin at
    // 40 again.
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
    // A size of 0 means the font's own size, converted from pixels to points: a font made at 32
    // with a content scale of 2 gives 16. An atlas whose font is not a FontFNT gives 0.
    if (std::fabs(fontSize) < kFloatEpsilon) {
        auto* fnt = dynamic_cast<FontFNT*>(atlas->getFont());
        m_bmFontSize = fnt ? float(fnt->getOriginalFontSize()) / contentScaleFactor() : 0;
    } else {
        m_bmFontSize = fontSize;
    }
    m_bmFontPath = file;
    // Must be set before setFontAtlas, which for types other than TTF resets the effect to NORMAL
    // and picks the matching program.
    m_currentLabelType = LabelType::BMFONT;
    setFontAtlas(atlas, false, false);
    return true;
}

// The three setCharMap forms differ only in how the atlas is found. Each resets the whole label
// when there is none.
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

// Takes over the reference that comes with the atlas; the caller must not release it. Passing null
// drops the current atlas.
void Label::setFontAtlas(FontAtlas* atlas, bool distanceFieldEnabled, bool useA8Shader)
{
    if (atlas) m_systemFontDirty = false;
    if (atlas == m_fontAtlas) {
        // The cache handed out one more reference to the atlas we hold.
        if (atlas) FontAtlasCache::releaseAtlas(atlas);
        // An unchanged atlas leaves before the content is marked dirty, so a caller that changed
        // something else, as setBMFontSize does with the size, has to mark it itself.
        return;
    }
    dropFontAtlas();
    m_fontAtlas = atlas;
    // One sprite serves as the template for the glyph quads made in insertQuad. It never becomes a
    // child, so the label holds it with its own retain.
    if (!m_reusedLetter) {
        m_reusedLetter = Sprite::create();
        m_reusedLetter->setOpacityModifyRGB(m_opacityModifyRGB);
        m_reusedLetter->retain();
        // With the anchor at the top left, the position given to insertQuad is the glyph's
        // top-left corner.
        m_reusedLetter->setAnchorPoint(Vec2(0, 1));
    }
    if (m_fontAtlas) {
        // The new font's line height replaces a value set through setLineHeight, so a custom
        // height has to be set again after a change of font.
        m_lineHeight = m_fontAtlas->getLineHeight();
        m_contentDirty = true;
    }
    m_useDistanceField = distanceFieldEnabled;
    m_useA8Shader = useA8Shader;
    // A TTF label skips this because applyTTFConfig chooses its effect and program once the
    // outline size is known.
    if (m_currentLabelType != LabelType::TTF) {
        m_currLabelEffect = LabelEffect::NORMAL;
        updateShaderProgram();
    }
}

void Label::setFontDefinition(const FontDefinition& definition)
{
    // A new face or size only shows through a new text texture.
    if (m_currentLabelType == LabelType::SYSTEM_FONT &&
        (definition.fontName != m_systemFont || float(definition.fontSize) != m_systemFontSize)) {
        m_contentDirty = true;
    }
    m_systemFont = definition.fontName;
    m_systemFontSize = float(definition.fontSize);
    // Clamped before the cast so that the number is one of the three alignments; a value of 5
    // becomes 2, and -1 becomes 0.
    m_hAlignment = TextHAlignment(std::clamp(definition.alignment, 0, 2));
    m_vAlignment = TextVAlignment(std::clamp(definition.vertAlignment, 0, 2));
    setDimensions(definition.dimensions.width, definition.dimensions.height);
    setTextColor(Color4B(definition.fontFillColor, definition.fontAlpha));
    m_outlineSize = 0;
    if (definition.shadow.shadowEnabled) {
        // Out-of-range opacities are clamped before scaling to a byte, as 255 * 1.5 would not fit.
        // The cast truncates: 0.5 gives 127.
        const float opacity = std::clamp(definition.shadow.shadowOpacity, 0.0f, 1.0f);
        enableShadow(Color4B(0, 0, 0, uint8_t(255 * opacity)), definition.shadow.shadowOffset,
                     int(definition.shadow.shadowBlur));
    }
}

void Label::setSystemFontName(const std::string& name)
{
    if (name == m_systemFont) return;
    m_systemFont = name;
    m_currentLabelType = LabelType::SYSTEM_FONT;
    // The atlas is not dropped here but at the next updateContent. Until then the flag makes
    // getLetter return null, although the old atlas and its letters still exist.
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
    // Decoded into a temporary, so a failed conversion leaves m_utf32Text as it was. Decoding here
    // already lets getStringLength answer without a layout.
    std::u32string utf32;
    if (TextUtils::utf8ToUtf32(m_utf8Text, utf32)) m_utf32Text = std::move(utf32);
}

// Counts code points, not bytes: an accented letter stored as two UTF-8 bytes counts as one.
int Label::getStringLength()
{
    m_lengthOfString = int(m_utf32Text.size());
    return m_lengthOfString;
}

int Label::getStringNumLines()
{
    // Lines are known only after wrapping, so a pending layout runs first. A system-font label
    // keeps an empty layout, since its line breaks are made inside the texture.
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
    // In this mode the height comes out of the layout, so a caller's fixed height is ignored.
    if (m_overflow == Overflow::RESIZE_HEIGHT) height = 0;
    if (width != m_labelWidth || height != m_labelHeight) {
        m_labelWidth = width;
        m_labelHeight = height;
        // The box width is also the wrapping width, and it replaces a value set earlier with
        // setMaxLineWidth.
        m_maxLineWidth = width;
        m_contentDirty = true;
        // The text may have been shrunk for the old box. Starting again from the requested size
        // lets it grow when the box does: text asked for at 40 and shrunk to 25 is tried at 40
        // again.
        if (m_overflow == Overflow::SHRINK && m_originalFontSize > 0) restoreFontSize();
    }
}

void Label::setMaxLineWidth(float width)
{
    // Counts only while the label has no fixed width, because a fixed width already determines
    // where lines wrap.
    if (m_labelWidth == 0 && width != m_maxLineWidth) {
        m_maxLineWidth = width;
        m_contentDirty = true;
    }
}

void Label::setWrapEnabled(bool enabled)
{
    // RESIZE_HEIGHT relies on wrapping, which setOverflow switched on, so it cannot be changed
    // while that mode lasts.
    if (enabled == m_enableWrap || m_overflow == Overflow::RESIZE_HEIGHT) return;
    m_enableWrap = enabled;
    rescaleToRequestedFontSize();
    m_contentDirty = true;
}

void Label::setOverflow(Overflow overflow)
{
    if (overflow == m_overflow) return;
    // A char map has no font size that could be reduced, so SHRINK is refused and the old mode
    // stays.
    if (m_currentLabelType == LabelType::CHARMAP && overflow == Overflow::SHRINK) return;
    if (overflow == Overflow::RESIZE_HEIGHT) {
        // m_overflow still holds the old mode at this point, so setDimensions would not force the
        // height to 0 by itself; it is passed as 0.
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
    if (m_textSprite) return 0;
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
    // System-font text is rasterised as a whole, so there are no separate letters to space out.
    if (m_currentLabelType == LabelType::SYSTEM_FONT || kerning == m_additionalKerning) return;
    m_additionalKerning = kerning;
    m_contentDirty = true;
}

// The size in use now, which after a shrink is below m_originalFontSize. Char maps have no font
// size, so their line height stands in for it.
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
    // The colour is baked into a system-font texture, so a new one needs a new rasterisation.
    // Atlas text receives it as a shader constant in onDraw and needs no layout.
    if (m_currentLabelType == LabelType::SYSTEM_FONT && !(color == m_textColor)) m_contentDirty = true;
    m_textColor = color;
    m_textColorF = Color4F(color);
}

void Label::setBlendFunc(const BlendFunc& blendFunc)
{
    m_blendFunc = blendFunc;
    // Remembers that a blend function was set, so that text and shadow sprites made later take it
    // over; until then they keep their own.
    m_blendFuncDirty = true;
    if (m_textSprite) {
        m_textSprite->setBlendFunc(blendFunc);
        if (m_shadowNode) m_shadowNode->setBlendFunc(blendFunc);
    }
}

// ---- font size changes

void Label::restoreFontSize()
{
    // Callers make sure that m_originalFontSize is above 0 first. The TTF case goes through
    // applyTTFConfig so the requested size is not written again, and a char map has nothing to
    // restore.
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

// Applies a size and lays the text out again at once. Despite the name it also raises the size,
// when rescaleToRequestedFontSize passes the original one.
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
        // Zero cannot be passed on, since setBMFontFilePath reads it as the font's own size and
        // the text would jump to full size. A tiny size is stored instead, and this call does no
        // layout.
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
    // Acts only when the size in use is at least one point below the request: 40 asked and 25 in
    // use is rescaled, 40 against 39.5 is left. With no requested size the difference is not
    // positive and nothing happens.
    if (m_originalFontSize - getRenderingFontSize() >= 1) scaleFontSizeDown(m_originalFontSize);
}

void Label::setBMFontSize(float size)
{
    if (m_currentLabelType != LabelType::BMFONT) return;
    setBMFontFilePath(m_bmFontPath, Vec2(), size);
    // The same file normally yields the atlas already held, and setFontAtlas then returns without
    // marking anything.
    m_contentDirty = true;
}

// ---- layout

void Label::updateContent()
{
    // A switch to a system font takes effect here. From this point on, m_fontAtlas being null or
    // not decides which of the two ways the text is built.
    if (m_systemFontDirty) {
        dropFontAtlas();
        m_systemFontDirty = false;
    }
    releaseTextSprites();
    bool finished = true;
    if (m_fontAtlas) {
        std::u32string utf32;
        if (TextUtils::utf8ToUtf32(m_utf8Text, utf32)) m_utf32Text = std::move(utf32);
        int count = 0;
        m_kernings = m_fontAtlas->getFont()->getHorizontalKernings(m_utf32Text, count);
        // Kernings are used by character index, so a table whose length differs from the text is
        // dropped and the layout gets none.
        if (count != int(m_utf32Text.size())) m_kernings.reset();
        finished = alignText();
    } else {
        // Clears the lines of an earlier atlas layout. updateUnderline looks at the line count
        // first and would otherwise draw lines for text that is no longer shown.
        m_layout = LabelTextLayout();
        const FontDefinition definition = systemFontDefinition();
        createSpriteForSystemFont(definition);
        // After the text sprite, because the shadow is skipped without it and may share its
        // texture.
        if (m_shadowEnabled) createShadowSpriteForSystemFont(definition);
    }
    // Needs the line offsets and widths, or the size of the text sprite, that were settled just
    // above.
    updateUnderline();
    // An unfinished layout stays dirty and is tried again at the next visit or size query, unless
    // a nested layout at another font size has already cleared the flag.
    if (finished) m_contentDirty = false;
}

FontDefinition Label::systemFontDefinition() const
{
    FontDefinition definition;
    definition.fontName = m_systemFont;
    // The size is cut to a whole number, so 12.9 is rasterised as 12.
    definition.fontSize = int(m_systemFontSize);
    definition.alignment = int(m_hAlignment);
    definition.vertAlignment = int(m_vAlignment);
    definition.dimensions = Size(m_labelWidth, m_labelHeight);
    definition.fontFillColor = Color3B(m_textColor.r, m_textColor.g, m_textColor.b);
    definition.fontAlpha = m_textColor.a;
    // The shadow is kept out of the text texture because createShadowSpriteForSystemFont makes a
    // separate sprite for it, which can be moved or replaced without touching the text.
    definition.shadow.shadowEnabled = false;
    definition.stroke.strokeEnabled = false;
    definition.enableWrap = m_enableWrap;
    definition.overflow = int(m_overflow);
    return definition;
}

void Label::createSpriteForSystemFont(const FontDefinition& definition)
{
    auto* texture = new Texture2D();
    // Nothing to draw (no text, or the rasteriser refused it): no sprite.
    if (!texture->initWithString(m_utf8Text.c_str(), definition)) {
        texture->release();
        Node::setContentSize(Size());
        return;
    }
    m_textSprite = Sprite::createWithTexture(texture);
    // Gives back the reference from new. From here the sprite keeps the texture alive, or the
    // texture is freed if no sprite was made.
    texture->release();
    if (!m_textSprite) {
        Node::setContentSize(Size());
        return;
    }
    // The sprite is not a child, so camera mask, z order, colour and opacity do not reach it
    // through the tree and are copied by hand. The setters further down keep them up to date.
    m_textSprite->setCameraMask(getCameraMask());
    m_textSprite->setGlobalZOrder(getGlobalZOrder());
    m_textSprite->setAnchorPoint(Vec2(0, 0));
    if (m_blendFuncDirty) m_textSprite->setBlendFunc(m_blendFunc);
    m_textSprite->updateDisplayedColor(getDisplayedColor());
    m_textSprite->updateDisplayedOpacity(getDisplayedOpacity());
    // Balanced by releaseTextSprites. Without it the autoreleased sprite would be gone before the
    // next frame.
    m_textSprite->retain();
    Node::setContentSize(m_textSprite->getContentSize());
}

void Label::createShadowSpriteForSystemFont(const FontDefinition& definition)
{
    if (!m_textSprite) return;
    // A shadow in exactly the text's colour and alpha can reuse the text's texture, which saves a
    // second rasterisation. Bold on opaque white text is such a case.
    if (definition.fontFillColor == m_shadowColor3B && definition.fontAlpha == m_shadowOpacity) {
        m_shadowNode = Sprite::createWithTexture(m_textSprite->getTexture());
    } else {
        FontDefinition shadowDefinition = definition;
        shadowDefinition.fontFillColor = m_shadowColor3B;
        shadowDefinition.fontAlpha = m_shadowOpacity;
        shadowDefinition.stroke.strokeColor = m_shadowColor3B;
        shadowDefinition.stroke.strokeAlpha = m_shadowOpacity;
        auto* texture = new Texture2D();
        if (texture->initWithString(m_utf8Text.c_str(), shadowDefinition))
            m_shadowNode = Sprite::createWithTexture(texture);
        // Released on both outcomes: a sprite, if there is one, holds the texture itself.
        texture->release();
    }
    if (!m_shadowNode) return;
    if (m_blendFuncDirty) m_shadowNode->setBlendFunc(m_blendFunc);
    m_shadowNode->setCameraMask(getCameraMask());
    m_shadowNode->setGlobalZOrder(getGlobalZOrder());
    m_shadowNode->setAnchorPoint(Vec2(0, 0));
    m_shadowNode->setPosition(Vec2(m_shadowOffset.width, m_shadowOffset.height));
    m_shadowNode->updateDisplayedColor(getDisplayedColor());
    m_shadowNode->updateDisplayedOpacity(getDisplayedOpacity());
    m_shadowNode->retain();
}

void Label::updateUnderline()
{
    if (!m_underlineNode) return;
    // This runs after each layout, so the lines of the previous one must go first or they would
    // pile up.
    m_underlineNode->clear();
    const int lines = m_layout.lineCount();
    if (lines > 0) {
        // The text height is split evenly. Three lines in a height of 60 give 20 each, so the
        // stroke is 20 / 6 = 3.33 thick and the lines lie at y = 40, 20 and 0, counted from the
        // top line down. Strikethrough adds half a line: 50, 30 and 10.
        const float charHeight = m_layout.textDesiredHeight() / float(lines);
        m_underlineNode->setLineWidth(charHeight / 6);
        const auto& offsets = m_layout.linesOffsetX();
        const auto& widths = m_layout.lineWidths();
        const Color4F colour(getDisplayedColor(), 1.0f);
        for (int i = 0; i < lines; ++i) {
            const float offsetX = size_t(i) < offsets.size() ? offsets[size_t(i)] : 0;
            const float width = size_t(i) < widths.size() ? widths[size_t(i)] : 0;
            float y = float(lines - i - 1) * charHeight;
            if (m_strikethroughEnabled) y += charHeight / 2;
            m_underlineNode->drawLine(Vec2(offsetX, y), Vec2(offsetX + width, y), colour);
        }
    } else if (m_textSprite) {
        // A system font reports no separate lines, so one stroke spans the whole texture, along
        // its bottom edge or through its middle.
        const Size size = m_textSprite->getContentSize();
        m_underlineNode->setLineWidth(size.height / 6);
        const float y = m_strikethroughEnabled ? size.height / 2 : 0;
        m_underlineNode->drawLine(Vec2(0, y), Vec2(size.width, y), Color4F(m_textSprite->getDisplayedColor(), 1.0f));
    }
}

bool Label::alignText()
{
    // Empty text counts as finished, otherwise the label would be laid out again on each visit.
    if (!m_fontAtlas || m_utf32Text.empty()) {
        Node::setContentSize(Size());
        return true;
    }
    m_fontAtlas->prepareLetters(m_utf32Text);
    // A full atlas purges itself in there, and the reset event lays this
    // label out again on the new pages; a label that then lost its font has
    // nothing left to lay out.
    if (!m_fontAtlas) return true;
    const auto& pages = m_fontAtlas->getTextures();
    // Pages that already have a batch keep it and only new ones are added: with one batch and
    // three pages, the loop makes those for pages 1 and 2. The index in m_batchNodes is used as
    // the page number elsewhere.
    for (int page = int(m_batchNodes.size()); page < m_fontAtlas->getPageCount(); ++page) {
        auto it = pages.find(page);
        if (it == pages.end()) continue;
        SpriteBatchNode* batch = SpriteBatchNode::create(it->second, kBatchCapacity);
        if (!batch) continue;
        // The letters' colours must match how the page's pixels are stored, so updateColor
        // multiplies by alpha only when the texture is premultiplied.
        m_opacityModifyRGB = it->second->hasPremultipliedAlpha();
        batch->setBlendFunc(m_blendFunc);
        batch->setAnchorPoint(Vec2(0, 1));
        batch->setPosition(Vec2(0, 0));
        batch->retain();
        m_batchNodes.push_back(batch);
    }
    if (m_batchNodes.empty()) return true;
    // With a single page the letters all go to one batch, so its room can be reserved once instead
    // of growing during insertion. With several pages the split is not known yet.
    if (m_batchNodes.size() == 1) m_batchNodes[0]->reserveCapacity(int(m_utf32Text.size()));
    m_reusedLetter->setBatchNode(m_batchNodes[0]);

    // The input only points at the text and the kernings, which stay owned by the label and must
    // not change until the layout call returns.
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
    // The number of laid-out letters is the upper bound for indexes in getLetter and
    // updateLetterSprites.
    m_lengthOfString = m_layout.letterCount();
    Node::setContentSize(Size(m_layout.contentWidth(), m_layout.contentHeight()));
    if (result.shrinkToSize > 0) {
        // This runs a complete nested layout: updateContent calls alignText again at the new size.
        // Returning false afterwards keeps the outer call from placing letters or colours a second
        // time.
        scaleFontSizeDown(result.shrinkToSize);
        return false;
    }
    if (!result.finished) return false;
    updateLetterSprites();
    // Paints each quad in the label's colour. A letter with its own sprite writes its quad again,
    // its own colour included, when updateTransform next finds it dirty.
    updateColor();
    return true;
}

void Label::clearQuads()
{
    for (SpriteBatchNode* batch : m_batchNodes) batch->getTextureAtlas()->removeAllQuads();
}

// A page that has no batch simply holds no quads.
int Label::quadCount(int page) const
{
    if (page < 0 || page >= int(m_batchNodes.size())) return 0;
    return m_batchNodes[size_t(page)]->getTextureAtlas()->getTotalQuads();
}

// Writes one glyph into a page's batch through the shared sprite, so text costs no sprite per
// letter. The size is given unscaled and the scale applied separately: 20 by 30 at scale 0.5 and
// position (100, 50) covers x 100 to 110 and y 35 to 50.
void Label::insertQuad(int page, int index, float u, float v, float w, float h, float x, float y, float scale)
{
    // A letter on a page without a batch (its texture failed) is left out.
    if (page < 0 || page >= int(m_batchNodes.size())) return;
    m_reusedLetter->setTextureRect(Rect(u, v, w, h), false, Size(w, h));
    m_reusedLetter->setPosition(Vec2(x, y));
    m_reusedLetter->setScale(scale);
    m_batchNodes[size_t(page)]->insertQuadFromSprite(m_reusedLetter, index);
}

// Moves the sprites handed out by getLetter onto the new layout. They are matched by index, so
// after a text change the sprite for index 3 shows whatever character now stands there.
void Label::updateLetterSprites()
{
    const auto& records = m_layout.letters();
    const auto& offsets = m_layout.linesOffsetX();
    for (auto it = m_letters.begin(); it != m_letters.end();) {
        const int index = it->first;
        LabelLetter* letter = it->second;
        if (index >= m_lengthOfString) {
            // The entry goes first, and the Node version of removeChild is named, because
            // Label::removeChild would search and erase in the same map that this loop is walking.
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
            // A character without ink has no quad, so the sprite is detached and cannot write to
            // the one its old index named.
            letter->setTextureAtlas(nullptr);
        } else {
            letter->setTextureRect(Rect(def.U, def.V, def.width, def.height), false, Size(def.width, def.height));
            letter->setAtlasIndex(info.atlasIndex);
        }
        const float lineOffset = size_t(info.lineIndex) < offsets.size() ? offsets[size_t(info.lineIndex)] : 0;
        // Layout positions are top-left corners while the sprite is placed by its centre. A letter
        // at x 40, 10 wide, on a line shifted by 5, goes to 40 + 5 + 5 = 50. getLetter uses the
        // same formula, and the two must stay alike.
        letter->setPosition(Vec2(info.positionX + def.width / 2 + lineOffset,
                                 info.positionY - def.height / 2 + m_layout.letterOffsetY()));
        letter->setScale(m_layout.letterScale());
        ++it;
    }
}

// ---- effects

void Label::enableShadow(const Color4B& shadowColor, const Size& offset, int blurRadius)
{
    m_shadowDirty = true;
    m_shadowEnabled = true;
    m_shadowOffset = offset;
    const Color3B colour(shadowColor.r, shadowColor.g, shadowColor.b);
    m_shadowOpacity = shadowColor.a;
    // With an up-to-date text sprite the shadow is changed at once. Otherwise the values are only
    // stored, and the next updateContent builds the shadow if the label still uses a system font.
    if (!m_systemFontDirty && !m_contentDirty && m_textSprite) {
        const FontDefinition definition = systemFontDefinition();
        if (m_shadowNode) {
            if (colour != m_shadowNode->getColor()) {
                m_shadowNode->release();
                m_shadowNode = nullptr;
                // Stored before the call because createShadowSpriteForSystemFont reads the colour
                // from the member.
                m_shadowColor3B = colour;
                createShadowSpriteForSystemFont(definition);
            } else {
                m_shadowNode->setPosition(Vec2(offset.width, offset.height));
            }
        } else {
            m_shadowColor3B = colour;
            createShadowSpriteForSystemFont(definition);
        }
    }
    m_shadowColor3B = colour;
    m_shadowColor4F = Color4F(shadowColor);
    if (m_currentLabelType == LabelType::BMFONT || m_currentLabelType == LabelType::CHARMAP) {
        Texture2D* texture = m_fontAtlas ? m_fontAtlas->getTexture(0) : nullptr;
        // The same program updateShaderProgram picks for these labels while a shadow is on; it is
        // set directly because that method is not called here.
        m_programState = GLProgramState::getOrCreateForProgramNameAndTexture(
            "ShaderPositionTextureColor", texture && texture->getAlphaTexture());
    }
    // Kept for copies of the label's look; nothing draws a blurred shadow.
    m_shadowBlurRadius = float(blurRadius);
}

void Label::enableOutline(const Color4B& outlineColor, int outlineSize)
{
    // A size of 0 or less matters only to a label that is already outlined.
    if (outlineSize <= 0 && m_currLabelEffect != LabelEffect::OUTLINE) return;
    const Color4F colour(outlineColor);
    if (m_currentLabelType == LabelType::TTF) {
        m_effectColorF = colour;
        // For TTF the outline size is part of the config the atlas is fetched by, so a new size
        // needs another atlas. A change of colour alone only updates the effect colour.
        if (outlineSize > 0 && outlineSize != m_fontConfig.outlineSize) {
            TTFConfig config = m_fontConfig;
            config.outlineSize = outlineSize;
            setTTFConfig(config);
        }
    } else if (!(colour == m_effectColorF) || float(outlineSize) != m_outlineSize) {
        m_effectColorF = colour;
        m_currLabelEffect = LabelEffect::OUTLINE;
        m_contentDirty = true;
    }
    m_outlineSize = float(outlineSize);
}

void Label::enableGlow(const Color4B& glowColor)
{
    if (m_currentLabelType != LabelType::TTF) return;
    if (!m_fontConfig.distanceFieldEnabled) {
        TTFConfig config = m_fontConfig;
        // applyTTFConfig turns the distance field off for outlined fonts, and glow needs it, so
        // the outline has to go.
        config.outlineSize = 0;
        config.distanceFieldEnabled = true;
        setTTFConfig(config);
        m_contentDirty = true;
    }
    // Set after the config, because applyTTFConfig puts the effect back to NORMAL for a font
    // without an outline.
    m_currLabelEffect = LabelEffect::GLOW;
    m_effectColorF = Color4F(glowColor);
    updateShaderProgram();
}

void Label::enableItalics()
{
    setRotationSkewX(kItalicsSkewDegrees);
}

void Label::enableBold()
{
    // applyTTFConfig calls this again for each bold config, for example on a change of size.
    // Without the guard the spacing would grow by 1 each time.
    if (m_boldEnabled) return;
    // A white copy 0.9 points to the right thickens the strokes of a system
    // font; atlas letters only get the wider spacing.
    enableShadow(Color4B(255, 255, 255, 255), Size(0.9f, 0), 0);
    setAdditionalKerning(m_additionalKerning + 1);
    m_boldEnabled = true;
}

void Label::enableUnderline()
{
    if (m_underlineNode) return;
    m_underlineNode = DrawNode::create(2);
    if (!m_underlineNode) return;
    addChild(m_underlineNode, kUnderlineZOrder);
    // The new node is still empty; the next updateContent draws the lines into it.
    m_contentDirty = true;
}

void Label::enableStrikethrough()
{
    if (m_strikethroughEnabled) return;
    // Strikethrough draws with the underline's node, and the flag moves the lines to mid-height.
    enableUnderline();
    m_strikethroughEnabled = true;
}

void Label::disableEffect(LabelEffect effect)
{
    switch (effect) {
    case LabelEffect::NORMAL: break;
    case LabelEffect::OUTLINE:
        if (m_currLabelEffect != LabelEffect::OUTLINE) break;
        if (m_currentLabelType == LabelType::TTF) {
            TTFConfig config = m_fontConfig;
            config.outlineSize = 0;
            setTTFConfig(config);
        }
        m_currLabelEffect = LabelEffect::NORMAL;
        m_contentDirty = true;
        break;
    case LabelEffect::SHADOW:
        if (!m_shadowEnabled) break;
        m_shadowEnabled = false;
        if (m_shadowNode) m_shadowNode->release();
        m_shadowNode = nullptr;
        // The plain program depends on whether a shadow is on, so it is chosen again.
        updateShaderProgram();
        break;
    case LabelEffect::GLOW:
        if (m_currLabelEffect != LabelEffect::GLOW) break;
        m_currLabelEffect = LabelEffect::NORMAL;
        updateShaderProgram();
        break;
    case LabelEffect::ITALICS: setRotationSkewX(0); break;
    case LabelEffect::BOLD:
        if (!m_boldEnabled) break;
        m_boldEnabled = false;
        m_additionalKerning -= 1;
        // Bold is made with the shadow, so switching it off removes the shadow too, including one
        // enabled separately.
        disableEffect(LabelEffect::SHADOW);
        break;
    case LabelEffect::UNDERLINE:
        if (!m_underlineNode) break;
        // removeChild forgets the node.
        removeChild(m_underlineNode, true);
        break;
    case LabelEffect::STRIKETHROUGH:
        m_strikethroughEnabled = false;
        disableEffect(LabelEffect::UNDERLINE);
        break;
    case LabelEffect::ALL:
        // Goes through the single cases, whose own checks skip what is not on. Once SHADOW has
        // run, the shadow step inside BOLD finds nothing left to do.
        for (LabelEffect each : {LabelEffect::SHADOW, LabelEffect::GLOW, LabelEffect::OUTLINE, LabelEffect::ITALICS,
                                 LabelEffect::BOLD, LabelEffect::UNDERLINE, LabelEffect::STRIKETHROUGH}) {
            disableEffect(each);
        }
        break;
    }
}

// Chooses the program from the effect, the kind of glyph page and the shadow flag. It has to run
// after any of these changes, since m_programState is not derived again at draw time.
void Label::updateShaderProgram()
{
    switch (m_currLabelEffect) {
    case LabelEffect::NORMAL:
        if (m_useDistanceField) {
            m_programState = GLProgramState::getOrCreateForProgramName("ShaderLabelDFNormal");
        } else if (m_useA8Shader) {
            m_programState = GLProgramState::getOrCreateForProgramName("ShaderLabelNormal");
        } else {
            Texture2D* texture = m_fontAtlas ? m_fontAtlas->getTexture(0) : nullptr;
            // A page that keeps its alpha in a second texture needs the program variant that reads
            // both.
            const bool split = texture && texture->getAlphaTexture();
            m_programState = GLProgramState::getOrCreateForProgramNameAndTexture(
                m_shadowEnabled ? "ShaderPositionTextureColor" : "ShaderPositionTextureColor_noMVP", split);
        }
        break;
    case LabelEffect::OUTLINE:
        m_programState = GLProgramState::getOrCreateForProgramName("ShaderLabelOutline");
        if (m_programState && m_programState->getGLProgram()) {
            m_uniformEffectColor = m_programState->getGLProgram()->getUniformLocation("u_effectColor");
            m_uniformEffectType = m_programState->getGLProgram()->getUniformLocation("u_effectType");
        }
        break;
    case LabelEffect::GLOW:
        if (m_useDistanceField) {
            m_programState = GLProgramState::getOrCreateForProgramName("ShaderLabelDFGlow");
            if (m_programState && m_programState->getGLProgram())
                m_uniformEffectColor = m_programState->getGLProgram()->getUniformLocation("u_effectColor");
        }
        break;
    default: break;
    }
}

// ---- atlas purge and reset

void Label::onPurgeFontAtlas(EventCustom* event)
{
    // The event reaches every label that listens; only TTF labels holding the very atlas that is
    // being purged react.
    if (!m_fontAtlas || m_currentLabelType != LabelType::TTF || event->getUserData() != m_fontAtlas) return;
    for (auto& entry : m_letters) entry.second->setTexture(nullptr);
    clearBatchNodes();
    // The pointer stays until the reset event, which names the same atlas.
    releaseAtlas(m_fontAtlas);
}

void Label::onResetFontAtlas(EventCustom* event)
{
    if (!m_fontAtlas || m_currentLabelType != LabelType::TTF || event->getUserData() != m_fontAtlas) return;
    // Its reference went back in the purge.
    m_fontAtlas = nullptr;
    // The requested size stays what the user asked for, also after a shrink.
    applyTTFConfig(m_fontConfig);
    // The keys are copied first because getLetter may start a layout, and updateLetterSprites
    // erases entries from m_letters. If the font failed to load, reset has emptied the map and
    // nothing is left to do.
    std::vector<int> keys;
    keys.reserve(m_letters.size());
    for (const auto& entry : m_letters) keys.push_back(entry.first);
    for (int key : keys) getLetter(key);
}

// ---- letters

LabelLetter* Label::getLetter(int letterIndex)
{
    if (m_systemFontDirty || m_currentLabelType == LabelType::SYSTEM_FONT) return nullptr;
    // The letter records must belong to the current text before the index is checked against them.
    if (m_contentDirty) updateContent();
    if (letterIndex < 0 || letterIndex >= m_lengthOfString) return nullptr;
    const auto& records = m_layout.letters();
    if (size_t(letterIndex) >= records.size() || !records[size_t(letterIndex)].valid) return nullptr;
    auto found = m_letters.find(letterIndex);
    // Repeated calls give the same sprite for an index, so changes a caller made to a letter are
    // kept.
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
    // The parent's reference is what keeps the letter alive; m_letters holds a bare pointer, which
    // removeChild must forget.
    addChild(letter);
    m_letters[letterIndex] = letter;
    return letter;
}

// ---- node overrides

std::string Label::getDescription() const
{
    return TextUtils::format("<Label | Tag = %d, Label = >", getTag()) + m_utf8Text;
}

Rect Label::getBoundingBox() const
{
    // Called for its side effect: a pending layout runs first, so the box matches the current
    // text.
    getContentSize();
    return Node::getBoundingBox();
}

const Size& Label::getContentSize() const
{
    // The flag stops recursion, as code reached from updateContent may ask for the size again;
    // such a call gets the size stored so far.
    if ((m_systemFontDirty || m_contentDirty) && !m_updatingForSize) {
        // Sizes are asked from const code; the layout they need is lazy.
        m_updatingForSize = true;
        const_cast<Label*>(this)->updateContent();
        m_updatingForSize = false;
    }
    return Node::getContentSize();
}

void Label::forgetUnderlineIfChild(const Node* child)
{
    if (child && child == m_underlineNode) m_underlineNode = nullptr;
}

void Label::removeChild(Node* child, bool cleanup)
{
    // The label's raw pointers are dropped before Node::removeChild, which may free the child.
    forgetUnderlineIfChild(child);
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
    m_underlineNode = nullptr;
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
    // The text and shadow sprites are not children, so colour, opacity, z order and camera mask
    // are passed on by hand in this and the following setters.
    if (m_textSprite) m_textSprite->updateDisplayedColor(getDisplayedColor());
    if (m_shadowNode) m_shadowNode->updateDisplayedColor(getDisplayedColor());
    for (auto& entry : m_letters) entry.second->updateDisplayedColor(getDisplayedColor());
    // The lines are drawn in the displayed colour.
    if (m_underlineNode) m_contentDirty = true;
}

void Label::updateDisplayedOpacity(uint8_t parentOpacity)
{
    Node::updateDisplayedOpacity(parentOpacity);
    if (m_textSprite) {
        m_textSprite->updateDisplayedOpacity(getDisplayedOpacity());
        if (m_shadowNode) m_shadowNode->updateDisplayedOpacity(getDisplayedOpacity());
    }
    for (auto& entry : m_letters) entry.second->updateDisplayedOpacity(getDisplayedOpacity());
}

void Label::setGlobalZOrder(float globalZOrder)
{
    Node::setGlobalZOrder(globalZOrder);
    if (m_textSprite) {
        m_textSprite->setGlobalZOrder(globalZOrder);
        if (m_shadowNode) m_shadowNode->setGlobalZOrder(globalZOrder);
    }
}

void Label::setCameraMask(uint16_t mask, bool applyChildren)
{
    Node::setCameraMask(mask, applyChildren);
    if (m_textSprite) {
        m_textSprite->setCameraMask(mask, applyChildren);
        if (m_shadowNode) m_shadowNode->setCameraMask(mask, applyChildren);
    }
}

// ---- drawing

void Label::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    // Empty text alone does not end the visit, because children added by a user still have to be
    // drawn.
    if (!m_visible || (m_utf8Text.empty() && m_children.empty())) return;
    if (m_systemFontDirty || m_contentDirty) {
        // Each new SHRINK layout starts from the requested size; without this, text that was
        // shrunk once would stay small after becoming shorter.
        if (m_overflow == Overflow::SHRINK && m_originalFontSize > 0) restoreFontSize();
        updateContent();
    }
    // Like a batch, a label lays out and places its letters on frames that
    // are not drawn too.
    const uint32_t flags = processParentFlags(parentTransform, parentFlags);
    if (!m_utf8Text.empty() && m_shadowEnabled) m_shadowDirty = false;
    const bool visibleByCamera = isVisitableByVisitingCamera();
    // Only a label drawing atlas text with no children can stop here. Children may lie inside the
    // view when the label does not, and the text sprite gets its own visit.
    if (m_children.empty() && !m_textSprite && !visibleByCamera) return;

    if (m_director) {
        m_director->pushMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
        m_director->loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW, m_modelViewTransform);
    }
    sortAllChildren();
    size_t i = 0;
    // Children with a negative z order come first and lie under the text; the rest, the underline
    // among them, follow after it. Sorting beforehand is what makes one pass with a shared index
    // enough.
    for (; i < m_children.size() && m_children[i]->getLocalZOrder() < 0; ++i)
        m_children[i]->visit(renderer, m_modelViewTransform, flags);
    if (m_textSprite) {
        // The shadow is visited before the text so that it lies beneath it.
        if (m_shadowNode) m_shadowNode->visit(renderer, m_modelViewTransform, flags);
        m_textSprite->visit(renderer, m_modelViewTransform, flags);
    } else if (visibleByCamera && !m_utf8Text.empty()) {
        draw(renderer, m_modelViewTransform, flags);
    }
    for (; i < m_children.size(); ++i) m_children[i]->visit(renderer, m_modelViewTransform, flags);
    // Matches the push above. A return added in between would leave the matrix stack unbalanced.
    if (m_director) m_director->popMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
}

void Label::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (!renderer || m_batchNodes.empty() || m_lengthOfString == 0) return;
    if (m_shadowEnabled || m_currentLabelType == LabelType::TTF || m_currentLabelType == LabelType::SYSTEM_FONT) {
        m_customCommand.init(m_globalZOrder, transform, flags);
        const bool transformUpdated = (flags & FLAGS_TRANSFORM_DIRTY) != 0;
        // The command runs later, when the renderer works through its queue, so the matrix is
        // captured by value. The label is captured as a bare pointer and must still exist then.
        m_customCommand.func = [this, transform, transformUpdated] { onDraw(transform, transformUpdated); };
        renderer->addCommand(&m_customCommand);
        return;
    }
    // Moved letters write their quads before the command takes the pointer and the count. The quad
    // array must then stay in place until the renderer has used it.
    for (auto& entry : m_letters) entry.second->updateTransform();
    TextureAtlas* atlas = m_batchNodes[0]->getTextureAtlas();
    m_quadCommand.init(m_globalZOrder, atlas->getTextureName(), m_programState, m_blendFunc,
                       reinterpret_cast<const TexturedVertex*>(atlas->getQuads()), atlas->getTotalQuads(), transform,
                       flags);
    renderer->addCommand(&m_quadCommand);
}

void Label::onDraw(const Mat4& transform, bool)
{
    for (auto& entry : m_letters) entry.second->updateTransform();
    DXRenderer* dx = DXRenderer::getInstance();
    Director* director = m_director ? m_director : Director::getInstance();
    const Mat4 projection =
        director ? director->getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION) : Mat4::IDENTITY;
    const float colour[4] = {m_textColorF.r, m_textColorF.g, m_textColorF.b, m_textColorF.a};
    // The text colour goes in as a constant shared by the pages, while the vertex colours carry
    // the node's displayed colour and opacity. This is why setTextColor needs no new layout for
    // atlas text.
    dx->setConstants(transform, projection, colour);
    for (SpriteBatchNode* batch : m_batchNodes) batch->getTextureAtlas()->drawAllQuads();
}

// Repaints the quads in place without a layout. For premultiplied pages, white at opacity 128
// becomes 255 * 128 / 255 = 128 in each channel.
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
