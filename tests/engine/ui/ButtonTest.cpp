// The button: its three looks driven by touches (with and without a pressed
// image and press zooming, on the action manager's clock), the disabled
// look, cap insets, the title and cloning.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/2d/Label.h"
#include "engine/2d/Scale9Sprite.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/base/ObjectFactory.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/scene/ActionManager.h"
#include "engine/ui/Button.h"
#include "tests/engine/2d/SpriteTestSupport.h"
#include "tests/engine/font/FontFixtures.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine2d::Label;
using engine2d::Rect;
using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::Button;
using engine2d::ui::Scale9Sprite;
using engine2d::ui::Widget;

// The fixture supplies the pictures, so the sizes in the tests follow from the names:
// "normal.png", "pressed.png" and "disabled.png" are 40 x 20, "wide.png" is 80 x 30, and the
// loader answers null for other names. Touches come through down() and up(), time through tick(),
// so nothing waits on a real clock.
class ButtonTest : public uitest::WidgetSceneTest {
protected:
    void SetUp() override
    {
        uitest::WidgetSceneTest::SetUp();
        // Images by name, made by the test: 40 x 20 each, "wide.png" 80 x 30.
        engine2d::SpriteTextures::setLoader([](const std::string& name) -> engine2d::Texture2D* {
            // A different size from the others, so a test can tell which look's image a result was
            // worked out from.
            if (name == "wide.png")
                return spritetest::makeTexture(80, 30);
            if (name == "normal.png" || name == "pressed.png" || name == "disabled.png")
                return spritetest::makeTexture(40, 20);
            return nullptr;
        });
    }
    void TearDown() override
    {
        // The scene goes first, so its nodes have let go of their textures and font atlases before
        // those are purged. The loader and both caches are reached through static calls and would
        // otherwise carry over into the next test.
        uitest::WidgetSceneTest::TearDown();
        engine2d::SpriteTextures::setLoader({});
        engine2d::SpriteTextures::purge();
        engine2d::FontAtlasCache::purgeCachedData();
    }

    // A button centred at (100, 100) in the running scene.
    Button* place(Button* b)
    {
        // With the 40 x 20 image the button covers x 80 to 120 and y 90 to 110, so the touches at
        // (100, 100) land on it. The scene holds the button from the next line on.
        b->setPosition(Vec2(100, 100));
        scene->addChild(b);
        return b;
    }
    // Advances the actions by dt seconds: the test's clock.
    static void tick(float dt) { scenetest::director()->getActionManager()->update(dt); }
};

TEST_F(ButtonTest, CreatedTouchableWithTheNormalImageSize)
{
    Button* b = Button::create("normal.png");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getDescription(), "Button");
    EXPECT_TRUE(b->isTouchEnabled());
    EXPECT_EQ(b->getBrightStyle(), Widget::BrightStyle::NORMAL);
    EXPECT_FLOAT_EQ(b->getContentSize().width, 40);
    EXPECT_FLOAT_EQ(b->getNormalTextureSize().height, 20);
    EXPECT_EQ(b->getVirtualRenderer(), b->getRendererNormal());
    // The virtual renderer follows the state, not the picture: it becomes the disabled one
    // although this button was given no disabled image.
    b->setEnabled(false);
    EXPECT_EQ(b->getVirtualRenderer(), b->getRendererDisabled());

    // Fitted before its next visit: the renderers take the content size, centred.
    b = place(Button::create("normal.png"));
    // Makes the button hold the 60 x 30 given next instead of following its 40 x 20 image.
    b->ignoreContentAdaptWithSize(false);
    b->setContentSize(Size(60, 30));
    // Fitting happens during a visit, so one draw is made before the checks and drawing is
    // switched off again after it.
    scenetest::setDrawn(true);
    scenetest::setDrawn(false);
    EXPECT_FLOAT_EQ(b->getRendererNormal()->getContentSize().width, 60);
    // Half of the new size: 60 / 2 = 30 here and 30 / 2 = 15 below. The looks that are hidden at
    // this moment are fitted too.
    EXPECT_FLOAT_EQ(b->getRendererClicked()->getPosition().x, 30);
    EXPECT_FLOAT_EQ(b->getRendererDisabled()->getPosition().y, 15);

    engine2d::ui::registerWidgetTypes();
    const auto* type = engine2d::ObjectFactory::getInstance()->findType("Button");
    ASSERT_NE(type, nullptr);
    // The factory hands back a general object, so the cast is what proves that the type registered
    // as "Button" makes buttons.
    auto* made = dynamic_cast<Button*>(type->creator());
    EXPECT_NE(made, nullptr);
}

