/*
 * Feeds input to the X server over a display connection of its own, so that it reaches the window
 * as server events.
 */
#include "tests/engine/window/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace windowtest {

struct XTestConnection {
    Display* display;
};

XTestConnection* OpenXTest()
{
    Display* d = XOpenDisplay(nullptr);
    return d ? new XTestConnection{d} : nullptr;
}

void CloseXTest(XTestConnection* connection)
{
    if (!connection)
        return;
    XCloseDisplay(connection->display);
    delete connection;
}

void PressEscapeAt(XTestConnection* connection, int x, int y)
{
    Display* d = connection->display;
    XTestFakeMotionEvent(d, -1, x, y, 0);
    const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, escape, True, 0);
    XTestFakeKeyEvent(d, escape, False, 0);
    // Xlib buffers requests; without the flush the key could stay in this process while the test
    // waits for it.
    XFlush(d);
}

}  // namespace windowtest
