/*
 * Translates a Windows virtual key and the event's flag bits into the DOM key and code strings of
 * a US keyboard. DomKeyForVirtualKey works out letters, digits, key pad digits and function keys
 * by arithmetic and looks the rest up in kKeys, with kShifted supplying the character typed under
 * Shift. The flags decide both the character and which of two physical keys was pressed; no state
 * is kept between calls.
 */
#include "platform/browser/chromium/DomKeys.h"

#include "platform/browser/CefBase.h"

namespace {

// One virtual key that two physical keys may share: otherCode is picked when the flags mark the
// key pad or the right side, code otherwise.
struct KeyRow {
    int virtualKey;
    const char* key;
    const char* code;
    const char* otherCode;   // on the key pad or the right side; null: the same
};

// The desktop's virtual keys (winuser.h values) that are not letters or digits.
const KeyRow kKeys[] = {
    {0x08, "Backspace", "Backspace", nullptr},
    {0x09, "Tab", "Tab", nullptr},
    {0x0C, "Clear", "Numpad5", nullptr},
    {0x0D, "Enter", "Enter", "NumpadEnter"},
    {0x10, "Shift", "ShiftLeft", "ShiftRight"},
    {0x11, "Control", "ControlLeft", "ControlRight"},
    {0x12, "Alt", "AltLeft", "AltRight"},
    {0x13, "Pause", "Pause", nullptr},
    {0x14, "CapsLock", "CapsLock", nullptr},
    {0x1B, "Escape", "Escape", nullptr},
    {0x20, " ", "Space", nullptr},
    {0x21, "PageUp", "PageUp", "Numpad9"},
    {0x22, "PageDown", "PageDown", "Numpad3"},
    {0x23, "End", "End", "Numpad1"},
    {0x24, "Home", "Home", "Numpad7"},
    {0x25, "ArrowLeft", "ArrowLeft", "Numpad4"},
    {0x26, "ArrowUp", "ArrowUp", "Numpad8"},
    {0x27, "ArrowRight", "ArrowRight", "Numpad6"},
    {0x28, "ArrowDown", "ArrowDown", "Numpad2"},
    {0x2C, "PrintScreen", "PrintScreen", nullptr},
    {0x2D, "Insert", "Insert", "Numpad0"},
    {0x2E, "Delete", "Delete", "NumpadDecimal"},
    {0x5B, "Meta", "MetaLeft", nullptr},
    {0x5C, "Meta", "MetaRight", nullptr},
    {0x5D, "ContextMenu", "ContextMenu", nullptr},
    {0x6A, "*", "NumpadMultiply", nullptr},
    {0x6B, "+", "NumpadAdd", nullptr},
    {0x6D, "-", "NumpadSubtract", nullptr},
    {0x6E, ".", "NumpadDecimal", nullptr},
    {0x6F, "/", "NumpadDivide", nullptr},
    {0x90, "NumLock", "NumLock", nullptr},
    {0x91, "ScrollLock", "ScrollLock", nullptr},
    {0xBA, ";", "Semicolon", nullptr},
    {0xBB, "=", "Equal", nullptr},
    {0xBC, ",", "Comma", nullptr},
    {0xBD, "-", "Minus", nullptr},
    {0xBE, ".", "Period", nullptr},
    {0xBF, "/", "Slash", nullptr},
    {0xC0, "`", "Backquote", nullptr},
    {0xDB, "[", "BracketLeft", nullptr},
    {0xDC, "\\", "Backslash", nullptr},
    {0xDD, "]", "BracketRight", nullptr},
    {0xDE, "'", "Quote", nullptr},
};

// Shifted, the US layout's digits and punctuation.
struct ShiftedRow {
    int virtualKey;
    const char* key;
};
// Digits are looked up here directly, punctuation only after its row in kKeys is found, so a new
// punctuation key needs a row in both tables.
const ShiftedRow kShifted[] = {
    {0x30, ")"}, {0x31, "!"}, {0x32, "@"}, {0x33, "#"}, {0x34, "$"}, {0x35, "%"}, {0x36, "^"},
    {0x37, "&"}, {0x38, "*"}, {0x39, "("}, {0xBA, ":"}, {0xBB, "+"}, {0xBC, "<"}, {0xBD, "_"},
    {0xBE, ">"}, {0xBF, "?"}, {0xC0, "~"}, {0xDB, "{"}, {0xDC, "|"}, {0xDD, "}"}, {0xDE, "\""},
};

}  // namespace

DomKey DomKeyForVirtualKey(int virtualKey, uint32_t flags)
{
    const bool shift = (flags & EVENTFLAG_SHIFT_DOWN) != 0;
    const bool caps = (flags & EVENTFLAG_CAPS_LOCK_ON) != 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        // Shift and Caps Lock cancel each other out: 0x41 gives "A" with just one of them on, and
        // "a" with both or neither.
        const char letter = static_cast<char>(shift != caps ? virtualKey : virtualKey - 'A' + 'a');
        return {std::string(1, letter), std::string("Key") + static_cast<char>(virtualKey)};
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        const std::string code = std::string("Digit") + static_cast<char>(virtualKey);
        // Caps Lock does not count for digits: 0x32 gives "@" with Shift but "2" with Caps Lock
        // alone, and the code is "Digit2" both times.
        if (shift)
            for (const ShiftedRow& row : kShifted)
                if (row.virtualKey == virtualKey)
                    return {row.key, code};
        return {std::string(1, static_cast<char>(virtualKey)), code};
    }
    if (virtualKey >= 0x60 && virtualKey <= 0x69) {   // VK_NUMPAD0 .. VK_NUMPAD9
        // 0x67 gives '0' + 7, so key "7" and code "Numpad7", whatever the flags.
        const char digit = static_cast<char>('0' + virtualKey - 0x60);
        return {std::string(1, digit), std::string("Numpad") + digit};
    }
    if (virtualKey >= 0x70 && virtualKey <= 0x87) {   // VK_F1 .. VK_F24
        // 0x7B - 0x70 + 1 is 12, hence "F12".
        const std::string name = "F" + std::to_string(virtualKey - 0x70 + 1);
        return {name, name};
    }
    for (const KeyRow& row : kKeys) {
        if (row.virtualKey != virtualKey)
            continue;
        std::string key = row.key;
        if (shift)
            for (const ShiftedRow& shifted : kShifted)
                if (shifted.virtualKey == virtualKey)
                    key = shifted.key;
        // 0x0D with the key pad flag keeps the key "Enter" but gets the code "NumpadEnter". A row
        // with a null otherCode ignores both flags.
        const bool other = (flags & (EVENTFLAG_IS_KEY_PAD | EVENTFLAG_IS_RIGHT)) != 0;
        return {key, other && row.otherCode ? row.otherCode : row.code};
    }
    return {};
}
