#pragma once
// The thin bar beside a scroll view that shows how much of the content is in
// view and where; it fades out when the view rests. Main thread only.
#include "engine/2d/ProtectedNode.h"
#include "engine/base/Vec2.h"

namespace engine2d {
class Sprite;
}

namespace engine2d::ui {

class ScrollView;

class ScrollViewBar : public ProtectedNode {
public:
    enum class Direction : int { VERTICAL = 1, HORIZONTAL = 2 };

    // `parent` is the scroll view the bar measures; it must outlive the bar.
    static ScrollViewBar* create(ScrollView* parent, Direction direction);
    ~ScrollViewBar() override = default;

    bool init() override;
    std::string getDescription() const override { return "ScrollViewBar"; }

    // For a vertical bar x is the gap to the view's right edge and y the gap
    // left at both ends of the bar's run; a horizontal bar takes them swapped.
    void setPositionFromCorner(const Vec2& position);
    Vec2 getPositionFromCorner() const;
    void setWidth(float width);
    float getWidth() const;
    void setAutoHideEnabled(bool enabled);
    bool isAutoHideEnabled() const { return m_autoHideEnabled; }
    void setAutoHideTime(float seconds) { m_autoHideTime = seconds; }
    float getAutoHideTime() const { return m_autoHideTime; }
    // The opacity the bar shows while the view moves; what it shows at any
    // moment is getDisplayedOpacity.
    void setOpacity(uint8_t opacity) override { m_opacity = opacity; }
    uint8_t getOpacity() const override { return m_opacity; }

    // After every move of the container, with its out-of-bounds amount.
    void onScrolled(const Vec2& outOfBoundary);
    void onTouchBegan();
    void onTouchEnded();
    // Auto-hide fading.
    void update(float dt) override;
    void onEnter() override;

    float getLength() const { return m_length; }

protected:
    ScrollViewBar(ScrollView* parent, Direction direction);

    void setLength(float length);
    void showOpacity(uint8_t opacity) { ProtectedNode::setOpacity(opacity); }

    ScrollView* m_parent;  // not owned
    Direction m_direction;
    Sprite* m_upperHalfCircle = nullptr;  // protected child
    Sprite* m_lowerHalfCircle = nullptr;  // protected child
    Sprite* m_body = nullptr;             // protected child
    uint8_t m_opacity = 102;
    float m_marginFromBoundary = 20.0f;
    float m_marginForLength = 20.0f;
    bool m_touching = false;
    bool m_autoHideEnabled = true;
    float m_autoHideTime = 0.2f;
    float m_autoHideRemainingTime = 0.0f;
    float m_length = 0.0f;
};

}  // namespace engine2d::ui
