#pragma once
// The touch controls of the game view: the touch buttons made from the
// session's layout, the on-screen keyboard with its typing mode, and the
// virtual joysticks. The game view reaches them through GameViewOverlays;
// the scene's pointer handling through TakePointer. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/GameViewOverlays.h"
#include "app/touch/NativeOSK.h"
#include "app/touch/TouchButtons.h"
#include "app/touch/VirtualJoystickDisplay.h"

class QuorvellaScene;
namespace engine2d {
class Vec2;
}

class TouchControls : public GameViewOverlays {
public:
    // The clock of the keyboard's slide (the system clock when empty).
    explicit TouchControls(std::function<uint32_t()> clock = {});
    ~TouchControls() override;

    // The touch group of the installed overlays (null when they have none).
    static TouchControls* Active();

    void Build(const BuildContext& context) override;
    void Layout(const engine2d::Size& visible, float uiScale, CCGDataDisplay* data) override;
    void Update(CCGDataDisplay* data, int connectionHealth) override;
    void Teardown() override;
    // The keyboard is made once per scene, not per game view: its ~400
    // sprites and their textures would hold back every game's first picture.
    void SceneMade(QuorvellaScene& scene) override;
    void SceneGone(QuorvellaScene& scene) override;
    void ResetTouchButtons() override;
    int KeyboardState() override;
    void HideKeyboard() override { HideVirtualKeyboard(); }
    void EndTypingMode() override;
    void ToggleTypingMode(int request) override;
    float KeyboardTop(const engine2d::Size& visible) override;
    uint32_t LatestTouchTime() override;
    void ShowControls(bool show, int kind) override;

    // Typing mode 1 (pad toggle), 2 (touch button) or 3 (the front end, refused).
    void EnableTypingMode(int mode);
    void HideVirtualKeyboard();
    // Once per frame: the slide, the game picture beside it, the pads' keys.
    void UpdateOnScreenKeyboard();

    // The scene's pointer path, under its shared "Native" lock: 0 leaves the
    // pointer to a touch button's widget, 1 claims it for the sticks, -1
    // lets the scene go on (the keyboard has had its press or release).
    int TakePointer(QuorvellaScene& scene, int id, const engine2d::Vec2& location, int phase);
    // The stick display, made once per game view by the scene's touch set-up.
    void EnsureJoystickDisplay(QuorvellaScene& scene);
    // Everything of the game view goes (the teardown); the keyboard stays,
    // closed and out of the scene's layer.
    void ClearGameView(QuorvellaScene* scene);
    // Showing the web view hides every touch button.
    void HideButtonsForWebView();

    NativeOSK* Keyboard() const { return m_osk.get(); }
    TouchButtonManager* Buttons() const { return m_manager.get(); }
    VirtualJoystickDisplay* Joystick() const { return m_joystick.get(); }

private:
    static bool ShiftToggles(QuorvellaScene* scene);
    void ApplyJoystickSettings(QuorvellaScene& scene);

    std::function<uint32_t()> m_clock;
    std::unique_ptr<NativeOSK> m_osk;
    std::unique_ptr<TouchButtonManager> m_manager;
    std::unique_ptr<VirtualJoystickDisplay> m_joystick;
    uint32_t m_oskControllerButtons = 0;
    bool m_rootInLayer = false;
};

// The front end's injectControl: one press of a named button through the
// scene's injected controller, released on the next reading.
void InjectControl(const std::u16string& command);
// Installs the touch controls' front-end commands.
void InstallTouchCommands();

// The callbacks the touch buttons run.
void OnFireTouchButton(FireButtonIndex index, BUTTON_EVENT event);
void OnBackTouchButton(BUTTON_EVENT event);
void OnKeyboardTouchButton(BUTTON_EVENT event);
