#pragma once
// The base of every user-interface control: single-touch handling with an
// exact hit test, a highlight that follows the finger and one click per
// touch; the enabled, bright and highlighted looks; keyboard-style focus;
// absolute or percent size and position; flipping; layout parameters and
// cloning. Main thread only.
//
// Lifetime: a widget retains itself while it raises a touch or focus event,
// so a callback may remove (and so free) it; nothing runs on it after the
// callback returns.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/2d/ProtectedNode.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"
#include "engine/base/Vec3.h"
#include "engine/ui/LayoutParameter.h"

namespace engine2d {

class Camera;
class Event;
class EventListenerTouchOneByOne;
class Touch;

namespace ui {

class Widget : public ProtectedNode, public LayoutParameterProtocol {
public:
    enum class FocusDirection : int { LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3 };
    enum class PositionType : int { ABSOLUTE = 0, PERCENT = 1 };
    enum class SizeType : int { ABSOLUTE = 0, PERCENT = 1 };
    enum class TouchEventType : int { BEGAN = 0, MOVED = 1, ENDED = 2, CANCELED = 3 };
    // Where a widget's image comes from: an image file or a sprite-frame name.
    enum class TextureResType : int { LOCAL = 0, PLIST = 1 };
    enum class BrightStyle : int { NONE = -1, NORMAL = 0, HIGHLIGHT = 1 };

    using TouchCallback = std::function<void(Ref* sender, TouchEventType type)>;
    using ClickCallback = std::function<void(Ref* sender)>;
    using EventCallback = std::function<void(Ref* sender, int event)>;
    // The older object-and-member form of the touch callback.
    using TouchSelector = void (Ref::*)(Ref* sender, TouchEventType type);

    // A new initialised, autoreleased widget, or null.
    static Widget* create();
    ~Widget() override;

    bool init() override;
    std::string getDescription() const override;

    // --- enabled, bright, highlight --------------------------------------
    virtual void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setBright(bool bright);
    bool isBright() const { return m_bright; }
    void setBrightStyle(BrightStyle style);
    BrightStyle getBrightStyle() const { return m_brightStyle; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    // --- touch -------------------------------------------------------------
    virtual void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return m_touchEnabled; }
    // Whether the widget's listener keeps the touches it takes from later
    // listeners (false without a listener).
    bool isSwallowTouches() const;
    void setPropagateTouchEvents(bool propagate) { m_propagateTouchEvents = propagate; }
    bool isPropagateTouchEvents() const { return m_propagateTouchEvents; }
    // One callback, replaced by the next.
    void setTouchEventCallback(TouchCallback callback) { m_touchEventCallback = std::move(callback); }
    virtual void setEventCallback(EventCallback callback) { m_eventCallback = std::move(callback); }
    const Vec2& getTouchBeganPosition() const { return m_touchBeganPosition; }
    const Vec2& getTouchMovePosition() const { return m_touchMovePosition; }
    const Vec2& getTouchEndPosition() const { return m_touchEndPosition; }
    // Whether the last touch began on this widget.
    bool isHit() const { return m_hit; }
    bool isAffectedByClipping() const { return m_affectedByClipping; }

    // The screen point through the camera onto the content rectangle; every
    // edge counts as inside. The point on the rectangle's plane (node space)
    // goes to p when given.
    virtual bool hitTest(const Vec2& point, const Camera* camera, Vec3* p) const;
    // False when a clipping layout ancestor (or one of its own) misses the point.
    bool isClippingParentContainsPoint(const Vec2& point);
    virtual bool onTouchBegan(Touch* touch, Event* event);
    virtual void onTouchMoved(Touch* touch, Event* event);
    virtual void onTouchEnded(Touch* touch, Event* event);
    virtual void onTouchCancelled(Touch* touch, Event* event);
    // Sees each touch phase of a descendant widget (the sender) before the
    // descendant's own callback; the base passes it on to its parent widget.
    virtual void interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch);
    // Hands the phase to the parent widget, with this widget's hit camera.
    void propagateTouchEvent(TouchEventType type, Widget* sender, Touch* touch);

    // --- size and position -------------------------------------------------
    void setContentSize(const Size& size) override;
    virtual void setSize(const Size& size) { setContentSize(size); }
    virtual void setSizePercent(const Vec2& percent);
    const Vec2& getSizePercent() const { return m_sizePercent; }
    void setSizeType(SizeType type) { m_sizeType = type; }
    SizeType getSizeType() const { return m_sizeType; }
    const Size& getCustomSize() const { return m_customSize; }
    virtual Size getLayoutSize() { return getContentSize(); }
    using ProtectedNode::setPosition;
    // Every position setter ends here.
    void setPosition(float x, float y) override;
    void setPositionPercent(const Vec2& percent);
    const Vec2& getPositionPercent() const { return m_positionPercent; }
    void setPositionType(PositionType type) { m_positionType = type; }
    PositionType getPositionType() const { return m_positionType; }
    // True: the content size follows the renderer's natural size.
    virtual void ignoreContentAdaptWithSize(bool ignore);
    bool isIgnoreContentAdaptWithSize() const { return m_ignoreSize; }
    // The renderer whose natural size the widget follows (default: itself).
    virtual Node* getVirtualRenderer() { return this; }
    virtual Size getVirtualRendererSize() const { return getContentSize(); }
    // Re-applies percent size and position from the parent's content size.
    void updateSizeAndPosition();
    void updateSizeAndPosition(const Size& parentSize);
    void setUsingLayoutComponent(bool using_) { m_usingLayoutComponent = using_; }
    bool isUsingLayoutComponent() const { return m_usingLayoutComponent; }
    bool isUnifySizeEnabled() const { return m_unifySize; }

