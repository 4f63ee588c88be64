/*
 * Checks text labels of each font kind: character map, bitmap font, TrueType and system font.
 * Setters mostly just mark a label dirty; getContentSize(), getLetter(), getBoundingBox() or a
 * visit then runs the layout, which fills the quads of an atlas page or makes one sprite for
 * system-font text. Tests therefore set up a label, force a layout and read quads, letters or
 * sprites, or call the fixture's render() and read the recording device. The font atlas cache, the
 * event dispatcher and the font hooks are shared between labels, so the fixture sets them up and
 * resets them around each test.
 */
#include "engine/2d/Label.h"

#include "engine/2d/DrawNode.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/TextureAtlas.h"
#include "engine/font/Device.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontAtlasCache.h"
#include "engine/font/FontEnvironment.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "tests/engine/2d/SpriteTestSupport.h"
#include "tests/engine/font/FontFixtures.h"
#include "tests/support/TempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using engine2d::Color3B;
using engine2d::Color4B;
using engine2d::Color4F;
using engine2d::FontAtlasCache;
using engine2d::Label;
using engine2d::LabelEffect;
using engine2d::LabelLetter;
using engine2d::LabelType;
using engine2d::Mat4;
using engine2d::Size;
using engine2d::TextHAlignment;
using engine2d::TextVAlignment;
using engine2d::TTFConfig;

namespace {

// A fixed system path. Tests that need real glyphs ask haveDejaVu() first and skip when the file
// is absent, so that a machine without the font does not report failures.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class LabelTest : public spritetest::SpriteTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before anything else here and torn down after everything
        // else.
        spritetest::SpriteTest::SetUp();
        // As a started director and the window layer set them up: atlas
        // events reach the labels through the director's dispatcher, texts
        // are drawn by the device rasteriser.
        dispatcherWasEnabled = scenetest::director()->getEventDispatcher()->isEnabled();
        scenetest::director()->getEventDispatcher()->setEnabled(true);
        // Neither this lambda nor the rasteriser below captures anything, so they hold no pointer
        // to the fixture object. The director is looked up again at each event.
        engine2d::FontEnvironment::setCustomEventSink([](const std::string& name, void* data) {
            scenetest::director()->getEventDispatcher()->dispatchCustomEvent(name, data);
        });
        engine2d::ImageHooks::setTextRasteriser([](const char* text, const engine2d::FontDefinition& definition,
                                                   int alignment, int& width, int& height, bool& premultiplied) {
            return engine2d::Device::getTextureDataForText(text, definition, alignment, width, height,
                                                           premultiplied);
        });
    }
    void TearDown() override
    {
        // The pool and the atlas cache are emptied while the event sink and the rasteriser are
        // still installed; only then are the hooks removed and the dispatcher put back.
        scenetest::clearPool();
        engine2d::FontAtlasCache::purgeCachedData();
        engine2d::FontEnvironment::setCustomEventSink(nullptr);
        engine2d::ImageHooks::setTextRasteriser(nullptr);
        scenetest::director()->getEventDispatcher()->setEnabled(dispatcherWasEnabled);
        scenetest::setDrawn(false);
        spritetest::SpriteTest::TearDown();
    }

    // State of the director's dispatcher before the test. It is put back in TearDown because the
    // director outlives the fixture.
    bool dispatcherWasEnabled = false;

    static bool haveDejaVu() { return std::filesystem::exists(kDejaVu); }

    // Reports a failed load but still returns the label: ASSERT_TRUE cannot be used in a function
    // that returns a value. Callers check haveDejaVu() first.
    Label* ttfLabel(const std::string& text, float size = 20)
    {
        Label* label = Label::create();
        EXPECT_TRUE(label->initWithTTF(text, kDejaVu, size));
        return label;
    }

    // Visits the label on a drawn frame and runs the renderer's pass; the
    // device log then holds this frame's calls only.
    void render(Label* label)
    {
        // Stays on after the call; TearDown switches it off again.
        scenetest::setDrawn(true);
        device->ClearLog();
        auto* renderer = scenetest::director()->getRenderer();
        // The visit lays out a dirty label and queues its commands. The device sees the draws only
        // when the renderer runs them on the next line.
        label->visit(renderer, Mat4::IDENTITY, 0);
        renderer->render();
    }

    // Compares program pointers, so it holds only if the label uses the very object that the cache
    // keeps under this key. A label without a program state gives false.
    static bool usesProgram(const Label* label, const char* key)
    {
        const engine2d::GLProgramState* state = label->getGLProgramState();
        return state && state->getGLProgram() == engine2d::GLProgramCache::getInstance()->getGLProgram(key);
    }

    // A label over a character map of four 10 x 20 cells, 'a' to 'd'.
    Label* charMapLabel(const std::string& text)
    {
        Label* label = Label::create();
        // A 40 x 20 texture cut into 10 x 20 cells gives 40 / 10 = 4 letters in one row, starting
        // at 'a'. Other characters, the blank included, have no glyph.
        EXPECT_TRUE(label->setCharMap(spritetest::makeTexture(40, 20), 10, 20, 'a'));
        label->setString(text);
        return label;
    }

    // Null when the label has no batch nodes, for example after a failed font setter. The quads
    // are those of the last layout, so force one before reading them.
    static const engine2d::TextureAtlas* page0(Label* label)
    {
        return label->getBatchNodes().empty() ? nullptr : label->getBatchNodes()[0]->getTextureAtlas();
    }
};

