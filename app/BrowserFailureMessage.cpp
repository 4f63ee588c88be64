#include "app/BrowserFailureMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/Label.h"
#include "engine/base/Color.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/KeyCodes.h"

using namespace engine2d;

namespace {

// Laid out on a 1280 x 720 design, scaled down (never up past 1.5) to the
// window, so the words fit a small window and stay readable on a large one.
constexpr float kDesignWidth = 1280, kDesignHeight = 720, kMaxScale = 1.5f;
constexpr float kPanelWidth = 900, kPanelHeight = 500;
constexpr float kButtonWidth = 300, kButtonHeight = 64, kButtonGap = 40;
constexpr float kTitleSize = 40, kBodySize = 22, kButtonTextSize = 26, kMargin = 48;

// The window's colour is the page's background, so the message sits where
// the front end would have been.
const Color4F kBackgroundColour{0x11 / 255.0f, 0x26 / 255.0f, 0x45 / 255.0f, 1.0f};
const Color4F kPanelColour{0.10f, 0.18f, 0.32f, 1.0f};
const Color4F kPanelBorderColour{0.45f, 0.55f, 0.75f, 1.0f};
const Color4F kTryAgainColour{0.20f, 0.45f, 0.85f, 1.0f};
const Color4F kQuitColour{0.30f, 0.33f, 0.40f, 1.0f};
const Color4F kButtonBorderColour{1.0f, 1.0f, 1.0f, 1.0f};
const Color4B kTextColour{255, 255, 255, 255};

bool FillRect(DrawNode* node, const Rect& r, const Color4F& fill, float border, const Color4F& borderColour)
{
    const Vec2 corners[4] = {{r.getMinX(), r.getMinY()}, {r.getMaxX(), r.getMinY()},
                             {r.getMaxX(), r.getMaxY()}, {r.getMinX(), r.getMaxY()}};
    return node->drawPolygon(corners, 4, fill, border, borderColour);
}

Label* MakeLabel(const std::string& text, float size, float width)
{
    Label* label = Label::create();
    if (!label)
        return nullptr;
    label->setSystemFontSize(size);
    label->setTextColor(kTextColour);
    label->setAlignment(TextHAlignment::CENTER, TextVAlignment::CENTER);
    if (width > 0)
        label->setDimensions(width, 0);
    label->setAnchorPoint(Vec2(0.5f, 0.5f));
    label->setString(text);
    return label;
}

std::string BodyText(const BrowserFailureMessage::Words& words)
{
    return words.whatHappened +
           "\n\nTry again to start the browser anew, or quit and start the client again. If this keeps happening, "
           "tell our support team this error code: " +
           words.code + ".";
}

// The bytes of the one UTF-8 character at the start of `text`, read as the
// client reads UTF-8 (UTF8ToUTF16), or 0 where the text is no UTF-8 there
// (a stray "%FF" in a path decodes to that).
size_t Utf8CharacterLength(std::string_view text, char32_t& cp)
{
    cp = 0;
    const int following = UTF8Lead(static_cast<unsigned char>(text[0]), &cp);
    if (following < 0 || static_cast<size_t>(following) >= text.size())
        return 0;
    for (int i = 1; i <= following; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    return UTF8WellFormed(cp, following) ? static_cast<size_t>(following) + 1 : 0;
}

// A character that is drawn as nothing but changes how the text around it
// is drawn: a direction mark or override (U+202E turns "lmth.exe" into what
// reads as "exe.html"), a joiner, a soft hyphen, a C1 control, a line or
// paragraph separator. Unicode's format characters (Cf) and their kin.
bool IsFormatCharacter(char32_t cp)
{
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x061C || cp == 0x06DD || cp == 0x070F ||
           cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
           cp == 0x110BD || (cp >= 0x1D173 && cp <= 0x1D17A) || (cp >= 0xE0000 && cp <= 0xE007F);
}

// The code point in ASCII: a backslash, "u" and four hex digits, or "U" and
// eight past the 16-bit range (U+202E as backslash-u202E).
std::string Escaped(char32_t cp)
{
    char text[16];
    if (cp <= 0xFFFF)
        std::snprintf(text, sizeof(text), "\\u%04X", static_cast<unsigned>(cp));
    else
        std::snprintf(text, sizeof(text), "\\U%08X", static_cast<unsigned>(cp));
    return text;
}

}  // namespace

std::string OfflinePageAddress(std::string_view url)
{
    const std::optional<std::string_view> local = LocalPagePath(url);
    if (!local)
        return URLForLog(url);
    const std::string_view path = local->substr(0, local->find_first_of("?#"));
    // One level, as the browser reads the file's name.
    const std::string decoded = URLDecode(path);
    // The name as drawn: its format characters escaped, never obeyed.
    std::string name;
    size_t shown = 0;
    while (shown < decoded.size()) {
        const unsigned char c = static_cast<unsigned char>(decoded[shown]);
        // A parameter mark ends the name (a token rides in a path that way),
        // and so do a decoded "?" or "#" (read as the path's end again) and
        // what is no text: a control byte, a byte of no UTF-8 character.
        if (c < 0x20 || c == 0x7f || std::strchr(";=&?#\\", static_cast<char>(c)) != nullptr)
            break;
        char32_t cp = 0;
        const size_t length = Utf8CharacterLength(std::string_view(decoded).substr(shown), cp);
        if (length == 0)
            break;
        if (IsFormatCharacter(cp))
            name += Escaped(cp);
        else
            name.append(decoded, shown, length);
        shown += length;
    }
    std::string address = LocalPageAddress(name);
    if (shown < decoded.size() || path.size() < local->size())
        address += "?...";
    return address;
}

bool BrowserFailureMessage::Show(Words words)
{
    m_words = std::move(words);
    if (m_shown) {
        ReleaseDrawing();
        return Build();
    }
    Director* director = Director::getInstance();
    if (!director || !director->getEventDispatcher()) {
        CGLog(CGLOG_ERROR, "Browser failure message: no window to draw it in");
        return false;
    }
    m_shown = true;
    if (!Build() || !AddListeners()) {
        CGLog(CGLOG_ERROR, "Browser failure message could not be drawn");
        Hide();
        return false;
    }
    EscapeInterceptor::install(this);
    // Drawn from the next frame on, whatever the frame pacing had planned.
    director->setDrawCountdown(-1);
    return true;
}

void BrowserFailureMessage::Hide()
{
    EscapeInterceptor::uninstall(this);
    m_input.Remove();
    ReleaseDrawing();
    m_shown = false;
}

std::vector<std::string> BrowserFailureMessage::Texts() const { return m_texts; }

bool BrowserFailureMessage::Build()
{
    Director* director = Director::getInstance();
    const Size win = director ? director->getWinSize() : Size();
    if (win.width <= 0 || win.height <= 0)
        return false;
    m_builtFor = win;
    const float scale = std::min({kMaxScale, win.width / kDesignWidth, win.height / kDesignHeight});
    const Size panel(kPanelWidth * scale, kPanelHeight * scale);
    const Vec2 origin((win.width - panel.width) / 2, (win.height - panel.height) / 2);
    const Rect panelRect(origin, panel);
    const float buttonsY = origin.y + kMargin * scale;
    const float buttonsWidth = 2 * kButtonWidth * scale + kButtonGap * scale;
    const float buttonsX = (win.width - buttonsWidth) / 2;
    m_tryAgainRect = Rect(buttonsX, buttonsY, kButtonWidth * scale, kButtonHeight * scale);
    m_quitRect = Rect(buttonsX + (kButtonWidth + kButtonGap) * scale, buttonsY, kButtonWidth * scale,
                      kButtonHeight * scale);

    Node* root = Node::create();
    DrawNode* shapes = DrawNode::create();
    if (!root || !shapes)
        return false;
    m_root = root;
    m_root->retain();
    m_root->setName("BrowserFailureMessage");
    m_root->addChild(shapes);
    bool drawn = FillRect(shapes, Rect(0, 0, win.width, win.height), kBackgroundColour, 0, kBackgroundColour);
    drawn = drawn && FillRect(shapes, panelRect, kPanelColour, std::max(1.0f, 2 * scale), kPanelBorderColour);
    drawn = drawn && FillRect(shapes, m_tryAgainRect, kTryAgainColour, std::max(1.0f, 2 * scale), kButtonBorderColour);
    drawn = drawn && FillRect(shapes, m_quitRect, kQuitColour, 1, kPanelBorderColour);
    if (!drawn)
        return false;

    const float textWidth = panel.width - 2 * kMargin * scale;
    m_texts = {m_words.title, BodyText(m_words), "Try again (Return)", "Quit (Esc)"};
    Label* title = MakeLabel(m_texts[0], kTitleSize * scale, textWidth);
    Label* body = MakeLabel(m_texts[1], kBodySize * scale, textWidth);
    Label* tryAgain = MakeLabel(m_texts[2], kButtonTextSize * scale, 0);
    Label* quit = MakeLabel(m_texts[3], kButtonTextSize * scale, 0);
    if (!title || !body || !tryAgain || !quit)
        return false;
    title->setPosition(Vec2(win.width / 2, panelRect.getMaxY() - 1.2f * kMargin * scale));
    const float bodyTop = panelRect.getMaxY() - 2.2f * kMargin * scale;
    const float bodyBottom = m_tryAgainRect.getMaxY() + 0.5f * kMargin * scale;
    body->setPosition(Vec2(win.width / 2, (bodyTop + bodyBottom) / 2));
    tryAgain->setPosition(Vec2(m_tryAgainRect.getMinX() + m_tryAgainRect.size.width / 2, m_tryAgainRect.getMinY() + m_tryAgainRect.size.height / 2));
    quit->setPosition(Vec2(m_quitRect.getMinX() + m_quitRect.size.width / 2, m_quitRect.getMinY() + m_quitRect.size.height / 2));
    for (Label* label : {title, body, tryAgain, quit})
        m_root->addChild(label);
    return true;
}

void BrowserFailureMessage::ReleaseDrawing()
{
    if (m_root) {
        m_root->release();
        m_root = nullptr;
    }
}

bool BrowserFailureMessage::AddListeners()
{
    engine2d::ui::ModalPanelInput::Panel panel;
    panel.buttonAt = [this](const Vec2& at) {
        return m_tryAgainRect.containsPoint(at) ? 1 : m_quitRect.containsPoint(at) ? 2 : 0;
    };
    panel.press = [this](int button) { button == 1 ? TryAgain() : Quit(); };
    // Escape comes through interceptEscape, before the window's back action.
    panel.keyPressed = [this](EventKeyboard::KeyCode code) {
        if (code == EventKeyboard::KeyCode::KEY_ENTER || code == EventKeyboard::KeyCode::KEY_KP_ENTER ||
            code == EventKeyboard::KeyCode::KEY_SPACE)
            TryAgain();
    };
    // Laid out again when the window's size changed.
    panel.draw = [this] {
        if (!m_shown)
            return;
        if (!Director::getInstance()->getWinSize().equals(m_builtFor)) {
            ReleaseDrawing();
            if (!Build())
                ReleaseDrawing();
        }
        if (m_root)
            m_root->visit();
    };
    return m_input.Add(Director::getInstance()->getEventDispatcher(), kListenerPriority, std::move(panel));
}

bool BrowserFailureMessage::interceptEscape()
{
    if (!m_shown)
        return false;
    Quit();
    return true;
}

void BrowserFailureMessage::TryAgain()
{
    if (!m_shown)
        return;
    CGLog(CGLOG_IMPORTANT, "Browser failure message: Try again");
    Hide();
    if (m_actions.tryAgain)
        m_actions.tryAgain();
}

void BrowserFailureMessage::Quit()
{
    if (!m_shown)
        return;
    CGLog(CGLOG_IMPORTANT, "Browser failure message: Quit");
    Hide();
    if (m_actions.quit)
        m_actions.quit();
}
