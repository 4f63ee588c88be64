/*
 * Holds the constant rows that pair key names with key codes, for a lookup that scans from the top
 * and stops at the first fit. A scan by code instead finds "ESCAPE" for code 1, since that row
 * comes before "ESC".
 */
#include "input/KeyNameTable.h"

// A new name must go in at its sorted place: were "F1" above "F12", the text "F12" would match
// "F1" and leave "2" over. The 110 rows are codes 0-107, the second name of code 1 and the closing
// row, so a new row also needs the bound raised here and in the header.
const KeyNameEntry KeyNameTable[110] = {
    {0, u"NONE"}, {61, u"Z"}, {60, u"Y"}, {59, u"X"}, {58, u"W"}, {57, u"V"}, {9, u"UP"}, {56, u"U"}, {79, u"TAB"},
    {55, u"T"}, {95, u"SPACE"}, {82, u"SLASH"}, {87, u"SEMICOLON"}, {91, u"SCROLLLOCK"}, {54, u"S"}, {89, u"RSHIFT"},
    {6, u"RIGHTALT"}, {8, u"RIGHT"}, {4, u"RCONTROL"}, {94, u"RBRACKET"}, {53, u"R"}, {84, u"QUOTE"}, {52, u"Q"},
    {107, u"PRTSCR"}, {22, u"PLUS"}, {80, u"PERIOD"}, {2, u"PAUSE"}, {97, u"PAGEUP"}, {98, u"PAGEDOWN"}, {51, u"P"},
    {50, u"O"}, {35, u"NUMPADPLUS"}, {106, u"NUMPADPERIOD"}, {103, u"NUMPADMUL"}, {34, u"NUMPADMINUS"},
    {105, u"NUMPADENTER"}, {104, u"NUMPADDIV"}, {33, u"NUMPAD9"}, {32, u"NUMPAD8"}, {31, u"NUMPAD7"},
    {30, u"NUMPAD6"}, {29, u"NUMPAD5"}, {28, u"NUMPAD4"}, {27, u"NUMPAD3"}, {26, u"NUMPAD2"}, {25, u"NUMPAD1"},
    {24, u"NUMPAD0"}, {96, u"NUMLOCK"}, {49, u"N"}, {21, u"MINUS"}, {48, u"M"}, {88, u"LSHIFT"}, {5, u"LEFTALT"},
    {7, u"LEFT"}, {3, u"LCONTROL"}, {93, u"LBRACKET"}, {47, u"L"}, {46, u"K"}, {45, u"J"}, {101, u"INSERT"},
    {44, u"I"}, {99, u"HOME"}, {86, u"HASH"}, {43, u"H"}, {42, u"G"}, {70, u"F9"}, {69, u"F8"}, {68, u"F7"},
    {67, u"F6"}, {66, u"F5"}, {65, u"F4"}, {64, u"F3"}, {63, u"F2"}, {76, u"F15"}, {75, u"F14"}, {74, u"F13"},
    {73, u"F12"}, {72, u"F11"}, {71, u"F10"}, {62, u"F1"}, {41, u"F"}, {1, u"ESCAPE"}, {1, u"ESC"}, {23, u"EQUALS"},
    {102, u"ENTER"}, {100, u"END"}, {40, u"E"}, {10, u"DOWN"}, {77, u"DELETE"}, {39, u"D"}, {81, u"COMMA"},
    {90, u"CAPSLOCK"}, {38, u"C"}, {92, u"BREAK"}, {78, u"BACKSPACE"}, {83, u"BACKSLASH"}, {85, u"BACKQUOTE"},
    {37, u"B"}, {36, u"A"}, {20, u"9"}, {19, u"8"}, {18, u"7"}, {17, u"6"}, {16, u"5"}, {15, u"4"}, {14, u"3"},
    {13, u"2"}, {12, u"1"}, {11, u"0"}, {-1, nullptr},
};
