/*
 * Turns a session's JSON layout text into on-screen fire buttons, adds the start, back and
 * keyboard buttons, and places, fades, resets and deletes them as one set. ParseTouchLayout picks
 * a built-in template number and gathers the overrides; Create hands each to AddFireButton, which
 * merges defaults, template entry and override and builds a button when no needed value is
 * missing. Touches travel from the widget's callback through a shared handle to OnWidgetTouch, and
 * on to OnPress or OnRelease. Because such a handler may clear the whole manager, a global depth
 * counter and a pending list put off deletion until the outermost touch has been handled. NaN, a
 * zero code and an all-zero colour mean "not set" throughout.
 */
#include "app/touch/TouchButtons.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <map>

#include "app/NativeUI.h"
#include "app/NativeUIRoot.h"
#include "core/log/CGLog.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "core/os/osa_time.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/ActionInterval.h"
#include "engine/scene/NodeBounds.h"
#include "engine/ui/Button.h"

namespace {

constexpr const char* kFireImage = "onscreen_touch_buttons/fire-button-inner-circle.png";
constexpr const char* kRingImage = "onscreen_touch_buttons/fire-button-outer-ring.png";
constexpr const char* kKeyboardIcon = "keyboard/Keyboard_icon.png";
constexpr const char* kKeyboardActiveIcon = "keyboard/Keyboard_active_icon.png";
// Layout text in a log line is cut to this many bytes.
constexpr size_t kLoggedLayoutBytes = 200;

// Number of OnWidgetTouch calls now on the stack; while it is above zero, DeleteWhenSafe queues
// instead of deleting.
int g_dispatchDepth = 0;
std::vector<TouchButton*>& PendingDeletes()
{
    static std::vector<TouchButton*> pending;
    return pending;
}

void FlushPendingDeletes()
{
    // The list is swapped out before the deletes, so a destructor that led back here would find it
    // empty and could not disturb the loop.
    std::vector<TouchButton*> pending;
    pending.swap(PendingDeletes());
    for (TouchButton* button : pending)
        delete button;
}

// The layout is the page's, and so are its keys and names and what the
// parser quotes of it.
std::string Cut(const std::string& text)
{
    return PageValue(text).ForLog(kLoggedLayoutBytes);
}

struct TouchButtonTemplate {
    std::string name;
    TouchButtonSpec spec;
};

// Alpha is fixed at 255, which also marks the colour as set: Merge and AddFireButton take a colour
// with all four channels zero as missing.
TouchButtonSpec MakeSpec(unsigned code, float oh, float ov, float ah, float av, float d, uint8_t r, uint8_t g,
                         uint8_t b)
{
    TouchButtonSpec s;
    s.mapButton = FireButtonIndex(code);
    s.offsetHorizontal = oh;
    s.offsetVertical = ov;
    s.anchorHorizontal = ah;
    s.anchorVertical = av;
    s.diameter = d;
    s.colour = engine2d::Color4B(r, g, b, 255);
    return s;
}

// The built-in layouts, numbered 0 to 6. Any other number has no entry here, and AddFireButton
// then makes nothing.
const std::map<int, std::vector<TouchButtonTemplate>>& Templates()
{
    // Built once, on the first call, and shared from then on; callers get a reference to the same
    // map.
    static const std::map<int, std::vector<TouchButtonTemplate>> templates = [] {
        std::map<int, std::vector<TouchButtonTemplate>> t;
        auto add = [&](int id, int n, unsigned code, float oh, float ov, float ah, float av, float d, uint8_t r,
                       uint8_t g, uint8_t b) {
            // The generated name, such as "fire1Button", is what AddFireButton compares with the
            // member name in the layout, so the two must match exactly.
            t[id].push_back({"fire" + std::to_string(n) + "Button", MakeSpec(code, oh, ov, ah, av, d, r, g, b)});
        };
        // With anchor (1, 0) the offsets count button heights from the bottom right corner. These
        // four form a diamond: 1 at the bottom (-2, 1), 2 on the right (-1, 2), 3 on the left (-3,
        // 2) and 4 at the top (-2, 3).
        add(0, 1, 1, -2, 1, 1, 0, 11, 255, 0, 0);
        add(0, 2, 2, -1, 2, 1, 0, 11, 0, 0, 255);
        add(0, 3, 3, -3, 2, 1, 0, 11, 0, 255, 0);
        add(0, 4, 4, -2, 3, 1, 0, 11, 255, 255, 0);
        const float left[6][2] = {{0.104f, 0.451f}, {0.066f, 0.522f}, {0.104f, 0.593f},
                                  {0.066f, 0.664f}, {0.104f, 0.735f}, {0.066f, 0.806f}};
        const float right[6][2] = {{0.934f, 0.451f}, {0.896f, 0.522f}, {0.934f, 0.593f},
                                   {0.896f, 0.664f}, {0.934f, 0.735f}, {0.896f, 0.806f}};
        const uint8_t six[6][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {98, 215, 206}, {135, 79, 214}};
        for (int i = 0; i < 6; ++i) {
            add(1, i + 1, static_cast<unsigned>(i + 1), left[i][0], left[i][1], 0, 0, 11, six[i][0], six[i][1], six[i][2]);
            add(2, i + 1, static_cast<unsigned>(i + 1), right[i][0], right[i][1], 1, 0, 11, six[i][0], six[i][1],
                six[i][2]);
        }
        add(3, 1, 1, -3, 1, 1, 0, 11, 255, 0, 0);
        add(3, 2, 2, -2, 1.5f, 1, 0, 11, 0, 255, 0);
        add(3, 3, 3, -3, 2.5f, 1, 0, 11, 255, 255, 0);
        add(3, 4, 4, -2, 3, 1, 0, 11, 98, 215, 206);
        add(3, 5, 5, -1, 3.5f, 1, 0, 11, 135, 79, 214);
        add(3, 6, 6, -1, 2, 1, 0, 11, 0, 0, 255);
        add(4, 1, 1, -3, 3, 1, 0, 11, 255, 0, 0);
        add(4, 2, 2, -2, 3.5f, 1, 0, 11, 0, 255, 0);
        add(4, 3, 3, -3, 4.5f, 1, 0, 11, 255, 255, 0);
        add(4, 4, 4, -2, 5, 1, 0, 11, 98, 215, 206);
        add(4, 5, 5, -1, 5.5f, 1, 0, 11, 135, 79, 214);
        add(4, 6, 6, -1, 4, 1, 0, 11, 0, 0, 255);
        add(5, 1, 1, -0.5f, 3.5f, 1, 0, 11, 255, 0, 0);
        // Offsets scale with the button's own size, so 0.75 here is three quarters of the height
        // of a button of diameter 22, not 11.
        add(5, 2, 2, -0.5f, 0.75f, 1, 0, 22, 0, 255, 0);
        add(5, 3, 3, 0.5f, 0.75f, 0, 0, 22, 255, 255, 0);
        add(5, 4, 4, 0.5f, 3.5f, 0, 0, 11, 98, 215, 206);
        add(6, 1, 1, -4, 1, 1, 0, 11, 255, 0, 0);
        add(6, 2, 2, -3, 1.5f, 1, 0, 11, 0, 255, 0);
        add(6, 3, 3, -2, 2, 1, 0, 11, 0, 0, 255);
        add(6, 4, 4, -1, 2.5f, 1, 0, 11, 255, 255, 0);
        add(6, 5, 5, -4, 3, 1, 0, 11, 98, 215, 206);
        add(6, 6, 6, -3, 3.5f, 1, 0, 11, 135, 79, 214);
        add(6, 7, 7, -2, 4, 1, 0, 11, 247, 73, 252);
        add(6, 8, 8, -1, 4.5f, 1, 0, 11, 237, 101, 41);
        add(6, 9, 9, -1, 6, 1, 0, 11, 0, 104, 55);
        return t;
    }();
    return templates;
}

// Exact, case-sensitive lookup; an unknown or empty name gives -1. Two names share template 0.
int TemplateForName(const std::string& name)
{
    static const std::map<std::string, int> names = {
        {"game-controls-diamond", 0},       {"game-controls-side-right", 0}, {"game-controls-group-left", 1},
        {"game-controls-group-right", 2},   {"game-controls-slant-low", 3},  {"game-controls-slant-middle", 4},
        {"game-controls-pinball", 5},       {"game-controls-nine", 6},
    };
    auto it = names.find(name);
    return it == names.end() ? -1 : it->second;
}

void FadeNode(engine2d::Node* node, bool in)
{
    if (!node)
        return;
    // A fade still running would go on changing the opacity against the new one, so it is stopped
    // first.
    node->stopAllActions();
    if (in)
        node->runAction(engine2d::FadeIn::create(0.5f));
    else
        node->runAction(engine2d::FadeOut::create(2.0f));
}

// A touch-button code from the layout: whole numbers 1-255 only (anything
// else would wrap or be undefined when narrowed); 0 when refused.
unsigned ReadMapButton(const json11::Json& value)
{
    double number = 0;
    if (value.is_number()) {
        number = value.number_value();
    } else if (value.is_string()) {
        const std::string& text = value.string_value();
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good value.
        errno = 0;
        char* end = nullptr;
        const long parsed = std::strtol(text.c_str(), &end, 10);
        // No digits or an overflow becomes -1, which the range check below refuses and logs. Text
        // after the digits is ignored, so "12abc" reads as 12.
        if (end == text.c_str() || errno == ERANGE)
            number = -1;
        else
            number = static_cast<double>(parsed);
    } else {
        CGLog(CGLOG_ERROR, "Touch button layout provided mapbutton override, but it was not a string or number");
        return 0;
    }
    // The range test is negated so that NaN, which fails both comparisons, is refused too. 3.5 is
    // refused by the floor test, 255 passes and 256 does not.
    if (!(number >= 1 && number <= 255) || number != std::floor(number)) {
        CGLog(CGLOG_ERROR, "Touch button layout provided mapbutton %g, but only whole numbers 1-255 are codes",
              number);
        return 0;
    }
    return static_cast<unsigned>(number);
}

}  // namespace

