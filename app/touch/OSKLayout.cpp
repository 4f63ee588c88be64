// The built-in keyboard layout: plain data, no engine, so the installation's
// image generator sizes the key images from the same table.
#include "app/touch/OSKLayout.h"

#include <algorithm>
#include <cctype>

namespace {

// One key as entered below. x and y are its centre in pixels of the base image, counted from the
// top left; base, shifted and highlight are image names without folder or extension.
struct KeyRow {
    std::string name;
    int code;
    float x, y;
    std::string base;
    std::string shifted;
    std::string highlight;
};

// Collects the rows first, then turns each into an OSKKey. A row's position in the list is the
// key's index, which the digit test, the test for 71 and the grid rely on, so adding or removing a
// key in the middle means renumbering all three.
OSKLayout BuildLayout()
{
    OSKLayout layout;
    layout.baseImage = "keyboard/Keyboard_base.png";
    layout.baseWidth = 1322.0f;
    layout.baseHeight = 571.0f;
    std::vector<KeyRow> rows;
    auto add = [&](const std::string& name, int code, float x, float y, const std::string& base,
                   const std::string& shifted, const char* highlight) {
        rows.push_back({name, code, x, y, base, shifted, highlight});
    };
    // Row 0.
    add("ESC", 27, 60, 50, "esc", "esc", "f1");
    for (int i = 0; i < 12; ++i) {
        // Appended: GCC 12's -Wrestrict misreads "f" + std::string&& at -O2.
        const std::string number = std::to_string(i + 1);
        const std::string f = std::string("f").append(number);
        // Codes run from 128 for F1 to 139 for F12, whose x is 145.75 + 85.75 * 11 = 1089.
        add(std::string("F").append(number), 128 + i, 145.75f + 85.75f * static_cast<float>(i), 50, f, f, "f1");
    }
    add("F12", 140, 1174.75f, 50, "prt_sc", "prt_sc", "f1");
    add("F12", 127, 1260.5f, 50, "del", "del", "f1");
    // Row 1.
    add("`", 96, 60, 120, "backquote", "backquote", "1");
    static const char* kDigits = "1234567890";
    for (int i = 0; i < 10; ++i) {
        const std::string d(1, kDigits[i]);
        // 0 sits at the right end, after 9: i from 0 to 8 gives codes 49 to 57, and i = 9 gives
        // 48. Both faces share a file name and differ by folder.
        add(d, i == 9 ? 48 : 49 + i, 148.0f + 88.0f * static_cast<float>(i), 120, d, d, "1");
    }
    add("-", 45, 1028, 120, "minus", "underline", "1");
    add("=", 61, 1116, 120, "equals", "plus", "1");
    add("Backspace", 8, 1233, 120, "backspace", "backspace", "backspace");
    // Row 2.
    add("TAB", 9, 80, 214, "tab", "tab", "tab");
    {
        static const char* names[] = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]"};
        // Read with the same i as names, so the two lists must keep the same order and length.
        static const int codes[] = {81, 87, 69, 82, 84, 89, 85, 73, 79, 80, 91, 93};
        for (int i = 0; i < 12; ++i) {
            const std::string n = names[i];
            std::string base = n, shifted;
            if (n == "[") {
                base = "open_square";
                shifted = "open_squiggle";
            } else if (n == "]") {
                base = "close_square";
                shifted = "close_squiggle";
            } else {
                // The shifted face is named after the capital, so q uses Q. The cast matters
                // because toupper is undefined for negative values other than EOF.
                shifted = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(n[0]))));
            }
            add(n, codes[i], 188.0f + 88.0f * static_cast<float>(i), 214, base, shifted, "1");
        }
    }
    // y 263 is midway between 214 and 312: the key spans rows 2 and 3, and the grid has 42 in
    // both.
    add("Enter", 13, 1253, 263, "return", "return", "Return");
    // Row 3.
    add("CAPS", 141, 88, 312, "capslock", "capslock", "capslock");
    {
        static const char* names[] = {"a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "'", "\\"};
        static const int codes[] = {65, 83, 68, 70, 71, 72, 74, 75, 76, 59, 39, 92};
        for (int i = 0; i < 12; ++i) {
            const std::string n = names[i];
            std::string base = n, shifted;
            if (n == ";") {
                base = "semi_colon";
                shifted = "colon";
            } else if (n == "'") {
                base = "apostrophe";
                shifted = "at";
            } else if (n == "\\") {
                base = "backslash";
                shifted = "I";
            } else {
                shifted = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(n[0]))));
            }
            add(n, codes[i], 204.0f + 88.0f * static_cast<float>(i), 312, base, shifted, "1");
        }
    }
    // Row 4.
    add("SHIFT", 142, 67, 406, "shift_L", "shift_L", "shift_L");
    // This is key 57. Code 0 types no character and the grid leaves the key out, so the highlight
    // can't reach it, but it still takes up an index.
    add("'", 0, 162.5f, 406, "backquote", "tilde", "1");
    {
        static const char* names[] = {"z", "x", "c", "v", "b", "n", "m", ",", ".", "/"};
        static const int codes[] = {90, 88, 67, 86, 66, 78, 77, 44, 46, 47};
        for (int i = 0; i < 10; ++i) {
            const std::string n = names[i];
            std::string base = n, shifted;
            if (n == ",")
                base = shifted = "comma";
            else if (n == ".")
                base = shifted = "period";
            else if (n == "/") {
                base = "slash";
                shifted = "question_mark";
            } else {
                shifted = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(n[0]))));
            }
            add(n, codes[i], 250.5f + 88.0f * static_cast<float>(i), 406, base, shifted, "1");
        }
    }
    add("SHIFT", 143, 1197.5f, 406, "shift_R", "shift_R", "shift_R");
    // Row 5.
    add("CONTROL", 144, 88.5f, 502, "ctrl_L", "ctrl_L", "ctrl_L");
    add("ALT", 146, 207.5f, 502, "alt_L", "alt_L", "1");
    add("WINDOWS", 0, 295.5f, 502, "windows", "windows", "1");
    add("SPACE", 32, 603.5f, 502, "space", "space", "space");
    add("ALT", 147, 912.5f, 502, "alt_R", "alt_R", "1");
    add("CONTROL", 145, 1000, 502, "ctrl_R", "ctrl_R", "1");
    add("UP", 150, 1175.5f, 480, "up", "up", "up");
    add("LEFT", 148, 1087, 527, "left", "left", "up");
    add("DOWN", 151, 1175, 527, "down", "down", "up");
    add("RIGHT", 149, 1263, 527, "right", "right", "up");

    for (size_t i = 0; i < rows.size(); ++i) {
        const KeyRow& r = rows[i];
        OSKKey key;
        key.name = r.name;
        key.code = r.code;
        key.x = r.x;
        key.y = r.y;
        // 1 is white in ColourOf. An index that gave black would make EnableKey leave the key
        // disabled.
        key.colourIndex = 1;
        const std::string shifted = r.shifted;
        key.normalIdle = "keyboard/active_n_i/" + r.base + ".png";
        key.normalPressed = "keyboard/active_n_p/" + r.base + ".png";
        if (shifted == "comma" || shifted == "period") {
            // These two keys show their plain faces when shifted.
            key.shiftedIdle = key.normalIdle;
            key.shiftedPressed = key.normalPressed;
        } else {
            key.shiftedIdle = "keyboard/active_s_i/" + shifted + ".png";
            key.shiftedPressed = "keyboard/active_s_p/" + shifted + ".png";
        }
        key.highlight = "keyboard/outline_blue/" + r.highlight + ".png";
        // Row 0 takes indexes 0 to 14 and backquote 15, so the ten digits are 16 to 25.
        const bool digit = i >= 16 && i <= 25;
        const int c = r.code;
        // Caps lock leaves these keys plain. Key 71 is tested by index as well because key 57 also
        // has code 0 and isn't exempt. Punctuation isn't listed, so - turns into _ under caps
        // lock.
        key.capsExempt = (digit || c == 142 || c == 143 || c == 144 || c == 145 || c == 146 || c == 147 ||
                          (c == 0 && i == 71) || c == 32 || (c >= 148 && c <= 151))
                             ? 1
                             : 0;
        layout.keys.push_back(key);
    }
    // Each number is a key index, and a wide key fills several neighbouring cells. Rows 5 and 6
    // are the bottom row of keys split in two, so that up (75) can sit above down (77); the other
    // keys there, such as space (72), appear in both.
    static const int kGrid[OSKLayout::kRows][OSKLayout::kColumns] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
        {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 28},
        {29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 42},
        {43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 42, 42},
        {56, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 68, 68, 68},
        {69, 70, 72, 72, 72, 72, 72, 72, 73, 74, 76, 76, 75, 75, 78},
        {69, 70, 72, 72, 72, 72, 72, 72, 73, 74, 76, 76, 77, 77, 78},
    };
    // Both arrays have the same dimensions and order, so one flat copy fills the grid.
    std::copy(&kGrid[0][0], &kGrid[0][0] + OSKLayout::kRows * OSKLayout::kColumns, &layout.grid[0][0]);
    return layout;
}

}  // namespace

const OSKLayout& GetOSKLayout()
{
    // Built on the first call and kept until the program ends, so the reference NativeOSK holds in
    // m_layout stays valid.
    static const OSKLayout layout = BuildLayout();
    return layout;
}

