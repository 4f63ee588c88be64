#pragma once
// The kinds of input device a reading can stand for. Sets of forms are 16-bit
// masks with bit n for form n.
enum INPUT_FORM : int {
    INPUT_FORM_NONE = 0,
    INPUT_FORM_TOUCH = 1,
    INPUT_FORM_KEYBOARD = 2,
    INPUT_FORM_GAMEPAD = 3,
    INPUT_FORM_TV_REMOTE = 4,
    INPUT_FORM_MOUSE = 5,
    INPUT_FORM_PEN = 6,
    NUM_INPUT_FORMS = 7,
    INPUT_FORM_UNKNOWN = 8,
};

// The enumerator's name for log lines; any other value gives "INPUT_FORM_UNKNOWN".
const char* InputFormName(int form);
