#pragma once
// The screen metrics every native overlay sizes itself from, and the label,
// sprite and texture factories they all use. The factories never hand back
// a broken object: a missing font or image is logged and answered with a
// placeholder (an empty label, a 2 x 2 white texture); only a failed
// allocation answers null. Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/2d/LabelTextLayout.h"
#include "engine/base/Size.h"

namespace engine2d {
class Label;
class Node;
class Sprite;
class Texture2D;
}  // namespace engine2d

class NativeUIParameters {
public:
    virtual engine2d::Size GetFrameSize() = 0;
    virtual int GetDPI() = 0;
    virtual bool HasTouchScreen() = 0;
    virtual ~NativeUIParameters() = default;

    // Whether a frame of this size is the window's lasting size, so that the
    // layout unit may be fixed from it. The window opens at the design size
    // and is maximised a few frames later (on X11 the window manager decides
    // when), so the design size counts only once the window has had time to
    // grow: kSettleMs after the first question.
    virtual bool IsFrameSizeSettled(const engine2d::Size& size);
    static constexpr uint32_t kSettleMs = 500;

    // The cached layout unit; -1 until fixed.
    int m_unit = -1;

    // The millisecond clock of the settling rule (tests replace it).
    std::function<uint32_t()> clock;

private:
    bool m_clockStarted = false;
    uint32_t m_firstQuestion = 0;
};

// The frame size of the Director's view, the device's DPI and the platform's
// touch flag.
class RealNativeUI : public NativeUIParameters {
public:
    engine2d::Size GetFrameSize() override;
    int GetDPI() override;
    bool HasTouchScreen() override;
};

// The current parameters: a process-wide RealNativeUI unless a test installs
// its own (null restores it).
NativeUIParameters* GetNativeUIParameters();
void SetNativeUIParameters(NativeUIParameters* parameters);

// 1/135 as a float: the unit is the frame height in 135ths.
constexpr float kNativeUIUnitFactor = 0.0074074073f;
constexpr float kNativeUIRefHeight = 120.0f;
// A DPI the system cannot report is taken as the usual desktop value.
constexpr int kDefaultDPI = 96;

engine2d::Size GetNativeUIVisibleSize();
// The layout unit, trunc(height x 1/135) in single precision; fixed for the
// run by the first settled, non-zero size, computed afresh (not kept) before.
int GetNativeUIUnit(const engine2d::Size& size);
float GetNativeUIRefHeight();
void LogNativeUIParameters(int level);

uint8_t TransparencyPercentToOpacity(int percent);
int OpacityToTransparencyPercent(uint8_t opacity);

void AnchorNodeAtOrigin(engine2d::Node* node, const engine2d::Size& size);
float ScaleByHeight(const engine2d::Size& size, float a, float b);
// Both answer 0 for a frame without height (nothing to scale to).
float ComputePhysicalScale(const engine2d::Size& size, float designSize, float physicalSize);
float ComputeNativeUIScale(const engine2d::Size& size, float designSize, float step, float minimumPhysicalSize);

// Font roles 0 to 3; the path is kept for the run.
const std::string& GetFontPath(int role);

engine2d::Label* CreateNativeLabel(const std::string& textKey, int fontRole, float fontSize,
                                   const std::string& translationNamespace, const engine2d::Size& dimensions,
                                   engine2d::TextHAlignment hAlignment, engine2d::TextVAlignment vAlignment);
engine2d::Sprite* CreateNativeSprite(const std::string& imageFile);
// Stands in for CreateNativeSprite's sprites of image files (tests make a
// picture fail to load; null puts the textures' own back). Main thread.
void SetNativeSpriteFactory(std::function<engine2d::Sprite*(const std::string& imageFile)> factory);
engine2d::Sprite* CreateNativeSpriteWithTexture(engine2d::Texture2D* texture);
engine2d::Texture2D* GetNativeTexture(const std::string& imageFile);

// The cache key of the white placeholder texture.
constexpr const char* kPlaceholderTextureKey = "/qv_2x2_white_image";
