/*
 * Each translator method turns one input report into zero, one or two desktop-style messages and
 * returns them; delivery is a separate step through CallWindowHook, observer first, then hook. The
 * methods share a key table, three button flags and the last cursor position, and update their
 * part before building a message, because the message carries a copy of the key table. Button,
 * wheel and leave reports bring no coordinates, so they reuse those of the last cursorMove.
 * Reports must therefore be fed in the order they happened.
 */
#include "engine/window/WindowMessages.h"

#include <cmath>
#include <utility>

namespace engine2d {

namespace {

// The window library's key numbers this file reads.
constexpr int kKeySpace = 32, kKeyApostrophe = 39, kKeyComma = 44, kKeyMinus = 45, kKeyPeriod = 46, kKeySlash = 47;
constexpr int kKey0 = 48, kKey9 = 57, kKeySemicolon = 59, kKeyEqual = 61, kKeyA = 65, kKeyZ = 90;
constexpr int kKeyLeftBracket = 91, kKeyBackslash = 92, kKeyRightBracket = 93, kKeyGrave = 96, kKeyWorld1 = 161;
constexpr int kKeyF1 = 290, kKeyF24 = 313;
constexpr int kKeyKp0 = 320, kKeyKp9 = 329;
constexpr int kModShift = 0x01, kModControl = 0x02, kModAlt = 0x04, kModCapsLock = 0x10, kModNumLock = 0x20;
constexpr int kActionRelease = 0, kActionRepeat = 2;

// Built on first use, so it can be set during static initialisation too. It stays an empty
// function until SetWindowHook fills it, and nothing locks it.
WindowHook& Hook()
{
    static WindowHook hook;
    return hook;
}

WindowHook& InputObserver()
{
    static WindowHook observer;
    return observer;
}

// The keypad's digit keys while num lock is off: navigation keys, not extended.
constexpr int kKeypadNavigation[10] = {vk::kInsert, vk::kEnd,  vk::kDown, vk::kNext, vk::kLeft,
                                       vk::kClear,  vk::kRight, vk::kHome, vk::kUp,   vk::kPrior};

// The side-specific key of a modifier press and its shared key.
std::pair<int, int> SidedModifier(int key)
{
    switch (key) {
    case 340: return {vk::kLShift, vk::kShift};
    case 344: return {vk::kRShift, vk::kShift};
    case 341: return {vk::kLControl, vk::kControl};
    case 345: return {vk::kRControl, vk::kControl};
    case 342: return {vk::kLMenu, vk::kMenu};
    case 346: return {vk::kRMenu, vk::kMenu};
    default: return {0, 0};
    }
}

}  // namespace

// Each coordinate is cut to 16 bits before the words are joined; otherwise the sign bits of a
// negative x would overwrite y. For x = -1, y = 2 the result is 0x0002FFFF.
int64_t PackPoint(int x, int y)
{
    return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                static_cast<uint16_t>(x));
}

