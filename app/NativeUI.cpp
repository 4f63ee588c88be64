/*
 * Works out how large native UI elements are drawn, and makes their labels, textures and sprites.
 * Functions that need the screen ask one replaceable parameters object, which also keeps the
 * settled UI unit. Fonts and translated texts come from the shell services. Labels and textures
 * fall back in steps: a font or image that fails to load gives a placeholder, and null is left for
 * when even that cannot be made.
 */
#include "app/NativeUI.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "app/ShellServices.h"
#include "core/log/CGLog.h"
#include "core/text/PlatformCache.h"
#include "core/os/osa_time.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/font/Device.h"
#include "engine/image/Image.h"
#include "engine/image/TextureCache.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"

using engine2d::Size;

namespace {

// Physical-size constants of the scale functions: an element fills 5% of
// the height; heights are measured in 25ths of an inch, a screen below 77 of
// them shrinks the physical size in proportion, never below 6.
constexpr float kHeightFraction = 0.05f;
constexpr float kUnitsPerInch = 25.0f;
constexpr float kSmallScreenUnits = 77.0f;
constexpr float kMinimumPhysical = 6.0f;

RealNativeUI& RealParameters()
{
    static RealNativeUI real;
    return real;
}

// Not owned: an installed object must outlive its use here. Null selects the static RealNativeUI.
NativeUIParameters* g_parameters = nullptr;

uint32_t WallClock32() { return static_cast<uint32_t>(osa_get_time_ms()); }

}  // namespace

// The clock starts at the first question with a positive size, whatever that size is, and is not
// restarted here. An empty size is never settled.
bool NativeUIParameters::IsFrameSizeSettled(const Size& size)
{
    if (size.height <= 0 || size.width <= 0)
        return false;
    const uint32_t now = clock ? clock() : WallClock32();
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_firstQuestion = now;
    }
    // The window opens at the design size; any other size is the grown one.
    if (size.width != 480 || size.height != 320)
        return true;
    // The unsigned difference, read as signed, stays right when the 32-bit clock wraps: first
    // asked at 0xFFFFFF00 and now at 0x100, 512 ms have passed.
    return static_cast<int32_t>(now - m_firstQuestion - kSettleMs) >= 0;
}

Size RealNativeUI::GetFrameSize()
{
    engine2d::Director* director = engine2d::Director::getInstance();
    engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
    return view ? view->getFrameSize() : Size(0, 0);
}

int RealNativeUI::GetDPI() { return engine2d::Device::getDpi(); }

bool RealNativeUI::HasTouchScreen() { return PlatformCache::GetInstance().HasTouch(); }

NativeUIParameters* GetNativeUIParameters() { return g_parameters ? g_parameters : &RealParameters(); }

void SetNativeUIParameters(NativeUIParameters* parameters) { g_parameters = parameters; }

namespace {

int DpiOf(NativeUIParameters* p)
{
    const int dpi = p->GetDPI();
    return dpi > 0 ? dpi : kDefaultDPI;
}

}  // namespace

Size GetNativeUIVisibleSize() { return GetNativeUIParameters()->GetFrameSize(); }

// Once kept, the unit is returned whatever size is passed, so a later resize does not change it. A
// height of 1080 gives 8, and 320 gives 2.
int GetNativeUIUnit(const Size& size)
{
    NativeUIParameters* p = GetNativeUIParameters();
    if (p->m_unit >= 0)
        return p->m_unit;
    // Single precision on purpose: in double 1080 x 0.0074074073 is 7.99...
    const int unit = static_cast<int>(std::trunc(static_cast<float>(size.height) * kNativeUIUnitFactor));
    // A unit taken from the opening window would stick, so it is kept only when settled; 0 is not
    // kept either.
    if (p->IsFrameSizeSettled(size) && unit > 0)
        p->m_unit = unit;
    return unit;
}

float GetNativeUIRefHeight() { return kNativeUIRefHeight; }

void LogNativeUIParameters(int level)
{
    NativeUIParameters* p = GetNativeUIParameters();
    const Size size = p->GetFrameSize();
    CGLog(level, "NativeUIParameters : Size: (%4d x %4d), DPI %d, RefHeight %d ", static_cast<int>(size.width),
          static_cast<int>(size.height), p->GetDPI(), static_cast<int>(kNativeUIRefHeight));
}