// ---- Helpers ----

bool IsSet(const engine2d::Vec2& v) { return !std::isnan(v.x) && !std::isnan(v.y); }

// Reads the text as one hexadecimal number and takes its low 24 bits as red, green and blue:
// "FF8000" gives 255, 128, 0. Short text is not widened, so "F00" is 0x000F00 and gives 0, 15, 0.
// Text that does not start with a hexadecimal number gives black.
engine2d::Color3B ColourFromHex(const std::string& text)
{
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 16);
    return engine2d::Color3B(static_cast<uint8_t>((v >> 16) & 0xff), static_cast<uint8_t>((v >> 8) & 0xff),
                             static_cast<uint8_t>(v & 0xff));
}

float ReadLayoutFloat(const std::string& key, const json11::Json& value)
{
    double number = NAN;
    if (value.is_number()) {
        number = value.number_value();
    } else if (value.is_string()) {
        number = std::atof(value.string_value().c_str());
    } else {
        CGLog(CGLOG_ERROR, "input string: Expecting a float, but value of '%s' was not string or number",
              Cut(key).c_str());
        return NAN;
    }
    // "nan", "inf" and values past single precision would place a button nowhere.
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) {
        CGLog(CGLOG_ERROR, "input string: Value of '%s' is not a usable number", Cut(key).c_str());
        return NAN;
    }
    return static_cast<float>(number);
}

