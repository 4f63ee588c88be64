/*
 * Translates GLFW key numbers into the engine's key codes. A constant list of pairs is turned into
 * a hash map on the first lookup, and keyCodeFromGlfwKey then reads from that map. Several keys
 * may share one code, so the translation cannot be run backwards: GLFW_KEY_5 and GLFW_KEY_KP_5
 * both give 81.
 */
#include "engine/scene/KeyCodes.h"

#include <GLFW/glfw3.h>

#include <unordered_map>

namespace engine2d {

namespace {

using K = EventKeyboard::KeyCode;

// One row of the table. The code is a plain number cast to KeyCode later, so the compiler does not
// check it against the enum: renumbering KeyCode means updating these rows as well.
struct Pair {
    int glfwKey;
    int code;
};

// In table order: a later pair overwrites an earlier one (menu ends as 0).
const Pair kTable[] = {
    {GLFW_KEY_UNKNOWN, 0}, {GLFW_KEY_SPACE, 59}, {GLFW_KEY_APOSTROPHE, 67}, {GLFW_KEY_COMMA, 72},
    {GLFW_KEY_MINUS, 73}, {GLFW_KEY_PERIOD, 74}, {GLFW_KEY_SLASH, 75},
    {GLFW_KEY_0, 76}, {GLFW_KEY_1, 77}, {GLFW_KEY_2, 78}, {GLFW_KEY_3, 79}, {GLFW_KEY_4, 80},
    {GLFW_KEY_5, 81}, {GLFW_KEY_6, 82}, {GLFW_KEY_7, 83}, {GLFW_KEY_8, 84}, {GLFW_KEY_9, 85},
    {GLFW_KEY_SEMICOLON, 87}, {GLFW_KEY_EQUAL, 89},
    {GLFW_KEY_A, 124}, {GLFW_KEY_B, 125}, {GLFW_KEY_C, 126}, {GLFW_KEY_D, 127}, {GLFW_KEY_E, 128},
    {GLFW_KEY_F, 129}, {GLFW_KEY_G, 130}, {GLFW_KEY_H, 131}, {GLFW_KEY_I, 132}, {GLFW_KEY_J, 133},
    {GLFW_KEY_K, 134}, {GLFW_KEY_L, 135}, {GLFW_KEY_M, 136}, {GLFW_KEY_N, 137}, {GLFW_KEY_O, 138},
    {GLFW_KEY_P, 139}, {GLFW_KEY_Q, 140}, {GLFW_KEY_R, 141}, {GLFW_KEY_S, 142}, {GLFW_KEY_T, 143},
    {GLFW_KEY_U, 144}, {GLFW_KEY_V, 145}, {GLFW_KEY_W, 146}, {GLFW_KEY_X, 147}, {GLFW_KEY_Y, 148},
    {GLFW_KEY_Z, 149},
    {GLFW_KEY_LEFT_BRACKET, 119}, {GLFW_KEY_BACKSLASH, 120}, {GLFW_KEY_RIGHT_BRACKET, 121},
    {GLFW_KEY_GRAVE_ACCENT, 123}, {GLFW_KEY_WORLD_1, 123}, {GLFW_KEY_WORLD_2, 0},
    {GLFW_KEY_ESCAPE, 6}, {GLFW_KEY_ENTER, 164}, {GLFW_KEY_TAB, 8}, {GLFW_KEY_BACKSPACE, 7},
    {GLFW_KEY_INSERT, 20}, {GLFW_KEY_DELETE, 23}, {GLFW_KEY_RIGHT, 27}, {GLFW_KEY_LEFT, 26},
    {GLFW_KEY_DOWN, 29}, {GLFW_KEY_UP, 28}, {GLFW_KEY_PAGE_UP, 22}, {GLFW_KEY_PAGE_DOWN, 25},
    {GLFW_KEY_HOME, 21}, {GLFW_KEY_END, 24}, {GLFW_KEY_CAPS_LOCK, 11}, {GLFW_KEY_SCROLL_LOCK, 2},
    {GLFW_KEY_NUM_LOCK, 30}, {GLFW_KEY_PRINT_SCREEN, 3}, {GLFW_KEY_PAUSE, 1},
    {GLFW_KEY_F1, 47}, {GLFW_KEY_F2, 48}, {GLFW_KEY_F3, 49}, {GLFW_KEY_F4, 50}, {GLFW_KEY_F5, 51},
    {GLFW_KEY_F6, 52}, {GLFW_KEY_F7, 53}, {GLFW_KEY_F8, 54}, {GLFW_KEY_F9, 55}, {GLFW_KEY_F10, 56},
    {GLFW_KEY_F11, 57}, {GLFW_KEY_F12, 58},
    {GLFW_KEY_F13, 0}, {GLFW_KEY_F14, 0}, {GLFW_KEY_F15, 0}, {GLFW_KEY_F16, 0}, {GLFW_KEY_F17, 0},
    {GLFW_KEY_F18, 0}, {GLFW_KEY_F19, 0}, {GLFW_KEY_F20, 0}, {GLFW_KEY_F21, 0}, {GLFW_KEY_F22, 0},
    {GLFW_KEY_F23, 0}, {GLFW_KEY_F24, 0}, {GLFW_KEY_F25, 0},
    {GLFW_KEY_KP_0, 76}, {GLFW_KEY_KP_1, 77}, {GLFW_KEY_KP_2, 78}, {GLFW_KEY_KP_3, 79}, {GLFW_KEY_KP_4, 80},
    {GLFW_KEY_KP_5, 81}, {GLFW_KEY_KP_6, 82}, {GLFW_KEY_KP_7, 83}, {GLFW_KEY_KP_8, 84}, {GLFW_KEY_KP_9, 85},
    {GLFW_KEY_KP_DECIMAL, 74}, {GLFW_KEY_KP_DIVIDE, 34}, {GLFW_KEY_KP_MULTIPLY, 33},
    {GLFW_KEY_KP_SUBTRACT, 32}, {GLFW_KEY_KP_ADD, 31}, {GLFW_KEY_KP_ENTER, 35}, {GLFW_KEY_KP_EQUAL, 89},
    {GLFW_KEY_LEFT_SHIFT, 12}, {GLFW_KEY_LEFT_CONTROL, 14}, {GLFW_KEY_LEFT_ALT, 16}, {GLFW_KEY_LEFT_SUPER, 19},
    {GLFW_KEY_RIGHT_SHIFT, 13}, {GLFW_KEY_RIGHT_CONTROL, 15}, {GLFW_KEY_RIGHT_ALT, 17},
    {GLFW_KEY_RIGHT_SUPER, 19}, {GLFW_KEY_MENU, 18}, {GLFW_KEY_LAST, 0},
};

// Returned as const, so a lookup cannot add entries by way of operator[].
const std::unordered_map<int, K>& table()
{
    // Filled once by the lambda; a static local is initialised on first use, and later calls only
    // return it.
    static const std::unordered_map<int, K> map = [] {
        std::unordered_map<int, K> m;
        for (const Pair& p : kTable)
            m[p.glfwKey] = static_cast<K>(p.code);
        return m;
    }();
    return map;
}

}  // namespace

EventKeyboard::KeyCode keyCodeFromGlfwKey(int glfwKey)
{
    // Unknown keys are answered, not added: key numbers come from outside.
    auto it = table().find(glfwKey);
    // KEY_NONE is for numbers with no row at all. A key listed with 0, such as GLFW_KEY_F13, is
    // found and gives the code cast from 0.
    return it == table().end() ? K::KEY_NONE : it->second;
}

}  // namespace engine2d
