/*
 * Turns touches into stick vectors. The add, update and delete calls maintain a list of touch
 * records, and SendJoystickEvents walks that list, scales each finger's offset from its origin by
 * the radius and passes the result to the input target. In free mode records come and go with the
 * fingers, and a map of stick owners keeps a second finger off a claimed stick; in fixed mode the
 * records stay and are only bound and unbound. SetScreenLayout has to come first, since the
 * centres and the free-mode split both depend on the screen size.
 */
#include "input/VirtualJoystickTracker.h"

#include <cmath>
#include <limits>

#include "core/log/CGLog.h"
#include "input/CACInputTarget.h"

namespace QuorvellaConnection {

VirtualJoystickTracker::VirtualJoystickTracker()
{
    for (int i = 0; i < 2; ++i) {
        m_fixed[i].stick = i;
        m_fixed[i].fixed = true;
    }
}

// False without a target, so callers still test m_target before sending.
bool VirtualJoystickTracker::PlayerZeroPaused()
{
    return m_target && m_target->IsPaused(0);
}

// Copies m_centres into the fixed records, so the centres must be current before this runs.
void VirtualJoystickTracker::BuildFixedRecords(uint32_t now)
{
    for (int i = 0; i < 2; ++i) {
        VirtualJoystickTouch& f = m_fixed[i];
        f = VirtualJoystickTouch{};
        f.stick = i;
        f.fixed = true;
        f.touchId = -1;
        for (int a = 0; a < 2; ++a)
            f.fixedOrigin[a] = f.origin[a] = f.position[a] = m_centres[i][a];
        f.created = f.updated = now;
    }
}

void VirtualJoystickTracker::SetScreenLayout(int width, int height, double scale)
{
    m_scale = scale;
    // For a 1920 x 1080 screen at scale 0.5, dx is 170 and y is 1080 - 256 = 824, which puts the
    // centres at (170, 824) and (1750, 824).
    const int dx = static_cast<int>(kStickOffsetX * scale);
    const int y = height - static_cast<int>(kStickOffsetY * scale);
    m_centres[0][0] = dx;
    m_centres[0][1] = y;
    m_centres[1][0] = width - dx;
    m_centres[1][1] = y;
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
        // The order matters: the records take the new centres, then ResetPositions copies the
        // records into the live list. Touches in progress are dropped.
        BuildFixedRecords(NowMs());
        ResetPositions();
    }
}

void VirtualJoystickTracker::SetFixedPositions(bool fixed)
{
    if (fixed == m_fixedMode)
        return;
    m_fixedMode = fixed;
    ResetPositions();
}

void VirtualJoystickTracker::ResetPositions()
{
    m_touches.clear();
    if (!m_fixedMode)
        return;
    // The target decides how many sticks exist, and there are only two fixed records to copy. With
    // no target the count is 0 and the list stays empty.
    const int count = GetJoystickCount();
    for (int i = 0; i < count && i < 2; ++i) {
        VirtualJoystickTouch f = m_fixed[i];
        f.bound = false;
        f.touchId = -1;
        m_touches.push_back(f);
    }
}

int VirtualJoystickTracker::GetJoystickCount()
{
    return m_target ? m_target->GetVirtualJoystickCount() : 0;
}

void VirtualJoystickTracker::SetBoundPosition(VirtualJoystickTouch& touch, int x, int y)
{
    double dx = x - touch.fixedOrigin[0];
    double dy = y - touch.fixedOrigin[1];
    const double r = GetRadius();
    const double length = std::hypot(dx, dy);
    // Pulls the stick back to the edge of its circle while keeping the direction. With radius 200,
    // an offset of (300, 400) has length 500 and becomes (120, 160).
    if (length > r && length > 0) {
        dx = dx * r / length;
        dy = dy * r / length;
    }
    touch.position[0] = touch.fixedOrigin[0] + static_cast<int>(dx);
    touch.position[1] = touch.fixedOrigin[1] + static_cast<int>(dy);
}

