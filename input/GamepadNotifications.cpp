/*
 * Keeps two lists of absent controllers and passes input on to two optional callbacks. The three
 * connection events move an id between the lists so that it is in at most one of them, and a
 * connection removes it from both. A button press goes to the name callback, if it has a name, and
 * to the raw callback, while a release goes to the raw one alone. Sticks produce names only, by
 * comparing each position with the one before it.
 */
#include "input/GamepadNotifications.h"

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"

// Two different bits give button_2, so a name cannot be turned back into a single bit.
const std::map<uint32_t, std::wstring>& GamepadNotifications::GamepadKeyNames()
{
    // A function-local static: built once, safely against concurrent first use.
    static const std::map<uint32_t, std::wstring> names = {
        {0x0001, L"d_pad_up"},   {0x0002, L"d_pad_down"}, {0x0004, L"d_pad_left"},
        {0x0008, L"d_pad_right"}, {0x0010, L"start"},     {0x2000, L"button_2"},
        {0x0020, L"button_2"},   {0x1000, L"button_1"},
    };
    return names;
}

void GamepadNotifications::UiKey(const wchar_t* name)
{
    // Calling an empty std::function throws, so an unset callback is skipped. The callback
    // receives a temporary string that lives only for the call.
    if (m_uiKeyCallback)
        m_uiKeyCallback(name);
}

void GamepadNotifications::GamepadConnected(GamepadIndex id)
{
    CGLog(CGLOG_IMPORTANT, "Gamepad Connected: %d", id.Value());
    ForgetDisappeared(id);
    ForgetMissing(id);
}

void GamepadNotifications::GamepadMissing(GamepadIndex id)
{
    CGLog(CGLOG_IMPORTANT, "Gamepad Missing: %d", id.Value());
    ForgetDisappeared(id);
    // insert reports false for an id already present, so repeated events leave the list unchanged.
    if (m_missingGamepads.insert(id).second)
        CGLog(CGLOG_INFO, "Gamepad Added to missing list: %d", id.Value());
    else
        CGLog(CGLOG_INFO, "Gamepad already in missing list: %d", id.Value());
}

void GamepadNotifications::GamepadDisconnected(GamepadIndex id)
{
    CGLog(CGLOG_IMPORTANT, "Gamepad Disconnected/Abandoned: %d", id.Value());
    ForgetMissing(id);
    CGLog(CGLOG_INFO, "Gamepad Added to disappeared list: %d", id.Value());
    // A repeated event overwrites the time with the latest one. Only 32 bits are kept, so the
    // value wraps about every 49.7 days.
    m_disappearedGamepads[id] = static_cast<uint32_t>(osa_get_time_ms());
}

void GamepadNotifications::ButtonPressed(GamepadIndex id, uint32_t button)
{
    const auto& names = GamepadKeyNames();
    const auto name = names.find(button);
    // The lookup needs the exact value: a combination of two bits finds no name but still reaches
    // the raw callback.
    if (name != names.end())
        UiKey(name->second.c_str());
    if (m_buttonCallback)
        m_buttonCallback(id, button, true);
}

void GamepadNotifications::ButtonReleased(GamepadIndex id, uint32_t button)
{
    if (m_buttonCallback)
        m_buttonCallback(id, button, false);
}

void GamepadNotifications::LeftStickMoved(GamepadIndex, int16_t x, int16_t y)
{
    StickToKeyNames(x, y, m_previousLeftX, m_previousLeftY);
}

void GamepadNotifications::RightStickMoved(GamepadIndex, int16_t x, int16_t y)
{
    StickToKeyNames(x, y, m_previousRightX, m_previousRightY);
}

// The axes are tested separately, so one diagonal move can give two names. With the threshold at
// 24575, x going 0, 30000, 31000 names right once; after a return to 20000 the next 30000 names it
// again. A jump from 30000 to -30000 names left at once.
void GamepadNotifications::StickToKeyNames(int16_t x, int16_t y, int16_t& previousX, int16_t& previousY)
{
    // A name fires on crossing the threshold outwards, so a held stick gives
    // one name until it has come back inside.
    if (x < -kStickThreshold && previousX >= -kStickThreshold)
        UiKey(L"d_pad_left");
    else if (x > kStickThreshold && previousX <= kStickThreshold)
        UiKey(L"d_pad_right");
    if (y < -kStickThreshold && previousY >= -kStickThreshold)
        UiKey(L"d_pad_down");
    else if (y > kStickThreshold && previousY <= kStickThreshold)
        UiKey(L"d_pad_up");
    // Stored on every event, also inside the threshold, since that is what lets the next crossing
    // fire.
    previousX = x;
    previousY = y;
}

void GamepadNotifications::ForgetDisappeared(GamepadIndex id)
{
    if (m_disappearedGamepads.erase(id) != 0)
        CGLog(CGLOG_INFO, "Gamepad Removed from recently disappeared list: %d", id.Value());
}

void GamepadNotifications::ForgetMissing(GamepadIndex id)
{
    if (m_missingGamepads.erase(id) != 0)
        CGLog(CGLOG_INFO, "Gamepad Removed from missing list: %d", id.Value());
}
