#pragma once
// The window's virtual keys as GDK key values, for the key events the
// WebKitGTK backend hands its view.
#include <cstdint>

// The key value for a virtual key under the browser's event flags (Shift for
// letters' case, the key-pad and left/right flags for the keys that have
// both); 0 for a key GDK has no value for.
unsigned KeyvalForVirtualKey(int virtualKey, uint32_t flags);
bool IsModifierKeyval(unsigned keyval);
