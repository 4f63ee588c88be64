/*
 * Compares each frame's key flags with the previous frame's and keeps the resulting requests until
 * a Take method collects them; repeated edges before that do not add up.
 */
#include "input/HotkeyTracker.h"

#include <utility>

void HotkeyTracker::Update(const QuorvellaConnection::HotkeyStates& keys)
{
    m_back = keys.back;
    m_start = keys.start;
    const bool keyboardHotkey = keys.keyboardStick || keys.keyboardToggleKey;
    // The two keys share one edge, so pressing one while the other is held requests nothing new.
    if (keyboardHotkey && !m_previousKeyboardHotkey)
        m_keyboardToggleRequest = keys.keyboardStick ? 2 : 1;
    m_previousKeyboardHotkey = keyboardHotkey;
    if (keys.debugStats && !m_previousDebugHotkey)
        m_debugToggleRequest = true;
    m_previousDebugHotkey = keys.debugStats;
}

bool HotkeyTracker::TakeBackPress()
{
    if (m_back == m_backReported)
        return false;
    // A release is recorded too and answers false, which arms the next press.
    m_backReported = m_back;
    return m_back;
}

bool HotkeyTracker::TakeDebugToggle()
{
    return std::exchange(m_debugToggleRequest, false);
}

int HotkeyTracker::TakeKeyboardToggle(bool usesKeyboard)
{
    if (!usesKeyboard || m_keyboardToggleRequest == 0)
        return 0;
    return std::exchange(m_keyboardToggleRequest, 0);
}