// These values hold before any setter or layout has run. SYSTEM_FONT and Overflow::NONE are also
// what later tests expect after a refused change.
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

// Four letters of width 10 in one row give 40 x 20. Asking for the content size runs the pending
// layout, which is why the dirty flag is off and page 0 holds its quads afterwards.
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
    // 0xC3 opens a two-byte UTF-8 sequence that has no second byte here, so the string is refused
    // as a whole. The length stays 2, that of "ab"; keeping the readable part would give 1.
    label->setString("a\xC3");
    EXPECT_EQ(label->getStringLength(), 2);
}

// Letters are made on request, by index in the text, and kept: asking twice for index 1 gives the
// same object. Its cell covers x from 10 to 20, so the centre is at 15. Null comes back for a
// character without a glyph (index 2), an index equal to the length (4), a negative index and a
// label without text.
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
    // The letter for b was a child of the label, so a count of 0 shows that it was removed and not
    // merely left out by getLetter().
    EXPECT_EQ(label->getChildrenCount(), 0);
}

// The first layout gives c quad 2. At a width of 24 the letter, which spans 20 to 30, is left out,
// and the new layout makes quads for a and b only. The letter's index must then be -1: a stale 2
// would point past the quads in use.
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
    // A copy of the quads and not a pointer to them, since a pointer would show any wrong write on
    // both sides of the comparison.
    const std::vector<engine2d::TexturedQuad> before(atlas->getQuads(), atlas->getQuads() + 2);

    // Moving, updating and hiding would each write to the letter's quad. With index -1 they must
    // leave the quads of a and b as they are.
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

// Hiding a letter keeps its quad in the atlas and sets the alpha of its vertices to 0. The quads
// after it keep their place, so the indices held by other letters stay valid.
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
    // The colour is written straight into the quads already laid out: the page is read below with
    // no layout in between.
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
    // A character map refuses SHRINK, so the mode stays NONE.
    EXPECT_EQ(label->getOverflow(), Label::Overflow::NONE);

    label->setDimensions(30, 50);
    label->setWrapEnabled(false);
    // With RESIZE_HEIGHT the height follows from the text. The 50 set above is dropped to 0 and
    // wrapping is forced on. While the mode lasts, switching wrapping off has no effect, and a new
    // height such as 80 becomes 0 too.
    label->setOverflow(Label::Overflow::RESIZE_HEIGHT);
    EXPECT_EQ(label->getDimensions().height, 0);
    EXPECT_TRUE(label->isWrapEnabled());
    label->setWrapEnabled(false);
    EXPECT_TRUE(label->isWrapEnabled());
    label->setDimensions(30, 80);
    EXPECT_EQ(label->getDimensions().height, 0);
}

// A failed setter does not fall back to the earlier font. Atlas, batches and text are all gone and
// the label is an empty system-font label, so a caller that goes on with it must set a font and
// the string again.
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

// "ab" is 20 wide in a box of 60, which leaves 40 free. LEFT starts at 0, CENTER at 40 / 2 = 20
// and RIGHT at 40.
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

// ---- creation

TEST_F(LabelTest, InitWithTTF)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    const std::string garbage = ProcessTempPath("label_not_a_font.ttf");
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before a label opens it.
    std::ofstream(garbage, std::ios::binary) << "this is not an sfnt file";
    struct Case {
        std::string file;
        bool ok;
        LabelType type;
    };
    // A missing file and a readable file that is no font must fail in the same way, leaving the
    // type and the empty text of a new label.
    const Case kCases[] = {
        {"no/such/font.ttf", false, LabelType::SYSTEM_FONT},
        {garbage, false, LabelType::SYSTEM_FONT},
        {kDejaVu, true, LabelType::TTF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        Label* label = Label::create();
        EXPECT_EQ(label->initWithTTF("Hi", c.file, 18, Size(120, 40)), c.ok);
        EXPECT_EQ(label->getLabelType(), c.type);
        if (!c.ok) {
            EXPECT_EQ(label->getString(), "");
            continue;
        }
        EXPECT_EQ(label->getString(), "Hi");
        EXPECT_TRUE((label->getDimensions()).equals(Size(120, 40)));
        EXPECT_EQ(label->getTTFConfig().fontSize, 18);
        EXPECT_EQ(label->getTTFConfig().glyphs, engine2d::GlyphSet::DYNAMIC);
        EXPECT_EQ(label->getStringLength(), 2);
        // Given dimensions become the content size, however small the text inside them is.
        EXPECT_TRUE((label->getContentSize()).equals(Size(120, 40)));
    }
    std::remove(garbage.c_str());
}

