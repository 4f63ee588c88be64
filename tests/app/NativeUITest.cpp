// The native UI metrics over scripted parameters, and the factories'
// placeholders for missing fonts and images.
#include <gtest/gtest.h>

#include "app/NativeUI.h"
#include "app/ShellServices.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/image/TextureCache.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/scene/Director.h"
#include "engine/window/EngineWiring.h"

#include <cmath>
#include "support/CapturingLogDestination.h"

namespace {

class ScriptedParameters : public NativeUIParameters {
public:
    engine2d::Size frame{1920, 1080};
    int dpi = 96;
    bool touch = false;
    uint32_t now = 5000;
    ScriptedParameters() { clock = [this] { return now; }; }
    engine2d::Size GetFrameSize() override { return frame; }
    int GetDPI() override { return dpi; }
    bool HasTouchScreen() override { return touch; }
};

class NativeUITest : public testing::Test {
protected:
    void SetUp() override
    {
        // Before any test makes the Director: it builds its texture cache
        // through the wiring only when it is made.
        engine2d::InstallEngineWiring();
        SetNativeUIParameters(&params);
    }
    void TearDown() override
    {
        SetNativeUIParameters(nullptr);
        ResetShellServices();
    }
    ScriptedParameters params;
};

}  // namespace

TEST_F(NativeUITest, UnitIsFixedByTheFirstSettledSize)
{
    struct Call { float width, height; uint32_t at; int want; };
    // The window opens at the design size and grows later: neither 0 nor the
    // first 320 may fix the unit for the run.
    const Call calls[] = {
        {0, 0, 5000, 0}, {480, 320, 5001, 2}, {1920, 1080, 5020, 8}, {1920, 1080, 5030, 8}, {3840, 2160, 5040, 8},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.height);
        params.now = c.at;
        EXPECT_EQ(GetNativeUIUnit(engine2d::Size(c.width, c.height)), c.want);
    }
}

TEST_F(NativeUITest, DesignSizeFixesTheUnitOnlyAfterTheSettlingTime)
{
    params.now = 100;
    EXPECT_EQ(GetNativeUIUnit(engine2d::Size(480, 320)), 2);
    EXPECT_EQ(params.m_unit, -1);
    params.now = 100 + NativeUIParameters::kSettleMs;
    EXPECT_EQ(GetNativeUIUnit(engine2d::Size(480, 320)), 2);
    EXPECT_EQ(params.m_unit, 2);
    EXPECT_EQ(GetNativeUIUnit(engine2d::Size(1920, 1080)), 2);
}

TEST_F(NativeUITest, UnitUsesSinglePrecision)
{
    // In double, trunc(1080 x 0.0074074073) is 7 and 2160 gives 15.
    EXPECT_EQ(GetNativeUIUnit(engine2d::Size(3840, 2160)), 16);
    ScriptedParameters again;
    SetNativeUIParameters(&again);
    EXPECT_EQ(GetNativeUIUnit(engine2d::Size(1920, 1080)), 8);
}

TEST_F(NativeUITest, OpacityAndTransparencyPercent)
{
    struct Case { int percent; uint8_t opacity; };
    const Case toOpacity[] = {{0, 255}, {100, 0}, {50, 128}, {20, 204}};
    for (const Case& c : toOpacity)
        EXPECT_EQ(TransparencyPercentToOpacity(c.percent), c.opacity) << c.percent;
    const Case toPercent[] = {{0, 255}, {100, 0}, {50, 128}, {20, 204}};
    for (const Case& c : toPercent)
        EXPECT_EQ(OpacityToTransparencyPercent(c.opacity), c.percent) << int(c.opacity);
}

