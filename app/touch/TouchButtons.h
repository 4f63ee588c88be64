#pragma once
// The on-screen buttons of a game view: fire buttons that press the
// session's touch-button codes, and the menu buttons (start, back, the
// on-screen keyboard's key) along the top-left edge. The manager makes them
// from the session's layout text, places, shows, hides and resets them.
// Main thread only.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/PageValue.h"
#include "core/text/json11.h"
#include "engine/base/Color.h"
#include "engine/base/Geometry.h"
#include "engine/base/Size.h"
#include "engine/ui/Widget.h"

class NativeUIRoot;
namespace engine2d {
class Sprite;
namespace ui {
class Button;
}
}  // namespace engine2d

enum BUTTON_EVENT : int { BUTTON_PRESSED = 0, BUTTON_RELEASED = 1, BUTTON_RESET = 2 };

struct FireButtonIndexType {};
// A touch-button code of the session (1-8 pad buttons, 17 and 18 the triggers); 0 none.
struct FireButtonIndex {
    unsigned int value = 0;
    FireButtonIndex() = default;
    explicit FireButtonIndex(unsigned int v) : value(v) {}
    bool operator==(const FireButtonIndex&) const = default;
};

struct TouchButtonSpec {
    FireButtonIndex mapButton;
    float offsetHorizontal = NAN, offsetVertical = NAN;
    float anchorHorizontal = NAN, anchorVertical = NAN;
    float diameter = NAN;
    engine2d::Color4B colour{0, 0, 0, 0};

    void Merge(const TouchButtonSpec& other);
};

bool IsSet(const engine2d::Vec2& v);
engine2d::Color3B ColourFromHex(const std::string& text);
// A number or numeric text; anything else (and a value that is not a finite
// single-precision number) logs and answers NaN.
float ReadLayoutFloat(const std::string& key, const json11::Json& value);

// The session's layout text read: the built-in layout chosen (7 no text, 9
// unusable or no touch screen) and each member of "buttons" with its own
// overrides, in name order.
struct TouchLayout {
    int layoutTemplate = 9;
    std::vector<std::pair<std::string, TouchButtonSpec>> buttons;
};
TouchLayout ParseTouchLayout(const PageValue& layout, bool hasTouch);

using FireCallback = std::function<void(FireButtonIndex, BUTTON_EVENT)>;
using MenuCallback = std::function<void(BUTTON_EVENT)>;

class TouchButton {
public:
    TouchButton(const std::string& image, const std::string& title, bool withRing);
    virtual ~TouchButton();
    TouchButton(const TouchButton&) = delete;
    TouchButton& operator=(const TouchButton&) = delete;

    virtual void Layout(const engine2d::Size& visible) = 0;
    virtual void SetVisible(bool show);
    virtual bool ContainsPoint(const engine2d::Vec2& p) const;
    virtual void Refresh() {}
    virtual bool IsOtherKind(int kind) const { return kind != 1; }
    virtual void OnPress() = 0;
    virtual void OnRelease() = 0;
    virtual float GetDiameter() const { return 11.0f; }
    virtual void Reset() { OnRelease(); }

    void OnWidgetTouch(engine2d::Ref* sender, engine2d::ui::Widget::TouchEventType type);

    engine2d::ui::Button* Widget() const { return m_widget; }
    engine2d::Sprite* Ring() const { return m_ring; }
    uint32_t LastTouchTime() const { return m_lastTouchTime; }
    float Scale() const { return m_scale; }

    // Buttons deleted while a touch of any button is being handled wait
    // until the handling is over: a back press may end the session, which
    // deletes the button whose handler is still running.
    static void DeleteWhenSafe(TouchButton* button);

protected:
    engine2d::ui::Button* m_widget = nullptr;   // retained
    engine2d::Sprite* m_ring = nullptr;         // retained
    uint32_t m_lastTouchTime = 0;
    float m_scale = -1.0f;

private:
    // The widget's callback reaches the button through this; cleared when
    // the button goes.
    std::shared_ptr<TouchButton*> m_handle;
};

