/*
 * Lays out short strings with LabelTextLayout and compares line widths, letter positions and
 * recorded quads with values worked out by hand. The fixture fills a font atlas with plain
 * numbers, and its layout() helper swaps the text and runs alignText against a sink that records
 * quads. Results are read back from both the layout object and the sink. Input settings carry over
 * between calls within a test, so a test that lays out twice must reset what it changed.
 */
#include "engine/2d/LabelTextLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/font/Font.h"

using engine2d::FontAtlas;
using engine2d::LabelLayoutInput;
using engine2d::LabelLayoutResult;
using engine2d::LabelOverflow;
using engine2d::LabelQuadSink;
using engine2d::LabelTextLayout;
using engine2d::LetterDefinition;
using engine2d::TextHAlignment;
using engine2d::TextVAlignment;

namespace {

// The fixture adds letters to the atlas by hand, so this font supplies neither an atlas nor
// kernings. The count is 0 to match the null array.
class NoAtlasFont : public engine2d::Font {
public:
    engine2d::FontAtlas* createFontAtlas() override { return nullptr; }
    std::unique_ptr<int[]> getHorizontalKernings(const std::u32string&, int& count) const override
    {
        count = 0;
        return nullptr;
    }
};

struct Quad {
    int page, index;
    float u, v, w, h, x, y, scale;
};

class RecordingSink : public LabelQuadSink {
public:
    // Tests that lay out several times expect the quads of the last run alone, so alignText has to
    // clear the sink before inserting.
    void clearQuads() override { quads.clear(); }
    int quadCount(int page) const override
    {
        int n = 0;
        for (const Quad& q : quads) n += q.page == page;
        return n;
    }
    void insertQuad(int page, int index, float u, float v, float w, float h, float x, float y, float scale) override
    {
        quads.push_back({page, index, u, v, w, h, x, y, scale});
    }
    std::vector<Quad> quads;
};

// A monospace atlas where numbers come out exact: every letter is 10 x 20
// points with a pen advance of 10, spaces are empty cells of the same
// advance. 'M' is narrow ink on a wide advance (10 wide, advance 50); 'W'
// is drawn 30 pixels left of the pen.
class LabelTextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* font = new NoAtlasFont();
        atlas = new FontAtlas(font);
        font->release();
        atlas->setLineHeight(20);
        for (char32_t c = U'a'; c <= U'z'; ++c) define(c, 10, 20, 10, 0);
        define(U' ', 0, 0, 10, 0);
        define(U'M', 10, 20, 50, 0);
        define(U'W', 10, 20, 10, -30);
        // The input holds the address of the member string, so layout() can replace the contents
        // without setting the pointer again.
        input.text = &text;
        input.lineHeight = 20;
        input.renderingFontSize = 20;
        input.bmFontSize = 20;
    }
    void TearDown() override { atlas->release(); }

    void define(char32_t c, float w, float h, int advance, float offsetX)
    {
        LetterDefinition d;
        d.U = float(c);  // lets a quad name its letter
        d.width = w;
        d.height = h;
        d.xAdvance = advance;
        d.offsetX = offsetX;
        d.validDefinition = true;
        atlas->addLetterDefinition(c, d);
    }

    LabelLayoutResult layout(const std::u32string& t)
    {
        text = t;
        return layout_.alignText(atlas, input, &sink);
    }

    FontAtlas* atlas = nullptr;
    std::u32string text;
    LabelLayoutInput input;
    LabelTextLayout layout_;
    RecordingSink sink;
};

TEST_F(LabelTextLayoutTest, EmptyTextOrNoAtlasGivesZeroSize)
{
    EXPECT_TRUE(layout(U"").finished);
    EXPECT_EQ(layout_.contentWidth(), 0);
    EXPECT_EQ(layout_.contentHeight(), 0);
    text = U"abc";
    EXPECT_TRUE(layout_.alignText(nullptr, input, &sink).finished);
    EXPECT_EQ(layout_.contentWidth(), 0);
}