// ---- drawing

TEST_F(LabelTest, DrawPathPerKind)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    // A bitmap font of three 8 x 10 letters on a 32 x 32 page.
    const std::string dir = ::testing::TempDir();
    // The .fnt file names its page without a directory, so both files are written side by side,
    // and both must exist before the label loads the font.
    std::ofstream(dir + "label_page.png", std::ios::binary) << fontfixtures::buildPng(32, 32);
    std::ofstream(dir + "label.fnt", std::ios::binary)
        << "info face=\"T\" size=16 padding=0,0,0,0\ncommon lineHeight=20\npage id=0 file=\"label_page.png\"\n"
           "char id=97 x=0 y=0 width=8 height=10 xoffset=0 yoffset=2 xadvance=9\n"
           "char id=98 x=8 y=0 width=8 height=10 xoffset=0 yoffset=2 xadvance=9\n"
           "char id=99 x=16 y=0 width=8 height=10 xoffset=0 yoffset=2 xadvance=9\n";

    // Atlas letters go either through the batched quads (program 0) or
    // through the label's own draw with the text program (program 1), which
    // also sets the text colour as the constant colour.
    enum class Kind { CharMap, BitmapFont, TrueType };
    struct Case {
        const char* name;
        Kind kind;
        bool shadow;
        int program;
    };
    // A shadow is what takes a character map or bitmap font label off the batched path. A TrueType
    // label makes its own draw with or without one.
    const Case kCases[] = {
        {"char map", Kind::CharMap, false, 0},
        {"char map with shadow", Kind::CharMap, true, 1},
        {"bitmap font", Kind::BitmapFont, false, 0},
        {"bitmap font with shadow", Kind::BitmapFont, true, 1},
        {"TrueType", Kind::TrueType, false, 1},
        {"TrueType with shadow", Kind::TrueType, true, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Label* label = nullptr;
        switch (c.kind) {
        case Kind::CharMap: label = charMapLabel("abc"); break;
        case Kind::TrueType: label = ttfLabel("abc"); break;
        case Kind::BitmapFont:
            label = Label::create();
            ASSERT_TRUE(label->setBMFontFilePath(dir + "label.fnt"));
            label->setString("abc");
            break;
        }
        // Set for every case, but expected as the constant colour only with program 1, where 51 /
        // 255 = 0.2 and 102 / 255 = 0.4.
        label->setTextColor(Color4B(0, 51, 102, 255));
        if (c.shadow) label->enableShadow(Color4B(0, 0, 0, 255), Size(2, -2), 0);
        render(label);
        EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 1u);
        EXPECT_EQ(device->CurrentProgram(), c.program);
        if (c.program == 1) {
            EXPECT_FLOAT_EQ(device->Colour()[1], 0.2f);
            EXPECT_FLOAT_EQ(device->Colour()[2], 0.4f);
        }
        // Each quad is two triangles with 6 indices, so three letters give 18 on either path.
        EXPECT_EQ(device->Indices().size(), 18u) << "three letter quads";
    }
    std::remove((dir + "label.fnt").c_str());
    std::remove((dir + "label_page.png").c_str());
}

TEST_F(LabelTest, NothingIsDrawnForAnEmptyOrInvisibleLabel)
{
    Label* empty = charMapLabel("");
    render(empty);
    Label* blanks = charMapLabel("   ");  // no quads
    render(blanks);
    Label* hidden = charMapLabel("ab");
    hidden->setVisible(false);
    render(hidden);
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 0u);
    EXPECT_TRUE(hidden->isContentDirty()) << "an invisible label is not laid out";
}

TEST_F(LabelTest, VisitLaysOutAndDrawsChildrenAroundTheLetters)
{
    Label* label = charMapLabel("ab");
    // The underline is drawn by a child node, so a single visit has to handle the layout, the
    // letters and a child in the right order.
    label->enableUnderline();
    EXPECT_TRUE(label->isContentDirty());
    // Another program current first, so that the letters' program shows.
    engine2d::DXRenderer::getInstance()->useShader(1);
    render(label);
    EXPECT_FALSE(label->isContentDirty());
    // The letters (a char map without shadow: batched, program 0) and the
    // underline (program 2) after them.
    std::vector<int> programs;
    // The log keeps call order, so the first and last program switches tell what was drawn first
    // and last.
    for (const gfx::Call& call : device->calls)
        if (call.op == gfx::Op::UseProgram) programs.push_back(int(call.a));
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(programs.front(), 0);
    EXPECT_EQ(programs.back(), 2);
    // A depth of 1 means that the visit popped each matrix it had pushed.
    EXPECT_EQ(scenetest::director()->getMatrixStackDepth(engine2d::MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW), 1u);
}