// Adding 0.5 before truncating rounds to the nearest percent: opacity 128 gives 12700 / 255 =
// 49.8, so 50.
int OpacityToTransparencyPercent(uint8_t opacity)
{
    return static_cast<int>(std::trunc((255 - opacity) * 100 / 255.0 + 0.5));
}

// Truncates instead of rounding: 50 percent gives 127.5, then 127, so opacity 128. Percent belongs
// in 0 to 100, as the mask wraps larger values.
uint8_t TransparencyPercentToOpacity(int percent)
{
    const int scaled = static_cast<int>(std::trunc(percent / 100.0 * 255));
    return static_cast<uint8_t>(255 - static_cast<uint8_t>(scaled & 0xFF));
}

void AnchorNodeAtOrigin(engine2d::Node* node, const Size& size)
{
    if (!node)
        return;
    node->setAnchorPoint(engine2d::Vec2(0, 0));
    node->setPosition(engine2d::Vec2(0, 0));
    node->setContentSize(size);
}

float ScaleByHeight(const Size& size, float a, float b) { return size.height * b / a; }

// Finds the scale at which designSize pixels measure physicalSize 25ths of an inch. For height
// 1080 at 400 DPI, k is 67.5, under 77, so size 10 shrinks to 8.77; that is 0.13 of the height,
// and a design size of 100 gets scale 1.40.
float ComputePhysicalScale(const Size& size, float designSize, float physicalSize)
{
    if (size.height <= 0 || designSize <= 0)
        return 0.0f;
    const float k = size.height / static_cast<float>(DpiOf(GetNativeUIParameters())) * kUnitsPerInch;
    const float x = k < kSmallScreenUnits ? physicalSize * k / kSmallScreenUnits : physicalSize;
    const float y = std::max(x, kMinimumPhysical);
    return (y / k) / (designSize / size.height);
}

// Starts from the height fraction, raised on touch screens to the minimum physical size, then
// limits the result to two steps. A step of 0 skips the limit.
float ComputeNativeUIScale(const Size& size, float designSize, float step, float minimumPhysicalSize)
{
    if (size.height <= 0 || designSize <= 0)
        return 0.0f;
    NativeUIParameters* p = GetNativeUIParameters();
    const bool touch = p->HasTouchScreen();
    float s = size.height * kHeightFraction / designSize;
    if (touch)
        s = std::max(s, ComputePhysicalScale(size, designSize, minimumPhysicalSize));
    if (step == 0)
        return s;
    const float e = step / size.height * size.height / designSize;
    s = std::min(s, 2 * e);
    if (touch) {
        const float m = ComputePhysicalScale(size, designSize, kMinimumPhysical);
        // The two-step limit can leave a touch element too small, so it grows to the next whole
        // number of steps. Height 1080, 400 DPI, design size 100 and step 20: e is 0.2, s is
        // capped at 0.4, m is 0.96, and ceil(4.8) x 0.2 gives 1.0.
        if (s < m)
            return std::trunc(std::ceil(m / e)) * e;
    }
    return s;
}

namespace {

const std::string& FallbackFont()
{
    static const std::string path = "fonts/SourceSansPro-Regular.ttf";
    return path;
}

// The arrays point at strings of the same object, so a copy would point into the original; Fonts()
// keeps one static instance and hands out a const reference.
struct FontTables {
    std::string quantify = "fonts/Quantify.ttf";
    std::string notoSC = "fonts/NotoSansSC-Black.otf";
    std::string notoThai = "fonts/NotoSansThai-Black.otf";
    std::string avenir = "fonts/AvenirNext-DemiBold.ttf";
    // Per language, roles 1 to 3.
    const std::string* english[3] = {&quantify, &FallbackFont(), &avenir};
    const std::string* chinese[3] = {&notoSC, &notoSC, &avenir};
    const std::string* thai[3] = {&notoThai, &notoThai, &avenir};
};

const FontTables& Fonts()
{
    static const FontTables tables;
    return tables;
}

}  // namespace

