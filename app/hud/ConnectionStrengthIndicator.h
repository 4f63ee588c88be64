#pragma once
// The poor-connection icon at the top right of the game view. A poor rating
// (0 or 1) shows at once; a recovery is applied only after the connection
// has stayed good for the hold time, so the icon does not flicker. Main
// thread only.
#include <cstdint>
#include <vector>

#include "core/os/osa_time.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

namespace engine2d {
class Node;
class Sprite;
}  // namespace engine2d

class ConnectionStrengthIndicator {
public:
    ConnectionStrengthIndicator(engine2d::Node* parent, int zOrder, int initialHealth, int refHeight,
                                OSATimeProvider* timeProvider, uint32_t holdMs);
    virtual ~ConnectionStrengthIndicator();
    ConnectionStrengthIndicator(const ConnectionStrengthIndicator&) = delete;
    ConnectionStrengthIndicator& operator=(const ConnectionStrengthIndicator&) = delete;

    void Update(int health);
    void Layout(const engine2d::Size& visible);
    void SetOffset(const engine2d::Vec2& offset) { m_offset = offset; }

    int GetLevel() const { return m_level; }
    engine2d::Node* GetRoot() const { return m_root; }
    // The level image shown, or null; a level's image is null when its
    // picture could not be made.
    engine2d::Sprite* GetShownImage() const;
    engine2d::Sprite* GetLevelImage(size_t level) const
    {
        return level < m_levelImages.size() ? m_levelImages[level] : nullptr;
    }

private:
    int m_level = -1;
    engine2d::Node* m_parent;
    engine2d::Node* m_root = nullptr;
    float m_scale = -1.0f;
    int m_refHeight;
    engine2d::Vec2 m_offset;
    uint32_t m_holdMs;
    uint32_t m_lastBadSignal = 0;
    // No poor rating yet: a good one is not held back (the clock may read
    // anything at start, including less than the hold time).
    bool m_hadBadSignal = false;
    OSAOverridableTimeProvider m_timeProvider;
    std::vector<engine2d::Sprite*> m_levelImages;
};