TEST_F(LabelTest, TextColourDoesNotColourAtlasLetters)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    Label* label = ttfLabel("AV");
    label->getContentSize();
    label->setTextColor(Color4B(255, 0, 0, 255));
    EXPECT_FALSE(label->isContentDirty());
    render(label);
    // Reads the raw uploaded bytes as vertices. The size check on the next line must stay ahead of
    // the first read through this pointer.
    const auto* v = reinterpret_cast<const engine2d::TexturedVertex*>(device->Vertices().data());
    ASSERT_GE(device->Vertices().size(), sizeof(engine2d::TexturedVertex));
    // The draw carries two colours: white from the node in each vertex and red from the text as
    // the constant. Green tells them apart, 255 in one and 0 in the other.
    EXPECT_EQ(v[0].g, 255) << "vertex colour is the node's white";
    EXPECT_FLOAT_EQ(device->Colour()[1], 0.0f) << "the constant colour is the text colour";
}

// The logs can be compared as a whole because both labels have the same text, size and position,
// and the text program is already current before each compared frame.
TEST_F(LabelTest, ShadowDoesNotChangeWhatATrueTypeLabelDraws)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    Label* plain = ttfLabel("Shadow");
    plain->setPosition(100, 100);
    // The first draw uploads the shared glyph page; later ones do not.
    auto draws = [this] {
        std::vector<std::string> log;
        for (const std::string& line : device->Log())
            if (line.rfind("UpdateTexture", 0) != 0) log.push_back(line);
        return log;
    };
    render(plain);  // leaves the text program current, as it is for the second label
    render(plain);
    const std::vector<std::string> plainLog = draws();
    const std::vector<uint8_t> plainVertices = device->Vertices();

    Label* shadowed = ttfLabel("Shadow");
    shadowed->setPosition(100, 100);
    shadowed->enableShadow(Color4B(0, 0, 0, 128), Size(4, -4), 3);
    EXPECT_TRUE((shadowed->getShadowOffset()).equals(Size(4, -4))) << "stored unscaled";
    render(shadowed);
    EXPECT_EQ(draws(), plainLog);
    EXPECT_EQ(device->Vertices(), plainVertices);
}

// ---- system font

TEST_F(LabelTest, SystemFontTextIsOneSprite)
{
    Label* label = Label::create();
    label->setSystemFontSize(20);
    label->setString("Hello");
    // System-font text has no separate letters: the whole string is rasterised into one texture
    // and shown by one sprite, whose size becomes the size of the label.
    EXPECT_EQ(label->getLetter(0), nullptr);
    render(label);
    engine2d::Sprite* text = label->getTextSprite();
    ASSERT_NE(text, nullptr);
    EXPECT_GT(label->getContentSize().width, 0);
    EXPECT_TRUE(label->getContentSize().equals(text->getContentSize()));
    EXPECT_TRUE((text->getAnchorPoint()).equals(engine2d::Vec2(0, 0)));
    EXPECT_EQ(label->getLineHeight(), 0);
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 1u);

    // A new text colour is a new texture.
    engine2d::Texture2D* before = text->getTexture();
    // Here the colour is part of the rasterised pixels. Unlike an atlas label, which only stores a
    // new text colour, this one turns dirty and the next layout makes its sprite's texture again.
    label->setTextColor(Color4B(255, 0, 0, 255));
    EXPECT_TRUE(label->isContentDirty());
    label->getContentSize();
    ASSERT_NE(label->getTextSprite(), nullptr);
    EXPECT_NE(label->getTextSprite()->getTexture(), before);
}

// A shadow in the colour of the text can use the texture of the text, and both sprites then go out
// in one draw. A black shadow needs pixels of its own, which means a second texture and a second
// draw.
TEST_F(LabelTest, SystemFontShadowSprite)
{
    struct Case {
        const char* name;
        Color4B shadow;
        bool sharesTexture;
        size_t draws;
        bool keptOnMove;  // its colour is compared with the sprite's node colour
    };
    const Case kCases[] = {
        {"colour of the text", Color4B(255, 255, 255, 255), true, 1, true},
        {"black", Color4B(0, 0, 0, 255), false, 2, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Label* label = Label::create();
        label->setString("Shade");
        label->enableShadow(c.shadow, Size(3, -3), 0);
        render(label);
        ASSERT_NE(label->getTextSprite(), nullptr);
        engine2d::Sprite* shadow = label->getShadowSprite();
        ASSERT_NE(shadow, nullptr);
        EXPECT_TRUE((shadow->getPosition()).equals(engine2d::Vec2(3, -3)));
        EXPECT_EQ(shadow->getTexture() == label->getTextSprite()->getTexture(), c.sharesTexture);
        EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), c.draws);

        // Enabled again with a new offset.
        label->enableShadow(c.shadow, Size(5, 5), 0);
        ASSERT_NE(label->getShadowSprite(), nullptr);
        // The black shadow's sprite is replaced when only the offset changes, so a pointer from
        // getShadowSprite() must be fetched again after enableShadow(). The old one is only
        // compared here, never followed.
        EXPECT_EQ(label->getShadowSprite() == shadow, c.keptOnMove);
        EXPECT_TRUE(label->getShadowSprite()->getPosition().equals(engine2d::Vec2(5, 5)));

        label->disableEffect(LabelEffect::SHADOW);
        EXPECT_EQ(label->getShadowSprite(), nullptr);
        EXPECT_FALSE(label->isShadowEnabled());
    }
}

