#pragma once
// The engine's keyboard key codes, and the desktop table that turns GLFW 3.3
// key numbers into them.
#include "engine/scene/Event.h"

namespace engine2d {

enum class EventKeyboard::KeyCode : int {
    KEY_NONE = 0,
    KEY_PAUSE = 1,
    KEY_SCROLL_LOCK = 2,
    KEY_PRINT = 3,
    KEY_ESCAPE = 6,
    KEY_BACKSPACE = 7,
    KEY_TAB = 8,
    KEY_CAPS_LOCK = 11,
    KEY_LEFT_SHIFT = 12,
    KEY_RIGHT_SHIFT = 13,
    KEY_LEFT_CTRL = 14,
    KEY_RIGHT_CTRL = 15,
    KEY_LEFT_ALT = 16,
    KEY_RIGHT_ALT = 17,
    KEY_MENU = 18,
    KEY_HYPER = 19,
    KEY_INSERT = 20,
    KEY_HOME = 21,
    KEY_PG_UP = 22,
    KEY_DELETE = 23,
    KEY_END = 24,
    KEY_PG_DOWN = 25,
    KEY_LEFT_ARROW = 26,
    KEY_RIGHT_ARROW = 27,
    KEY_UP_ARROW = 28,
    KEY_DOWN_ARROW = 29,
    KEY_NUM_LOCK = 30,
    KEY_KP_PLUS = 31,
    KEY_KP_MINUS = 32,
    KEY_KP_MULTIPLY = 33,
    KEY_KP_DIVIDE = 34,
    KEY_KP_ENTER = 35,
    KEY_KP_HOME = 36,  // no window key; a control key for text input
    KEY_KP_DELETE = 46,  // no window key; a control key for text input
    KEY_F1 = 47,
    KEY_F12 = 58,
    KEY_SPACE = 59,
    KEY_APOSTROPHE = 67,
    KEY_COMMA = 72,
    KEY_MINUS = 73,
    KEY_PERIOD = 74,
    KEY_SLASH = 75,
    KEY_0 = 76,
    KEY_9 = 85,
    KEY_SEMICOLON = 87,
    KEY_EQUAL = 89,
    KEY_LEFT_BRACKET = 119,
    KEY_BACK_SLASH = 120,
    KEY_RIGHT_BRACKET = 121,
    KEY_GRAVE = 123,
    KEY_A = 124,
    KEY_Z = 149,
    KEY_ENTER = 164,
};

// The code of a GLFW key number; any key without an entry (menu included,
// which the table maps to 0 last) is KEY_NONE.
EventKeyboard::KeyCode keyCodeFromGlfwKey(int glfwKey);

}  // namespace engine2d