// A line's width is the sum of its advances. With wrapping at 60, "hello " takes 6 x 10 = 60 and
// just fits, leaving "world" with 50. An empty line has width 0 but still adds 20 to the height,
// so "a\n\nbc" is 60 high.
TEST_F(LabelTextLayoutTest, BreaksLines)
{
    struct Case {
        const char32_t* text;
        bool wrap;
        float maxLineWidth;
        std::vector<float> lineWidths;
    };
    const Case kCases[] = {
        {U"abc", false, 0, {30}},
        {U"a\nb", false, 0, {10, 10}},
        {U"a\n\nbc", false, 0, {10, 0, 20}},
        // The trailing space stays on the line it ends.
        {U"hello world", true, 60, {60, 50}},
        {U"hello world", false, 60, {110}},
        // A word longer than the width is cut into pieces of that width.
        {U"abcdef", true, 30, {30, 30}},
        // A letter wider than the width is never moved off an empty line.
        {U"ab", true, 5, {10, 10}},
        {U"ab cd", true, 1000, {50}},
        // Characters the atlas lacks take no room.
        {U"a\u4e2db", false, 0, {20}},
    };
    for (const Case& c : kCases) {
        // c must stay a reference into kCases, because its address gives the case number shown on
        // failure.
        SCOPED_TRACE(&c - kCases);
        input.enableWrap = c.wrap;
        input.maxLineWidth = c.maxLineWidth;
        ASSERT_TRUE(layout(c.text).finished);
        EXPECT_EQ(layout_.lineWidths(), c.lineWidths);
        EXPECT_EQ(layout_.lineCount(), int(c.lineWidths.size()));
        EXPECT_EQ(layout_.textDesiredHeight(), 20.0f * float(c.lineWidths.size()));
    }
}

// The newline keeps a record, so letter indices match positions in the string and b is at index 2.
// Y grows upwards, which makes one line down -20.
TEST_F(LabelTextLayoutTest, NewlineIsAPlaceholderAndStartsALowerLine)
{
    layout(U"a\nb");
    const auto& letters = layout_.letters();
    ASSERT_EQ(layout_.letterCount(), 3);
    EXPECT_TRUE(letters[0].valid);
    EXPECT_FALSE(letters[1].valid);
    EXPECT_EQ(letters[1].utf32Char, U'\n');
    EXPECT_EQ(letters[2].lineIndex, 1);
    EXPECT_EQ(letters[2].positionX, 0);
    EXPECT_EQ(letters[2].positionY, -20);
}

// a moves the pen from 0 to 10. The letter after the backspace is placed there without moving the
// pen on, so b and c share x = 10.
TEST_F(LabelTextLayoutTest, BackspaceKeepsTheNextLetterOnThePen)
{
    layout(U"a\bbc");
    const auto& letters = layout_.letters();
    EXPECT_FALSE(letters[1].valid);
    EXPECT_EQ(letters[2].positionX, 10);
    EXPECT_EQ(letters[3].positionX, 10);

    // Past the width, b still never starts a line; c does.
    input.enableWrap = true;
    input.maxLineWidth = 10;
    layout(U"a\bbc");
    EXPECT_EQ(letters[2].lineIndex, 0);
    EXPECT_EQ(letters[2].positionX, 10);
    EXPECT_EQ(letters[3].lineIndex, 1);
    EXPECT_EQ(letters[3].positionX, 0);
}

TEST_F(LabelTextLayoutTest, KerningAndBitmapFontScaleMoveThePen)
{
    // The entry at a letter's own index adjusts the gap before it: b lands at 10 - 3 + 1 = 8 and c
    // at 8 + 10 + 0 + 1 = 19.
    const int kernings[] = {0, -3, 0};
    input.kernings = kernings;
    input.additionalKerning = 1;
    layout(U"abc");
    EXPECT_EQ(layout_.letters()[1].positionX, 8);
    EXPECT_EQ(layout_.letters()[2].positionX, 19);

    input.kernings = nullptr;
    input.additionalKerning = 0;
    input.isBMFont = true;
    // The scale is 40 / 20 = 2, which doubles both the advance of 10 and the line height of 20.
    input.bmFontSize = 40;
    input.bmFontOwnSize = 20;
    layout(U"ab");
    EXPECT_EQ(layout_.bmFontScale(), 2);
    EXPECT_EQ(layout_.letters()[1].positionX, 20);
    EXPECT_EQ(layout_.textDesiredHeight(), 40);
    ASSERT_EQ(sink.quads.size(), 2u);
    EXPECT_EQ(sink.quads[0].scale, 2);
}