// The definition holds plain numbers that the label turns into its own types: alignment 2 becomes
// RIGHT, vertical alignment 1 becomes CENTER, and the fill colour and fontAlpha join into one text
// colour.
TEST_F(LabelTest, SetFontDefinitionCopiesTheSystemFontStyle)
{
    Label* label = Label::create();
    label->enableOutline(Color4B(1, 2, 3, 255), 0);
    engine2d::FontDefinition def;
    def.fontName = "DejaVu Sans Mono";
    def.fontSize = 30;
    def.alignment = 2;
    def.vertAlignment = 1;
    def.dimensions = Size(200, 50);
    def.fontFillColor = Color3B(10, 20, 30);
    def.fontAlpha = 200;
    def.shadow.shadowEnabled = true;
    def.shadow.shadowOffset = Size(2, -2);
    def.shadow.shadowOpacity = 0.5f;
    label->setFontDefinition(def);
    EXPECT_EQ(label->getSystemFontName(), "DejaVu Sans Mono");
    EXPECT_EQ(label->getSystemFontSize(), 30);
    EXPECT_EQ(label->getHorizontalAlignment(), TextHAlignment::RIGHT);
    EXPECT_EQ(label->getVerticalAlignment(), TextVAlignment::CENTER);
    EXPECT_TRUE((label->getDimensions()).equals(Size(200, 50)));
    EXPECT_TRUE(label->getTextColor() == Color4B(10, 20, 30, 200));
    EXPECT_EQ(label->getOutlineSize(), 0);
    EXPECT_TRUE(label->isShadowEnabled());
    EXPECT_TRUE((label->getShadowOffset()).equals(Size(2, -2)));
    // The opacity passes through a byte: 0.5 * 255 = 127.5 is cut to 127, so the stored alpha is
    // 127 / 255 and not exactly 0.5.
    EXPECT_FLOAT_EQ(label->getShadowColor().a, 127 / 255.0f);

    // Out-of-range numbers from a caller do not reach the enums or the cast.
    def.alignment = 7;
    def.vertAlignment = -3;
    def.shadow.shadowOpacity = 40;
    label->setFontDefinition(def);
    // Each value goes to the nearest valid one: 7 down to RIGHT, -3 up to TOP and an opacity of 40
    // down to 1.
    EXPECT_EQ(label->getHorizontalAlignment(), TextHAlignment::RIGHT);
    EXPECT_EQ(label->getVerticalAlignment(), TextVAlignment::TOP);
    EXPECT_FLOAT_EQ(label->getShadowColor().a, 1.0f);
}

TEST_F(LabelTest, ZOrderAndCameraMaskReachTheTextSprites)
{
    Label* label = Label::create();
    label->setString("Mask");
    label->enableShadow(Color4B(0, 0, 0, 255), Size(1, -1), 0);
    // The text and shadow sprites are made by the layout. Without this call the setters below
    // would have no sprites to reach.
    label->getContentSize();
    ASSERT_NE(label->getShadowSprite(), nullptr);
    label->setGlobalZOrder(7);
    label->setCameraMask(4);
    for (engine2d::Sprite* sprite : {label->getTextSprite(), label->getShadowSprite()}) {
        EXPECT_EQ(sprite->getGlobalZOrder(), 7);
        EXPECT_EQ(sprite->getCameraMask(), 4);
    }
    // A text sprite made later starts with them too.
    label->setString("Later");
    label->getContentSize();
    // The label keeps the order and the mask itself and hands them to a new sprite, so replacing
    // the text does not lose them.
    EXPECT_EQ(label->getTextSprite()->getGlobalZOrder(), 7);
    EXPECT_EQ(label->getTextSprite()->getCameraMask(), 4);
    label->setOpacity(100);
    // Opacity set on the label shows up in the displayed opacity of both sprites, with no layout
    // in between.
    EXPECT_EQ(label->getTextSprite()->getDisplayedOpacity(), 100);
    EXPECT_EQ(label->getShadowSprite()->getDisplayedOpacity(), 100);
}

