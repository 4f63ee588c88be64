// The text widget: its size kept in step with the label, a custom size as
// the label's centred box, the pressed scale, the font kind by name and
// cloning. The label draws from a character map made by the test, so its
// natural sizes are exact: 10 x 25 per letter.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/2d/Label.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/ui/Text.h"
#include "tests/engine/2d/SpriteTestSupport.h"
#include "tests/engine/font/FontFixtures.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine2d::Label;
using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::Text;

// Builds on the running scene of the base fixture, so a test can look at a bare widget or put it
// in the scene, where drawing and touches reach it. Sizes are read straight after a setter; the
// label's scale and position are read after visit().
class TextTest : public uitest::WidgetSceneTest {
protected:
    // The order matters: the base class first empties the scene and clears the pool, which lets go
    // of the widgets and their labels, and only then are the cached font atlases those labels may
    // draw from dropped.
    void TearDown() override
    {
        uitest::WidgetSceneTest::TearDown();
        engine2d::FontAtlasCache::purgeCachedData();
    }
    // The cast is unchecked and rests on the text widget's renderer being a Label. The pointer is
    // borrowed from the widget and must not be used after the widget is gone.
    static Label* label(Text* t) { return static_cast<Label*>(t->getVirtualRenderer()); }
    // A text widget whose label draws 'a' to 'd' from 10 x 25 cells.
    static Text* charMapText(const std::string& text)
    {
        // Created empty so that the setString below is a real change, made once the character map
        // is in place. Had create been given the text, the same string again would be skipped and
        // the widget would keep the size it got from the fallback font.
        Text* t = Text::create("", "NoSuchFont", 12);
        // A 40 x 25 texture cut into 10 x 25 cells holds 40 / 10 = 4 letters, so texts must keep
        // to 'a' to 'd' for the widths to be exact.
        EXPECT_TRUE(label(t)->setCharMap(spritetest::makeTexture(40, 25), 10, 25, 'a'));
        t->setString(text);
        return t;
    }
    // The state the next visit leaves the label in.
    void visit(Text* t)
    {
        // Lets a test visit the same widget more than once without adding it to the scene again.
        if (!t->getParent())
            scene->addChild(t);
        scenetest::setDrawn(true);
        scenetest::setDrawn(false);
    }
};

TEST_F(TextTest, FollowsTheLabelsSize)
{
    Text* t = charMapText("abcd");
    EXPECT_EQ(t->getDescription(), "Label");
    EXPECT_EQ(t->getString(), "abcd");
    // 4 letters x 10 = 40 wide and one row of 25 high, with no visit needed: setString itself
    // brings the widget's size up to date.
    EXPECT_FLOAT_EQ(t->getContentSize().width, 40);
    EXPECT_FLOAT_EQ(t->getContentSize().height, 25);
    t->setString("ab");
    EXPECT_FLOAT_EQ(t->getContentSize().width, 20);

    // The same string again changes nothing: the size is not recomputed even
    // though the label's would now differ.
    label(t)->setCharMap(spritetest::makeTexture(80, 50), 20, 50, 'a');
    t->setString("ab");
    EXPECT_FLOAT_EQ(t->getContentSize().width, 20);
    // A different string makes the widget ask the label again, which now has cells 20 wide: 3 x 20
    // = 60.
    t->setString("abc");
    EXPECT_FLOAT_EQ(t->getContentSize().width, 60);
}

