#pragma once
// One finger (or the left mouse button, id -1 at the view) from the moment it
// goes down until it ends or is cancelled. Made by the view; the points are
// in design units with the origin at the top left, as the view converts them.
#include "engine/base/Ref.h"
#include "engine/base/Vec2.h"

namespace engine2d {

class Touch : public Ref {
public:
    Touch() = default;

    // The view's slot number, 0 to 14.
    int getID() const { return m_id; }
    Vec2 getLocationInView() const { return m_point; }
    Vec2 getPreviousLocationInView() const { return m_prevPoint; }
    Vec2 getStartLocationInView() const { return m_startPoint; }
    // The same points in the Director's GL coordinates.
    Vec2 getLocation() const;
    Vec2 getPreviousLocation() const;
    Vec2 getStartLocation() const;
    Vec2 getDelta() const { return getLocation() - getPreviousLocation(); }
    float getCurrentForce() const { return m_currentForce; }
    float getMaxForce() const { return m_maxForce; }
    bool isMouse() const { return m_isMouse; }

    // The first update also sets the start and previous points.
    void setTouchInfo(int id, float x, float y, bool isMouse) { setTouchInfo(id, x, y, 0.0f, 0.0f, isMouse); }
    void setTouchInfo(int id, float x, float y, float force, float maxForce, bool isMouse);

private:
    int m_id = 0;
    bool m_startPointCaptured = false;
    Vec2 m_startPoint;
    Vec2 m_point;
    Vec2 m_prevPoint;
    float m_currentForce = 0.0f;
    float m_maxForce = 0.0f;
    bool m_isMouse = false;
};

}  // namespace engine2d
