#pragma once
// The key names of the mapping language and their key codes 0-107, which are
// the keyboard codes of the whole input path (stream keys).
#include <cstdint>

struct KeyNameEntry {
    int code;
    const char16_t* name;
};

// "NONE" first, then every other name in descending order, so that a name comes
// before any shorter name that is its prefix ("ESCAPE" before "ESC", "F15" before
// "F1"): the first row a text begins with is its longest matching name. Closed
// by {-1, nullptr}. Code 1 has two names, "ESCAPE" and "ESC".
extern const KeyNameEntry KeyNameTable[110];