void VirtualJoystickTracker::addVJPosition(int touchId, int x, int y)
{
    CGLogTopic(g_logLevelJoystickInput, "Touch: addVJPosition %d (%d,%d)", touchId, x, y);
    // A touch id that arrives again first gives up its old record and stick, so one id never holds
    // two records.
    deleteVJPosition(touchId);
    const uint32_t now = NowMs();
    if (m_fixedMode) {
        VirtualJoystickTouch* nearest = nullptr;
        double best = std::numeric_limits<double>::max();
        for (VirtualJoystickTouch& touch : m_touches) {
            if (!touch.fixed)
                continue;
            const double d = std::hypot(double(x - touch.fixedOrigin[0]), double(y - touch.fixedOrigin[1]));
            if (d < best) {
                best = d;
                nearest = &touch;
            }
        }
        if (!nearest) {
            CGLogTopic(g_logLevelJoystickInput, "Unable to find a matching fixed VJ");
            return;
        }
        nearest->bound = true;
        nearest->touchId = touchId;
        CGLogTopic(g_logLevelJoystickInput, "Touch: updateVJPosition %d (%d,%d)", touchId, x, y);
        SetBoundPosition(*nearest, x, y);
        nearest->updated = now;
        return;
    }
    const int count = GetJoystickCount();
    // Also guards the division by m_width below, which is zero until a layout is set.
    if (count < 1 || m_width == 0)
        return;
    // Splits the width into equal parts, one per stick: with two sticks on 1920 pixels, x = 1500
    // gives 3000 / 1920 = 1. At x = 1920 the result is 2, which the clamp brings back to 1. The
    // 64-bit product cannot overflow.
    int stick = static_cast<int>(static_cast<long long>(x) * count / m_width);
    stick = std::clamp(stick, 0, count - 1);
    // The first finger keeps the stick; another one landing on the same part is ignored until the
    // owner is reset to -1.
    auto owner = m_stickOwners.find(stick);
    if (owner != m_stickOwners.end() && owner->second != -1 && owner->second != touchId)
        return;
    m_stickOwners[stick] = touchId;
    VirtualJoystickTouch touch;
    touch.stick = stick;
    touch.bound = true;
    touch.touchId = touchId;
    // Origin and position start equal, so a new touch reports a centred stick until the finger
    // moves.
    touch.position[0] = touch.origin[0] = x;
    touch.position[1] = touch.origin[1] = y;
    touch.created = touch.updated = now;
    m_touches.push_back(touch);
}

void VirtualJoystickTracker::updateVJPosition(int touchId, int x, int y)
{
    CGLogTopic(g_logLevelJoystickInput, "Touch: updateVJPosition %d (%d,%d)", touchId, x, y);
    for (VirtualJoystickTouch& touch : m_touches) {
        if (touch.touchId != touchId)
            continue;
        if (touch.fixed && touch.bound) {
            SetBoundPosition(touch, x, y);
        } else if (touch.fixed) {
            // An unbound fixed record has touch id -1, so only an update with that id gets here;
            // it puts the record back on its centre.
            for (int a = 0; a < 2; ++a)
                touch.origin[a] = touch.position[a] = touch.fixedOrigin[a];
        } else {
            touch.position[0] = x;
            touch.position[1] = y;
        }
        touch.updated = NowMs();
        return;
    }
}

void VirtualJoystickTracker::deleteVJPosition(int touchId)
{
    CGLogTopic(g_logLevelJoystickInput, "Touch: deleteVJPosition %d", touchId);
    for (auto it = m_touches.begin(); it != m_touches.end();) {
        if (it->touchId != touchId) {
            ++it;
            continue;
        }
        // A fixed record outlives its touch: it is unbound and moved back to its centre, which
        // makes its offset zero.
        if (it->fixed) {
            it->bound = false;
            it->touchId = -1;
            for (int a = 0; a < 2; ++a)
                it->position[a] = it->origin[a] = it->fixedOrigin[a];
            break;
        }
        // Read before the erase destroys the record; the stick number is still needed to send the
        // centring event.
        const int stick = it->stick;
        it = m_touches.erase(it);
        if (m_target && !PlayerZeroPaused()) {
            m_target->ReceiveVirtualJoystickEvent(stick, 0.0f, 0.0f);
            CGLogTopic(g_logLevelJoystickInput, "Touch: located and deleted touch.");
        }
    }
    // Runs for both modes and frees the stick for the next touch; the map entry itself stays,
    // marked -1.
    for (auto& [stick, owner] : m_stickOwners)
        if (owner == touchId)
            owner = -1;
}