// The int16_t cast brings the sign back: a low word of 0xFFFF reads as -1, not 65535.
int PointX(int64_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
int PointY(int64_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }

VirtualKey VirtualKeyFromWindowKey(int key, bool numLock)
{
    // Space, digits and capital letters have the same number in both sets, so they pass through
    // unchanged.
    if (key == kKeySpace || (key >= kKey0 && key <= kKey9) || (key >= kKeyA && key <= kKeyZ))
        return {key, false};
    if (key >= kKeyF1 && key <= kKeyF24)
        return {vk::kF1 + (key - kKeyF1), false};
    // With num lock off the digit indexes the navigation table: key 327 is digit 7 and gives Home.
    if (key >= kKeyKp0 && key <= kKeyKp9)
        return numLock ? VirtualKey{vk::kNumpad0 + (key - kKeyKp0), false}
                       : VirtualKey{kKeypadNavigation[key - kKeyKp0], false};
    switch (key) {
    case kKeyApostrophe: return {0xDE, false};
    case kKeyComma: return {0xBC, false};
    case kKeyMinus: return {0xBD, false};
    case kKeyPeriod: return {0xBE, false};
    case kKeySlash: return {0xBF, false};
    case kKeySemicolon: return {0xBA, false};
    case kKeyEqual: return {0xBB, false};
    case kKeyLeftBracket: return {0xDB, false};
    case kKeyBackslash: return {0xDC, false};
    case kKeyRightBracket: return {0xDD, false};
    case kKeyGrave: return {0xC0, false};
    case kKeyWorld1: return {0xE2, false};
    case 256: return {vk::kEscape, false};
    case 257: return {vk::kReturn, false};
    case 258: return {vk::kTab, false};
    case 259: return {vk::kBack, false};
    case 260: return {vk::kInsert, true};
    case 261: return {vk::kDelete, true};
    case 262: return {vk::kRight, true};
    case 263: return {vk::kLeft, true};
    case 264: return {vk::kDown, true};
    case 265: return {vk::kUp, true};
    case 266: return {vk::kPrior, true};
    case 267: return {vk::kNext, true};
    case 268: return {vk::kHome, true};
    case 269: return {vk::kEnd, true};
    case 280: return {vk::kCapital, false};
    case 281: return {vk::kScroll, false};
    case 282: return {vk::kNumLock, true};
    case 283: return {vk::kSnapshot, true};
    case 284: return {vk::kPause, false};
    case 330: return {numLock ? vk::kDecimal : vk::kDelete, false};
    case 331: return {vk::kDivide, true};
    case 332: return {vk::kMultiply, false};
    case 333: return {vk::kSubtract, false};
    case 334: return {vk::kAdd, false};
    // Keypad Enter shares its code with the main Return key; only the extended flag tells them
    // apart.
    case 335: return {vk::kReturn, true};
    // Both shifts map to one code without the extended flag, while the right Control and Alt carry
    // it.
    case 340: case 344: return {vk::kShift, false};
    case 341: return {vk::kControl, false};
    case 345: return {vk::kControl, true};
    case 342: return {vk::kMenu, false};
    case 346: return {vk::kMenu, true};
    case 343: return {vk::kLWin, true};
    case 347: return {vk::kRWin, true};
    case 348: return {vk::kApps, true};
    default: return {0, false};
    }
}

// The key table is copied as it stands now, so callers must record a key change before calling
// this.
WindowMessage WindowMessageTranslator::make(uint32_t message, uint64_t wParam, int64_t lParam, double time) const
{
    WindowMessage m;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = time;
    m.keys = m_keys;
    return m;
}

// Button flags are indexed left, right, middle, as the library numbers them. Left button plus
// Shift gives 0x01 | 0x04 = 0x05.
uint64_t WindowMessageTranslator::mouseKeyState() const
{
    uint64_t state = 0;
    if (m_buttons[0])
        state |= wm::kMkLButton;
    if (m_buttons[1])
        state |= wm::kMkRButton;
    if (m_buttons[2])
        state |= wm::kMkMButton;
    if (m_keys.isDown(vk::kShift))
        state |= wm::kMkShift;
    if (m_keys.isDown(vk::kControl))
        state |= wm::kMkControl;
    return state;
}

std::vector<WindowMessage> WindowMessageTranslator::key(int key, int scancode, int action, int modifiers,
                                                        double time)
{
    // The lock bits come with every key once the library reports them.
    m_keys.capsLock = (modifiers & kModCapsLock) != 0;
    // Must be set before the lookup below, which uses it to choose between keypad digits and
    // navigation keys.
    m_keys.numLock = (modifiers & kModNumLock) != 0;
    const VirtualKey virtualKey = VirtualKeyFromWindowKey(key, m_keys.numLock);
    // A key without a virtual key yields no message and leaves the down table alone, though the
    // lock toggles above are already updated.
    if (virtualKey.code == 0)
        return {};
    const bool up = action == kActionRelease;
    const auto [sided, shared] = SidedModifier(key);
    if (sided) {
        m_keys.down[sided] = !up;
        const int other = sided ^ 1;   // the two sides differ in the lowest bit
        // Releasing one side keeps the shared key down while the other side is still held.
        m_keys.down[shared] = !up || m_keys.down[other];
    } else {
        m_keys.down[virtualKey.code] = !up;
    }
    // Keys the window missed (pressed elsewhere) still count from the modifiers.
    if (!sided) {
        // These bits only ever set keys, never clear them. Modifier keys skip this step, since a
        // bit still present in their own release report would mark the key down again.
        if (modifiers & kModShift)
            m_keys.down[vk::kShift] = true;
        if (modifiers & kModControl)
            m_keys.down[vk::kControl] = true;
        if (modifiers & kModAlt)
            m_keys.down[vk::kMenu] = true;
    }
    // When Alt itself is released the table already shows it up; the code comparison still counts
    // it as held, so its release can go out as a system key.
    const bool altHeld = m_keys.isDown(vk::kMenu) || (virtualKey.code == vk::kMenu);
    // Alt together with Control is not a system combination, because AltGr commonly shows up as
    // that pair. F10 is one regardless of modifiers.
    const bool system = (altHeld && !m_keys.isDown(vk::kControl)) || virtualKey.code == vk::kF10;
    int64_t lParam = 1;   // repeat count
    // X11 key codes lie 8 above the hardware scan codes: 38 becomes 30. Values outside the 7-bit
    // range give 0.
    const int scan = scancode >= 8 && scancode < 8 + 0x80 ? scancode - 8 : 0;
    lParam |= static_cast<int64_t>(scan) << 16;
    if (virtualKey.extended)
        lParam |= wm::kExtendedKeyBit;
    // F10 pressed without Alt is a system key but leaves this Alt bit clear.
    if (altHeld && system)
        lParam |= int64_t{1} << 29;
    if (action == kActionRepeat)
        lParam |= int64_t{1} << 30;
    // A release reports the key as previously down (bit 30) and now going up (bit 31). With scan
    // code 30 and no other flags, lParam is 0xC01E0001.
    if (up)
        lParam |= (int64_t{1} << 30) | (int64_t{1} << 31);
    std::vector<WindowMessage> out;
    const uint32_t message = up ? (system ? wm::kSysKeyUp : wm::kKeyUp) : (system ? wm::kSysKeyDown : wm::kKeyDown);
    out.push_back(make(message, static_cast<uint64_t>(virtualKey.code), lParam, time));
    // The keys whose text the library's character report leaves out.
    if (!up && !m_keys.isDown(vk::kControl) &&
        (virtualKey.code == vk::kReturn || virtualKey.code == vk::kBack || virtualKey.code == vk::kTab))
        out.push_back(make(system ? wm::kSysChar : wm::kChar, static_cast<uint64_t>(virtualKey.code), lParam, time));
    return out;
}

std::vector<WindowMessage> WindowMessageTranslator::character(unsigned int codePoint, double time)
{
    // Lone surrogates, values past the Unicode range and zero produce no message.
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF || codePoint == 0)
        return {};
    const uint32_t message =
        m_keys.isDown(vk::kMenu) && !m_keys.isDown(vk::kControl) ? wm::kSysChar : wm::kChar;
    if (codePoint < 0x10000)
        return {make(message, codePoint, 1, time)};
    // Beyond 16 bits the character goes out as two messages, high surrogate first. U+1F600 leaves
    // v = 0xF600, giving 0xD83D and then 0xDE00.
    const unsigned int v = codePoint - 0x10000;
    return {make(message, 0xD800 + (v >> 10), 1, time), make(message, 0xDC00 + (v & 0x3FF), 1, time)};
}

