#pragma once
// The engine's text node over a font atlas (TrueType, bitmap font or
// character map): it lays its text out into one sprite batch per glyph page.
// Main thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/LabelTextLayout.h"
#include "engine/2d/Sprite.h"
#include "engine/font/TTFConfig.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/QuadCommand.h"

namespace engine2d {

class DrawNode;
class EventCustom;
class EventListenerCustom;
class FontAtlas;
class GLProgramState;
class SpriteBatchNode;
class Texture2D;
struct FontDefinition;

enum class LabelType { TTF = 0, BMFONT = 1, CHARMAP = 2, SYSTEM_FONT = 3 };
enum class LabelEffect {
    NORMAL = 0,
    OUTLINE = 1,
    SHADOW = 2,
    GLOW = 3,
    ITALICS = 4,
    BOLD = 5,
    UNDERLINE = 6,
    STRIKETHROUGH = 7,
    ALL = 8,
};

// One character of a label as a sprite of its own; its pixels stay in the
// label's batch, at its atlas index.
class LabelLetter : public Sprite {
public:
    static LabelLetter* create();
    static LabelLetter* createWithTexture(Texture2D* texture, const Rect& rect);

    void setVisible(bool visible) override;
    bool isLetterVisible() const { return m_letterVisible; }
    void updateTransform() override;
    void updateColor() override;

private:
    bool m_letterVisible = true;
};

class Label : public Node, private LabelQuadSink {
public:
    using Overflow = LabelOverflow;

    explicit Label(TextHAlignment hAlignment = TextHAlignment::LEFT, TextVAlignment vAlignment = TextVAlignment::TOP);
    ~Label() override;
    static Label* create();

    // False when the font file does not exist or no atlas can be made of it
    // (the label is then an empty system-font label).
    bool initWithTTF(const std::string& text, const std::string& fontFile, float fontSize,
                     const Size& dimensions = Size(), TextHAlignment hAlignment = TextHAlignment::LEFT,
                     TextVAlignment vAlignment = TextVAlignment::TOP);

    bool setTTFConfig(const TTFConfig& config);
    const TTFConfig& getTTFConfig() const { return m_fontConfig; }
    bool setBMFontFilePath(const std::string& file, const Vec2& imageOffset = Vec2(), float fontSize = 0);
    bool setCharMap(const std::string& plistFile);
    bool setCharMap(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap);
    bool setCharMap(const std::string& imageFile, int itemWidth, int itemHeight, int startCharMap);
    void setFontAtlas(FontAtlas* atlas, bool distanceFieldEnabled = false, bool useA8Shader = false);
    FontAtlas* getFontAtlas() const { return m_fontAtlas; }
    LabelType getLabelType() const { return m_currentLabelType; }

    void setSystemFontName(const std::string& name);
    const std::string& getSystemFontName() const { return m_systemFont; }
    void setSystemFontSize(float size);
    float getSystemFontSize() const { return m_systemFontSize; }
    void requestSystemFontRefresh() { m_systemFontDirty = true; }
    // Name, size, alignments, box, fill colour and shadow of a system-font text.
    void setFontDefinition(const FontDefinition& definition);

    void setString(const std::string& text);
    const std::string& getString() const { return m_utf8Text; }
    int getStringLength();
    int getStringNumLines();

    void setAlignment(TextHAlignment h, TextVAlignment v);
    TextHAlignment getHorizontalAlignment() const { return m_hAlignment; }
    TextVAlignment getVerticalAlignment() const { return m_vAlignment; }
    void setDimensions(float width, float height);
    Size getDimensions() const { return {m_labelWidth, m_labelHeight}; }
    void setMaxLineWidth(float width);
    void setWrapEnabled(bool enabled);
    bool isWrapEnabled() const { return m_enableWrap; }
    void setOverflow(Overflow overflow);
    Overflow getOverflow() const { return m_overflow; }
    void setLineHeight(float height);
    float getLineHeight() const;
    void setLineSpacing(float spacing);
    void setAdditionalKerning(float kerning);
    float getAdditionalKerning() const { return m_additionalKerning; }
    float getRenderingFontSize() const;

    void setTextColor(const Color4B& color);
    const Color4B& getTextColor() const { return m_textColor; }
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }
    void setBlendFunc(const BlendFunc& blendFunc);

    // Effects. Atlas letters are drawn in the node's colour whatever the
    // effect: the colours are kept for the system-font texture and for
    // whoever copies the label's look.
    void enableShadow(const Color4B& shadowColor, const Size& offset, int blurRadius);
    void enableOutline(const Color4B& outlineColor, int outlineSize);
    void enableGlow(const Color4B& glowColor);
    void enableItalics();
    void enableBold();
    void enableUnderline();
    void enableStrikethrough();
    void disableEffect() { disableEffect(LabelEffect::ALL); }
    void disableEffect(LabelEffect effect);
    LabelEffect getLabelEffectType() const { return m_currLabelEffect; }
    const Color4F& getEffectColor() const { return m_effectColorF; }
    float getOutlineSize() const { return m_outlineSize; }
    bool isShadowEnabled() const { return m_shadowEnabled; }
    const Size& getShadowOffset() const { return m_shadowOffset; }
    float getShadowBlurRadius() const { return m_shadowBlurRadius; }
    const Color4F& getShadowColor() const { return m_shadowColor4F; }
    bool isBold() const { return m_boldEnabled; }
    bool isStrikethrough() const { return m_strikethroughEnabled; }
    DrawNode* getUnderlineNode() const { return m_underlineNode; }
    GLProgramState* getGLProgramState() const { return m_programState; }
    void updateShaderProgram();

