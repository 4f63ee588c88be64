#pragma once
// Real key presses through the X server's XTest extension, kept apart from
// the tests: Xlib's macros clash with C++ names.
namespace windowtest {

struct XTestConnection;
// The display in DISPLAY, or null.
XTestConnection* OpenXTest();
void CloseXTest(XTestConnection* connection);
// Moves the pointer to (x, y) of the screen, then presses and releases Escape.
void PressEscapeAt(XTestConnection* connection, int x, int y);

}  // namespace windowtest