TEST_F(NativeUITest, ScaleFormulas)
{
    const engine2d::Size size(1920, 1080);
    // No touch, step 0: height x 0.05 / design.
    EXPECT_FLOAT_EQ(ComputeNativeUIScale(size, 100, 0, 10), 1080 * 0.05f / 100);
    // A step caps the scale at two steps.
    EXPECT_FLOAT_EQ(ComputeNativeUIScale(size, 100, 10, 10), 0.2f);  // e = 10 / 100
    // Touch: the physical size wins when larger; with a step it rounds up to
    // a multiple of the step.
    params.touch = true;
    params.dpi = 96;
    const float physical = ComputePhysicalScale(size, 100, 10);
    // k = 1080 / 96 x 25 = 281.25 (not a small screen): (10 / k) / (100 / 1080).
    EXPECT_NEAR(physical, (10 / 281.25f) / (100 / 1080.0f), 1e-5);
    EXPECT_FLOAT_EQ(ComputeNativeUIScale(size, 100, 0, 10), std::max(54 / 100.0f, physical));
    // Touch with a step: a scale below the 6-unit physical minimum rounds
    // up to the smallest multiple of the step not below it.
    const float e = 1.0f / 1000;  // step 1, design 1000
    const float m = ComputePhysicalScale(size, 1000, 6);
    const float scaled = ComputeNativeUIScale(size, 1000, 1, 0);
    EXPECT_FLOAT_EQ(scaled, std::trunc(std::ceil(m / e)) * e);
    EXPECT_GE(scaled, m);
    // Without height, or with DPI 0, nothing divides by zero.
    EXPECT_EQ(ComputePhysicalScale(engine2d::Size(0, 0), 100, 10), 0.0f);
    EXPECT_EQ(ComputeNativeUIScale(engine2d::Size(0, 0), 100, 1, 10), 0.0f);
    params.dpi = 0;
    EXPECT_NEAR(ComputePhysicalScale(size, 100, 10), physical, 1e-6);  // taken as 96
}

TEST_F(NativeUITest, FontPathsByRoleAndLanguage)
{
    struct Case { int language; int role; const char* path; };
    const Case cases[] = {
        {0, 0, "fonts/SourceSansPro-Regular.ttf"}, {0, 1, "fonts/Quantify.ttf"},
        {1, 1, "fonts/NotoSansSC-Black.otf"},      {2, 2, "fonts/NotoSansThai-Black.otf"},
        {2, 3, "fonts/AvenirNext-DemiBold.ttf"},   {7, 1, "fonts/SourceSansPro-Regular.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << "/" << c.role);
        GetShellServices().language = [&c] { return c.language; };
        EXPECT_EQ(GetFontPath(c.role), c.path);
    }
}

TEST_F(NativeUITest, MissingFontGivesAnEmptyLabelAndOneErrorLine)
{
    CapturingLogDestination log;
    engine2d::Label* label = CreateNativeLabel("title", 1, 20, "hud", engine2d::Size(100, 20),
                                               engine2d::TextHAlignment::CENTER, engine2d::TextVAlignment::BOTTOM);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getString(), "");
    int errors = 0;
    for (const auto& r : log.Records())
        if (r.level == CGLOG_ERROR)
            ++errors;
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(log.Contains("Error creating label from \"fonts/Quantify.ttf\", will return a placeholder"));
}

TEST_F(NativeUITest, MissingImagesShareOnePlaceholderTexture)
{
    engine2d::InstallEngineWiring();
    ASSERT_NE(engine2d::Director::getInstance(), nullptr);
    engine2d::TextureCache* cache = engine2d::SpriteTextures::textureCache();
    ASSERT_NE(cache, nullptr);
    engine2d::Sprite* first = CreateNativeSprite("no/such/image.png");
    engine2d::Sprite* second = CreateNativeSprite("no/other/image.png");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    engine2d::Texture2D* white = cache->getTextureForKey(kPlaceholderTextureKey);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(first->getTexture(), white);
    EXPECT_EQ(second->getTexture(), white);
    EXPECT_EQ(white->getPixelsWide(), 2);
}
