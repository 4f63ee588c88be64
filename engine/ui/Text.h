#pragma once
// The widget form of a label: the label is its only renderer (a protected
// child). Keeps the widget's size in step with the label, stretches the
// label to a size given by the user and can enlarge it while pressed.
// Main thread only.
#include <string>

#include "engine/2d/LabelTextLayout.h"
#include "engine/base/Color.h"
#include "engine/ui/Widget.h"

namespace engine2d {

class Label;
class Sprite;

namespace ui {

class Text : public Widget {
public:
    // Only the widget's init (cloning uses it).
    static Text* create();
    // A font name that is an existing file is a TrueType font, any other
    // name a system font.
    static Text* create(const std::string& text, const std::string& fontName, float fontSize);
    ~Text() override = default;

    std::string getDescription() const override;
    bool init() override;
    virtual bool init(const std::string& text, const std::string& fontName, float fontSize);

    void setString(const std::string& text);
    const std::string& getString() const;
    void setFontName(const std::string& name);
    const std::string& getFontName() const { return m_fontName; }
    void setFontSize(float size);
    float getFontSize() const { return m_fontSize; }
    // 0 system font, 1 TrueType font file.
    int getFontKind() const { return m_fontKind; }
    // The box the label lays its text out in; zero for none.
    void setTextAreaSize(const Size& size);
    Size getTextAreaSize() const;
    void setTextColor(const Color4B& color);
    const Color4B& getTextColor() const;
    void setTextHorizontalAlignment(TextHAlignment alignment);
    TextHAlignment getTextHorizontalAlignment() const;
    void setTextVerticalAlignment(TextVAlignment alignment);
    TextVAlignment getTextVerticalAlignment() const;
    // The label grows by the pressed offset while the widget is pressed.
    void setTouchScaleChangeEnabled(bool enabled) { m_touchScaleChangeEnabled = enabled; }
    bool isTouchScaleChangeEnabled() const { return m_touchScaleChangeEnabled; }

    // The label's own size, measured without a text box when the widget has
    // a custom size.
    virtual Size getAutoRenderSize();
    // The label's letter sprite at index, or null.
    virtual Sprite* getLetter(int index);

    Node* getVirtualRenderer() override;
    Size getVirtualRendererSize() const override;

protected:
    Text() = default;

    void initRenderer() override;
    void onSizeChanged() override;
    void onNormalState() override;
    void onPressedState() override;
    void adaptRenderers() override;
    Widget* createCloneInstance() override;
    void copyOwnProperties(Widget* model) override;

private:
    void labelScaleChangedWithSize();
    void updateFromLabel();

    bool m_touchScaleChangeEnabled = false;
    float m_normalScaleValueX = 1.0f;
    float m_normalScaleValueY = 1.0f;
    std::string m_fontName = "Thonburi";
    float m_fontSize = 10.0f;
    float m_onSelectedScaleOffset = 0.5f;
    Label* m_labelRenderer = nullptr;  // protected child
    bool m_labelRendererAdaptDirty = true;
    int m_fontKind = 0;
};

}  // namespace ui
}  // namespace engine2d