// ---- effects

TEST_F(LabelTest, OutlineAndGlowOnTrueTypeLabels)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    Label* label = ttfLabel("Out");
    label->enableOutline(Color4B(255, 0, 0, 255), 0);
    EXPECT_EQ(label->getLabelEffectType(), LabelEffect::NORMAL) << "size 0 without an outline changes nothing";
    // The red passed with size 0 is dropped as well; the effect colour is still the black it
    // started with.
    EXPECT_TRUE(label->getEffectColor() == Color4F(0, 0, 0, 1));

    label->enableOutline(Color4B(255, 0, 0, 255), 2);
    EXPECT_EQ(label->getLabelEffectType(), LabelEffect::OUTLINE);
    // For TrueType the outline is part of the font configuration, so the size must arrive there as
    // well as in getOutlineSize(). Disabling the effect sets it back to 0.
    EXPECT_EQ(label->getTTFConfig().outlineSize, 2);
    EXPECT_EQ(label->getOutlineSize(), 2);
    EXPECT_TRUE(label->getEffectColor() == Color4F(1, 0, 0, 1));
    EXPECT_TRUE(usesProgram(label, "ShaderLabelOutline"));
    render(label);
    EXPECT_EQ(device->CurrentProgram(), 1) << "outlined pages draw with the text program too";

    label->disableEffect(LabelEffect::OUTLINE);
    EXPECT_EQ(label->getLabelEffectType(), LabelEffect::NORMAL);
    EXPECT_EQ(label->getTTFConfig().outlineSize, 0);
    EXPECT_TRUE(usesProgram(label, "ShaderLabelNormal"));

    label->enableGlow(Color4B(0, 255, 0, 255));
    EXPECT_EQ(label->getLabelEffectType(), LabelEffect::GLOW);
    // Glow works on distance-field glyphs, so enabling it switches them on in the configuration.
    // Disabling glow leaves them on, which is why the program below is ShaderLabelDFNormal and not
    // ShaderLabelNormal.
    EXPECT_TRUE(label->getTTFConfig().distanceFieldEnabled);
    EXPECT_TRUE(usesProgram(label, "ShaderLabelDFGlow"));
    label->disableEffect(LabelEffect::GLOW);
    EXPECT_TRUE(usesProgram(label, "ShaderLabelDFNormal"));
}

TEST_F(LabelTest, OutlineAndGlowOnOtherKinds)
{
    Label* label = charMapLabel("ab");
    label->getContentSize();
    label->enableGlow(Color4B(0, 255, 0, 255));
    EXPECT_EQ(label->getLabelEffectType(), LabelEffect::NORMAL) << "glow is for TrueType only";

    // Unlike glow, an outline is accepted on a character map: effect type and size are stored and
    // a new layout is asked for.
    label->enableOutline(Color4B(0, 0, 255, 255), 3);
    EXPECT_EQ(label->getLabelEffectType(), LabelEffect::OUTLINE);
    EXPECT_TRUE(label->isContentDirty());
    EXPECT_EQ(label->getOutlineSize(), 3);
    // Clears the dirty flag, so that the check after the second, equal call shows what that call
    // alone does.
    label->getContentSize();
    label->enableOutline(Color4B(0, 0, 255, 255), 3);
    EXPECT_FALSE(label->isContentDirty()) << "the same outline again";
}

// A shadow moves a character map label from the batched quads to its own draw, as in
// DrawPathPerKind. The program state has to follow at once and in both directions, with no layout
// between the calls.
TEST_F(LabelTest, ProgramFollowsEffectAndFlags)
{
    Label* label = charMapLabel("ab");
    EXPECT_TRUE(usesProgram(label, "ShaderPositionTextureColor_noMVP"));
    label->enableShadow(Color4B(0, 0, 0, 255), Size(1, -1), 0);
    EXPECT_TRUE(usesProgram(label, "ShaderPositionTextureColor"));
    label->disableEffect(LabelEffect::SHADOW);
    EXPECT_TRUE(usesProgram(label, "ShaderPositionTextureColor_noMVP"));
}

