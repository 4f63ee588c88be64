#pragma once
// The scene's side of the session's virtual joysticks: hands the game
// view's touches to the session's tracker, draws each stick as a ring at its
// origin and a nub under the finger, fades them with the other touch
// controls and passes the interface settings on. Main thread only; every
// use of the tracker is under a shared hold of the scene's "Native" lock.
#include <cstdint>

#include "engine/base/Geometry.h"
#include "engine/base/Size.h"

class QuorvellaScene;
namespace QuorvellaConnection {
class VirtualJoystickTracker;
}
namespace engine2d {
class Node;
class Sprite;
}  // namespace engine2d

class VirtualJoystickDisplay {
public:
    explicit VirtualJoystickDisplay(QuorvellaScene* scene);
    ~VirtualJoystickDisplay();
    VirtualJoystickDisplay(const VirtualJoystickDisplay&) = delete;
    VirtualJoystickDisplay& operator=(const VirtualJoystickDisplay&) = delete;

    void Draw();
    void Hide();
    void Show();
    // phase 1 began, 0 moved, -1 ended.
    void HandleTouch(int id, const engine2d::Vec2& p, int phase);
    bool IsFixed();
    void SetFixed(bool fixed);
    void SetLayout(const engine2d::Size& frame, int sizeHint);
    void SetOpacity(uint8_t opacity) { m_opacity = opacity; }
    void SetRadiusFactor(float factor);

    engine2d::Node* Root() const { return m_root; }
    engine2d::Sprite* Nub(int stick) const { return m_nubs[stick]; }
    engine2d::Sprite* Ring(int stick) const { return m_rings[stick]; }
    bool Hidden() const { return m_hidden; }
    float Scale() const { return m_scale; }

private:
    // The session's tracker (null without a session); under the "Native" lock.
    static QuorvellaConnection::VirtualJoystickTracker* TrackerOf(QuorvellaScene* scene);

    QuorvellaScene* m_scene;
    engine2d::Node* m_root = nullptr;   // retained
    engine2d::Sprite* m_nubs[2] = {};
    engine2d::Sprite* m_rings[2] = {};
    uint8_t m_opacity = 255;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    bool m_hidden = false;
    float m_scale = 1.0f;
};