std::vector<WindowMessage> WindowMessageTranslator::mouseButton(int button, int action, double time)
{
    static const uint32_t kDown[3] = {wm::kLButtonDown, wm::kRButtonDown, wm::kMButtonDown};
    static const uint32_t kUp[3] = {wm::kLButtonUp, wm::kRButtonUp, wm::kMButtonUp};
    if (button < 0 || button > 2 || action == kActionRepeat)
        return {};
    const bool up = action == kActionRelease;
    // Recorded before the key-state word is built, so a press message includes its own button and
    // a release message does not.
    m_buttons[button] = !up;
    return {make(up ? kUp[button] : kDown[button], mouseKeyState(), PackPoint(m_x, m_y), time)};
}

std::vector<WindowMessage> WindowMessageTranslator::cursorMove(double x, double y, double time)
{
    // Positions beyond the 16-bit words are clamped, as the desktop does.
    m_x = static_cast<int>(std::fmax(-32768.0, std::fmin(32767.0, std::floor(x))));
    // Rounding down keeps -0.5 outside the window at -1, where truncation would give 0. The clamp
    // also makes the conversion to int well defined; a NaN ends up as 32767.
    m_y = static_cast<int>(std::fmax(-32768.0, std::fmin(32767.0, std::floor(y))));
    return {make(wm::kMouseMove, mouseKeyState(), PackPoint(m_x, m_y), time)};
}