VirtualJoystickTouch VirtualJoystickTracker::GetPosition(size_t index)
{
    if (index >= m_touches.size()) {
        CGLog(CGLOG_WARNING, "Requested Virtual Joystick position that doesn't exist (%d of %zu)",
              static_cast<int>(index), m_touches.size());
        return VirtualJoystickTouch{};
    }
    VirtualJoystickTouch& touch = m_touches[index];
    // The age wraps every second: a touch created 2250 ms ago reports 250.
    touch.age = static_cast<int>((NowMs() - touch.created) % 1000);
    touch.reportedStick = touch.stick;
    return touch;
}

std::vector<VirtualJoystickTouch> VirtualJoystickTracker::Snapshot()
{
    std::vector<VirtualJoystickTouch> records;
    records.reserve(m_touches.size());
    // One clock reading for the whole pass, so the ages of all records refer to the same moment.
    const uint32_t now = NowMs();
    for (VirtualJoystickTouch& touch : m_touches) {
        touch.age = static_cast<int>((now - touch.created) % 1000);
        touch.reportedStick = touch.stick;
        records.push_back(touch);
    }
    return records;
}

void VirtualJoystickTracker::SendJoystickEvents()
{
    const uint32_t now = NowMs();
    // Ids are collected and deleted after the loop, because deleteVJPosition can erase from the
    // vector being walked.
    std::vector<int> stale;
    const double r = GetRadius();
    for (VirtualJoystickTouch& touch : m_touches) {
        // The unsigned difference stays right when the 32-bit millisecond clock wraps. A touch
        // exactly 1000 ms old still counts as live.
        if (now - touch.updated > kStaleTouchMs) {
            stale.push_back(touch.touchId);
            continue;
        }
        double d[2] = {double(touch.position[0] - touch.origin[0]), double(touch.position[1] - touch.origin[1])};
        const double length = std::hypot(d[0], d[1]);
        if (length > r && length > 0) {
            d[0] = d[0] * r / length;
            d[1] = d[1] * r / length;
            // Drags a free origin along behind the finger, so reversing direction takes effect at
            // once. With radius 200, origin x 100 and finger x 400 on the same height, the origin
            // moves to 200. A fixed stick keeps its centre.
            if (!touch.fixed) {
                touch.origin[0] = static_cast<int>(touch.position[0] - d[0]);
                touch.origin[1] = static_cast<int>(touch.position[1] - d[1]);
            }
        }
        float v[2];
        for (int a = 0; a < 2; ++a) {
            const float c = r > 0 ? static_cast<float>(d[a] / r) : 0.0f;
            // Rescales what lies beyond the dead zone to the full range, so there is no jump at
            // its edge: 0.0005 or less gives 0, 1 gives 1, and the sign is restored below.
            const float magnitude = (std::max(std::fabs(c), kDeadZone) - kDeadZone) / (1.0f - kDeadZone);
            v[a] = c < 0 ? -magnitude : magnitude;
        }
        if (touch.stick == 0 && m_vibrationCross) {
            // A crossing is a change of sign from a non-zero previous value. Zero counts as
            // positive here, so going from -0.3 to 0 is a crossing and from 0.3 to 0 is not.
            const bool crossX = m_previousStick0[0] != 0 && (v[0] < 0) != (m_previousStick0[0] < 0);
            const bool crossY = m_previousStick0[1] != 0 && (v[1] < 0) != (m_previousStick0[1] < 0);
            if (crossX || crossY)
                CGLog(CGLOG_INFO, "vibration cross %f %f  %f %f", double(v[0]), double(m_previousStick0[0]), double(v[1]),
                      double(m_previousStick0[1]));
            m_previousStick0[0] = v[0];
            m_previousStick0[1] = v[1];
        }
        CGLogTopic(g_logLevelJoystickInput, "VJ sent at %0.5f,%0.5f", double(v[0]), double(v[1]));
        if (m_target && !PlayerZeroPaused())
            m_target->ReceiveVirtualJoystickEvent(touch.stick, v[0], v[1]);
    }
    for (int id : stale)
        deleteVJPosition(id);
}

}  // namespace QuorvellaConnection