// A name that leads to a font file gives kind 1 and goes into the label's TTF config; other names
// give kind 0 and go in as a system font name. A missing path is therefore not an error, and it
// reaches the label unchanged.
TEST_F(TextTest, FontKindFromTheName)
{
    const std::string ttf = fontfixtures::dejaVu("DejaVuSans.ttf");
    // Asserted, because with an empty path the first case would no longer be about an existing
    // file.
    ASSERT_FALSE(ttf.empty());
    struct Case {
        const char* name;
        std::string font;
        // 1 for a font file, 0 for a system font; it also picks which of the label's settings are
        // checked below.
        int kind;
    };
    const Case kCases[] = {
        {"existing font file", ttf, 1},
        {"any other name: a system font", "Thonburi", 0},
        {"a missing file", "/nonexistent/font.ttf", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Text* t = Text::create("Loaded Control String", c.font, 24);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getFontKind(), c.kind);
        EXPECT_EQ(t->getFontName(), c.font);
        EXPECT_FLOAT_EQ(t->getFontSize(), 24);
        if (c.kind == 1) {
            EXPECT_EQ(label(t)->getTTFConfig().fontFilePath, c.font);
            EXPECT_FLOAT_EQ(label(t)->getTTFConfig().fontSize, 24);
            EXPECT_GT(t->getContentSize().width, 0) << "the widget takes the label's size";
            // Compared with the label and not with a number, since the width depends on the glyphs
            // of the font.
            EXPECT_FLOAT_EQ(t->getContentSize().width, label(t)->getContentSize().width);
            // A later size change has to reach the label's TTF config too, not just the value the
            // widget reports.
            t->setFontSize(36);
            EXPECT_FLOAT_EQ(label(t)->getTTFConfig().fontSize, 36);
        } else {
            EXPECT_EQ(label(t)->getSystemFontName(), c.font);
            EXPECT_FLOAT_EQ(label(t)->getSystemFontSize(), 24);
        }
    }
}

