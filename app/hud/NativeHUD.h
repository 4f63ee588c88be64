#pragma once
// The heads-up displays drawn over the game picture. NativeHUD is a small
// panel (background, up to two captioned values, a banner icon, image
// sprites) fed by a data display; AnimatingHUD adds a fade in / stay / fade
// out state machine on its own millisecond clock. A HUD is not a node: it
// owns a template node that the scene attaches. Labels are rewritten only
// when their value changes. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "core/os/osa_time.h"
#include "engine/base/Color.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

class CCGDataDisplay;
namespace engine2d {
class Label;
class Node;
class Sprite;
}  // namespace engine2d

struct HudCategoryLayout {
    float categoryOneCentre = 0;
    float categoryOneWidth = 0;
    float categoryTwoCentre = 0;
    float categoryTwoWidth = 0;
};

constexpr int INVALID_HUD_IMAGE_ID = -1;

class NativeHUD {
public:
    NativeHUD(const HudCategoryLayout& layout, const std::string& name, const std::string& backgroundImage,
              float labelY, float valueY);
    virtual ~NativeHUD();
    NativeHUD(const NativeHUD&) = delete;
    NativeHUD& operator=(const NativeHUD&) = delete;

    virtual void SetLayout(const engine2d::Size& visible, float scale);
    virtual void Create(const engine2d::Size& visible, float scale);
    virtual void Destroy();
    virtual engine2d::Sprite* CreateBackground();
    virtual engine2d::Label* CreateLabel(const std::string& text, int fontRole, float fontSize,
                                         const engine2d::Size& dimensions);
    virtual int GetValueFontRole() { return 3; }
    virtual int GetLabelFontRole() { return 2; }
    virtual engine2d::Color3B GetTextColour();

    void SetAnchorAndPosition(const engine2d::Vec2& anchor, const engine2d::Vec2& position);
    engine2d::Node* GetTemplateNode() const { return m_templateNode; }
    void SetOpacity(uint8_t opacity);
    void UpdateFromDataDisplay(CCGDataDisplay* data);
    void ResetComponents();
    // The new image's id, or INVALID_HUD_IMAGE_ID (nothing stored) when no
    // sprite could be made.
    int AddImage(const std::string& imageFile);
    // Virtual so that a failing factory can be stood in.
    virtual engine2d::Sprite* CreateHudSprite(const std::string& imageFile);
    void AddBannerIcon(const std::string& imageFile, float xFraction, float yFraction);
    void ClearImages();

    int GetLayoutState() const { return m_layoutState; }
    const std::string& GetName() const { return m_name; }
    engine2d::Label* GetCategoryOneValue() const { return m_categoryOneValue; }
    engine2d::Label* GetCategoryOneLabel() const { return m_categoryOneLabel; }
    engine2d::Label* GetCategoryTwoValue() const { return m_categoryTwoValue; }
    engine2d::Label* GetCategoryTwoLabel() const { return m_categoryTwoLabel; }
    engine2d::Sprite* GetBackground() const { return m_background; }
    engine2d::Sprite* GetBannerIcon() const { return m_bannerIcon; }
    engine2d::Sprite* GetImage(int id) const;
    size_t GetImageCount() const { return m_images.size(); }

protected:
    void MakeTemplateNode();
    void LayoutOneItem(CCGDataDisplay* data);
    void LayoutTwoItems(CCGDataDisplay* data);
    void PlaceLabel(engine2d::Label* label, float x, float y, float width);
    void UpdateComponent(CCGDataDisplay* data, int index, engine2d::Label* value);
    // Stops the fades of the background, the labels and the shown images.
    void StopAllFades();
    // The two categories' captions and values (any may be null).
    std::array<engine2d::Label*, 4> Labels() const
    {
        return {m_categoryOneLabel, m_categoryOneValue, m_categoryTwoLabel, m_categoryTwoValue};
    }
    // Runs the function on every label there is and every image on screen:
    // what fades with the background.
    void ForEachFadingNode(const std::function<void(engine2d::Node*)>& function);

    engine2d::Label* m_categoryOneLabel = nullptr;
    engine2d::Label* m_categoryOneValue = nullptr;
    engine2d::Label* m_categoryTwoLabel = nullptr;
    engine2d::Label* m_categoryTwoValue = nullptr;
    engine2d::Sprite* m_bannerIcon = nullptr;
    std::string m_name;
    std::unordered_map<int, engine2d::Sprite*> m_images;
    float m_imageScale = 0.2223f;
    float m_bannerIconScale = 0.9f;
    engine2d::Vec2 m_bannerIconPosition;
    float m_labelHeightFraction = 0.3f;
    engine2d::Node* m_templateNode = nullptr;
    engine2d::Sprite* m_background = nullptr;
    int m_layoutState = 0;
    std::map<int, uint32_t> m_lastTimes;
    std::map<int, int> m_lastInts;
    std::map<int, std::string> m_lastStrings;
    std::map<int, int> m_shownImages;
    std::string m_backgroundImage;
    HudCategoryLayout m_layout;
    float m_labelY;
    float m_valueY;
    bool m_categoryOneHasLabel = false;
    bool m_categoryTwoHasLabel = false;
};

class AnimatingHUD : public NativeHUD {
public:
    enum DisplayState { Inactive = 0, Hidden = 1, AnimatingIn = 2, Shown = 3, AnimatingOut = 4 };
    static constexpr uint32_t kNever = 0xFFFFFFFFu;

    AnimatingHUD(const HudCategoryLayout& layout, const std::string& name, uint32_t startsHidden, float labelY,
                 float valueY);
    ~AnimatingHUD() override;

    void SetLayout(const engine2d::Size& visible, float scale) override;
    void Create(const engine2d::Size& visible, float scale) override;
    void Destroy() override;
    virtual void Update();

    void Appear(uint32_t appearMs, std::function<void()> onComplete);
    void Show(uint32_t appearMs, uint32_t showMs, uint32_t disappearMs, std::function<void()> onComplete);
    void Disappear(uint32_t disappearMs, std::function<void()> onComplete);
    bool IsInactive() const { return m_displayState == Inactive; }
    bool IsAtRest() const;
    void Suspend() { m_suspended = true; }
    void Resume() { m_suspended = false; }
    bool IsSuspended() const { return m_suspended; }
    int GetDisplayState() const { return m_displayState; }
    void SetTimeProvider(OSATimeProvider* provider) { m_timeProvider.Override(provider); }

protected:
    uint32_t StartAppear(uint32_t appearMs, uint32_t showMs, uint32_t disappearMs);
    uint32_t StartDisappear();
    void OnAppearComplete();
    void OnDisappearComplete();
    uint32_t Now() { return static_cast<uint32_t>(m_timeProvider.GetTimeMs()); }

    OSAOverridableTimeProvider m_timeProvider;
    engine2d::Vec2 m_anchor{0.0f, 1.0f};
    engine2d::Vec2 m_position;
    int m_displayState = Inactive;
    uint32_t m_shownAt = kNever;
    uint32_t m_showMs = kNever;
    uint32_t m_appearMs = kNever;
    uint32_t m_disappearMs = kNever;
    std::function<void()> m_onComplete;
    uint32_t m_startsHidden;
    bool m_suspended = true;
};