class FireButton : public TouchButton {
public:
    FireButton(FireCallback callback, const TouchButtonSpec& spec);
    void Layout(const engine2d::Size& visible) override;
    void SetVisible(bool show) override;
    bool IsOtherKind(int kind) const override { return kind != 2; }
    void OnPress() override;
    void OnRelease() override;
    float GetDiameter() const override { return m_diameter; }
    FireButtonIndex Index() const { return m_index; }
    const TouchButtonSpec& Spec() const { return m_spec; }

private:
    FireButtonIndex m_index;
    TouchButtonSpec m_spec;
    float m_diameter;
    FireCallback m_callback;
};

class MenuButton : public TouchButton {
public:
    MenuButton(const std::string& image, MenuCallback callback, float slot, int topOffset, int unit);
    void Layout(const engine2d::Size& visible) override;
    void OnPress() override;
    void OnRelease() override;
    void Reset() override;
    void SetTopOffset(int offset) { m_topOffset = offset; }
    float Slot() const { return m_slot; }

protected:
    int m_unit = -1;
    int m_topOffset = 0;
    MenuCallback m_callback;
    float m_slot = 0.0f;
};

class StartButton : public MenuButton {
public:
    StartButton(MenuCallback callback, int unit);
    void Reset() override;
};

class BackButton : public MenuButton {
public:
    BackButton(MenuCallback callback, int topOffset, int unit);
    void OnPress() override;
};

class KeyboardButton : public MenuButton {
public:
    KeyboardButton(MenuCallback callback, float slot, int topOffset, int unit);
    void SetVisible(bool show) override;
    bool m_active = false;
};

class TouchButtonManager {
public:
    static std::unique_ptr<TouchButtonManager> Create(const PageValue& layout, NativeUIRoot* parent,
                                                      FireCallback fireCallback, int challengeStyle);
    TouchButtonManager(NativeUIRoot* parent, int challengeStyle, int layoutTemplate);
    ~TouchButtonManager();

    static constexpr size_t kMaxFireButtons = 16;

    void AddFireButton(FireCallback fireCallback, const std::string& name, const TouchButtonSpec& given);
    void AddStartButton(MenuCallback callback, int unit);
    void AddBackButton(MenuCallback callback, int topOffset, int unit);
    void AddKeyboardButton(MenuCallback callback, int topOffset, int unit);
    void AddButton(std::unique_ptr<TouchButton> button);

    void SetVisibility(bool visible, int exceptKind);
    void Hide(int exceptKind) { SetVisibility(false, exceptKind); }
    void Show(int exceptKind) { SetVisibility(true, exceptKind); }
    void ResetAll();
    uint32_t LatestTouchTime() const;
    bool ContainsPoint(const engine2d::Vec2& p) const;
    void Relayout(const engine2d::Size& visible, float uiScale);
    void SetHudOnTop(float onTop) { m_hudOnTop = onTop != 0; }
    void SetKeyboardActive(bool active);
    void SetOpacity(uint8_t opacity) { m_opacity = opacity; }
    void ApplyOpacity();
    void Clear();

    int Template() const { return m_template; }
    const std::vector<TouchButton*>& Buttons() const { return m_buttonList; }
    KeyboardButton* Keyboard() const { return m_keyboardButton; }
    size_t FireButtonCount() const { return m_fireButtons; }

private:
    bool m_lastVisible = true;
    int m_lastExceptKind = 0;
    uint8_t m_opacity = 255;
    bool m_hudOnTop = false;
    NativeUIRoot* m_parent = nullptr;
    int m_challengeStyle = 0;
    std::vector<std::unique_ptr<TouchButton>> m_buttons;
    std::vector<TouchButton*> m_buttonList;
    std::vector<TouchButton*> m_startButtons;
    std::vector<TouchButton*> m_menuButtons;
    int m_template = 9;
    KeyboardButton* m_keyboardButton = nullptr;
    size_t m_fireButtons = 0;
};