// Copies over what the other spec has set and leaves the rest, so the spec merged last wins.
// Opaque black (0, 0, 0, 255) counts as set because of its alpha.
void TouchButtonSpec::Merge(const TouchButtonSpec& other)
{
    if (other.mapButton.value != 0)
        mapButton = other.mapButton;
    if (other.colour.r || other.colour.g || other.colour.b || other.colour.a)
        colour = other.colour;
    if (!std::isnan(other.diameter))
        diameter = other.diameter;
    // The two offsets move as a pair, as do the anchors below: if either is NaN, both old values
    // stay, and a position is never mixed from two sources.
    if (IsSet(engine2d::Vec2(other.offsetHorizontal, other.offsetVertical))) {
        offsetHorizontal = other.offsetHorizontal;
        offsetVertical = other.offsetVertical;
    }
    if (IsSet(engine2d::Vec2(other.anchorHorizontal, other.anchorVertical))) {
        anchorHorizontal = other.anchorHorizontal;
        anchorVertical = other.anchorVertical;
    }
}

// ---- TouchButton ----

TouchButton::TouchButton(const std::string& image, const std::string& title, bool withRing)
    : m_handle(std::make_shared<TouchButton*>(this))
{
    m_widget = engine2d::ui::Button::create(image, "", "", engine2d::ui::Widget::TextureResType::LOCAL);
    if (m_widget) {
        // This reference keeps the widget alive even after the parent drops it; the destructor
        // gives it back.
        m_widget->retain();
        m_widget->setName(image);
        m_widget->setPressZoomEnabled(true);
        // The callback holds the shared handle and not this button, since the widget can outlive
        // it. Once the destructor has cleared the handle, a late touch finds null and does
        // nothing.
        std::shared_ptr<TouchButton*> handle = m_handle;
        m_widget->setTouchEventCallback([handle](engine2d::Ref* sender, engine2d::ui::Widget::TouchEventType type) {
            if (TouchButton* button = *handle)
                button->OnWidgetTouch(sender, type);
        });
        m_widget->setOpacity(255);
        // Lets the title label fade together with the widget.
        m_widget->setCascadeOpacityEnabled(true);
        if (!title.empty()) {
            engine2d::Label* label = CreateNativeLabel(title, 2, 28.0f, "", engine2d::Size(),
                                                       engine2d::TextHAlignment::CENTER,
                                                       engine2d::TextVAlignment::CENTER);
            if (label) {
                m_widget->setTitleLabel(label);
                m_widget->ignoreContentAdaptWithSize(true);
            }
        }
    }
    if (withRing) {
        m_ring = CreateNativeSprite(kRingImage);
        if (m_ring) {
            m_ring->retain();
            m_ring->setOpacity(255);
            m_ring->setCascadeOpacityEnabled(true);
        }
    }
}