// Three lines give 3 x 20 / 2 = 30 and the two gaps add 2 x 5, 40 in all. For the pen the spacing
// is first multiplied to 5 x 2 = 10, so b sits at -(20 + 10) / 2 = -15.
TEST_F(LabelTextLayoutTest, LineSpacingIsAddedUnscaled)
{
    input.contentScaleFactor = 2;
    input.lineSpacing = 5;
    layout(U"a\nb\nc");
    EXPECT_EQ(layout_.textDesiredHeight(), 3 * 20 / 2.0f + 2 * 5);
    // The pen moves by the scaled spacing.
    EXPECT_EQ(layout_.letters()[2].positionY, -(20 + 10) / 2.0f);
}

// The lines are 40 and 10 wide in a box of 100, so CENTER gives (100 - 40) / 2 = 30 and (100 - 10)
// / 2 = 45. The y offset is the top edge of a block 40 high: 100 at the top, 70 centred, 40 at the
// bottom.
TEST_F(LabelTextLayoutTest, AlignsLinesAndTheBlock)
{
    struct Case {
        TextHAlignment h;
        TextVAlignment v;
        std::vector<float> offsetsX;
        float offsetY;
    };
    const Case kCases[] = {
        {TextHAlignment::LEFT, TextVAlignment::TOP, {0, 0}, 100},
        {TextHAlignment::CENTER, TextVAlignment::CENTER, {30, 45}, 70},
        {TextHAlignment::RIGHT, TextVAlignment::BOTTOM, {60, 90}, 40},
    };
    input.labelWidth = 100;
    input.labelHeight = 100;
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.h));
        input.hAlignment = c.h;
        input.vAlignment = c.v;
        layout(U"abcd\nb");
        EXPECT_EQ(layout_.linesOffsetX(), c.offsetsX);
        EXPECT_EQ(layout_.letterOffsetY(), c.offsetY);
        ASSERT_EQ(sink.quads.size(), 5u);
        EXPECT_EQ(sink.quads[0].x, c.offsetsX[0]);
        EXPECT_EQ(sink.quads[0].y, c.offsetY);
    }
}

TEST_F(LabelTextLayoutTest, ClipsLettersToTheLabelHeight)
{
    // b's top is at 30 - 20 = 10, so only 10 of its 20 points remain inside the box.
    input.labelHeight = 30;
    layout(U"a\nb");
    ASSERT_EQ(sink.quads.size(), 2u);
    EXPECT_EQ(sink.quads[0].h, 20);
    EXPECT_EQ(sink.quads[1].y, 10);
    EXPECT_EQ(sink.quads[1].h, 10);

    input.labelHeight = 15;  // b lies wholly below the box
    layout(U"a\nb");
    ASSERT_EQ(sink.quads.size(), 1u);
    EXPECT_EQ(sink.quads[0].u, float(U'a'));
    EXPECT_EQ(layout_.letters()[2].atlasIndex, -1);
}

// A letter is kept or dropped by its centre: j's is at 95 and k's at 105, so ten of the twelve get
// quads.
TEST_F(LabelTextLayoutTest, ClampDropsLettersPastTheWidthButKeepsTheirRecords)
{
    input.overflow = LabelOverflow::CLAMP;
    input.labelWidth = 100;
    ASSERT_TRUE(layout(U"abcdefghijkl").finished);
    EXPECT_EQ(sink.quads.size(), 10u);
    EXPECT_EQ(layout_.letters()[10].positionX, 100);
    EXPECT_EQ(layout_.letters()[11].positionX, 110);
    EXPECT_EQ(layout_.letters()[9].atlasIndex, 9);
}

