/*
 * Turns a Windows virtual key and the browser's event flags into a GDK key value, and tells which
 * key values count as modifiers. KeyvalForVirtualKey tries its sources in a fixed order and the
 * first match wins: letters by arithmetic, the shifted table if Shift is down, then digits, numpad
 * digits and function keys by offset, and last the main table. Nothing here keeps state between
 * calls; the tables are constant.
 */
#include "platform/browser/webkit/WebKitKeys.h"

#include <gdk/gdkkeysyms.h>

#include "platform/browser/CefBase.h"

namespace {

// Row type of both tables; the shifted lookup reads only the first two fields, so a keypad value
// matters in kKeys alone.
struct KeyRow {
    int virtualKey;
    unsigned keyval;
    unsigned keypadKeyval;   // under EVENTFLAG_IS_KEY_PAD, or on the right for modifiers; 0: the same
};

// The desktop's virtual keys (winuser.h values) that are not letters or digits.
const KeyRow kKeys[] = {
    {0x08, GDK_KEY_BackSpace, 0},
    {0x09, GDK_KEY_Tab, 0},
    {0x0C, GDK_KEY_Clear, GDK_KEY_KP_Begin},
    {0x0D, GDK_KEY_Return, GDK_KEY_KP_Enter},
    {0x10, GDK_KEY_Shift_L, GDK_KEY_Shift_R},
    {0x11, GDK_KEY_Control_L, GDK_KEY_Control_R},
    {0x12, GDK_KEY_Alt_L, GDK_KEY_Alt_R},
    {0x13, GDK_KEY_Pause, 0},
    {0x14, GDK_KEY_Caps_Lock, 0},
    {0x1B, GDK_KEY_Escape, 0},
    {0x20, GDK_KEY_space, 0},
    {0x21, GDK_KEY_Page_Up, GDK_KEY_KP_Page_Up},
    {0x22, GDK_KEY_Page_Down, GDK_KEY_KP_Page_Down},
    {0x23, GDK_KEY_End, GDK_KEY_KP_End},
    {0x24, GDK_KEY_Home, GDK_KEY_KP_Home},
    {0x25, GDK_KEY_Left, GDK_KEY_KP_Left},
    {0x26, GDK_KEY_Up, GDK_KEY_KP_Up},
    {0x27, GDK_KEY_Right, GDK_KEY_KP_Right},
    {0x28, GDK_KEY_Down, GDK_KEY_KP_Down},
    {0x2C, GDK_KEY_Print, 0},
    {0x2D, GDK_KEY_Insert, GDK_KEY_KP_Insert},
    {0x2E, GDK_KEY_Delete, GDK_KEY_KP_Delete},
    {0x5B, GDK_KEY_Super_L, 0},
    {0x5C, GDK_KEY_Super_R, 0},
    {0x5D, GDK_KEY_Menu, 0},
    {0x6A, GDK_KEY_KP_Multiply, 0},
    {0x6B, GDK_KEY_KP_Add, 0},
    {0x6D, GDK_KEY_KP_Subtract, 0},
    {0x6E, GDK_KEY_KP_Decimal, 0},
    {0x6F, GDK_KEY_KP_Divide, 0},
    {0x90, GDK_KEY_Num_Lock, 0},
    {0x91, GDK_KEY_Scroll_Lock, 0},
    {0xBA, GDK_KEY_semicolon, 0},
    {0xBB, GDK_KEY_equal, 0},
    {0xBC, GDK_KEY_comma, 0},
    {0xBD, GDK_KEY_minus, 0},
    {0xBE, GDK_KEY_period, 0},
    {0xBF, GDK_KEY_slash, 0},
    {0xC0, GDK_KEY_grave, 0},
    {0xDB, GDK_KEY_bracketleft, 0},
    {0xDC, GDK_KEY_backslash, 0},
    {0xDD, GDK_KEY_bracketright, 0},
    {0xDE, GDK_KEY_apostrophe, 0},
};

// Shifted, the US layout's punctuation and digits.
const KeyRow kShifted[] = {
    {0x30, GDK_KEY_parenright, 0}, {0x31, GDK_KEY_exclam, 0},      {0x32, GDK_KEY_at, 0},
    {0x33, GDK_KEY_numbersign, 0}, {0x34, GDK_KEY_dollar, 0},      {0x35, GDK_KEY_percent, 0},
    {0x36, GDK_KEY_asciicircum, 0}, {0x37, GDK_KEY_ampersand, 0},  {0x38, GDK_KEY_asterisk, 0},
    {0x39, GDK_KEY_parenleft, 0},  {0xBA, GDK_KEY_colon, 0},       {0xBB, GDK_KEY_plus, 0},
    {0xBC, GDK_KEY_less, 0},       {0xBD, GDK_KEY_underscore, 0},  {0xBE, GDK_KEY_greater, 0},
    {0xBF, GDK_KEY_question, 0},   {0xC0, GDK_KEY_asciitilde, 0},  {0xDB, GDK_KEY_braceleft, 0},
    {0xDC, GDK_KEY_bar, 0},        {0xDD, GDK_KEY_braceright, 0},  {0xDE, GDK_KEY_quotedbl, 0},
};

}  // namespace