// The handle is cleared before the references go, so a widget that lives on until the frame's end
// cannot call into a destroyed button. The ring has no touch callback and is released at once.
TouchButton::~TouchButton()
{
    *m_handle = nullptr;
    // The widget may be inside its own touch handling: the pool lets it go
    // at the frame's end.
    if (m_widget)
        m_widget->autorelease();
    if (m_ring)
        m_ring->release();
}

// Takes ownership of the button; null is ignored. If a back press clears the manager, the depth is
// 1, so the buttons are queued here and deleted when OnWidgetTouch returns to depth 0.
void TouchButton::DeleteWhenSafe(TouchButton* button)
{
    if (!button)
        return;
    if (g_dispatchDepth > 0)
        PendingDeletes().push_back(button);
    else
        delete button;
}

void TouchButton::OnWidgetTouch(engine2d::Ref*, engine2d::ui::Widget::TouchEventType type)
{
    // Raised before any handler runs, so that a deletion caused by the handler is queued.
    ++g_dispatchDepth;
    // Moves count as touches too, as the stamp is set before the event type is looked at. The
    // milliseconds are cut to 32 bits, which wrap after about 49.7 days.
    m_lastTouchTime = static_cast<uint32_t>(osa_get_time_ms());
    switch (type) {
    case engine2d::ui::Widget::TouchEventType::BEGAN: OnPress(); break;
    case engine2d::ui::Widget::TouchEventType::ENDED:
    // A cancelled touch releases as well, or the code it pressed would stay held.
    case engine2d::ui::Widget::TouchEventType::CANCELED: OnRelease(); break;
    default: break;
    }
    // Nothing of this button is touched after this point: it may be gone.
    if (--g_dispatchDepth == 0)
        FlushPendingDeletes();
}

// Hiding fades the nodes out but leaves them in the scene. A button being shown is reset first, so
// that it comes back unpressed.
void TouchButton::SetVisible(bool show)
{
    if (show)
        Reset();
    FadeNode(m_widget, show);
    FadeNode(m_ring, show);
}

bool TouchButton::ContainsPoint(const engine2d::Vec2& p) const
{
    // A faded-out widget can still be flagged visible, so zero opacity is tested as well. A button
    // part-way through its fade still counts as hit.
    if (!m_widget || !m_widget->isVisible() || m_widget->getOpacity() == 0)
        return false;
    return engine2d::EngineUtils::boundingBoxWithChildren(m_widget).containsPoint(p);
}

// ---- FireButton ----

FireButton::FireButton(FireCallback callback, const TouchButtonSpec& spec)
    : TouchButton(kFireImage, "", true), m_index(spec.mapButton), m_spec(spec), m_diameter(spec.diameter),
      m_callback(std::move(callback))
{
    if (m_widget) {
        m_widget->setColor(engine2d::Color3B(spec.colour.r, spec.colour.g, spec.colour.b));
        // Keeps the tint on the widget itself and off its children; the ring is not tinted either.
        m_widget->setCascadeColorEnabled(false);
    }
}

void FireButton::Layout(const engine2d::Size& visible)
{
    if (!m_widget)
        return;
    const float contentHeight = m_widget->getContentSize().height;
    // A negative scale means not yet computed. It is worked out at the first layout and kept, so
    // later calls move the button without resizing it.
    if (m_scale < 0) {
        m_scale = ComputePhysicalScale(visible, contentHeight, GetDiameter());
        m_widget->setScale(m_scale);
        if (m_ring)
            m_ring->setScale(m_scale);
    }
    // The offsets are multiples of the button's height on screen. For a 1000 x 600 view, d = 60,
    // anchor (1, 0) and offset (-2, 1), x is 1000 - 120 = 880 and y is 0 + 60 = 60.
    const float d = m_scale * contentHeight;
    const float x = m_spec.anchorHorizontal * visible.width + m_spec.offsetHorizontal * d;
    const float y = m_spec.anchorVertical * visible.height + m_spec.offsetVertical * d;
    m_widget->setPosition(x, y);
    if (m_ring)
        m_ring->setPosition(x, y);
}