// The first run gives c quad 2. The second must overwrite that with -1, or the record would point
// at a quad the sink no longer holds.
TEST_F(LabelTextLayoutTest, LetterWithoutQuadDoesNotKeepAnOldAtlasIndex)
{
    layout(U"abc");
    ASSERT_EQ(layout_.letters()[2].atlasIndex, 2);
    input.overflow = LabelOverflow::CLAMP;
    input.labelWidth = 24;  // c's centre (25) is now outside
    layout(U"abc");
    ASSERT_EQ(sink.quads.size(), 2u);
    EXPECT_EQ(layout_.letters()[2].atlasIndex, -1);
}

// A width or height of 0 leaves that direction unlimited. At size 15 "abcde" reaches 4 x int(7.5)
// + 3.75 = 31.75, inside 35; at 16 it reaches 4 x 8 + 4 = 36.
TEST_F(LabelTextLayoutTest, ShrinkFindsTheLargestSizeThatFits)
{
    struct Case {
        const char32_t* text;
        float labelWidth, labelHeight, fontSize;
        float expectedSize;
    };
    const Case kCases[] = {
        // Two lines of s points each must fit in 30.
        {U"a\nb", 0, 30, 20, 15},
        // e's centre (4 x int(10 s / 20) + s / 4) must reach no further than 35.
        {U"abcde", 35, 0, 20, 15},
        // Nothing fits: the smallest size that still has glyphs.
        {U"a\nb", 0, 1, 3, 1},
        // Fits already.
        {U"a\nb", 0, 40, 20, 0},
    };
    input.overflow = LabelOverflow::SHRINK;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expectedSize);
        input.labelWidth = c.labelWidth;
        input.labelHeight = c.labelHeight;
        input.renderingFontSize = c.fontSize;
        LabelLayoutResult r = layout(c.text);
        EXPECT_EQ(r.shrinkToSize, c.expectedSize);
        // A non-zero size means the layout is not done: the caller has to apply that size and lay
        // out again.
        EXPECT_EQ(r.finished, c.expectedSize == 0);
    }
    // The atlas's own definitions are untouched by the trials.
    LetterDefinition d;
    ASSERT_TRUE(atlas->getLetterDefinition(U'a', d));
    EXPECT_EQ(d.width, 10);
    EXPECT_EQ(d.xAdvance, 10);
}

// M under RIGHT in a box of 35 starts at 35 - 50 = -15, which puts its centre at -10; W's centre
// is at -30 + 5 = -25. The layout must still report itself finished, with no size to try and the
// letter dropped.
TEST_F(LabelTextLayoutTest, ShrinkThatCannotHelpClampsInsteadOfFailingEveryFrame)
{
    struct Case {
        const char32_t* text;
        TextHAlignment h;
    };
    // Each letter's centre ends up left of the box, which shrinking ignores:
    // under RIGHT the wide advance pushes 'M' left; 'W' is drawn left of the pen.
    const Case kCases[] = {
        {U"M", TextHAlignment::RIGHT},
        {U"M", TextHAlignment::CENTER},
        {U"W", TextHAlignment::LEFT},
    };
    input.overflow = LabelOverflow::SHRINK;
    input.labelWidth = 35;
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.h));
        input.hAlignment = c.h;
        if (c.h == TextHAlignment::CENTER) input.labelWidth = 20;  // (20 - 50) / 2 + 5 < 0
        LabelLayoutResult r = layout(c.text);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.shrinkToSize, 0);
        EXPECT_TRUE(sink.quads.empty());
        EXPECT_EQ(layout_.letters()[0].atlasIndex, -1);
    }
}

// A bitmap font is scaled by 40 / 20 = 2, while another font stays at 1 for the same size. A size
// of 0 gives scale 0 for both.
TEST_F(LabelTextLayoutTest, LetterScaleFollowsTheBitmapFontSize)
{
    struct Case {
        bool bmFont;
        float bmFontSize;
        float scale;
    };
    const Case kCases[] = {{true, 40, 2}, {false, 40, 1}, {false, 0, 0}, {true, 0, 0}};
    input.bmFontOwnSize = 20;
    for (const Case& c : kCases) {
        input.isBMFont = c.bmFont;
        input.bmFontSize = c.bmFontSize;
        layout(U"a");
        EXPECT_EQ(layout_.letterScale(), c.scale) << c.bmFont << " " << c.bmFontSize;
    }
}

}  // namespace
