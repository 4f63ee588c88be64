/*
 * Updates a mouse event's cursor position while keeping the previous point and the first one set.
 */
#include "engine/scene/Event.h"

namespace engine2d {

void EventMouse::setCursorPosition(float x, float y)
{
    m_prevPoint = m_point;
    m_x = x;
    m_y = y;
    m_point.set(x, y);
    if (!m_startPointCaptured) {
        m_startPoint.set(x, y);
        m_startPointCaptured = true;
    }
}

}  // namespace engine2d
