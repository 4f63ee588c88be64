#include "engine/2d/Label.h"

#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/TextureAtlas.h"
#include "engine/font/FontAtlasCache.h"
#include "tests/engine/2d/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using engine2d::Color3B;
using engine2d::Color4B;
using engine2d::Label;
using engine2d::LabelLetter;
using engine2d::LabelType;
using engine2d::TextHAlignment;
using engine2d::TextVAlignment;

namespace {

class LabelTest : public spritetest::SpriteTest {
protected:
    void TearDown() override
    {
        scenetest::clearPool();
        engine2d::FontAtlasCache::purgeCachedData();
        spritetest::SpriteTest::TearDown();
    }

    // A label over a character map of four 10 x 20 cells, 'a' to 'd'.
    Label* charMapLabel(const std::string& text)
    {
        Label* label = Label::create();
        EXPECT_TRUE(label->setCharMap(spritetest::makeTexture(40, 20), 10, 20, 'a'));
        label->setString(text);
        return label;
    }

    static const engine2d::TextureAtlas* page0(Label* label)
    {
        return label->getBatchNodes().empty() ? nullptr : label->getBatchNodes()[0]->getTextureAtlas();
    }
};

TEST_F(LabelTest, NewLabelIsAnEmptySystemFontLabel)
{
    Label* label = Label::create();
    EXPECT_EQ(label->getLabelType(), LabelType::SYSTEM_FONT);
    EXPECT_EQ(label->getSystemFontName(), "Helvetica");
    EXPECT_EQ(label->getSystemFontSize(), 12);
    EXPECT_TRUE(label->isWrapEnabled());
    EXPECT_EQ(label->getOverflow(), Label::Overflow::NONE);
    EXPECT_TRUE(label->getTextColor() == Color4B(255, 255, 255, 255));
    EXPECT_EQ(label->getBlendFunc(), (engine2d::BlendFunc{1, 771}));
    EXPECT_EQ(label->getTTFConfig().fontSize, 12);
}

TEST_F(LabelTest, DescriptionEndsWithTheText)
{
    Label* label = Label::create();
    label->setTag(5);
    label->setString("Hi");
    EXPECT_EQ(label->getDescription(), "<Label | Tag = 5, Label = >Hi");
}

TEST_F(LabelTest, CharMapLabelLaysOutOneQuadPerLetter)
{
    Label* label = charMapLabel("abcd");
    EXPECT_EQ(label->getContentSize().width, 40);
    EXPECT_EQ(label->getContentSize().height, 20);
    EXPECT_FALSE(label->isContentDirty());
    ASSERT_NE(page0(label), nullptr);
    EXPECT_EQ(page0(label)->getTotalQuads(), 4);
    EXPECT_EQ(label->getStringLength(), 4);
}

TEST_F(LabelTest, SetStringKeepsTheOldTextWhenTheUtf8IsBroken)
{
    Label* label = charMapLabel("ab");
    label->getContentSize();
    label->setString("a\xC3");
    EXPECT_EQ(label->getStringLength(), 2);
}

TEST_F(LabelTest, GetLetterReturnsOneLetterPerVisibleCharacter)
{
    Label* label = charMapLabel("ab d");  // ' ' is not in the map
    LabelLetter* b = label->getLetter(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(label->getLetter(1), b);
    EXPECT_EQ(b->getAtlasIndex(), 1);
    EXPECT_EQ(b->getPosition().x, 15);
    EXPECT_EQ(label->getLetter(2), nullptr);
    EXPECT_EQ(label->getLetter(4), nullptr);
    EXPECT_EQ(label->getLetter(-1), nullptr);
    EXPECT_EQ(Label::create()->getLetter(0), nullptr);

    // A shorter text drops the letters past its end.
    label->setString("a");
    label->getContentSize();
    EXPECT_EQ(label->getLetter(1), nullptr);
    EXPECT_EQ(label->getChildrenCount(), 0);
}

TEST_F(LabelTest, LetterWithoutQuadWritesNoOtherLettersQuad)
{
    Label* label = charMapLabel("abc");
    label->getContentSize();  // c gets quad 2 first
    label->setOverflow(Label::Overflow::CLAMP);
    label->setWrapEnabled(false);
    label->setDimensions(24, 0);  // c's centre (25) lies outside
    LabelLetter* c = label->getLetter(2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getAtlasIndex(), -1);
    const engine2d::TextureAtlas* atlas = page0(label);
    ASSERT_EQ(atlas->getTotalQuads(), 2);
    const std::vector<engine2d::TexturedQuad> before(atlas->getQuads(), atlas->getQuads() + 2);

    c->setPosition(engine2d::Vec2(3, 3));
    c->setDirty(true);
    c->updateTransform();
    c->setVisible(false);

    ASSERT_EQ(atlas->getTotalQuads(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(atlas->getQuads()[i].tl.x, before[size_t(i)].tl.x);
        EXPECT_EQ(atlas->getQuads()[i].tl.a, before[size_t(i)].tl.a);
    }
}

TEST_F(LabelTest, HiddenLetterClearsOnlyItsOwnQuadAlpha)
{
    Label* label = charMapLabel("abc");
    LabelLetter* b = label->getLetter(1);
    ASSERT_NE(b, nullptr);
    b->setVisible(false);
    const engine2d::TextureAtlas* atlas = page0(label);
    EXPECT_EQ(atlas->getQuads()[0].bl.a, 255);
    EXPECT_EQ(atlas->getQuads()[1].bl.a, 0);
    EXPECT_EQ(atlas->getQuads()[2].bl.a, 255);
}

TEST_F(LabelTest, NodeColourReachesEveryQuad)
{
    Label* label = charMapLabel("abc");
    label->getContentSize();
    label->setColor(Color3B(255, 0, 0));
    const engine2d::TextureAtlas* atlas = page0(label);
    for (int i = 0; i < atlas->getTotalQuads(); ++i) {
        EXPECT_EQ(atlas->getQuads()[i].tr.r, 255);
        EXPECT_EQ(atlas->getQuads()[i].tr.g, 0);
    }
    // The text colour is stored but does not relay an atlas label.
    label->setTextColor(Color4B(0, 255, 0, 255));
    EXPECT_FALSE(label->isContentDirty());
}

TEST_F(LabelTest, OverflowRules)
{
    Label* label = charMapLabel("abc");
    label->getContentSize();
    label->setOverflow(Label::Overflow::SHRINK);
    EXPECT_EQ(label->getOverflow(), Label::Overflow::NONE);

    label->setDimensions(30, 50);
    label->setWrapEnabled(false);
    label->setOverflow(Label::Overflow::RESIZE_HEIGHT);
    EXPECT_EQ(label->getDimensions().height, 0);
    EXPECT_TRUE(label->isWrapEnabled());
    label->setWrapEnabled(false);
    EXPECT_TRUE(label->isWrapEnabled());
    label->setDimensions(30, 80);
    EXPECT_EQ(label->getDimensions().height, 0);
}

TEST_F(LabelTest, FailedFontSetterLeavesAnEmptySystemFontLabel)
{
    Label* label = charMapLabel("abc");
    label->getContentSize();
    EXPECT_FALSE(label->setCharMap("no/such/map.plist"));
    EXPECT_EQ(label->getLabelType(), LabelType::SYSTEM_FONT);
    EXPECT_EQ(label->getFontAtlas(), nullptr);
    EXPECT_EQ(label->getString(), "");
    EXPECT_TRUE(label->getBatchNodes().empty());
}

TEST_F(LabelTest, AlignmentMovesTheQuads)
{
    struct Case {
        TextHAlignment h;
        float firstX;
    };
    const Case kCases[] = {{TextHAlignment::LEFT, 0}, {TextHAlignment::CENTER, 20}, {TextHAlignment::RIGHT, 40}};
    for (const Case& c : kCases) {
        Label* label = charMapLabel("ab");
        label->setDimensions(60, 20);
        label->setAlignment(c.h, TextVAlignment::TOP);
        label->getContentSize();
        EXPECT_EQ(page0(label)->getQuads()[0].bl.x, c.firstX) << int(c.h);
    }
}

}  // namespace
