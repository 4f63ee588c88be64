#pragma once
// The push button: one nine-slice sprite per look (normal, pressed,
// disabled), an optional centred title label, and the widget's touch
// callback. Takes touches from birth. Main thread only.
#include <string>

#include "engine/base/Color.h"
#include "engine/base/Rect.h"
#include "engine/ui/Widget.h"

namespace engine2d {

class Label;

namespace ui {

class Scale9Sprite;

class Button : public Widget {
public:
    // Only the widget's init (cloning uses it).
    static Button* create();
    // The three looks from image files (LOCAL) or sprite-frame names (PLIST);
    // an empty name leaves that look without an image.
    static Button* create(const std::string& normalImage, const std::string& pressedImage = "",
                          const std::string& disabledImage = "", TextureResType kind = TextureResType::LOCAL);
    ~Button() override;

    std::string getDescription() const override;
    using Widget::init;
    virtual bool init(const std::string& normalImage, const std::string& pressedImage,
                      const std::string& disabledImage, TextureResType kind);

    void loadNormalImage(const std::string& name, TextureResType kind = TextureResType::LOCAL);
    void loadPressedImage(const std::string& name, TextureResType kind = TextureResType::LOCAL);
    void loadDisabledImage(const std::string& name, TextureResType kind = TextureResType::LOCAL);

    virtual void setScale9Enabled(bool enabled);
    bool isScale9Enabled() const { return m_scale9Enabled; }
    // Each restricted to its look's image size first (see restrictCapInsets).
    void setCapInsets(const Rect& insets);
    void setCapInsetsNormalRenderer(const Rect& insets);
    void setCapInsetsPressedRenderer(const Rect& insets);
    void setCapInsetsDisabledRenderer(const Rect& insets);
    const Rect& getCapInsetsNormalRenderer() const { return m_capInsetsNormal; }
    const Rect& getCapInsetsPressedRenderer() const { return m_capInsetsPressed; }
    const Rect& getCapInsetsDisabledRenderer() const { return m_capInsetsDisabled; }
    // An inset wider (taller) than the image becomes one pixel at its middle,
    // or zero for an image of zero width (height).
    static Rect restrictCapInsets(const Rect& insets, const Size& textureSize);

    void setPressZoomEnabled(bool enabled) { m_pressZoomEnabled = enabled; }
    bool isPressZoomEnabled() const { return m_pressZoomEnabled; }
    void setZoomScale(float scale) { m_zoomScale = scale; }
    float getZoomScale() const { return m_zoomScale; }

    // Another label as title; the previous one leaves the button.
    void setTitleLabel(Label* label);
    Label* getTitleLabel() const { return m_titleRenderer; }
    void setTitleText(const std::string& text);
    std::string getTitleText() const;
    void setTitleFontName(const std::string& name);
    std::string getTitleFontName() const;
    void setTitleFontSize(float size);
    float getTitleFontSize() const { return static_cast<float>(m_titleFontSize); }
    void setTitleColor(const Color3B& color);
    Color3B getTitleColor() const;
    void updateTitleLocation();

    virtual Size getNormalTextureSize() const { return m_normalTextureSize; }
    // Per dimension the larger of the title's and the normal renderer's size.
    virtual Size getNormalSize() const;

    Node* getVirtualRenderer() override;
    Size getVirtualRendererSize() const override;
    void ignoreContentAdaptWithSize(bool ignore) override;

    Scale9Sprite* getRendererNormal() const { return m_buttonNormalRenderer; }
    Scale9Sprite* getRendererClicked() const { return m_buttonClickedRenderer; }
    Scale9Sprite* getRendererDisabled() const { return m_buttonDisabledRenderer; }

protected:
    Button();

    void initRenderer() override;
    void onNormalState() override;
    void onPressedState() override;
    void onDisabledState() override;
    void onSizeChanged() override;
    void adaptRenderers() override;
    Widget* createCloneInstance() override;
    void copyOwnProperties(Widget* model) override;

private:
    bool loadInto(Scale9Sprite* renderer, const std::string& name, TextureResType kind);
    void setupNormalTexture(bool loaded);
    void setupPressedTexture(bool loaded);
    void setupDisabledTexture(bool loaded);
    void refreshColorAndOpacity();
    void createTitleRendererIfNull();
    void updateContentSize();

    Scale9Sprite* m_buttonNormalRenderer = nullptr;    // protected child
    Scale9Sprite* m_buttonClickedRenderer = nullptr;   // protected child
    Scale9Sprite* m_buttonDisabledRenderer = nullptr;  // protected child
    Label* m_titleRenderer = nullptr;                  // retained
    float m_zoomScale = 0.1f;
    bool m_prevIgnoreSize = true;
    bool m_scale9Enabled = false;
    bool m_pressZoomEnabled = false;
    Rect m_capInsetsNormal;
    Rect m_capInsetsPressed;
    Rect m_capInsetsDisabled;
    Size m_normalTextureSize;
    Size m_pressedTextureSize;
    Size m_disabledTextureSize;
    bool m_normalTextureLoaded = false;
    bool m_pressedTextureLoaded = false;
    bool m_disabledTextureLoaded = false;
    bool m_normalTextureAdaptDirty = true;
    bool m_pressedTextureAdaptDirty = true;
    bool m_disabledTextureAdaptDirty = true;
    std::string m_normalFileName;
    std::string m_pressedFileName;
    std::string m_disabledFileName;
    TextureResType m_normalTexType = TextureResType::LOCAL;
    TextureResType m_pressedTexType = TextureResType::LOCAL;
    TextureResType m_disabledTexType = TextureResType::LOCAL;
    int m_titleFontSize = 10;
    int m_titleFontKind = 0;  // 0 system font, 1 TrueType file, 2 bitmap font
    std::string m_titleFontName;
};

}  // namespace ui
}  // namespace engine2d