    // The letter sprite of one character, or null (system font, a blank or
    // an index past the text).
    LabelLetter* getLetter(int letterIndex);

    void updateContent();
    bool alignText();
    bool isContentDirty() const { return m_contentDirty; }
    const LabelTextLayout& layout() const { return m_layout; }
    const std::vector<SpriteBatchNode*>& getBatchNodes() const { return m_batchNodes; }
    // The system-font text as one sprite, and its shadow (null for atlas fonts).
    Sprite* getTextSprite() const { return m_textSprite; }
    Sprite* getShadowSprite() const { return m_shadowNode; }

    std::string getDescription() const override;
    const Size& getContentSize() const override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup) override;
    void setOpacityModifyRGB(bool modify) override;
    bool isOpacityModifyRGB() const override { return m_opacityModifyRGB; }
    void updateDisplayedColor(const Color3B& parentColor) override;
    void updateDisplayedOpacity(uint8_t parentOpacity) override;
    void updateColor() override;
    Rect getBoundingBox() const override;
    void setGlobalZOrder(float globalZOrder) override;
    void setCameraMask(uint16_t mask, bool applyChildren = true) override;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
    using Node::draw;
    using Node::visit;

protected:
    // The atlas letters' own draw: every page's quads with the text program.
    virtual void onDraw(const Mat4& transform, bool transformUpdated);

private:
    void reset();
    bool applyTTFConfig(const TTFConfig& config);
    void clearBatchNodes();
    void dropFontAtlas();
    void restoreFontSize();
    void scaleFontSizeDown(float size);
    void rescaleToRequestedFontSize();
    void setBMFontSize(float size);
    void updateLetterSprites();
    void releaseAtlas(FontAtlas* atlas);
    void releaseTextSprites();
    void createSpriteForSystemFont(const FontDefinition& definition);
    void createShadowSpriteForSystemFont(const FontDefinition& definition);
    FontDefinition systemFontDefinition() const;
    void updateUnderline();
    void onPurgeFontAtlas(EventCustom* event);
    void onResetFontAtlas(EventCustom* event);
    void forgetUnderlineIfChild(const Node* child);

    // LabelQuadSink: the layout's quads go to the page batches through the
    // reused letter sprite.
    void clearQuads() override;
    int quadCount(int page) const override;
    void insertQuad(int page, int index, float u, float v, float w, float h, float x, float y, float scale) override;

    std::string m_utf8Text;
    std::u32string m_utf32Text;
    int m_lengthOfString = 0;
    LabelType m_currentLabelType = LabelType::SYSTEM_FONT;
    std::string m_bmFontPath;
    TTFConfig m_fontConfig;
    std::string m_systemFont = "Helvetica";
    float m_systemFontSize = 12;
    bool m_systemFontDirty = false;
    bool m_contentDirty = false;

    FontAtlas* m_fontAtlas = nullptr;
    std::vector<SpriteBatchNode*> m_batchNodes;
    Sprite* m_reusedLetter = nullptr;
    std::unique_ptr<int[]> m_kernings;
    std::map<int, LabelLetter*> m_letters;  // children, keyed by letter index

    LabelTextLayout m_layout;
    float m_lineHeight = 0;
    float m_lineSpacing = 0;
    float m_additionalKerning = 0;
    float m_maxLineWidth = 0;
    float m_labelWidth = 0;
    float m_labelHeight = 0;
    TextHAlignment m_hAlignment = TextHAlignment::LEFT;
    TextVAlignment m_vAlignment = TextVAlignment::TOP;
    bool m_enableWrap = true;
    float m_bmFontSize = -1;
    Overflow m_overflow = Overflow::NONE;
    float m_originalFontSize = 0;  // the requested size

    Color4B m_textColor{255, 255, 255, 255};
    Color4F m_textColorF{1, 1, 1, 1};
    BlendFunc m_blendFunc{1, 771};
    bool m_blendFuncDirty = false;
    bool m_opacityModifyRGB = false;

    LabelEffect m_currLabelEffect = LabelEffect::NORMAL;
    Color4F m_effectColorF{0, 0, 0, 1};
    float m_outlineSize = 0;
    // Looked up when the effect's program is chosen; nothing reads them, as
    // the renderer's text program has no effect constants.
    int m_uniformEffectColor = -1;
    int m_uniformEffectType = -1;
    bool m_useDistanceField = false;
    bool m_useA8Shader = false;
    GLProgramState* m_programState = nullptr;  // shared, held by the program-state cache
    bool m_shadowDirty = false;
    bool m_shadowEnabled = false;
    Size m_shadowOffset;
    Color4F m_shadowColor4F{0, 0, 0, 1};
    Color3B m_shadowColor3B{0, 0, 0};
    uint8_t m_shadowOpacity = 255;
    float m_shadowBlurRadius = 0;
    bool m_boldEnabled = false;
    bool m_strikethroughEnabled = false;
    DrawNode* m_underlineNode = nullptr;  // a child

    Sprite* m_textSprite = nullptr;  // retained, system font only
    Sprite* m_shadowNode = nullptr;  // retained, system font only
    EventListenerCustom* m_purgeTextureListener = nullptr;
    EventListenerCustom* m_resetTextureListener = nullptr;
    QuadCommand m_quadCommand;
    CustomCommand m_customCommand;
    mutable bool m_updatingForSize = false;
};

}  // namespace engine2d