// The scales of the looks while pressed and after release, by (pressed
// image, press zooming). The title follows the normal renderer without a
// pressed image and animates with the pressed one when zooming.
TEST_F(ButtonTest, PressedLookByPressedImageAndZoom)
{
    struct Case {
        const char* name;
        bool pressedImage;
        bool zoom;
        float normalPressed;   // normal renderer's scale while pressed
        float clickedAt0;      // pressed renderer at once
        float clickedAtHalf;   // after 0.025 s
        float clickedAtEnd;    // after 0.05 s
        // The title's scale after 0.05 s. It is checked at the end and after release, not on the
        // way.
        float titleAtEnd;
        // What is shown while the touch is down; after release the normal renderer alone is
        // expected, whatever the row.
        bool normalVisible, clickedVisible;
    };
    // Without a pressed image the zoom flag changes nothing: the normal renderer jumps to 1.1 and
    // stays visible. With one, the normal renderer is hidden, and zooming grows the pressed one
    // from 1 to 1.1 over 0.05 s, so halfway it is at 1 + 0.1 / 2 = 1.05. No row sets a zoom scale,
    // so 1.1 comes from the button's default.
    const Case kCases[] = {
        {"normal image only, zoom off", false, false, 1.1f, 1.0f, 1.0f, 1.0f, 1.1f, true, true},
        {"normal image only, zoom on", false, true, 1.1f, 1.0f, 1.0f, 1.0f, 1.1f, true, true},
        {"pressed image, zoom on", true, true, 1.1f, 1.0f, 1.05f, 1.1f, 1.1f, false, true},
        {"pressed image, zoom off", true, false, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Button* b = place(Button::create("normal.png", c.pressedImage ? "pressed.png" : ""));
        b->setPressZoomEnabled(c.zoom);
        // The title label has to exist before it is fetched below; setting a text makes it.
        b->setTitleText("go");
        Scale9Sprite* normal = b->getRendererNormal();
        Scale9Sprite* clicked = b->getRendererClicked();
        Label* title = b->getTitleLabel();
        ASSERT_NE(title, nullptr);

        down(100, 100);
        // Time is counted from this step, so the two steps of 0.025 s that follow land on the
        // middle and the end of the zoom.
        tick(0);  // the frame the zoom starts on
        EXPECT_EQ(normal->isVisible(), c.normalVisible);
        EXPECT_EQ(clicked->isVisible(), c.clickedVisible);
        EXPECT_FALSE(b->getRendererDisabled()->isVisible());
        EXPECT_NEAR(normal->getScaleX(), c.normalPressed, 1e-5);
        EXPECT_NEAR(clicked->getScaleX(), c.clickedAt0, 1e-5);
        tick(0.025f);
        EXPECT_NEAR(clicked->getScaleX(), c.clickedAtHalf, 1e-5);
        EXPECT_NEAR(clicked->getScaleY(), c.clickedAtHalf, 1e-5);
        tick(0.025f);
        EXPECT_NEAR(clicked->getScaleX(), c.clickedAtEnd, 1e-5);
        EXPECT_NEAR(title->getScaleX(), c.titleAtEnd, 1e-5);

        // The checks after this come before any tick: the looks must be back at scale 1 from the
        // release itself, not from an animation back.
        up(100, 100);
        EXPECT_TRUE(normal->isVisible());
        EXPECT_FALSE(clicked->isVisible());
        EXPECT_NEAR(normal->getScaleX(), 1.0f, 1e-6);
        EXPECT_NEAR(clicked->getScaleX(), 1.0f, 1e-6);
        EXPECT_NEAR(title->getScaleY(), 1.0f, 1e-6);
        // Twice the zoom's length, so a leftover animation would have had time to reach its end
        // scale and show up here.
        tick(0.1f);  // nothing left running that changes them again
        EXPECT_NEAR(clicked->getScaleX(), 1.0f, 1e-6);
        EXPECT_NEAR(title->getScaleX(), 1.0f, 1e-6);
        // The next row puts its button on the same spot, so this one must be gone or it could take
        // the touch.
        b->removeFromParent();
    }
}

// A release while the zoom is still growing jumps straight back to 1.
TEST_F(ButtonTest, ReleaseMidZoomStopsTheAnimation)
{
    Button* b = place(Button::create("normal.png", "pressed.png"));
    b->setPressZoomEnabled(true);
    down(100, 100);
    tick(0);
    // A fifth of the 0.05 s zoom, so the scale is above 1 but the action has not finished by
    // itself.
    tick(0.01f);
    EXPECT_GT(b->getRendererClicked()->getScaleX(), 1.0f);
    up(100, 100);
    tick(0.05f);
    EXPECT_FLOAT_EQ(b->getRendererClicked()->getScaleX(), 1.0f);
    // The scale alone does not prove that the zoom was stopped; the action manager must hold
    // nothing more for this renderer.
    EXPECT_EQ(scenetest::director()->getActionManager()->getNumberOfRunningActionsInTarget(b->getRendererClicked()),
              0u);
}

TEST_F(ButtonTest, DisabledLookByImages)
{
    struct Case {
        const char* name;
        const char* normal;
        const char* disabled;
        bool normalVisible, disabledVisible;
        // The state expected of the normal renderer while disabled. Greying goes through this
        // state, not through another image.
        Scale9Sprite::State normalState;
    };
    // Greying is the fallback for a button that has a normal image but no disabled one. With a
    // disabled image the renderers are swapped and the normal one keeps its plain state; with no
    // image there is nothing to grey.
    const Case kCases[] = {
        {"disabled image", "normal.png", "disabled.png", false, true, Scale9Sprite::State::NORMAL},
        {"normal image only: greyed", "normal.png", "", true, false, Scale9Sprite::State::GRAY},
        {"no image: nothing changes", "", "", true, false, Scale9Sprite::State::NORMAL},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Not put into the scene: the look has to change inside setEnabled, without waiting for a
        // visit.
        Button* b = Button::create(c.normal, "", c.disabled);
        b->setEnabled(false);
        EXPECT_EQ(b->getRendererNormal()->isVisible(), c.normalVisible);
        EXPECT_EQ(b->getRendererDisabled()->isVisible(), c.disabledVisible);
        EXPECT_EQ(b->getRendererNormal()->getState(), c.normalState);
        EXPECT_FALSE(b->getRendererClicked()->isVisible());
        // Enabling must undo both ways of looking disabled, the swap of renderers and the grey
        // state.
        b->setEnabled(true);
        EXPECT_TRUE(b->getRendererNormal()->isVisible());
        EXPECT_FALSE(b->getRendererDisabled()->isVisible());
        EXPECT_EQ(b->getRendererNormal()->getState(), Scale9Sprite::State::NORMAL);
    }
    // A disabled button takes no touch.
    Button* b = place(Button::create("normal.png"));
    std::string phases;
    // The callback writes into this local string through its address, so touches may reach the
    // button only while this test body runs.
    b->setTouchEventCallback(uitest::recordPhases(&phases));
    b->setEnabled(false);
    down(100, 100);
    up(100, 100);
    EXPECT_EQ(phases, "");
}

TEST_F(ButtonTest, CapInsetsAreRestrictedToTheImage)
{
    struct Case {
        const char* name;
        Rect insets;
        Size texture;
        Rect want;
    };
    // Width and height are judged separately. An inset longer than the image shrinks to 1 at the
    // image's middle: width 50 against 40 gives x = 40 / 2 = 20 and width 1, while y and height
    // stay as given. On an axis where the image has no length, both position and length become 0.
    const Case kCases[] = {
        {"inside", Rect(2, 3, 10, 5), Size(40, 20), Rect(2, 3, 10, 5)},
        {"too wide", Rect(2, 3, 50, 5), Size(40, 20), Rect(20, 3, 1, 5)},
        {"too tall", Rect(2, 3, 10, 25), Size(40, 20), Rect(2, 10, 10, 1)},
        {"both", Rect(2, 3, 41, 21), Size(40, 20), Rect(20, 10, 1, 1)},
        {"zero-width image", Rect(2, 3, 10, 5), Size(0, 20), Rect(0, 3, 0, 5)},
        {"no image at all", Rect(2, 3, 10, 5), Size(0, 0), Rect(0, 0, 0, 0)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Rect got = Button::restrictCapInsets(c.insets, c.texture);
        EXPECT_TRUE(got.equals(c.want)) << got.origin.x << "," << got.origin.y << " " << got.size.width << "x"
                                         << got.size.height;
    }
    // Per look, against that look's image, and handed on only in nine-slice mode.
    Button* b = Button::create("normal.png", "wide.png");
    // One rectangle, three results. Against the 40 x 20 normal image the width 60 is too much and
    // becomes 1 at x 20, while height 10 fits. Against the 80 x 30 pressed image it all fits. With
    // no disabled image everything is 0.
    b->setCapInsets(Rect(1, 1, 60, 10));
    EXPECT_TRUE(b->getCapInsetsNormalRenderer().equals(Rect(20, 1, 1, 10)));
    EXPECT_TRUE(b->getCapInsetsPressedRenderer().equals(Rect(1, 1, 60, 10)));
    EXPECT_TRUE(b->getCapInsetsDisabledRenderer().equals(Rect(0, 0, 0, 0))) << "no disabled image";
    // Setting insets does not switch nine-slice mode on; the button stores them until the mode is
    // asked for.
    EXPECT_FALSE(b->getRendererNormal()->isScale9Enabled());
    b->setScale9Enabled(true);
    EXPECT_TRUE(b->getRendererClicked()->isScale9Enabled());
    EXPECT_FALSE(b->isIgnoreContentAdaptWithSize()) << "nine-slice mode keeps the given size";
    b->setScale9Enabled(false);
    // The button followed its image before the mode was switched on, so that setting has to be
    // remembered and restored, not just left off.
    EXPECT_TRUE(b->isIgnoreContentAdaptWithSize()) << "and gives the old mode back";
}

// Regression: a replaced title stayed among the protected children, so the
// old label was drawn as well as the new one.
TEST_F(ButtonTest, SetTitleLabelTakesTheOldTitleOut)
{
    Button* b = place(Button::create("normal.png"));
    b->setTitleText("old");
    Label* old = b->getTitleLabel();
    ASSERT_NE(old, nullptr);
    // Drops the references the pool still holds, so the count read below covers lasting holders
    // alone. The button survives this because the scene holds it.
    scenetest::clearPool();
    const size_t before = b->getProtectedChildren().size();
    const int oldRefs = old->getReferenceCount();
    old->retain();  // the test watches it after the button lets go

    Label* fresh = Label::create();
    b->setTitleLabel(fresh);
    EXPECT_EQ(b->getTitleLabel(), fresh);
    EXPECT_EQ(b->getProtectedChildren().size(), before);
    EXPECT_EQ(old->getParent(), nullptr);
    // One is added for the retain above, and two go when the button lets go of the label as its
    // title and as its child. Starting from 2, that gives 2 + 1 - 2 = 1, the test's own reference.
    EXPECT_EQ(old->getReferenceCount(), oldRefs + 1 - 2) << "the title and child references both gone";
    EXPECT_EQ(fresh->getParent(), b);
    EXPECT_FLOAT_EQ(fresh->getPosition().x, 20) << "centred at half the content size";
    EXPECT_FLOAT_EQ(fresh->getPosition().y, 10);
    // May be the last reference, so the old label must not be used after this line.
    old->release();

    // Handing in the current title must not take it out and release it on the way to putting it
    // back.
    b->setTitleLabel(fresh);  // the current title: nothing
    EXPECT_EQ(b->getProtectedChildren().size(), before);
    // The text is read from the label now in place, which was made empty; "old" must not linger.
    EXPECT_EQ(b->getTitleText(), "");
}

// A file that exists for the life of the object, in a directory of its own. It holds a single "x",
// so it serves where a file's name and existence matter and not its content.
class TempFile {
public:
    explicit TempFile(const std::string& suffix)
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char dir[] = "/tmp/qv_button_XXXXXX";
        m_dir = mkdtemp(dir) ? dir : "/tmp";
        m_path = m_dir + "/font" + suffix;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the constructor returns.
        std::ofstream(m_path) << "x";
    }
    ~TempFile()
    {
        // The file goes before its directory, because rmdir removes empty directories only.
        std::remove(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

TEST_F(ButtonTest, TitleFontKindFromTheName)
{
    // The system's TrueType font (scripts/setup installs it).
    const std::string ttf = fontfixtures::dejaVu("DejaVuSans.ttf");
    ASSERT_FALSE(ttf.empty());
    // Has to outlive the loop: once the object goes, so does the file, and the name would no
    // longer point to an existing one.
    TempFile fnt(".FNT");  // the extension test is on the lower-cased name
    struct Case {
        const char* name;
        std::string font;
        engine2d::LabelType type;
    };
    const Case kCases[] = {
        {"existing font file", ttf, engine2d::LabelType::TTF},
        {"existing bitmap font in capitals", fnt.path(), engine2d::LabelType::BMFONT},
        {"no such file: a system font name", "Some Font", engine2d::LabelType::SYSTEM_FONT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Button* b = Button::create();
        // The size is set before the font name, so whichever kind of label the name leads to has
        // to pick up the size given earlier.
        b->setTitleFontSize(17.8f);
        EXPECT_FLOAT_EQ(b->getTitleFontSize(), 17) << "truncated";
        b->setTitleFontName(c.font);
        EXPECT_EQ(b->getTitleFontName(), c.font);
        Label* title = b->getTitleLabel();
        ASSERT_NE(title, nullptr);
        // A TrueType label keeps its name and size in its TTF config, a system font label in
        // fields of its own, so each kind is read back its own way.
        if (c.type == engine2d::LabelType::TTF) {
            EXPECT_EQ(title->getTTFConfig().fontFilePath, c.font);
            EXPECT_FLOAT_EQ(title->getTTFConfig().fontSize, 17);
        } else if (c.type == engine2d::LabelType::SYSTEM_FONT) {
            EXPECT_EQ(title->getLabelType(), engine2d::LabelType::SYSTEM_FONT);
            EXPECT_EQ(title->getSystemFontName(), c.font);
            EXPECT_FLOAT_EQ(title->getSystemFontSize(), 17);
        }
    }
    Button* b = Button::create();
    // Before a title is set the getters answer with defaults: no font name, no text and white.
    EXPECT_EQ(b->getTitleFontName(), "");
    EXPECT_EQ(b->getTitleText(), "");
    EXPECT_TRUE(b->getTitleColor() == engine2d::Color3B::WHITE);
    b->setTitleColor(engine2d::Color3B(1, 2, 3));
    EXPECT_TRUE(b->getTitleColor() == engine2d::Color3B(1, 2, 3));
    // The colour given has no alpha, so the label's four-part text colour has to be completed with
    // full opacity.
    EXPECT_EQ(b->getTitleLabel()->getTextColor().a, 255);
}

// Without a normal image a button that follows its renderer takes its
// title's size; with one, the image's.
TEST_F(ButtonTest, TitleSizesAButtonWithoutAnImage)
{
    const std::string ttf = fontfixtures::dejaVu("DejaVuSans.ttf");
    ASSERT_FALSE(ttf.empty());
    Button* b = Button::create();
    b->setTitleFontName(ttf);
    EXPECT_FLOAT_EQ(b->getContentSize().width, 0) << "no text yet: the (empty) image's size";
    b->setTitleText("Loaded");
    Label* title = b->getTitleLabel();
    ASSERT_NE(title, nullptr);
    // Measured from the label instead of written as numbers, since the size of the text depends on
    // the font.
    const Size titleSize = title->getContentSize();
    EXPECT_GT(titleSize.width, 0);
    EXPECT_FLOAT_EQ(b->getContentSize().width, titleSize.width);
    EXPECT_FLOAT_EQ(b->getContentSize().height, titleSize.height);
    EXPECT_FLOAT_EQ(b->getNormalSize().width, titleSize.width);
    // The button is now exactly as large as its title, so the centre is half the title's own
    // width.
    EXPECT_FLOAT_EQ(title->getPosition().x, titleSize.width / 2);

    Button* withImage = Button::create("normal.png");
    withImage->setTitleText("Loaded");
    EXPECT_FLOAT_EQ(withImage->getContentSize().width, 40);
    withImage->setTitleText("Loaded");  // the same text: nothing to do
    EXPECT_EQ(withImage->getTitleText(), "Loaded");
}

TEST_F(ButtonTest, CloneKeepsImagesInsetsTitleAndZoom)
{
    // The values set on the model differ from those of a new button, so a property that clone()
    // left out would show in the copy.
    Button* model = Button::create("normal.png", "pressed.png", "disabled.png");
    model->setScale9Enabled(true);
    model->setCapInsets(Rect(1, 2, 3, 4));
    model->setTitleText("go");
    model->setTitleColor(engine2d::Color3B(9, 8, 7));
    model->setPressZoomEnabled(true);
    model->setZoomScale(0.3f);

    auto* copy = dynamic_cast<Button*>(model->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isScale9Enabled());
    // The insets fit well inside the 40 x 20 image, so restricting them to it changes nothing and
    // the copy must have the same rectangle.
    EXPECT_TRUE(copy->getCapInsetsPressedRenderer().equals(Rect(1, 2, 3, 4)));
    EXPECT_EQ(copy->getTitleText(), "go");
    EXPECT_TRUE(copy->getTitleColor() == engine2d::Color3B(9, 8, 7));
    EXPECT_TRUE(copy->isPressZoomEnabled());
    EXPECT_FLOAT_EQ(copy->getZoomScale(), 0.3f);
    EXPECT_FLOAT_EQ(copy->getNormalTextureSize().width, 40);
    // The disabled renderer is shown only when it has an image; without one the copy would show
    // its normal image greyed.
    copy->setEnabled(false);
    EXPECT_TRUE(copy->getRendererDisabled()->isVisible()) << "the disabled image came along";
}

}  // namespace