void FireButton::SetVisible(bool show)
{
    if (show) {
        if (m_widget)
            m_widget->setOpacity(255);
        if (m_ring)
            m_ring->setOpacity(255);
    }
    TouchButton::SetVisible(show);
}

void FireButton::OnPress()
{
    if (m_widget)
        m_widget->updateDisplayedOpacity(255);
    if (m_ring)
        m_ring->updateDisplayedOpacity(255);
    if (m_callback)
        m_callback(m_index, BUTTON_PRESSED);
}

// Also reached through Reset, when the button is shown and from ResetAll, so the callback can get
// BUTTON_RELEASED with no press before it and must accept that.
void FireButton::OnRelease()
{
    if (m_widget)
        m_widget->updateDisplayedOpacity(255);
    if (m_ring)
        m_ring->updateDisplayedOpacity(255);
    if (m_callback)
        m_callback(m_index, BUTTON_RELEASED);
}

// ---- Menu buttons ----

MenuButton::MenuButton(const std::string& image, MenuCallback callback, float slot, int topOffset, int unit)
    : TouchButton(image, "", false), m_unit(unit), m_topOffset(topOffset), m_callback(std::move(callback)),
      m_slot(slot)
{
}

void MenuButton::Layout(const engine2d::Size& visible)
{
    if (!m_widget)
        return;
    const engine2d::Size content = m_widget->getContentSize();
    if (m_scale < 0) {
        // m_unit / 4 is an integer division made before the cast: a unit of 30 passes 7, not 7.5.
        m_scale = ComputeNativeUIScale(visible, content.height, static_cast<float>(m_unit / 4), GetDiameter());
        m_widget->setScale(m_scale);
    }
    // Slots are one button width apart, counted from the left, and y grows upwards. With w = h =
    // 80, u = 10, slot 1 and height 600, x is 40 + 80 + 10 = 130 and y is 600 - 40 - 10 = 550. A
    // top offset of 120 also doubles the margin, giving 600 - 120 - 40 - 20 = 420.
    const float w = content.width * m_scale, h = content.height * m_scale;
    const float u = static_cast<float>(GetNativeUIUnit(visible));
    const float margin = m_topOffset != 0 ? 2 * u : u;
    m_widget->setPosition(0.5f * w + m_slot * w + u,
                          visible.height - static_cast<float>(m_topOffset) - 0.5f * h - margin);
}

void MenuButton::OnPress()
{
    if (m_callback)
        m_callback(BUTTON_PRESSED);
}

void MenuButton::OnRelease()
{
    if (m_callback)
        m_callback(BUTTON_RELEASED);
}

// Sends its own event instead of the base's release, so the callback can tell a reset from a
// finger being lifted.
void MenuButton::Reset()
{
    if (m_callback)
        m_callback(BUTTON_RESET);
}

StartButton::StartButton(MenuCallback callback, int unit) : MenuButton("start.png", std::move(callback), 1.0f, 0, unit)
{
}

void StartButton::Reset()
{
    // The highlight is dropped before the callback hears of the reset, so the button does not stay
    // drawn as pressed.
    if (m_widget)
        m_widget->setHighlighted(false);
    MenuButton::Reset();
}

BackButton::BackButton(MenuCallback callback, int topOffset, int unit)
    : MenuButton("back.png", std::move(callback), 0.0f, topOffset, unit)
{
}

// Has to be reached through OnWidgetTouch. Called directly with no touch being handled, the depth
// would be zero, and a callback that clears the manager would delete this button while it runs.
void BackButton::OnPress()
{
    // The widget is held until the frame ends, and this button is deleted
    // only after the touch handling (DeleteWhenSafe), so the back action may
    // end the session here.
    engine2d::ui::Button* widget = m_widget;
    if (m_callback)
        m_callback(BUTTON_PRESSED);
    if (widget)
        widget->setHighlighted(false);
}

KeyboardButton::KeyboardButton(MenuCallback callback, float slot, int topOffset, int unit)
    : MenuButton(kKeyboardIcon, std::move(callback), slot, topOffset, unit)
{
}

// A hide request is ignored while the keyboard is active, so its button stays on screen.
void KeyboardButton::SetVisible(bool show)
{
    if (!show && m_active)
        return;
    TouchButton::SetVisible(show);
}

// ---- TouchButtonManager ----

TouchButtonManager::TouchButtonManager(NativeUIRoot* parent, int challengeStyle, int layoutTemplate)
    : m_parent(parent), m_challengeStyle(challengeStyle), m_template(layoutTemplate)
{
}

