#pragma once
// Turns the input target's hot-key flags, read once per displayed frame, into
// the session's requests: the back button's presses, the start button held,
// a keyboard toggle on the rising edge of the keyboard-stick button or the
// toggle key (2 for the stick, 1 for the key) and a debug-stats toggle on the
// rising edge of its key. Each Take reports a request once.
//
// Threads: the session's frame thread only (no lock).
#include "input/CACInputTarget.h"

class HotkeyTracker {
public:
    void Update(const QuorvellaConnection::HotkeyStates& keys);

    // True once per press of back (the change from released to pressed).
    bool TakeBackPress();
    bool TakeDebugToggle();
    // 0 none, 1 the toggle key, 2 the keyboard-stick button; `usesKeyboard`
    // false keeps the request for a game that takes keys later.
    int TakeKeyboardToggle(bool usesKeyboard);
    bool StartPressed() const { return m_start; }
    // A resumed game starts with start released.
    void ReleaseStart() { m_start = false; }

private:
    bool m_back = false;
    bool m_backReported = false;
    bool m_start = false;
    int m_keyboardToggleRequest = 0;
    bool m_debugToggleRequest = false;
    bool m_previousKeyboardHotkey = false;
    bool m_previousDebugHotkey = false;
};
