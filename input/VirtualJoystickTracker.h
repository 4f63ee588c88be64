#pragma once
// Follows the touches on the on-screen virtual joysticks (two sticks drawn by
// the application) and, once per displayed frame, turns each live touch into
// a stick vector for the input target. In free mode a touch claims the stick
// of the screen part it lands on and its origin is where it landed (dragged
// along when the finger moves past the radius); in fixed-position mode each
// stick has a fixed centre and a touch binds the nearest one.
//
// Threading: the main thread only (the application's display and the
// session). The input target is not owned; the session clears it before the
// target goes away.
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "core/os/osa_time.h"

namespace QuorvellaConnection {

class CACInputTarget;

struct VirtualJoystickTouch {
    int stick = 0;
    bool fixed = false;
    int fixedOrigin[2] = {};
    bool bound = false;
    int touchId = -1;
    int position[2] = {};
    int origin[2] = {};
    int age = 0;
    int reportedStick = 0;
    uint32_t created = 0;
    uint32_t updated = 0;
};

class VirtualJoystickTracker {
public:
    // Layout units from the screen edges to each stick's centre.
    static constexpr double kStickOffsetX = 340.0;
    static constexpr double kStickOffsetY = 512.0;
    static constexpr double kStickRadius = 200.0;
    // A touch not updated for this long has lost its "up" and is dropped.
    static constexpr uint32_t kStaleTouchMs = 1000;
    static constexpr float kDeadZone = 0.0005f;

    VirtualJoystickTracker();

    void SetInputTarget(CACInputTarget* target) { m_target = target; }
    CACInputTarget* GetInputTarget() const { return m_target; }
    void SetScreenLayout(int width, int height, double scale);
    void SetFixedPositions(bool fixed);
    void ResetPositions();
    int GetJoystickCount();
    void addVJPosition(int touchId, int x, int y);
    void updateVJPosition(int touchId, int x, int y);
    void deleteVJPosition(int touchId);
    size_t GetPositionCount() const { return m_touches.size(); }
    VirtualJoystickTouch GetPosition(size_t index);
    // Every record as GetPosition gives it, taken in one pass (a drawing
    // never mixes the count of one moment with the records of another).
    std::vector<VirtualJoystickTouch> Snapshot();
    bool IsFixedPositions() const { return m_fixedMode; }
    // The stick radius is kStickRadius x scale x this factor.
    void SetRadiusFactor(double factor) { m_radiusFactor = factor; }
    void SendJoystickEvents();
    // Any thread: the page's interface configuration may change it mid-frame.
    void SetVibrationCross(bool on) { m_vibrationCross.exchange(on); }
    bool VibrationCross() const { return m_vibrationCross.load(); }
    double GetRadius() const { return kStickRadius * m_scale * m_radiusFactor; }
    OSAOverridableTimeProvider& TimeProvider() { return m_clock; }

private:
    uint32_t NowMs() { return static_cast<uint32_t>(m_clock.GetTimeMs()); }
    bool PlayerZeroPaused();
    void BuildFixedRecords(uint32_t now);
    void SetBoundPosition(VirtualJoystickTouch& touch, int x, int y);

    std::vector<VirtualJoystickTouch> m_touches;
    std::map<int, int> m_stickOwners;
    std::atomic<bool> m_vibrationCross{false};
    float m_previousStick0[2] = {};
    CACInputTarget* m_target = nullptr;
    int m_width = 0;
    int m_height = 0;
    bool m_fixedMode = false;
    int m_centres[2][2] = {};
    VirtualJoystickTouch m_fixed[2];
    double m_radiusFactor = 1.0;
    double m_scale = 1.0;
    OSAOverridableTimeProvider m_clock;
};

}  // namespace QuorvellaConnection
