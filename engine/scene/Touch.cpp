/*
 * Records touch samples as the view gives them and converts to GL coordinates on each read;
 * without a Director the points come back unconverted.
 */
#include "engine/scene/Touch.h"

#include "engine/scene/Director.h"

namespace engine2d {

namespace {
Vec2 toGL(const Vec2& point)
{
    Director* director = Director::getInstance();
    return director ? director->convertToGL(point) : point;
}
}  // namespace

Vec2 Touch::getLocation() const { return toGL(m_point); }
Vec2 Touch::getPreviousLocation() const { return toGL(m_prevPoint); }
Vec2 Touch::getStartLocation() const { return toGL(m_startPoint); }

void Touch::setTouchInfo(int id, float x, float y, float force, float maxForce, bool isMouse)
{
    m_id = id;
    m_prevPoint = m_point;
    m_point = Vec2(x, y);
    m_currentForce = force;
    m_maxForce = maxForce;
    m_isMouse = isMouse;
    // A first sample at (10, 20) fills all three points, so getDelta starts at zero.
    if (!m_startPointCaptured) {
        m_startPoint = m_point;
        m_prevPoint = m_point;
        m_startPointCaptured = true;
    }
}

}  // namespace engine2d
