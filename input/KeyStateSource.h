#pragma once
// What the keyboard reader needs of the platform: whether the application has
// the keyboard focus and whether a Windows virtual key is down right now. The
// real backend is ProcessKeyTable; tests inject their own.
#include <cstdint>

class KeyStateSource {
public:
    virtual ~KeyStateSource() = default;
    // Any thread.
    virtual bool IsAppFocused() = 0;
    virtual bool IsVirtualKeyDown(uint8_t virtualKey) = 0;
    // Whether the key went down since the last call (and clears that), as
    // the low bit of a Windows async key state: a key pressed and released
    // between two reads still reads as down once.
    virtual bool TakeVirtualKeyPressed(uint8_t /*virtualKey*/) { return false; }
};
