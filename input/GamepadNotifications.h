#pragma once
// The application's controller listener: tracks pads that went missing or were
// given up, and turns controller activity into key names for navigating the
// front end and menus, plus raw button changes. Every event arrives on the
// thread running PlatformController::Update, with "ScanControllers" held;
// install the callbacks before registering with SetListener.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "input/PlatformControllerListener.h"

class GamepadNotifications final : public PlatformControllerListener {
public:
    using UiKeyCallback = std::function<void(const std::wstring& keyName)>;
    using ButtonCallback = std::function<void(GamepadIndex id, uint32_t button, bool pressed)>;

    void SetUiKeyCallback(UiKeyCallback callback) { m_uiKeyCallback = std::move(callback); }
    void SetButtonCallback(ButtonCallback callback) { m_buttonCallback = std::move(callback); }

    void GamepadConnected(GamepadIndex id) override;
    void GamepadMissing(GamepadIndex id) override;
    void GamepadDisconnected(GamepadIndex id) override;
    void ButtonPressed(GamepadIndex id, uint32_t button) override;
    void ButtonReleased(GamepadIndex id, uint32_t button) override;
    void LeftStickMoved(GamepadIndex id, int16_t x, int16_t y) override;
    void RightStickMoved(GamepadIndex id, int16_t x, int16_t y) override;
    void LeftTriggerMoved(GamepadIndex, uint8_t) override {}
    void RightTriggerMoved(GamepadIndex, uint8_t) override {}

    // For the owner's reports and for tests; same thread rules as the events.
    const std::set<GamepadIndex>& MissingGamepads() const { return m_missingGamepads; }
    const std::map<GamepadIndex, uint32_t>& DisappearedGamepads() const { return m_disappearedGamepads; }

    // Button bit -> key name; only these buttons name a key.
    static const std::map<uint32_t, std::wstring>& GamepadKeyNames();

    // A stick past about three quarters of its travel counts as a d-pad press.
    static constexpr int16_t kStickThreshold = 0x5FFF;

private:
    void ForgetDisappeared(GamepadIndex id);
    void ForgetMissing(GamepadIndex id);
    void StickToKeyNames(int16_t x, int16_t y, int16_t& previousX, int16_t& previousY);
    void UiKey(const wchar_t* name);

    std::set<GamepadIndex> m_missingGamepads;
    std::map<GamepadIndex, uint32_t> m_disappearedGamepads;
    UiKeyCallback m_uiKeyCallback;
    ButtonCallback m_buttonCallback;
    // Shared by every controller, as the menus only need one direction at a time.
    int16_t m_previousLeftX = 0;
    int16_t m_previousLeftY = 0;
    int16_t m_previousRightX = 0;
    int16_t m_previousRightY = 0;
};
