/*
 * Turns a string and a font atlas into letter positions, line widths and textured quads that a
 * sink receives. One alignment call stores its input in members that the helpers read, then runs a
 * fixed sequence: wrapping places letters on lines, the line offsets are derived from the
 * resulting widths, and the quad pass clips letters to the box and emits them. If shrinking is
 * requested and the text does not fit, smaller sizes are tried by scaling glyph metrics, and the
 * chosen size goes back to the caller instead of finished quads. Wrapping must precede the
 * offsets, and both must precede the quads.
 */
#include "engine/2d/LabelTextLayout.h"

#include <algorithm>
#include <cmath>

#include "engine/base/TextUtils.h"

namespace engine2d {

namespace {
constexpr char32_t kNewline = 10;
constexpr char32_t kCarriageReturn = 13;
constexpr char32_t kBackspace = 8;
}  // namespace

// Looks a glyph up at the current trial scale. Texture page and U/V are not scaled, which is
// harmless because trials measure text without emitting quads. A false result means the character
// gets no quad and does not move the pen.
bool LabelTextLayout::letterDefinition(char32_t ch, LetterDefinition& out) const
{
    if (!m_atlas->getLetterDefinition(ch, out)) return false;
    if (m_definitionScale != 1) {
        // A shrink trial reads scaled copies; the atlas itself is left alone.
        out.width *= m_definitionScale;
        out.height *= m_definitionScale;
        out.offsetX *= m_definitionScale;
        out.offsetY *= m_definitionScale;
        // The advance is an integer, so scaling truncates: 11 at scale 0.95 gives 10.45, stored as
        // 10. Trial lines can therefore come out slightly narrower than exact scaling would give.
        out.xAdvance = int(float(out.xAdvance) * m_definitionScale);
    }
    return out.validDefinition;
}

// When the result carries a size, the caller has to lay out again at that size: the letters then
// hold the trial's positions and the sink's quads are stale or incomplete.
LabelLayoutResult LabelTextLayout::alignText(FontAtlas* atlas, const LabelLayoutInput& input,
                                             LabelQuadSink* sink)
{
    m_atlas = atlas;
    m_in = input;
    m_sink = sink;
    m_definitionScale = 1;
    m_lineHeight = input.lineHeight;
    if (!atlas || !input.text || input.text->empty()) {
        m_contentWidth = m_contentHeight = 0;
        m_lengthOfString = 0;
        return {};
    }
    m_lengthOfString = 0;
    m_textDesiredHeight = 0;
    m_lineWidths.clear();
    runWrap();
    computeLineOffsets();

    // Height is tested before any quad is emitted, since rewrapping at a smaller size changes
    // every position. A size of 0 means no trial ran, so the layout is still the full-size one and
    // the quad pass below can use it.
    if (m_in.overflow == LabelOverflow::SHRINK && m_in.renderingFontSize > 0 && isVerticalClamp()) {
        float size = shrinkToFit(ClampTest::Vertical);
        if (size > 0) return {false, size};
    }
    if (!updateQuads(false)) {
        float size = shrinkToFit(ClampTest::Horizontal);
        if (size > 0) return {false, size};
        // The overflowing letter's centre lies left of the box, which the
        // horizontal shrink test never sees: shrinking cannot help, and
        // failing again would relay the text every frame and show nothing.
        updateQuads(true);
    }
    return {};
}

void LabelTextLayout::runWrap()
{
    // Without a maximum line width nothing can wrap, so each character is its own token and the
    // word scan is skipped.
    wrap(m_in.maxLineWidth > 0);
}

// Places the text token by token. The pen (nextTokenX, nextTokenY) runs in atlas pixels and is
// divided by the content scale factor when a position is stored; y starts at 0 and goes down into
// negative values. Token results are kept in locals and committed only once the whole token fits
// on the line.
void LabelTextLayout::wrap(bool byWord)
{
    const std::u32string& text = *m_in.text;
    const int textLength = int(text.size());
    m_lengthOfString = textLength;
    m_bmfontScale = 1;
    if (m_in.isBMFont && m_in.bmFontOwnSize > 0) {
        // Example: requested size 24, content scale factor 2 and a font made at size 32 give 24 *
        // 2 / 32 = 1.5.
        m_bmfontScale = m_in.bmFontSize * m_in.contentScaleFactor / m_in.bmFontOwnSize;
    }
    const float scale = m_bmfontScale;
    const float csf = m_in.contentScaleFactor;
    m_lineWidths.clear();

    int lineIndex = 0;
    float nextTokenX = 0, nextTokenY = 0, longestLine = 0, letterRight = 0;
    float highestY = 0, lowestY = 0;
    bool changesX = true;
    const float spacing = m_in.lineSpacing * csf;
    const float lineAdvance = m_lineHeight * scale + spacing;
    LetterDefinition def;

    for (int index = 0; index < textLength;) {
        char32_t ch = text[index];
        if (ch == kNewline) {
            // An empty line still records a width of 0, keeping m_lineWidths indexed by line
            // number.
            m_lineWidths.push_back(letterRight);
            letterRight = 0;
            nextTokenX = 0;
            ++lineIndex;
            nextTokenY -= lineAdvance;
            recordPlaceholder(index, ch);
            ++index;
            continue;
        }
        int tokenLength = byWord ? firstWordLength(index, textLength) : 1;
        float tokenHighestY = highestY, tokenLowestY = lowestY, tokenRight = letterRight;
        float nextLetterX = nextTokenX;
        bool newLine = false;
        for (int tmp = 0; tmp < tokenLength; ++tmp) {
            int letterIndex = index + tmp;
            ch = text[letterIndex];
            if (ch == kCarriageReturn) {
                recordPlaceholder(letterIndex, ch);
                continue;
            }
            if (ch == kBackspace) {
                // After a backspace the next drawn letter neither advances the pen nor wraps, so
                // the letter following it lands on the same spot.
                changesX = false;
                recordPlaceholder(letterIndex, ch);
                continue;
            }
            if (!letterDefinition(ch, def)) {
                recordPlaceholder(letterIndex, ch);
                continue;
            }
            // Only the pen and offset are divided; the glyph width is already in output units. Pen
            // 100, offset 4, scale 1 and factor 2 give x = 52, so a width of 10 ends at 62.
            float letterX = (nextLetterX + def.offsetX * scale) / csf;
            // Requiring nextTokenX > 0 stops an endless retry: a token already at the line start
            // is placed even if too wide. Spaces may hang past the limit.
            if (m_in.enableWrap && m_in.maxLineWidth > 0 && nextTokenX > 0 &&
                letterX + def.width * scale > m_in.maxLineWidth && !TextUtils::isSpaceCharacter(ch) && changesX) {
                m_lineWidths.push_back(letterRight);
                letterRight = 0;
                ++lineIndex;
                nextTokenX = 0;
                nextTokenY -= lineAdvance;
                newLine = true;
                break;
            }
            float letterY = (nextTokenY - def.offsetY * scale) / csf;
            recordLetter(letterX, letterY, ch, letterIndex, lineIndex);
            if (changesX) {
                // The kerning entry at an index applies between that letter and the one before it,
                // so the next letter's entry is added here and the last letter has none to read.
                if (m_in.kernings && letterIndex < textLength - 1) nextLetterX += float(m_in.kernings[letterIndex + 1]);
                nextLetterX += float(def.xAdvance) * scale + m_in.additionalKerning;
                tokenRight = nextLetterX / csf;
            }
            changesX = true;
            tokenHighestY = std::max(tokenHighestY, letterY);
            tokenLowestY = std::min(tokenLowestY, letterY - def.height * scale);
        }
        if (newLine) continue;  // the same token again, on the new line
        nextTokenX = nextLetterX;
        letterRight = tokenRight;
        highestY = tokenHighestY;
        lowestY = tokenLowestY;
        longestLine = std::max(longestLine, letterRight);
        index += tokenLength;
    }
    m_lineWidths.push_back(letterRight);
    m_numberOfLines = lineIndex + 1;
    // Example: 3 lines of height 40 at scale 1 and factor 2 take 60, and two gaps of spacing 5
    // make it 70.
    m_textDesiredHeight = float(m_numberOfLines) * m_lineHeight * scale / csf;
    if (m_numberOfLines > 1) m_textDesiredHeight += float(m_numberOfLines - 1) * m_in.lineSpacing;

    m_contentWidth = m_in.labelWidth > 0 ? m_in.labelWidth : longestLine;
    m_contentHeight = m_in.labelHeight > 0 ? m_in.labelHeight : m_textDesiredHeight;
    // The clip limits widen where glyphs stick out of their line boxes, so accents and descenders
    // are not cut. With a desired height of 60 and a lowest point of -64, the bottom limit becomes
    // -4.
    m_tailoredTopY = m_contentHeight;
    if (highestY > 0) m_tailoredTopY += highestY;
    m_tailoredBottomY = 0;
    if (lowestY < -m_textDesiredHeight) m_tailoredBottomY = m_textDesiredHeight + lowestY;
}

// Counts the characters that must stay together, at least 1. A word wider than a whole line is cut
// where it would overflow: with glyphs 30 wide and a limit of 100, the fourth would end at 120, so
// the token is 3 long and the rest forms the next token.
int LabelTextLayout::firstWordLength(int start, int textLength) const
{
    const std::u32string& text = *m_in.text;
    char32_t ch = text[start];
    if (TextUtils::isCjkCharacter(ch) || TextUtils::isSpaceCharacter(ch) || ch == kNewline) return 1;
    LetterDefinition def;
    if (!letterDefinition(ch, def)) return 1;
    const float scale = m_bmfontScale;
    float nextX = float(def.xAdvance) * scale + m_in.additionalKerning;
    int length = 1;
    for (int index = start + 1; index < textLength; ++index) {
        ch = text[index];
        if (!letterDefinition(ch, def)) break;
        float letterX = (nextX + def.offsetX * scale) / m_in.contentScaleFactor;
        if (m_in.maxLineWidth > 0 && letterX + def.width * scale > m_in.maxLineWidth &&
            !TextUtils::isSpaceCharacter(ch))
            break;
        nextX += float(def.xAdvance) * scale + m_in.additionalKerning;
        if (ch == kNewline || TextUtils::isSpaceCharacter(ch) || TextUtils::isCjkCharacter(ch)) break;
        ++length;
    }
    return length;
}

void LabelTextLayout::recordLetter(float x, float y, char32_t ch, int letterIndex, int lineIndex)
{
    // The vector grows but does not shrink here, so entries beyond m_lengthOfString may belong to
    // an earlier text; loops over it must stop at that length.
    if (letterIndex >= int(m_letters.size())) m_letters.resize(size_t(letterIndex) + 1);
    LetterInfo& info = m_letters[size_t(letterIndex)];
    LetterDefinition def;
    info.lineIndex = lineIndex;
    info.utf32Char = ch;
    info.valid = letterDefinition(ch, def);
    info.positionX = x;
    info.positionY = y;
}

// Keeps the letter index equal to the text index for characters without a quad. Line and position
// stay as they were, so check valid before reading them.
void LabelTextLayout::recordPlaceholder(int letterIndex, char32_t ch)
{
    if (letterIndex >= int(m_letters.size())) m_letters.resize(size_t(letterIndex) + 1);
    LetterInfo& info = m_letters[size_t(letterIndex)];
    info.utf32Char = ch;
    info.valid = false;
}

void LabelTextLayout::computeLineOffsets()
{
    m_linesOffsetX.clear();
    for (float lineWidth : m_lineWidths) {
        switch (m_in.hAlignment) {
        case TextHAlignment::LEFT: m_linesOffsetX.push_back(0); break;
        // Example: content width 200 and a line of 120 give an offset of 40 when centred and 80
        // when right-aligned.
        case TextHAlignment::CENTER: m_linesOffsetX.push_back((m_contentWidth - lineWidth) / 2); break;
        case TextHAlignment::RIGHT: m_linesOffsetX.push_back(m_contentWidth - lineWidth); break;
        }
    }
    // This offset lifts the negative letter positions so that y counts up from the box bottom.
    // With content height 100 and text height 60, the first line's top is at 100, 80 or 60.
    switch (m_in.vAlignment) {
    case TextVAlignment::TOP: m_letterOffsetY = m_contentHeight; break;
    case TextVAlignment::CENTER: m_letterOffsetY = (m_contentHeight + m_textDesiredHeight) / 2; break;
    case TextVAlignment::BOTTOM: m_letterOffsetY = m_textDesiredHeight; break;
    }
}

float LabelTextLayout::letterScale() const
{
    if (m_in.isBMFont && m_in.bmFontSize > 0) return m_bmfontScale;
    if (std::fabs(m_in.bmFontSize) < kFloatEpsilon) return 0;
    return 1;
}

bool LabelTextLayout::isHorizontalClamped(float x, int lineIndex) const
{
    bool outside = x > m_contentWidth || x < 0;
    if (!m_in.enableWrap) return outside;
    // With wrapping on, a letter outside the box counts only if its line is itself too wide.
    return outside && size_t(lineIndex) < m_lineWidths.size() && m_lineWidths[size_t(lineIndex)] > m_contentWidth;
}

bool LabelTextLayout::isHorizontalClamp() const
{
    if (m_in.labelWidth <= 0) return false;
    LetterDefinition def;
    for (int i = 0; i < m_lengthOfString && i < int(m_letters.size()); ++i) {
        const LetterInfo& info = m_letters[size_t(i)];
        if (!info.valid) continue;
        letterDefinition(info.utf32Char, def);
        if (info.positionX + def.width / 2 * m_bmfontScale > m_contentWidth) {
            if (!m_in.enableWrap) return true;
            if (size_t(info.lineIndex) < m_lineWidths.size() && m_lineWidths[size_t(info.lineIndex)] > m_contentWidth)
                return true;
        }
    }
    return false;
}

// Returns false at the first letter that calls for shrinking, leaving the quads emitted so far in
// the sink; the next pass clears them. Passing true hides such letters instead, so the pass runs
// to the end.
bool LabelTextLayout::updateQuads(bool clampInsteadOfShrink)
{
    if (m_sink) m_sink->clearQuads();
    LetterDefinition def;
    for (int i = 0; i < m_lengthOfString && i < int(m_letters.size()); ++i) {
        LetterInfo& info = m_letters[size_t(i)];
        // A letter that gets no quad must not keep an index another letter
        // now owns.
        info.atlasIndex = -1;
        if (!info.valid) continue;
        letterDefinition(info.utf32Char, def);
        float u = def.U, v = def.V, w = def.width, h = def.height;
        float y = info.positionY + m_letterOffsetY;
        if (m_in.labelHeight > 0) {
            if (y > m_tailoredTopY) {
                // Trimming the top moves the texture origin down by the same amount: with a limit
                // of 100, y = 104 and height 20, v grows by 4, the height becomes 16 and y becomes
                // 100.
                float excess = y - m_tailoredTopY;
                v += excess;
                h -= excess;
                y -= excess;
            }
            if (y - def.height * m_bmfontScale < m_tailoredBottomY) {
                h = y < m_tailoredBottomY ? 0 : y - m_tailoredBottomY;
            }
        }
        float lineOffset = size_t(info.lineIndex) < m_linesOffsetX.size() ? m_linesOffsetX[size_t(info.lineIndex)] : 0;
        if (m_in.labelWidth > 0) {
            float centreX = info.positionX + def.width / 2 * m_bmfontScale + lineOffset;
            if (isHorizontalClamped(centreX, info.lineIndex)) {
                if (m_in.overflow == LabelOverflow::CLAMP) {
                    w = 0;
                } else if (m_in.overflow == LabelOverflow::SHRINK) {
                    if (m_contentWidth > def.width && !clampInsteadOfShrink) return false;
                    w = 0;
                }
            }
        }
        if (h > 0 && w > 0 && m_sink) {
            // The quad is appended to its glyph page, so its index is the page's current count and
            // is unique only within that page.
            int index = m_sink->quadCount(def.textureID);
            info.atlasIndex = index;
            m_sink->insertQuad(def.textureID, index, u, v, w, h, info.positionX + lineOffset, y, letterScale());
        }
    }
    return true;
}

bool LabelTextLayout::testHolds(ClampTest test) const
{
    return test == ClampTest::Vertical ? isVerticalClamp() : isHorizontalClamp();
}

// Tries sizes one unit smaller at a time, with a full rewrap for each, until the test passes.
// Returns 0 if no trial was made.
float LabelTextLayout::shrinkToFit(ClampTest test)
{
    const float fontSize = m_in.renderingFontSize;
    const float lineHeight = m_lineHeight;
    int i = 0;
    float lastSize = 0;
    while (testHolds(test)) {
        ++i;
        float newSize = fontSize - float(i);
        if (newSize <= 0) break;
        lastSize = newSize;
        // Each trial scales from the original size, so rounding does not build up: from 20, the
        // first trial is 19 at scale 0.95, and a line height of 40 becomes 38.
        m_definitionScale = newSize / fontSize;
        m_lineHeight = lineHeight * m_definitionScale;
        runWrap();
        computeLineOffsets();
    }
    // Later glyph lookups must see full-size metrics again, so both values are restored; letters
    // and line widths keep the last trial's results.
    m_lineHeight = lineHeight;
    m_definitionScale = 1;
    // When even size 1 does not fit, size 1 is the smallest that still shows
    // letters; size 0 would make an atlas without glyphs.
    return lastSize;
}

}  // namespace engine2d
