#pragma once
// A clipping layout that shows a larger inner container and lets the user
// drag it, with a fling after release, optional bounce at the edges,
// animated scrolls and jumps to edges or percentages, and thin scroll bars.
// A drag that starts on a child widget scrolls the view and takes the
// child's highlight away once it has covered a small distance. Main thread
// only.
#include <cstdint>
#include <functional>

#include "engine/ui/Layout.h"
#include "engine/ui/ScrollArithmetic.h"

namespace engine2d::ui {

class ScrollViewBar;

class ScrollView : public Layout {
public:
    enum class Direction : int { NONE = 0, VERTICAL = 1, HORIZONTAL = 2, BOTH = 3 };
    enum class EventType : int {
        SCROLL_TO_TOP = 0,
        SCROLL_TO_BOTTOM = 1,
        SCROLL_TO_LEFT = 2,
        SCROLL_TO_RIGHT = 3,
        SCROLLING = 4,
        BOUNCE_TOP = 5,
        BOUNCE_BOTTOM = 6,
        BOUNCE_LEFT = 7,
        BOUNCE_RIGHT = 8,
        CONTAINER_MOVED = 9,
        AUTOSCROLL_ENDED = 10
    };
    using ScrollCallback = std::function<void(Ref* sender, EventType type)>;
    // The older object-and-member form; it sees 9 for the end of an automatic scroll.
    using EventSelector = void (Ref::*)(Ref* sender, int type);
    // Milliseconds of a monotonic clock, for the drag samples.
    using MillisecondClock = std::function<int64_t()>;

    static ScrollView* create();
    ~ScrollView() override;

    bool init() override;
    std::string getDescription() const override;

    // --- children: they live in the inner container --------------------------
    using Layout::addChild;
    bool addChild(Node* child, int localZOrder, const std::string& name) override;
    bool addChild(Node* child, int localZOrder, int tag) override;
    bool addChild(Node* child, int localZOrder) override;
    bool addChild(Node* child) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup) override;
    std::vector<Node*>& getChildren() override;
    const std::vector<Node*>& getChildren() const override;
    size_t getChildrenCount() const override;
    Node* getChildByTag(int tag) const override;
    Node* getChildByName(const std::string& name) const override;
    void setLayoutType(Type type) override;
    Type getLayoutType() const override;

    // --- geometry --------------------------------------------------------------
    virtual void setDirection(Direction direction);
    Direction getDirection() const { return m_direction; }
    Layout* getInnerContainer() const { return m_innerContainer; }
    // Each dimension is raised to at least the view's.
    void setInnerContainerSize(const Size& size);
    const Size& getInnerContainerSize() const;
    void setInnerContainerPosition(const Vec2& position);
    const Vec2& getInnerContainerPosition() const;
    // How far the container (moved by `move`) is past the view's edges.
    virtual Vec2 getHowMuchOutOfBoundary(const Vec2& move = Vec2::ZERO);
    bool isOutOfBoundary();

    // --- scrolling -------------------------------------------------------------
    virtual void stopAutoScroll();
    virtual void scrollToBottom(float seconds, bool attenuated);
    virtual void scrollToTop(float seconds, bool attenuated);
    virtual void scrollToLeft(float seconds, bool attenuated);
    virtual void scrollToRight(float seconds, bool attenuated);
    virtual void scrollToTopLeft(float seconds, bool attenuated);
    virtual void scrollToTopRight(float seconds, bool attenuated);
    virtual void scrollToBottomLeft(float seconds, bool attenuated);
    virtual void scrollToBottomRight(float seconds, bool attenuated);
    virtual void scrollToPercentVertical(float percent, float seconds, bool attenuated);
    virtual void scrollToPercentHorizontal(float percent, float seconds, bool attenuated);
    virtual void scrollToPercentBothDirection(const Vec2& percent, float seconds, bool attenuated);
    virtual void jumpToBottom();
    virtual void jumpToTop();
    virtual void jumpToLeft();
    virtual void jumpToRight();
    virtual void jumpToTopLeft();
    virtual void jumpToTopRight();
    virtual void jumpToBottomLeft();
    virtual void jumpToBottomRight();
    virtual void jumpToPercentVertical(float percent);
    virtual void jumpToPercentHorizontal(float percent);
    virtual void jumpToPercentBothDirection(const Vec2& percent);
    bool isAutoScrolling() const { return m_autoScrolling; }
    // Runs one frame of the automatic scroll.
    void update(float dt) override;

    void setBounceEnabled(bool enabled) { m_bounceEnabled = enabled; }
    bool isBounceEnabled() const { return m_bounceEnabled; }
    void setInertiaScrollEnabled(bool enabled) { m_inertiaScrollEnabled = enabled; }
    bool isInertiaScrollEnabled() const { return m_inertiaScrollEnabled; }

    // --- events ------------------------------------------------------------------
    virtual void setScrollEventCallback(ScrollCallback callback) { m_scrollEventCallback = std::move(callback); }
    void addEventListenerScrollView(Ref* target, EventSelector selector);
    // Tests replace the wall clock that times the drag samples.
    void setMillisecondClock(MillisecondClock clock);