// Clear takes the nodes out of the parent, so a non-null parent must outlive the manager.
TouchButtonManager::~TouchButtonManager() { Clear(); }

// Reads the text without making any button. Template 9 stands until a known name replaces it;
// neither 7 nor 9 has an entry in Templates().
TouchLayout ParseTouchLayout(const PageValue& layout, bool hasTouch)
{
    TouchLayout parsed;
    if (layout.Empty()) {
        CGLog(CGLOG_INFO, "No touch button layout - so no touch buttons.");
        parsed.layoutTemplate = 7;
        return parsed;
    }
    const std::string& text = layout.Use();
    std::string error;
    const json11::Json json = json11::Json::parse(text, error);
    if (!error.empty()) {
        CGLog(CGLOG_WARNING, "Could not create touch button manager: JSON did not parse: Error: '%s' : String : '%s'",
              Cut(error).c_str(), Cut(text).c_str());
        return parsed;
    }
    // Tested after parsing, so text that does not parse is logged even where there is no touch
    // screen.
    if (!hasTouch)
        return parsed;
    // In json11 a missing member, or a lookup in something that is not an object, yields null, so
    // the chained lookups need no checks of their own.
    const json11::Json& generic = json["controls"]["generic"]["css"];
    const std::string genericName = generic.is_string() ? generic.string_value() : "";
    const int g = TemplateForName(genericName);
    if (g >= 0)
        parsed.layoutTemplate = g;
    else
        CGLog(CGLOG_ERROR, "Unrecognised generic button layout '%s'", Cut(genericName).c_str());
    const json11::Json& specific = json["controls"]["specific"]["css"];
    if (specific.is_string()) {
        // A known specific name overrides the generic one; an unknown one is passed over without a
        // log line. Generic "game-controls-nine" with specific "game-controls-pinball" gives 5,
        // and with an unknown specific name stays 6.
        const int sp = TemplateForName(specific.string_value());
        if (sp >= 0)
            parsed.layoutTemplate = sp;
    }
    const json11::Json& buttons = json["controls"]["buttons"];
    // A template makes no buttons by itself: a button is built for a member listed here, and even
    // an empty member such as "fire1Button": {} is enough to ask for one.
    if (!buttons.is_object())
        return parsed;
    // json11 keeps members in name order.
    for (const auto& [name, value] : buttons.object_items()) {
        // Each member starts unset: one member's keys never reach the next.
        TouchButtonSpec spec;
        // A refused code comes back as 0, which Merge takes as not set, so the template's code
        // stays in force.
        if (!value["mapbutton"].is_null())
            spec.mapButton = FireButtonIndex(ReadMapButton(value["mapbutton"]));
        if (!value["colour"].is_null()) {
            if (value["colour"].is_string()) {
                const engine2d::Color3B c = ColourFromHex(value["colour"].string_value());
                spec.colour = engine2d::Color4B(c.r, c.g, c.b, 255);
            } else {
                CGLog(CGLOG_ERROR, "Touch button layout provided colour override, but it was not a string");
            }
        }
        // Both offsets must be given to count. If one cannot be read it becomes NaN, and Merge
        // then ignores the pair.
        if (!value["offsetHorizontal"].is_null() && !value["offsetVertical"].is_null()) {
            spec.offsetHorizontal = ReadLayoutFloat("offsetHorizontal", value["offsetHorizontal"]);
            spec.offsetVertical = ReadLayoutFloat("offsetVertical", value["offsetVertical"]);
        }
        if (!value["anchorHorizontal"].is_null() && !value["anchorVertical"].is_null()) {
            spec.anchorHorizontal = ReadLayoutFloat("anchorHorizontal", value["anchorHorizontal"]);
            spec.anchorVertical = ReadLayoutFloat("anchorVertical", value["anchorVertical"]);
        }
        if (!value["diameter"].is_null()) {
            spec.diameter = ReadLayoutFloat("diameter", value["diameter"]);
            // NaN is let through without a second message, as ReadLayoutFloat has already logged
            // it.
            if (!std::isnan(spec.diameter) && !(spec.diameter > 0 && spec.diameter <= 100)) {
                CGLog(CGLOG_ERROR, "Touch button layout provided diameter %g, outside (0, 100]",
                      static_cast<double>(spec.diameter));
                // Back to not set, so the template's or the default diameter is used instead of
                // dropping the button.
                spec.diameter = NAN;
            }
        }
        parsed.buttons.emplace_back(name, spec);
    }
    return parsed;
}

