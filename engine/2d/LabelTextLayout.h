#pragma once
// Turns a label's UTF-32 text into lines and letter quads over a font atlas:
// line breaking by word or character, alignment, clipping to the label's box
// and shrinking the font until the text fits. The label owns the batches; the
// layout writes its quads through a QuadSink. Main thread only.
#include <string>
#include <vector>

#include "engine/font/FontAtlas.h"

namespace engine2d {

enum class TextHAlignment { LEFT = 0, CENTER = 1, RIGHT = 2 };
enum class TextVAlignment { TOP = 0, CENTER = 1, BOTTOM = 2 };
enum class LabelOverflow { NONE = 0, CLAMP = 1, SHRINK = 2, RESIZE_HEIGHT = 3 };

// A font size below this (float's epsilon) counts as none.
constexpr float kFloatEpsilon = 1.1920929e-7f;

// Where the label's letter quads go, one batch per glyph page.
class LabelQuadSink {
public:
    virtual ~LabelQuadSink() = default;
    virtual void clearQuads() = 0;
    virtual int quadCount(int page) const = 0;
    // Writes the letter quad for texture rectangle (u, v, w, h) with its
    // top-left corner at (x, y), scaled by `scale`, at `index` of the page.
    virtual void insertQuad(int page, int index, float u, float v, float w, float h, float x, float y,
                            float scale) = 0;
};

struct LabelLayoutInput {
    const std::u32string* text = nullptr;
    const int* kernings = nullptr;  // one per character of the text, or null
    float lineHeight = 0;           // pixels, from the atlas
    float lineSpacing = 0;
    float additionalKerning = 0;
    float maxLineWidth = 0;
    float labelWidth = 0;
    float labelHeight = 0;
    TextHAlignment hAlignment = TextHAlignment::LEFT;
    TextVAlignment vAlignment = TextVAlignment::TOP;
    bool enableWrap = false;
    LabelOverflow overflow = LabelOverflow::NONE;
    bool isBMFont = false;
    float bmFontSize = 0;
    float bmFontOwnSize = 0;  // the .fnt file's size
    float renderingFontSize = 0;
    float contentScaleFactor = 1;
};

struct LetterInfo {
    char32_t utf32Char = 0;
    bool valid = false;
    float positionX = 0;
    float positionY = 0;
    int atlasIndex = -1;  // -1: no quad in the last layout
    int lineIndex = 0;
};

struct LabelLayoutResult {
    bool finished = true;
    // Above 0: the label must be set to this font size and laid out again.
    float shrinkToSize = 0;
};

class LabelTextLayout {
public:
    LabelLayoutResult alignText(FontAtlas* atlas, const LabelLayoutInput& input, LabelQuadSink* sink);

    const std::vector<LetterInfo>& letters() const { return m_letters; }
    int letterCount() const { return m_lengthOfString; }
    const std::vector<float>& lineWidths() const { return m_lineWidths; }
    const std::vector<float>& linesOffsetX() const { return m_linesOffsetX; }
    int lineCount() const { return m_numberOfLines; }
    float textDesiredHeight() const { return m_textDesiredHeight; }
    float letterOffsetY() const { return m_letterOffsetY; }
    float tailoredTopY() const { return m_tailoredTopY; }
    float tailoredBottomY() const { return m_tailoredBottomY; }
    float contentWidth() const { return m_contentWidth; }
    float contentHeight() const { return m_contentHeight; }
    float bmFontScale() const { return m_bmfontScale; }
    // The sprite scale of a letter quad.
    float letterScale() const;

    bool isVerticalClamp() const { return m_textDesiredHeight > m_contentHeight; }
    bool isHorizontalClamp() const;
    bool isHorizontalClamped(float x, int lineIndex) const;

private:
    enum class ClampTest { Vertical, Horizontal };
    bool letterDefinition(char32_t ch, LetterDefinition& out) const;
    void runWrap();
    void wrap(bool byWord);
    int firstWordLength(int start, int textLength) const;
    void recordLetter(float x, float y, char32_t ch, int letterIndex, int lineIndex);
    void recordPlaceholder(int letterIndex, char32_t ch);
    void computeLineOffsets();
    bool updateQuads(bool clampInsteadOfShrink);
    float shrinkToFit(ClampTest test);
    bool testHolds(ClampTest test) const;

    FontAtlas* m_atlas = nullptr;
    LabelLayoutInput m_in;
    LabelQuadSink* m_sink = nullptr;
    float m_definitionScale = 1;  // the shrink pass's trial scale
    float m_lineHeight = 0;

    std::vector<LetterInfo> m_letters;
    int m_lengthOfString = 0;
    std::vector<float> m_lineWidths;
    std::vector<float> m_linesOffsetX;
    int m_numberOfLines = 0;
    float m_textDesiredHeight = 0;
    float m_letterOffsetY = 0;
    float m_tailoredTopY = 0;
    float m_tailoredBottomY = 0;
    float m_contentWidth = 0;
    float m_contentHeight = 0;
    float m_bmfontScale = 1;
};

}  // namespace engine2d
