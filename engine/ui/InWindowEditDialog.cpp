/*
 * Draws the edit dialog inside the game window and runs it from opening to closing. Opening builds
 * the panel, adds the input listeners and asks for text input; if one of these fails, the same
 * teardown that serves closing undoes the rest. Typed text and deletions change the stored text,
 * redraw the field and are reported to the owner, in that order. A button, Enter or Escape ends in
 * close, which tears everything down before it reports the result. The callbacks may call back
 * into the dialog, so the code copies or moves what it still needs before running them.
 */
#include "engine/ui/InWindowEditDialog.h"

#include <algorithm>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Label.h"
#include "engine/base/Color.h"
#include "engine/font/TTFConfig.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/KeyCodes.h"

namespace engine2d::ui {

namespace {

// The panel follows the classic input box's layout, in its dialog units:
// 231 wide, the prompt over the field on the left, OK and CANCEL stacked on
// the right, cut 5 units below the field, plus a caption bar.
constexpr float kUnitsWide = 231, kCaptionUnits = 12, kBodyUnits = 56;
constexpr float kUnitPixels = 2.5f;  // the panel's largest scale
constexpr float kDefaultTextSize = 18;

struct UnitRect {
    float x, y, w, h;  // from the body's top left, y down
};
// The body is 56 units high and the field ends at 37 + 14 = 51, which leaves the 5 units below it.
constexpr UnitRect kPrompt{6, 4, 157, 33};
constexpr UnitRect kField{6, 37, 216, 14};
constexpr UnitRect kOk{171, 4, 51, 14};
constexpr UnitRect kCancel{171, 21, 51, 14};

const Color4F kPanelColour{0.90f, 0.90f, 0.90f, 1.0f};
const Color4F kCaptionColour{0.20f, 0.30f, 0.55f, 1.0f};
const Color4F kFieldColour{1.0f, 1.0f, 1.0f, 1.0f};
const Color4F kButtonColour{0.80f, 0.80f, 0.80f, 1.0f};
const Color4F kBorderColour{0.35f, 0.35f, 0.35f, 1.0f};
const Color4B kTextColour{0, 0, 0, 255};
const Color4B kCaptionTextColour{255, 255, 255, 255};

bool isFontFile(const std::string& name)
{
    auto endsWith = [&](const char* suffix) {
        // The name must be longer than the suffix, so ".ttf" alone is not taken for a file.
        const std::string s(suffix);
        return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".ttf") || endsWith(".otf") || endsWith(".TTF") || endsWith(".OTF");
}

float midX(const Rect& r) { return r.origin.x + r.size.width / 2; }
float midY(const Rect& r) { return r.origin.y + r.size.height / 2; }

// False when the node could not take the shape, which makes build fail.
bool fillRect(DrawNode* node, const Rect& r, const Color4F& fill, float border)
{
    const Vec2 corners[4] = {{r.getMinX(), r.getMinY()}, {r.getMaxX(), r.getMinY()},
                             {r.getMaxX(), r.getMaxY()}, {r.getMinX(), r.getMaxY()}};
    return node->drawPolygon(corners, 4, fill, border, kBorderColour);
}

}  // namespace

InWindowEditDialog::~InWindowEditDialog() { abandon(); }

// Reads the font from m_request, so the request must be stored first. Callers that want another
// colour or anchor change it afterwards.
Label* InWindowEditDialog::makeLabel(const std::string& text, float size)
{
    Label* label = Label::create();
    if (!label)
        return nullptr;
    bool ttf = false;
    if (isFontFile(m_request.fontName)) {
        TTFConfig config;
        config.fontFilePath = m_request.fontName;
        config.fontSize = size;
        ttf = label->setTTFConfig(config);
    }
    // A font file that does not load falls back to a system font asked for by the same name, at
    // the same size.
    if (!ttf) {
        if (!m_request.fontName.empty())
            label->setSystemFontName(m_request.fontName);
        label->setSystemFontSize(size);
    }
    label->setTextColor(kTextColour);
    label->setAnchorPoint(Vec2(0, 0.5f));
    label->setString(text);
    return label;
}

bool InWindowEditDialog::build()
{
    Director* director = Director::getInstance();
    const Size win = director->getWinSize();
    if (win.width <= 0 || win.height <= 0)
        return false;
    // The panel takes at most nine tenths of the window's width: a window 480 wide gives 432 /
    // 231, about 1.87, while from about 642 on the scale stays 2.5.
    const float scale = std::min(kUnitPixels, win.width * 0.9f / kUnitsWide);
    const Size panel(kUnitsWide * scale, (kCaptionUnits + kBodyUnits) * scale);
    const Vec2 origin((win.width - panel.width) / 2, (win.height - panel.height) / 2);
    const float bodyTop = origin.y + kBodyUnits * scale;
    auto toWindow = [&](const UnitRect& u) {
        // Units run down from the body's top, window coordinates run up, so a rectangle's origin
        // is its lower edge. At scale 2.5 the field's lies 127.5 below bodyTop, 12.5 above the
        // panel's bottom.
        return Rect(origin.x + u.x * scale, bodyTop - (u.y + u.h) * scale, u.w * scale, u.h * scale);
    };
    m_fieldRect = toWindow(kField);
    m_okRect = toWindow(kOk);
    m_cancelRect = toWindow(kCancel);
    const Rect promptRect = toWindow(kPrompt);
    const Rect captionRect(origin.x, bodyTop, panel.width, kCaptionUnits * scale);

    Node* root = Node::create();
    DrawNode* shapes = DrawNode::create();
    if (!root || !shapes)
        return false;
    // The root is never added to a scene, so this reference keeps it alive until teardown. Any
    // failure from here on leaves the release to teardown, which open calls.
    m_root = root;
    m_root->retain();
    m_root->setName("EditDialog");
    m_root->addChild(shapes);
    // The background comes first, since later shapes cover earlier ones.
    bool drawn = fillRect(shapes, Rect(origin.x, origin.y, panel.width, panel.height), kPanelColour, 1);
    drawn = drawn && fillRect(shapes, captionRect, kCaptionColour, 0);
    drawn = drawn && fillRect(shapes, m_fieldRect, kFieldColour, 1);
    drawn = drawn && fillRect(shapes, m_okRect, kButtonColour, 2);
    drawn = drawn && fillRect(shapes, m_cancelRect, kButtonColour, 1);
    if (!drawn)
        return false;

    // The box's own font size is used unscaled. Without one the size follows the panel: 17.5 at
    // scale 2.5, and 8 at scale 1, where 7 would be too small.
    const float textSize = m_request.fontSize > 0 ? static_cast<float>(m_request.fontSize)
                                                  : std::max(8.0f, std::min(kDefaultTextSize, 7 * scale));
    const float pad = 2 * scale;
    Label* caption = makeLabel(m_request.caption, textSize);
    Label* prompt = makeLabel(m_request.prompt, textSize);
    Label* ok = makeLabel(returnKeyTitle(m_request.returnKeyKind), textSize);
    Label* cancel = makeLabel("CANCEL", textSize);
    // Not retained: it lives as a child of the root, so teardown must clear the pointer when it
    // releases the root.
    m_fieldLabel = makeLabel("", textSize);
    if (!caption || !prompt || !ok || !cancel || !m_fieldLabel)
        return false;
    caption->setTextColor(kCaptionTextColour);
    caption->setPosition(Vec2(captionRect.getMinX() + pad, midY(captionRect)));
    prompt->setAnchorPoint(Vec2(0, 1));
    prompt->setPosition(Vec2(promptRect.getMinX(), promptRect.getMaxY()));
    ok->setAnchorPoint(Vec2(0.5f, 0.5f));
    ok->setPosition(Vec2(midX(m_okRect), midY(m_okRect)));
    cancel->setAnchorPoint(Vec2(0.5f, 0.5f));
    cancel->setPosition(Vec2(midX(m_cancelRect), midY(m_cancelRect)));
    for (Label* label : {caption, prompt, ok, cancel, m_fieldLabel})
        m_root->addChild(label);
    showField();
    return true;
}

// The functions handed over capture this, so teardown has to remove them before the dialog goes
// away.
bool InWindowEditDialog::addListeners()
{
    Director* director = Director::getInstance();
    ModalPanelInput::Panel panel;
    panel.buttonAt = [this](const Vec2& at) {
        // 0 means no button; it cannot be mistaken for a result, as those are 1 and 2.
        return m_okRect.containsPoint(at) ? kResultOk : m_cancelRect.containsPoint(at) ? kResultCancel : 0;
    };
    panel.press = [this](int result) { close(result); };
    panel.keyPressed = [this](EventKeyboard::KeyCode code) {
        if (code == EventKeyboard::KeyCode::KEY_ENTER || code == EventKeyboard::KeyCode::KEY_KP_ENTER)
            close(kResultOk);
    };
    // Nothing else draws the panel, because its root is outside the scene.
    panel.draw = [this] {
        if (m_root)
            m_root->visit();
    };
    return m_input.Add(director->getEventDispatcher(), kListenerPriority, std::move(panel));
}

bool InWindowEditDialog::open(const EditDialogRequest& request, ChangedCallback changed, ClosedCallback closed)
{
    if (m_open)
        return false;
    Director* director = Director::getInstance();
    if (!director || !director->getEventDispatcher())
        return false;
    // Stored before build, whose labels and field read the request and the text.
    m_request = request;
    m_text = request.text;
    // A callback may close and reopen the dialog while reportChange is still running; the new
    // session must not inherit its count, or its first changes would go unreported.
    m_busy = 0;
    // Set before the steps that can fail, because teardown gives text input back only while this
    // is true.
    m_open = true;
    if (!build() || !addListeners() || !requestTextInput()) {
        teardown();
        return false;
    }
    // Kept only once everything has succeeded, so a refused open calls neither callback.
    m_changed = std::move(changed);
    m_closed = std::move(closed);
    EscapeInterceptor::install(this);
    return true;
}

// Shared by close, abandon, the destructor and a failed open, so each step must also work when its
// part was never set up.
void InWindowEditDialog::teardown()
{
    EscapeInterceptor::uninstall(this);
    if (m_open) {
        m_releasing = true;
        releaseTextInput();
        m_releasing = false;
    }
    m_open = false;
    m_input.Remove();
    if (m_root) {
        m_root->release();
        m_root = nullptr;
    }
    m_fieldLabel = nullptr;
    m_changed = nullptr;
    m_closed = nullptr;
}

void InWindowEditDialog::close(int result)
{
    if (!m_open)
        return;
    // Input is let go before the report: the callback may open the dialog again.
    ClosedCallback closed = std::move(m_closed);
    // This also clears m_closed, which is why the callback was moved out first. A further close
    // finds m_open false, so one opening reports its end at most once.
    teardown();
    if (closed)
        closed(result);
}

void InWindowEditDialog::abandon() { teardown(); }

// Escape counts as CANCEL. The result tells whether the dialog was open to take the key.
bool InWindowEditDialog::interceptEscape()
{
    if (!m_open)
        return false;
    close(kResultCancel);
    return true;
}

void InWindowEditDialog::showField()
{
    if (!m_fieldLabel)
        return;
    m_fieldLabel->setString(displayedFieldText(m_text, m_request.inputFlag));
    // Past the field's width the end stays in view, as a scrolling field shows the caret.
    const float inner = m_fieldRect.size.width - 6;
    const bool overflows = m_fieldLabel->getContentSize().width > inner;
    // At scale 2.5 the field is 540 wide and inner is 534. Text 600 wide is anchored by its right
    // end, 3 inside the right edge; shorter text starts 3 inside the left edge.
    m_fieldLabel->setAnchorPoint(Vec2(overflows ? 1.0f : 0.0f, 0.5f));
    m_fieldLabel->setPosition(
        Vec2(overflows ? m_fieldRect.getMaxX() - 3 : m_fieldRect.getMinX() + 3, midY(m_fieldRect)));
}

void InWindowEditDialog::reportChange()
{
    if (!m_changed)
        return;
    // Copies: the callback may write the field or close the dialog.
    ChangedCallback changed = m_changed;
    const std::string text = m_text;
    // While the count is above 0, setText stores and shows text without reporting it, so an owner
    // that corrects the text from its callback does not call itself again.
    ++m_busy;
    changed(text);
    // If the callback reopened the dialog, open has already set the count to 0, and lowering it
    // would leave -1 and silence setText.
    if (m_busy > 0)
        --m_busy;
}

// The text is taken as given: the typing rules, including maxLength, are not applied to it.
void InWindowEditDialog::setText(const std::string& text)
{
    if (!m_open)
        return;
    m_text = text;
    showField();
    if (m_busy == 0)
        reportChange();
}

void InWindowEditDialog::insertText(const char* text, size_t length)
{
    // One call makes one report however many characters it brings, and none when the rules drop
    // them all.
    if (!m_open || !typeIntoField(m_text, text, length, m_request))
        return;
    showField();
    reportChange();
}

void InWindowEditDialog::deleteBackward()
{
    // Deleting in an empty field changes nothing, so nothing is reported.
    if (!m_open || !deleteLastCharacter(m_text))
        return;
    showField();
    reportChange();
}

}  // namespace engine2d::ui