// With a custom size the label lays its text out in a box of that size,
// centred, and is scaled by the box over the size it then reports (1 with
// this label, which reports its box); an empty label reports no size and
// is left at scale 1 where it was.
TEST_F(TextTest, CustomSizeBecomesTheLabelsBox)
{
    struct Case {
        const char* name;
        const char* text;
        Size custom;
        // Where the label should sit inside the widget. Centred means half the custom size, so 200
        // x 50 gives (100, 25).
        Vec2 position;
    };
    // Ten letters need 100 of the 200 wide box, while "abcd" needs 40 where the box gives 20. Both
    // expect scale 1, so text too wide for its box is not shrunk to fit.
    const Case kCases[] = {
        {"box larger than the text", "abcdabcdab", Size(200, 50), Vec2(100, 25)},
        {"box narrower than the text", "abcd", Size(20, 50), Vec2(10, 25)},
        {"empty text", "", Size(200, 50), Vec2(0, 0)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Text* t = charMapText(c.text);
        // Following the label is switched off first, so that the size set next is kept as the box
        // and does not give way to the label's natural size.
        t->ignoreContentAdaptWithSize(false);
        t->setContentSize(c.custom);
        visit(t);
        // The box is handed to the label for the empty text as well; only the position differs in
        // that case.
        EXPECT_FLOAT_EQ(label(t)->getDimensions().width, c.custom.width);
        EXPECT_FLOAT_EQ(label(t)->getDimensions().height, c.custom.height);
        EXPECT_FLOAT_EQ(label(t)->getScaleX(), 1.0f);
        EXPECT_FLOAT_EQ(label(t)->getScaleY(), 1.0f);
        EXPECT_FLOAT_EQ(label(t)->getPosition().x, c.position.x);
        EXPECT_FLOAT_EQ(label(t)->getPosition().y, c.position.y);
        t->removeFromParent();
    }
    // Following the label again: its own size, scale 1.
    Text* t = charMapText("abcd");
    // Goes through the boxed state first, so that following the label again has an 80 wide box to
    // undo.
    t->ignoreContentAdaptWithSize(false);
    t->setContentSize(Size(80, 50));
    visit(t);
    t->ignoreContentAdaptWithSize(true);
    visit(t);
    EXPECT_FLOAT_EQ(label(t)->getScaleX(), 1.0f);
    EXPECT_FLOAT_EQ(t->getContentSize().width, label(t)->getContentSize().width);
}

TEST_F(TextTest, PressedLabelGrowsWhenTouchScalingIsOn)
{
    struct Case {
        const char* name;
        bool scaling;
        bool custom;  // a box twice its width
        // The label's x scale between touch down and touch up, then after it. The custom box must
        // not alter either: 80 over a reported 80 is 1 at rest, and the press takes that to 1.5.
        float pressedX, releasedX;
    };
    const Case kCases[] = {
        {"scaling on", true, false, 1.5f, 1.0f},
        {"scaling on, custom size", true, true, 1.5f, 1.0f},
        {"scaling off", false, false, 1.0f, 1.0f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Text* t = charMapText("abcd");
        if (c.custom) {
            t->ignoreContentAdaptWithSize(false);
            t->setContentSize(Size(80, 25));
        }
        t->setTouchEnabled(true);
        t->setTouchScaleChangeEnabled(c.scaling);
        // The touch lands on the widget's own position. With a centred anchor the 40 wide text
        // spans 80 to 120, and the custom box 60 to 140.
        t->setPosition(Vec2(100, 100));
        visit(t);
        down(100, 100);
        EXPECT_FLOAT_EQ(label(t)->getScaleX(), c.pressedX);
        up(100, 100);
        EXPECT_FLOAT_EQ(label(t)->getScaleX(), c.releasedX);
        t->removeFromParent();
        // Removed widgets can still be held by the pool, so it is cleared before the next case
        // puts its widget at the same point.
        scenetest::clearPool();
    }
}

TEST_F(TextTest, AutoRenderSizeAndTextArea)
{
    Text* t = charMapText("abcd");
    EXPECT_FLOAT_EQ(t->getAutoRenderSize().width, 40);
    t->ignoreContentAdaptWithSize(false);
    // The text area is the custom size by another name: the width of 100 also comes back from
    // getCustomSize and getContentSize.
    t->setTextAreaSize(Size(100, 30));
    EXPECT_FLOAT_EQ(t->getCustomSize().width, 100);
    EXPECT_FLOAT_EQ(t->getContentSize().width, 100);
    EXPECT_FLOAT_EQ(t->getTextAreaSize().height, 30);
    // Measures the text as if there were no box, so the answer is 4 x 10 = 40 by 25 and not the
    // 100 x 30 area.
    Size natural = t->getAutoRenderSize();
    EXPECT_FLOAT_EQ(natural.width, 40);
    EXPECT_FLOAT_EQ(natural.height, 25);
    EXPECT_FLOAT_EQ(t->getTextAreaSize().width, 100) << "the box comes back afterwards";

    t->setTextHorizontalAlignment(engine2d::TextHAlignment::RIGHT);
    t->setTextVerticalAlignment(engine2d::TextVAlignment::BOTTOM);
    EXPECT_EQ(t->getTextHorizontalAlignment(), engine2d::TextHAlignment::RIGHT);
    EXPECT_EQ(t->getTextVerticalAlignment(), engine2d::TextVAlignment::BOTTOM);
    t->setTextColor(engine2d::Color4B(1, 2, 3, 4));
    EXPECT_EQ(t->getTextColor().b, 3);
    // The text has letters 0 to 3; an index past the end answers null, so callers have to check
    // the result.
    EXPECT_NE(t->getLetter(0), nullptr);
    EXPECT_EQ(t->getLetter(99), nullptr);
}

TEST_F(TextTest, CloneCopiesTextFontAndLook)
{
    const std::string ttf = fontfixtures::dejaVu("DejaVuSans.ttf");
    ASSERT_FALSE(ttf.empty());
    Text* model = Text::create("Loaded Control String", ttf, 14);
    model->setTextColor(engine2d::Color4B(10, 20, 30, 255));
    model->setTouchScaleChangeEnabled(true);
    model->setTextHorizontalAlignment(engine2d::TextHAlignment::CENTER);
    // clone() hands back a widget pointer, so the cast also proves that the copy is a Text and not
    // a plain widget.
    auto* copy = dynamic_cast<Text*>(model->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getString(), "Loaded Control String");
    EXPECT_EQ(copy->getFontName(), ttf);
    EXPECT_EQ(copy->getFontKind(), 1);
    EXPECT_FLOAT_EQ(copy->getFontSize(), 14);
    EXPECT_EQ(copy->getTextColor().g, 20);
    EXPECT_TRUE(copy->isTouchScaleChangeEnabled());
    EXPECT_EQ(copy->getTextHorizontalAlignment(), engine2d::TextHAlignment::CENTER);
    // The width follows from text, font and size together, so equal widths show that the copy
    // really laid its label out.
    EXPECT_FLOAT_EQ(copy->getContentSize().width, model->getContentSize().width);
}

// Each look is put on the model's label directly, past the widget, so clone() has to take it from
// the label.
TEST_F(TextTest, CloneCopiesTheLabelsEffectAndShadow)
{
    const std::string ttf = fontfixtures::dejaVu("DejaVuSans.ttf");
    ASSERT_FALSE(ttf.empty());
    using engine2d::Color4B;
    using engine2d::LabelEffect;
    // The case lambdas capture these colours by reference, so they must live as long as the case
    // table.
    const Color4B red(255, 0, 0, 255);
    const Color4B blue(0, 0, 255, 128);
    struct Case {
        const char* name;
        std::string font;
        std::function<void(Label*)> look;
        LabelEffect effect;
        // From here on, what the copy's label must report. Cases without an effect or a shadow
        // still list opaque black and zeros, so a clone that switched something on by itself would
        // fail.
        Color4B effectColor;
        float outlineSize;
        bool shadow;
        Color4B shadowColor;
        Size shadowOffset;
        float shadowBlur;
    };
    const Case kCases[] = {
        {"plain", "NoSuchFont", [](Label*) {}, LabelEffect::NORMAL, Color4B(0, 0, 0, 255), 0, false,
         Color4B(0, 0, 0, 255), Size(0, 0), 0},
        {"glow from a font file", ttf, [&](Label* l) { l->enableGlow(red); }, LabelEffect::GLOW, red, 0, false,
         Color4B(0, 0, 0, 255), Size(0, 0), 0},
        {"outline on a system font", "NoSuchFont", [&](Label* l) { l->enableOutline(red, 3); }, LabelEffect::OUTLINE,
         red, 3, false, Color4B(0, 0, 0, 255), Size(0, 0), 0},
        {"shadow alone", "NoSuchFont", [&](Label* l) { l->enableShadow(blue, Size(2, -3), 1); }, LabelEffect::NORMAL,
         Color4B(0, 0, 0, 255), 0, true, blue, Size(2, -3), 1},
        {"outline and shadow", "NoSuchFont",
         [&](Label* l) {
             // The colours are swapped against the single cases above, blue outline and red
             // shadow, so a clone that mixed up the two or let one overwrite the other would show.
             l->enableOutline(blue, 2);
             l->enableShadow(red, Size(-1, 4), 0);
         },
         LabelEffect::OUTLINE, blue, 2, true, red, Size(-1, 4), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Text* model = Text::create("Effect", c.font, 14);
        c.look(label(model));
        auto* copy = dynamic_cast<Text*>(model->clone());
        ASSERT_NE(copy, nullptr);
        const Label* l = label(copy);
        EXPECT_EQ(l->getLabelEffectType(), c.effect);
        EXPECT_EQ(Color4B(l->getEffectColor()), c.effectColor);
        EXPECT_FLOAT_EQ(l->getOutlineSize(), c.outlineSize);
        EXPECT_EQ(l->isShadowEnabled(), c.shadow);
        EXPECT_EQ(Color4B(l->getShadowColor()), c.shadowColor);
        EXPECT_FLOAT_EQ(l->getShadowOffset().width, c.shadowOffset.width);
        EXPECT_FLOAT_EQ(l->getShadowOffset().height, c.shadowOffset.height);
        EXPECT_FLOAT_EQ(l->getShadowBlurRadius(), c.shadowBlur);
    }
}

}  // namespace