std::vector<WindowMessage> WindowMessageTranslator::scroll(double /*dx*/, double dy, double time)
{
    // One notch of the wheel is 120; the sideways wheel has no message of its own here.
    const double scaled = std::round(dy * wm::kWheelDelta);
    // Movement that rounds to zero is dropped, not saved up for the next report.
    if (!std::isfinite(scaled) || scaled == 0)
        return {};
    const auto delta = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, scaled)));
    // The delta passes through uint16_t so that a negative one does not fill the upper bits. For
    // dy = -1, -120 becomes 0xFF88 in the high word, above the key-state bits.
    const uint64_t wParam = (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16) | mouseKeyState();
    return {make(wm::kMouseWheel, wParam, PackPoint(m_x, m_y), time)};
}

std::vector<WindowMessage> WindowMessageTranslator::framebufferSize(int width, int height, double time)
{
    // Sizes that don't fit a 16-bit word are dropped, not clamped. 1280 by 720 packs to
    // 0x02D00500.
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF)
        return {};
    return {make(wm::kSize, 0, (static_cast<int64_t>(height) << 16) | width, time)};
}

std::vector<WindowMessage> WindowMessageTranslator::focus(bool focused, double time)
{
    // Keys released while another window had the focus never reach this one.
    if (!focused) {
        // Cleared before the message is built, so the focus-loss message already shows no key
        // down. The lock toggles and the cursor position are kept, and no key-up messages are
        // produced.
        m_keys.down.reset();
        m_buttons[0] = m_buttons[1] = m_buttons[2] = false;
    }
    return {make(focused ? wm::kSetFocus : wm::kKillFocus, 0, 0, time)};
}

std::vector<WindowMessage> WindowMessageTranslator::cursorEnter(bool entered, double time)
{
    // Entering has no message of its own; only leaving is reported, at the last known position.
    if (entered)
        return {};
    return {make(wm::kMouseLeave, 0, PackPoint(m_x, m_y), time)};
}

// Passing an empty function removes the hook, since delivery tests for one before calling.
void SetWindowHook(WindowHook hook) { Hook() = std::move(hook); }

void SetInputObserver(WindowHook observer) { InputObserver() = std::move(observer); }

void CallWindowHook(const WindowMessage& message)
{
    // The observer is copied for the same reason as the hook. The hook is read only after the
    // observer returns, so a hook changed by the observer already applies to this message.
    if (WindowHook observer = InputObserver())
        observer(message);
    // A copy: the hook may remove itself while it runs.
    if (WindowHook hook = Hook())
        hook(message);
}

}  // namespace engine2d