TEST_F(LabelTest, ItalicsBoldUnderlineAndStrikethrough)
{
    Label* label = charMapLabel("ab");
    // A kerning of its own, so that taking bold off can be told from a reset to 0.
    label->setAdditionalKerning(2);
    label->enableItalics();
    EXPECT_EQ(label->getRotationSkewX(), 12);
    // Called twice on purpose. Bold is made of a shadow moved by 0.9 and one extra unit of
    // kerning, 2 + 1 = 3. If the second call added another unit, switching bold off, which takes
    // away one, would leave 3 instead of 2.
    label->enableBold();
    label->enableBold();
    EXPECT_TRUE(label->isBold());
    EXPECT_EQ(label->getAdditionalKerning(), 3) << "bold widens once";
    EXPECT_TRUE(label->isShadowEnabled());
    EXPECT_TRUE((label->getShadowOffset()).equals(Size(0.9f, 0)));
    label->enableStrikethrough();
    engine2d::DrawNode* lines = label->getUnderlineNode();
    ASSERT_NE(lines, nullptr);
    // The lines are a child of the label, and this high local order places them after its other
    // children.
    EXPECT_EQ(lines->getLocalZOrder(), 100000);
    EXPECT_EQ(lines->getParent(), label);

    // ALL must also undo what the styles switched on by themselves: the shadow that came with
    // bold, its unit of kerning and the child that draws the lines.
    label->disableEffect(LabelEffect::ALL);
    EXPECT_EQ(label->getRotationSkewX(), 0);
    EXPECT_FALSE(label->isBold());
    EXPECT_EQ(label->getAdditionalKerning(), 2) << "lowered by exactly 1";
    EXPECT_FALSE(label->isShadowEnabled());
    EXPECT_FALSE(label->isStrikethrough());
    EXPECT_EQ(label->getUnderlineNode(), nullptr);
    EXPECT_EQ(label->getChildrenCount(), 0);
}

TEST_F(LabelTest, UnderlinePerLine)
{
    struct Case {
        bool strikethrough;
        float firstY;  // the top line's y
    };
    // Two lines of 20-point char-map letters: 40 high, lines at 20 and 0.
    const Case kCases[] = {{false, 20}, {true, 30}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strikethrough ? "strikethrough" : "underline");
        Label* label = charMapLabel("ab\nabc");
        if (c.strikethrough)
            label->enableStrikethrough();
        else
            label->enableUnderline();
        label->getContentSize();
        engine2d::DrawNode* lines = label->getUnderlineNode();
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(lines->getLineVertexCount(), 4) << "one segment per line";
        // Two vertices per segment: v[0] and v[1] span "ab" from 0 to 20, v[2] and v[3] span "abc"
        // from 0 to 30. The second segment lies one line height, 20, below the first.
        const engine2d::Vertex2D* v = lines->getLineVertices();
        // The stroke is a sixth of the 20-point line height, about 3.3.
        EXPECT_FLOAT_EQ(lines->getLineWidth(), 20.0f / 6);
        EXPECT_EQ(v[0].x, 0);
        EXPECT_EQ(v[0].y, c.firstY);
        EXPECT_EQ(v[1].x, 20);
        EXPECT_EQ(v[3].x, 30);
        EXPECT_EQ(v[2].y, c.firstY - 20);
    }
}

TEST_F(LabelTest, TrueTypeConfigStylesSwitchEffectsOn)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    Label* label = Label::create();
    TTFConfig config;
    config.fontFilePath = kDejaVu;
    config.fontSize = 16;
    config.italics = config.bold = config.underline = true;
    // Styles in the configuration have the same results as the enable calls: a skew of 12, the
    // bold flag and a node for the lines.
    ASSERT_TRUE(label->setTTFConfig(config));
    EXPECT_EQ(label->getRotationSkewX(), 12);
    EXPECT_TRUE(label->isBold());
    EXPECT_NE(label->getUnderlineNode(), nullptr);
    // An unset style does not switch one off.
    config.italics = config.bold = config.underline = false;
    config.fontSize = 17;
    ASSERT_TRUE(label->setTTFConfig(config));
    EXPECT_TRUE(label->isBold());
    EXPECT_NE(label->getUnderlineNode(), nullptr);
}

// ---- atlas purge and reset

TEST_F(LabelTest, PurgedAtlasIsLaidOutAgain)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    Label* label = ttfLabel("Purge");
    Label* other = charMapLabel("ab");
    // Having handed out a letter matters here: it makes the label lay itself out again during the
    // purge instead of only turning dirty.
    LabelLetter* letter = label->getLetter(1);
    ASSERT_NE(letter, nullptr);
    other->getContentSize();
    engine2d::FontAtlas* atlas = label->getFontAtlas();
    engine2d::SpriteBatchNode* otherBatch = other->getBatchNodes()[0];

    // The news of the purge travels through the custom event sink and the dispatcher that SetUp
    // connects. Without that link the label would not learn that its glyph pages are gone.
    atlas->purgeTexturesAtlas();
    EXPECT_FALSE(label->isContentDirty()) << "laid out again for the letter it had";
    EXPECT_EQ(label->getLabelType(), LabelType::TTF);
    // The label still has an atlas after the purge and has not fallen back to a system font, as it
    // does when a font setter fails.
    ASSERT_NE(label->getFontAtlas(), nullptr);
    // The letter was asked for again and sits in the new layout's batch.
    EXPECT_EQ(label->getLetter(1), letter);
    ASSERT_FALSE(label->getBatchNodes().empty());
    EXPECT_EQ(letter->getTextureAtlas(), label->getBatchNodes()[0]->getTextureAtlas());
    EXPECT_EQ(other->getBatchNodes()[0], otherBatch) << "another atlas's label is left alone";
    render(label);
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 1u);
    // Five letters with 6 indices each make 30, so the new layout holds the text once.
    EXPECT_EQ(device->Indices().size(), 30u);
}

