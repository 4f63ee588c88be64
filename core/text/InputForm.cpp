/*
 * Maps an input form to its name through a table indexed by value, so the table's order must
 * follow the enum's.
 */
#include "core/text/InputForm.h"

const char* InputFormName(int form)
{
    static const char* const kNames[] = {
        "INPUT_FORM_NONE",      "INPUT_FORM_TOUCH", "INPUT_FORM_KEYBOARD",
        "INPUT_FORM_GAMEPAD",   "INPUT_FORM_TV_REMOTE", "INPUT_FORM_MOUSE",
        "INPUT_FORM_PEN",       "NUM_INPUT_FORMS",  "INPUT_FORM_UNKNOWN",
    };
    if (form < 0 || form >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "INPUT_FORM_UNKNOWN";
    return kNames[form];
}