    // Edges in the parent's space, from position, anchor and content size.
    float getLeftBoundary() const;
    float getRightBoundary() const;
    float getBottomBoundary() const;
    float getTopBoundary() const;
    // The parent when it is a widget.
    Widget* getWidgetParent() const;

    // --- flipping (through the sign of the stored scale) ---------------------
    virtual void setFlippedX(bool flipped);
    virtual bool isFlippedX() const { return m_flippedX; }
    virtual void setFlippedY(bool flipped);
    virtual bool isFlippedY() const { return m_flippedY; }
    void setScaleX(float scaleX) override;
    void setScaleY(float scaleY) override;
    void setScale(float scale) override;
    void setScale(float scaleX, float scaleY) override;
    float getScaleX() const override;
    float getScaleY() const override;
    float getScale() const override;

    // --- layout parameters -------------------------------------------------
    // Kept per type (retained); the given one's type becomes the current one.
    void setLayoutParameter(LayoutParameter* parameter);
    LayoutParameter* getLayoutParameter() const override;

    // --- focus ---------------------------------------------------------------
    bool isFocused() const { return m_focused; }
    // True also makes this the current focused widget.
    void setFocused(bool focused);
    bool isFocusEnabled() const { return m_focusEnabled; }
    void setFocusEnabled(bool enabled) { m_focusEnabled = enabled; }
    void requestFocus();
    // Moves the focus: both widgets' onFocusChanged, then an EventFocus
    // through the Director's dispatcher.
    void dispatchFocusEvent(Widget* losing, Widget* gaining);
    virtual Widget* findNextFocusedWidget(FocusDirection direction, Widget* current);
    // The process-wide focused widget, or null (weak: cleared when it dies).
    static Widget* getCurrentFocusedWidget();
    // Called on both widgets when the focus moves; init binds the default,
    // which moves the focused flags.
    std::function<void(Widget* losing, Widget* gaining)> onFocusChanged;
    std::function<Widget*(FocusDirection)> onNextFocusedWidget;

    // --- misc ----------------------------------------------------------------
    void setActionTag(int tag) { m_actionTag = tag; }
    int getActionTag() const { return m_actionTag; }
    // A new (autoreleased) widget of the same class with this one's
    // properties and clones of its widget children.
    Widget* clone();

    void onEnter() override;
    void onExit() override;
    using ProtectedNode::visit;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;

    // Layout containers answer these: the clipping walk of the hit test and
    // focus navigation ask them of ancestors.
    virtual bool isLayoutContainer() const { return false; }
    virtual bool clipsChildTouches() const { return false; }

protected:
    Widget();

    virtual void onSizeChanged();
    virtual void initRenderer() {}
    virtual void onNormalState() {}
    virtual void onPressedState() {}
    virtual void onDisabledState() {}
    // A touch lifted inside: focus, the touch callback with ENDED, the click callback.
    virtual void releaseUpEvent();
    // A touch lifted outside or cancelled: the touch callback with CANCELED.
    virtual void cancelUpEvent();
    // Fits the renderers to the content size; runs before each visit.
    virtual void adaptRenderers() {}
    virtual Widget* createCloneInstance();
    virtual void copyOwnProperties(Widget* model) { (void)model; }
    virtual void copyClonedWidgetChildren(Widget* model);
    void copyProperties(Widget* model);
    // A subclass's renderer changed its natural size.
    void updateContentSizeWithTextureSize(const Size& size);
    void onFocusChange(Widget* losing, Widget* gaining);

    bool m_usingLayoutComponent = false;
    bool m_unifySize = false;
    bool m_enabled = true;
    bool m_bright = true;
    bool m_touchEnabled = false;
    bool m_highlighted = false;
    bool m_affectedByClipping = false;
    bool m_ignoreSize = false;
    bool m_propagateTouchEvents = true;
    BrightStyle m_brightStyle = BrightStyle::NONE;
    SizeType m_sizeType = SizeType::ABSOLUTE;
    PositionType m_positionType = PositionType::ABSOLUTE;
    int m_actionTag = 0;
    Size m_customSize;
    Vec2 m_sizePercent;
    Vec2 m_positionPercent;
    bool m_hit = false;
    const Camera* m_hitCamera = nullptr;  // not owned
    EventListenerTouchOneByOne* m_touchListener = nullptr;  // retained
    Vec2 m_touchBeganPosition;
    Vec2 m_touchMovePosition;
    Vec2 m_touchEndPosition;
    bool m_flippedX = false;
    bool m_flippedY = false;
    std::map<int, LayoutParameter*> m_layoutParameters;  // retained
    LayoutParameter::Type m_layoutParameterType = LayoutParameter::Type::NONE;
    bool m_focused = false;
    bool m_focusEnabled = true;
    Ref* m_touchTarget = nullptr;  // not owned
    TouchSelector m_touchSelector = nullptr;
    TouchCallback m_touchEventCallback;
    ClickCallback m_clickCallback;
    EventCallback m_eventCallback;

private:
    // Raises one touch phase on the callbacks, holding a reference meanwhile.
    void raiseTouchEvent(TouchEventType type);
    Size parentSizeForPercent() const;
    static Widget* s_focusedWidget;
};

// Registers the widget types with the object factory by name. Call once at
// start: static linking drops self-registering globals.
void registerWidgetTypes();

}  // namespace ui
}  // namespace engine2d