TEST_F(LabelTest, FullAtlasPurgesDuringTheLabelsOwnLayout)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    // More large glyphs than the atlas's pages hold: the next layout purges
    // the atlas from inside this label's own layout, and the reset event lays
    // the same label out again there.
    std::string many;
    // 0x100 to 0x5FF is 1280 code points. The first, 0x100, is written as 0xC4 0x80: the upper
    // bits go into the lead byte and the lower six into the second.
    for (unsigned c = 0x100; c < 0x600; ++c) {  // two UTF-8 bytes each
        many += char(0xC0 | (c >> 6));
        many += char(0x80 | (c & 0x3F));
    }
    Label* label = ttfLabel(many, 72);
    Label* watcher = ttfLabel("AV", 72);  // shares the atlas
    // Lays the watcher out and gives it a letter before the atlas fills up, so it also has old
    // glyph positions to replace after the purge.
    watcher->getLetter(0);
    label->getContentSize();
    // The precondition of the test: unless all pages are in use, the next layout has no reason to
    // purge.
    ASSERT_EQ(label->getFontAtlas()->getPageCount(), engine2d::FontAtlas::kMaxPages);

    label->setString("AVA");
    // This request runs the layout in which the purge happens, so one layout of the label runs
    // inside another. Together they must leave one batch with 3 quads for "AVA"; a second set from
    // the outer run would give 6.
    LabelLetter* v = label->getLetter(1);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(label->isContentDirty());
    // Back to a single page: the many old glyphs are gone and only those needed again were added.
    EXPECT_EQ(label->getFontAtlas()->getPageCount(), 1);
    ASSERT_EQ(label->getBatchNodes().size(), 1u);
    EXPECT_EQ(v->getTextureAtlas(), label->getBatchNodes()[0]->getTextureAtlas());
    EXPECT_EQ(label->getBatchNodes()[0]->getTextureAtlas()->getTotalQuads(), 3);
    render(label);
    render(watcher);
    // The indices are those of the last render, the watcher's: 2 * 6 = 12.
    EXPECT_EQ(device->Indices().size(), 12u) << "the other label's two letters, on the new page";
}

TEST_F(LabelTest, AtlasForgottenByTheCacheIsStillReleased)
{
    if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts";
    // Purging the whole cache forgets every entry while labels keep their
    // atlases; the labels' references must still go back (the leak checker
    // sees it otherwise).
    Label* label = ttfLabel("Keep");
    // An extra reference, given back by release() at the end of the test.
    label->retain();
    label->getContentSize();
    FontAtlasCache::purgeCachedData();
    ASSERT_NE(label->getFontAtlas(), nullptr);
    // False means that the cache no longer has an entry for this atlas. The label can therefore
    // not rely on the cache to give its reference back.
    EXPECT_FALSE(FontAtlasCache::releaseAtlas(label->getFontAtlas()));
    // The label stays usable after the cache is purged, since it still has its atlas to lay out
    // from.
    label->getLetter(0);
    label->release();
}

TEST_F(LabelTest, LettersOfADroppedAtlasWriteNoFreedQuads)
{
    // The batches go with the atlas; letters made on them must not write
    // into the freed quads before the next layout.
    Label* label = charMapLabel("abc");
    LabelLetter* b = label->getLetter(1);
    ASSERT_NE(b, nullptr);
    // Giving the character map label a system font drops its atlas, and with it the batch whose
    // quad the letter b was using.
    label->setSystemFontName("DejaVu Sans");
    label->getContentSize();
    // Hiding, colouring and moving are the ways in which a quad would be written. The letter
    // object is still there, but its texture atlas is null, so it has no quads to write to.
    b->setVisible(false);
    label->setColor(Color3B(1, 2, 3));
    b->setPosition(engine2d::Vec2(9, 9));
    b->updateTransform();
    EXPECT_EQ(b->getTextureAtlas(), nullptr);
}

// No layout has run before the box is asked for, so a size of 3 * 10 = 30 by 20 shows that
// getBoundingBox() ran it. With the anchor at (0, 0) the origin of the box is the position itself.
TEST_F(LabelTest, BoundingBoxRunsTheLayout)
{
    Label* label = charMapLabel("abc");
    label->setAnchorPoint(engine2d::Vec2(0, 0));
    label->setPosition(5, 6);
    const engine2d::Rect box = label->getBoundingBox();
    EXPECT_TRUE((box.origin).equals(engine2d::Vec2(5, 6)));
    EXPECT_TRUE((box.size).equals(Size(30, 20)));
}

}  // namespace