// The callback is copied for each button, since AddFireButton takes it by value. The result is a
// manager even when the layout was unusable; it then has no fire buttons.
std::unique_ptr<TouchButtonManager> TouchButtonManager::Create(const PageValue& layout, NativeUIRoot* parent,
                                                               FireCallback fireCallback, int challengeStyle)
{
    const TouchLayout parsed = ParseTouchLayout(layout, PlatformCache::GetInstance().HasTouch());
    auto manager = std::make_unique<TouchButtonManager>(parent, challengeStyle, parsed.layoutTemplate);
    for (const auto& [name, spec] : parsed.buttons)
        manager->AddFireButton(fireCallback, name, spec);
    return manager;
}

void TouchButtonManager::AddFireButton(FireCallback fireCallback, const std::string& name,
                                       const TouchButtonSpec& given)
{
    const auto& templates = Templates();
    auto it = templates.find(m_template);
    if (it == templates.end()) {
        CGLog(CGLOG_ERROR, "Don't have a layout for layout template %d", m_template);
        return;
    }
    // Counts buttons really made, so members dropped for missing values do not use up the limit of
    // 16.
    if (m_fireButtons >= kMaxFireButtons) {
        CGLog(CGLOG_ERROR, "Touch button layout has more than %d fire buttons; '%s' is not made",
              static_cast<int>(kMaxFireButtons), Cut(name).c_str());
        return;
    }
    // The defaults cover the anchor (bottom right) and the diameter. The code, colour and offsets
    // have none and must come from the template or the layout.
    TouchButtonSpec spec;
    spec.anchorHorizontal = 1.0f;
    spec.anchorVertical = 0.0f;
    spec.diameter = 11.0f;
    for (const TouchButtonTemplate& entry : it->second)
        if (entry.name == name)
            spec.Merge(entry.spec);
    // Merged last so that the layout beats the template. With template 0, a "fire1Button" that
    // gives just a diameter of 15 keeps code 1, red, offset (-2, 1) and anchor (1, 0), and changes
    // 11 to 15.
    spec.Merge(given);
    const bool colourSet = spec.colour.r || spec.colour.g || spec.colour.b || spec.colour.a;
    if (spec.mapButton.value != 0 && colourSet && !std::isnan(spec.diameter) &&
        IsSet(engine2d::Vec2(spec.anchorHorizontal, spec.anchorVertical)) &&
        IsSet(engine2d::Vec2(spec.offsetHorizontal, spec.offsetVertical))) {
        AddButton(std::make_unique<FireButton>(std::move(fireCallback), spec));
        ++m_fireButtons;
    } else {
        CGLog(CGLOG_ERROR, "Don't have enough information from templates or button to make button '%s",
              Cut(name).c_str());
    }
}

void TouchButtonManager::AddButton(std::unique_ptr<TouchButton> button)
{
    if (!button)
        return;
    if (m_parent) {
        // Laid out before it joins the scene, so it already has its place and scale when added.
        // With no parent, the button is kept but its scale stays at -1 until a Relayout.
        button->Layout(m_parent->GetVisibleSize());
        if (button->Ring())
            m_parent->AddChildLayer(button->Ring(), 3, "");
        if (button->Widget())
            m_parent->AddChildLayer(button->Widget(), 3, "");
    }
    // Non-owning pointers in the same order as m_buttons. The two lists must change together, or
    // the loops over this one would meet deleted buttons.
    m_buttonList.push_back(button.get());
    m_buttons.push_back(std::move(button));
}

void TouchButtonManager::AddStartButton(MenuCallback callback, int unit)
{
    PlatformCache& cache = PlatformCache::GetInstance();
    if (!cache.HasMouse() && !cache.HasTouch())
        return;
    auto button = std::make_unique<StartButton>(std::move(callback), unit);
    // Taken before the move, which leaves the unique_ptr empty.
    TouchButton* raw = button.get();
    AddButton(std::move(button));
    m_startButtons.push_back(raw);
    // Relayout casts the entries of this list to MenuButton without a check, so nothing else may
    // be put in it.
    m_menuButtons.push_back(raw);
}

void TouchButtonManager::AddBackButton(MenuCallback callback, int topOffset, int unit)
{
    PlatformCache& cache = PlatformCache::GetInstance();
    if (!cache.HasMouse() && !cache.HasTouch())
        return;
    auto button = std::make_unique<BackButton>(std::move(callback), topOffset, unit);
    TouchButton* raw = button.get();
    AddButton(std::move(button));
    m_menuButtons.push_back(raw);
}