// Roles outside 1 to 3 get the fallback font without a warning. The reference stays valid while
// the program runs, since the paths have static storage. The language code serves only the log.
const std::string& GetFontPath(int role)
{
    ShellServices& services = GetShellServices();
    const std::string code = services.languageCode ? services.languageCode() : "en";
    const std::string* path = &FallbackFont();
    if (role >= 1 && role <= 3) {
        const int language = services.language ? services.language() : 0;
        const FontTables& t = Fonts();
        switch (language) {
        case 0: path = t.english[role - 1]; break;
        case 1: path = t.chinese[role - 1]; break;
        case 2: path = t.thai[role - 1]; break;
        default:
            CGLog(CGLOG_WARNING, "Unhandled language %s, will return fallback font, please update GetFontPath",
                  code.c_str());
            break;
        }
    }
    CGLog(CGLOG_INFO, "Returning font \"%s\" for language %s", path->c_str(), code.c_str());
    return *path;
}

// The label is autoreleased, so the caller must retain it or add it to a parent. A missing font
// file or failed init gives a label without text; null comes only when memory runs out.
engine2d::Label* CreateNativeLabel(const std::string& textKey, int fontRole, float fontSize,
                                   const std::string& translationNamespace, const Size& dimensions,
                                   engine2d::TextHAlignment hAlignment, engine2d::TextVAlignment vAlignment)
{
    const std::string& path = GetFontPath(fontRole);
    if (engine2d::FileUtils::getInstance()->fileExists(path)) {
        auto* label = new (std::nothrow) engine2d::Label(hAlignment, vAlignment);
        if (!label) {
            CGLog(CGLOG_CRITICAL, "Out of memory allocating label");
            return nullptr;
        }
        ShellServices& services = GetShellServices();
        const std::string text =
            services.translate ? services.translate(textKey, translationNamespace) : textKey;
        if (label->initWithTTF(text, path, fontSize, dimensions, hAlignment, vAlignment)) {
            label->autorelease();
            return label;
        }
        label->release();
    }
    CGLog(CGLOG_ERROR, "Error creating label from \"%s\", will return a placeholder", path.c_str());
    auto* placeholder = new (std::nothrow) engine2d::Label(hAlignment, vAlignment);
    if (!placeholder) {
        CGLog(CGLOG_CRITICAL, "Out of memory allocating label");
        return nullptr;
    }
    placeholder->autorelease();
    return placeholder;
}

// The error is logged on every failed load, even once the placeholder is cached and shared by
// later failures.
engine2d::Texture2D* GetNativeTexture(const std::string& imageFile)
{
    engine2d::TextureCache* cache = engine2d::SpriteTextures::textureCache();
    if (cache) {
        if (engine2d::Texture2D* texture = cache->addImage(imageFile))
            return texture;
    }
    CGLog(CGLOG_ERROR, "Error creating texture from \"%s\", will return a placeholder", imageFile.c_str());
    if (!cache)
        return nullptr;
    if (engine2d::Texture2D* white = cache->getTextureForKey(kPlaceholderTextureKey))
        return white;
    auto* image = new (std::nothrow) engine2d::Image();
    if (!image) {
        CGLog(CGLOG_CRITICAL, "Out of memory allocating image");
        return nullptr;
    }
    unsigned char white[16];
    std::fill(std::begin(white), std::end(white), 0xFF);
    if (!image->initWithRgbaPixels(white, sizeof white, 2, 2, 8, false)) {
        image->release();
        CGLog(CGLOG_CRITICAL, "Error initializing image with 2x2 white pixels");
        return nullptr;
    }
    engine2d::Texture2D* texture = cache->addImageForKey(image, kPlaceholderTextureKey);
    image->release();
    return texture;
}

engine2d::Sprite* CreateNativeSpriteWithTexture(engine2d::Texture2D* texture)
{
    engine2d::Sprite* sprite = texture ? engine2d::Sprite::createWithTexture(texture) : nullptr;
    if (!sprite)
        CGLog(CGLOG_CRITICAL, "Error creating sprite with texture");
    return sprite;
}

namespace {
std::function<engine2d::Sprite*(const std::string&)>& NativeSpriteFactory()
{
    static std::function<engine2d::Sprite*(const std::string&)> factory;
    return factory;
}
}  // namespace

void SetNativeSpriteFactory(std::function<engine2d::Sprite*(const std::string&)> factory)
{
    NativeSpriteFactory() = std::move(factory);
}

// An installed factory replaces the whole default path, so neither the texture cache nor the
// placeholder is used, and its result goes straight to the caller. Installing an empty function
// restores the default.
engine2d::Sprite* CreateNativeSprite(const std::string& imageFile)
{
    if (NativeSpriteFactory())
        return NativeSpriteFactory()(imageFile);
    return CreateNativeSpriteWithTexture(GetNativeTexture(imageFile));
}