    // --- scroll bars ---------------------------------------------------------------
    void setScrollBarEnabled(bool enabled);
    bool isScrollBarEnabled() const { return m_scrollBarEnabled; }
    void setScrollBarPositionFromCorner(const Vec2& position);
    void setScrollBarPositionFromCornerForVertical(const Vec2& position);
    Vec2 getScrollBarPositionFromCornerForVertical() const;
    void setScrollBarPositionFromCornerForHorizontal(const Vec2& position);
    Vec2 getScrollBarPositionFromCornerForHorizontal() const;
    void setScrollBarWidth(float width);
    float getScrollBarWidth() const;
    void setScrollBarColor(const Color3B& color);
    Color3B getScrollBarColor() const;
    void setScrollBarOpacity(uint8_t opacity);
    uint8_t getScrollBarOpacity() const;
    void setScrollBarAutoHideEnabled(bool enabled);
    bool isScrollBarAutoHideEnabled() const;
    void setScrollBarAutoHideTime(float seconds);
    float getScrollBarAutoHideTime() const;
    ScrollViewBar* getVerticalScrollBar() const { return m_verticalScrollBar; }
    ScrollViewBar* getHorizontalScrollBar() const { return m_horizontalScrollBar; }

    // --- touches -------------------------------------------------------------------
    bool onTouchBegan(Touch* touch, Event* event) override;
    void onTouchMoved(Touch* touch, Event* event) override;
    void onTouchEnded(Touch* touch, Event* event) override;
    void onTouchCancelled(Touch* touch, Event* event) override;
    void interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch) override;

    Widget* findNextFocusedWidget(FocusDirection direction, Widget* current) override;
    void onEnter() override;

    // The drag distance, in inches, past which a touched child loses its highlight.
    static constexpr float kChildFocusCancelOffsetInches = 0.04375f;
    // Drags whose samples span this many seconds or more give no fling.
    static constexpr float kTouchTotalTimeThreshold = 0.5f;
    // Seconds of the scroll back after an overscroll.
    static constexpr float kBounceBackDuration = 1.0f;

protected:
    ScrollView();

    void initRenderer() override;
    void onSizeChanged() override;
    Widget* createCloneInstance() override;
    void copyOwnProperties(Widget* model) override;

    virtual void initScrollBar();
    virtual void removeScrollBar();
    virtual void moveInnerContainer(const Vec2& move, bool canStartBounceBack);
    virtual void startAttenuatingAutoScroll(const Vec2& move, const Vec2& initialVelocity);
    virtual void scrollChildren(const Vec2& move);
    virtual void handlePressLogic(Touch* touch);
    virtual void handleMoveLogic(Touch* touch);
    virtual void handleReleaseLogic(Touch* touch);
    virtual float getAutoScrollStopEpsilon() const;

    void startAutoScroll(const Vec2& move, float seconds, bool attenuated);
    void startAutoScrollToDestination(const Vec2& destination, float seconds, bool attenuated);
    void jumpToDestination(const Vec2& destination);
    bool startBounceBackIfNeeded();
    void startInertiaScroll(const Vec2& velocity);
    void processAutoScrolling(float dt);
    bool isNecessaryAutoScrollBrake();
    Vec2 flattenVectorByDirection(const Vec2& v) const;
    // The drag step between the touch's previous and current points, in the
    // view's space; false when either misses the view.
    bool calculateTouchMoveVelocity(Touch* touch, Vec2* move);
    void gatherTouchMove(const Vec2& move);
    void updateScrollBar(const Vec2& outOfBoundary);
    void dispatchEvent(EventType type);
    Edges innerEdges() const;
    Edges boundaries() const;

    Layout* m_innerContainer = nullptr;  // protected child
    Direction m_direction = Direction::VERTICAL;
    float m_topBoundary = 0.0f;
    float m_bottomBoundary = 0.0f;
    float m_leftBoundary = 0.0f;
    float m_rightBoundary = 0.0f;
    bool m_bePressed = false;
    float m_childFocusCancelOffsetInches = kChildFocusCancelOffsetInches;
    TouchMoveSamples m_touchMoves;
    int64_t m_touchMovePreviousTimestamp = 0;
    float m_touchTotalTimeThreshold = kTouchTotalTimeThreshold;
    bool m_autoScrolling = false;
    bool m_autoScrollAttenuate = true;
    Vec2 m_autoScrollStartPosition;
    Vec2 m_autoScrollTargetDelta;
    float m_autoScrollTotalTime = 0.0f;
    float m_autoScrollAccumulatedTime = 0.0f;
    bool m_autoScrollCurrentlyOutOfBoundary = false;
    bool m_autoScrollBraking = false;
    Vec2 m_autoScrollBrakingStartPosition;
    bool m_inertiaScrollEnabled = true;
    bool m_bounceEnabled = false;
    Vec2 m_outOfBoundaryAmount;
    bool m_outOfBoundaryAmountDirty = true;
    bool m_scrollBarEnabled = true;
    ScrollViewBar* m_verticalScrollBar = nullptr;    // protected child
    ScrollViewBar* m_horizontalScrollBar = nullptr;  // protected child
    Ref* m_scrollViewEventListener = nullptr;        // not owned
    EventSelector m_scrollViewEventSelector = nullptr;
    ScrollCallback m_scrollEventCallback;
    MillisecondClock m_clock;
};

}  // namespace engine2d::ui