void TouchButtonManager::AddKeyboardButton(MenuCallback callback, int topOffset, int unit)
{
    // Slot 2 is just to the right of the start button's slot 1; with a non-zero challenge style
    // the keyboard button takes slot 1. Unlike start and back, it is made without asking for a
    // mouse or touch screen.
    auto button =
        std::make_unique<KeyboardButton>(std::move(callback), m_challengeStyle == 0 ? 2.0f : 1.0f, topOffset, unit);
    m_keyboardButton = button.get();
    TouchButton* raw = button.get();
    AddButton(std::move(button));
    m_menuButtons.push_back(raw);
}

void TouchButtonManager::SetVisibility(bool visible, int exceptKind)
{
    // A repeated request does nothing; otherwise each call would restart the fades and, when
    // showing, reset the buttons again.
    if (visible == m_lastVisible && exceptKind == m_lastExceptKind)
        return;
    for (TouchButton* button : m_buttonList)
        if (button->IsOtherKind(exceptKind))
            button->SetVisible(visible);
    m_lastVisible = visible;
    // Kind 1 spares the menu buttons and kind 2 the fire buttons, as their IsOtherKind tells; 0
    // spares none.
    m_lastExceptKind = exceptKind;
}

// Runs the callbacks while walking the list, so a callback must not add buttons or clear the
// manager from here.
void TouchButtonManager::ResetAll()
{
    for (TouchButton* button : m_buttonList)
        button->Reset();
}

// Gives 0 when there are no buttons or none has been touched yet.
uint32_t TouchButtonManager::LatestTouchTime() const
{
    uint32_t latest = 0;
    for (TouchButton* button : m_buttonList)
        latest = std::max(latest, button->LastTouchTime());
    return latest;
}

bool TouchButtonManager::ContainsPoint(const engine2d::Vec2& p) const
{
    return std::any_of(m_buttonList.begin(), m_buttonList.end(),
                       [&](TouchButton* button) { return button->ContainsPoint(p); });
}

void TouchButtonManager::Relayout(const engine2d::Size& visible, float uiScale)
{
    // The product is cut to whole pixels: a scale of 0.33 gives 39.6 and so 39. It is handed out
    // before the layout loop because MenuButton::Layout reads it.
    const int offset = m_hudOnTop ? static_cast<int>(120.0f * uiScale) : 0;
    for (TouchButton* button : m_menuButtons)
        static_cast<MenuButton*>(button)->SetTopOffset(offset);
    for (TouchButton* button : m_buttonList)
        button->Layout(visible);
}

void TouchButtonManager::SetKeyboardActive(bool active)
{
    if (!m_keyboardButton || m_keyboardButton->m_active == active)
        return;
    // Set before SetVisible below, whose reset sends BUTTON_RESET to the callback: if that calls
    // back here with the same state, the test above ends it.
    m_keyboardButton->m_active = active;
    if (m_keyboardButton->Widget())
        m_keyboardButton->Widget()->loadNormalImage(active ? kKeyboardActiveIcon : kKeyboardIcon,
                                                    engine2d::ui::Widget::TextureResType::LOCAL);
    m_keyboardButton->SetVisible(true);
}

// SetOpacity just stores the value; this puts it on the nodes. Refresh runs for hidden buttons
// too, but the opacity is applied only if the last request was to show, or it would bring
// faded-out buttons back.
void TouchButtonManager::ApplyOpacity()
{
    auto apply = [this](TouchButton* button) {
        if (button->Widget())
            button->Widget()->setOpacity(m_opacity);
        if (button->Ring())
            button->Ring()->setOpacity(m_opacity);
    };
    for (TouchButton* button : m_buttonList) {
        button->Refresh();
        if (m_lastVisible)
            apply(button);
    }
    if (m_lastVisible)
        for (TouchButton* button : m_startButtons)
            apply(button);
}

// May run inside a button's own handler. The nodes leave the parent while the button still holds
// its references to them, and the lists are emptied at once even if the deletes are put off.
void TouchButtonManager::Clear()
{
    for (auto& button : m_buttons) {
        if (m_parent) {
            if (button->Ring())
                m_parent->RemoveChildLayer(button->Ring(), true);
            if (button->Widget())
                m_parent->RemoveChildLayer(button->Widget(), true);
        }
        // release() hands ownership over and leaves null in the vector, so the clear below deletes
        // nothing a second time.
        TouchButton::DeleteWhenSafe(button.release());
    }
    m_buttons.clear();
    m_buttonList.clear();
    m_startButtons.clear();
    m_menuButtons.clear();
    m_keyboardButton = nullptr;
    // Starts the count for the kMaxFireButtons limit afresh, so the manager can be filled again.
    m_fireButtons = 0;
}
