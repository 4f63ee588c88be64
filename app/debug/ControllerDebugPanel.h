#pragma once
// Five controller diagrams (the TV remote and four gamepads) over the game
// view, lighting each button, trigger and stick as the readings come in.
// The scene graph places the sprites; the panel retains every one it keeps
// a pointer to until Destroy, so a scene clean-up cannot leave it dangling.
// Main thread only.
#include <array>
#include <cstdint>

#include "engine/base/Vec2.h"
#include "input/ControllerState.h"

class NativeUIRoot;
class PlatformController;

namespace engine2d {
class Sprite;
}

class ControllerDebugPanel {
public:
    static constexpr int kPanels = 5;
    static constexpr int kElements = 18;

    // One controller as the panel reads it.
    struct Input {
        bool connected = false;
        ControllerState state;
    };

    ~ControllerDebugPanel();
    // Builds the panels once; a second call does nothing. False when a
    // sprite cannot be made (nothing is left behind).
    bool Create(NativeUIRoot& root);
    // Refreshes every panel from the controllers (ids -1 to 3).
    void Update(PlatformController& controllers);
    void Update(const std::array<Input, kPanels>& inputs);
    void Destroy(NativeUIRoot& root);
    bool Created() const { return m_created; }

    engine2d::Sprite* Backing(int panel) const { return m_backing[panel]; }
    engine2d::Sprite* Element(int panel, int element) const { return m_elements[panel][element]; }
    engine2d::Vec2 StickBase(int panel, int stick) const { return m_stickBase[panel][stick]; }

private:
    void ReleaseAll();

    bool m_created = false;
    std::array<engine2d::Sprite*, kPanels> m_backing{};
    std::array<std::array<engine2d::Sprite*, kElements>, kPanels> m_elements{};
    std::array<std::array<engine2d::Vec2, 2>, kPanels> m_stickBase{};
};