unsigned KeyvalForVirtualKey(int virtualKey, uint32_t flags)
{
    const bool shift = (flags & EVENTFLAG_SHIFT_DOWN) != 0;
    const bool caps = (flags & EVENTFLAG_CAPS_LOCK_ON) != 0;
    // Shift and Caps Lock cancel out: with just one on, 0x42 gives GDK_KEY_A + 1, a capital B;
    // with both or neither, a small b. Caps Lock affects letters only.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return static_cast<unsigned>((shift != caps ? GDK_KEY_A : GDK_KEY_a) + (virtualKey - 'A'));
    // Must run before the digit range, which ignores Shift: 0x31 finds the exclamation mark here
    // but would give GDK_KEY_1 there. Keys without a shifted row, such as Tab, fall through.
    if (shift)
        for (const KeyRow& row : kShifted)
            if (row.virtualKey == virtualKey)
                return row.keyval;
    if (virtualKey >= '0' && virtualKey <= '9')
        return static_cast<unsigned>(GDK_KEY_0 + (virtualKey - '0'));
    if (virtualKey >= 0x60 && virtualKey <= 0x69)   // VK_NUMPAD0 .. VK_NUMPAD9
        return static_cast<unsigned>(GDK_KEY_KP_0 + (virtualKey - 0x60));
    // Relies on GDK numbering F1 to F24 consecutively: 0x7B gives GDK_KEY_F1 + 11, which is F12.
    if (virtualKey >= 0x70 && virtualKey <= 0x87)   // VK_F1 .. VK_F24
        return static_cast<unsigned>(GDK_KEY_F1 + (virtualKey - 0x70));
    for (const KeyRow& row : kKeys) {
        if (row.virtualKey != virtualKey)
            continue;
        // Either flag selects the second column: 0x0D from the key pad becomes KP_Enter, 0x10 on
        // the right Shift_R. A 0 there falls back to keyval, so callers never get 0 for a listed
        // key.
        const bool other = (flags & (EVENTFLAG_IS_KEY_PAD | EVENTFLAG_IS_RIGHT)) != 0;
        return other && row.keypadKeyval ? row.keypadKeyval : row.keyval;
    }
    return 0;
}

// Lists left and right variants because KeyvalForVirtualKey can return either. Caps Lock and Num
// Lock count too; Scroll Lock and 0 give false.
bool IsModifierKeyval(unsigned keyval)
{
    switch (keyval) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: case GDK_KEY_Control_L: case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Super_L: case GDK_KEY_Super_R:
    case GDK_KEY_Caps_Lock: case GDK_KEY_Num_Lock:
        return true;
    default:
        return false;
    }
}
