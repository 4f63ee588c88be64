#pragma once
// A scroll view whose widget children are items in one column or row, with a
// margin between them, a gravity across the list, a selected-item event and
// optional magnetic scrolling that brings the item nearest a chosen point of
// the view to rest there. Main thread only.
#include <functional>
#include <vector>

#include "engine/ui/ScrollView.h"

namespace engine2d::ui {

class ListView : public ScrollView {
public:
    enum class Gravity : int { LEFT = 0, RIGHT = 1, CENTER_HORIZONTAL = 2, TOP = 3, BOTTOM = 4, CENTER_VERTICAL = 5 };
    enum class EventType : int { ON_SELECTED_ITEM_START = 0, ON_SELECTED_ITEM_END = 1 };
    enum class MagneticType : int { NONE = 0, CENTER = 1, BOTH_END = 2, LEFT = 3, RIGHT = 4, TOP = 5, BOTTOM = 6 };
    using ListViewCallback = std::function<void(Ref* sender, EventType type)>;
    using ListEventSelector = void (Ref::*)(Ref* sender, int type);

    static ListView* create();
    ~ListView() override;

    bool init() override;
    std::string getDescription() const override;

    // --- items -----------------------------------------------------------------
    // Every widget child is an item, appended in the order added.
    using ScrollView::addChild;
    bool addChild(Node* child, int localZOrder, const std::string& name) override;
    bool addChild(Node* child, int localZOrder, int tag) override;
    bool addChild(Node* child, int localZOrder) override;
    bool addChild(Node* child) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup) override;
    void pushBackCustomItem(Widget* item);
    // Null outside the items.
    Widget* getItem(ssize_t index) const;
    const std::vector<Widget*>& getItems() const { return m_items; }
    // -1 when the widget is not an item.
    ssize_t getIndex(Widget* item) const;
    void setItemModel(Widget* model);
    Widget* getItemModel() const { return m_model; }
    ssize_t getCurSelectedIndex() const { return m_curSelectedIndex; }

    void setItemsMargin(float margin);
    float getItemsMargin() const { return m_itemsMargin; }
    void setGravity(Gravity gravity);
    Gravity getGravity() const { return m_gravity; }
    void setMagneticType(MagneticType type) { m_magneticType = type; }
    MagneticType getMagneticType() const { return m_magneticType; }
    void setMagneticAllowedOutOfBoundary(bool allowed) { m_magneticAllowedOutOfBoundary = allowed; }
    bool getMagneticAllowedOutOfBoundary() const { return m_magneticAllowedOutOfBoundary; }
    void setScrollDuration(float seconds) { m_scrollTime = seconds; }
    float getScrollDuration() const { return m_scrollTime; }

    void setDirection(Direction direction) override;
    void requestDoLayout() override;
    void doLayout() override;

    // The item whose point at `itemAnchor` is nearest `position` (in the
    // inner container's space); null without items.
    Widget* getClosestItemToPosition(const Vec2& position, const Vec2& itemAnchor) const;
    // Scrolls so that the item's point at `itemAnchor` comes to the view's
    // point at `viewAnchor`; an index outside the items does nothing.
    void scrollToItem(ssize_t index, const Vec2& viewAnchor, const Vec2& itemAnchor, float seconds);
    static Vec2 anchorOfMagneticType(MagneticType type);

    void jumpToBottom() override;
    void jumpToTop() override;
    void jumpToLeft() override;
    void jumpToRight() override;
    void jumpToTopLeft() override;
    void jumpToTopRight() override;
    void jumpToBottomLeft() override;
    void jumpToBottomRight() override;
    void jumpToPercentVertical(float percent) override;
    void jumpToPercentHorizontal(float percent) override;
    void jumpToPercentBothDirection(const Vec2& percent) override;

    void addEventListenerListView(Ref* target, ListEventSelector selector);
    void addEventListener(ListViewCallback callback) { m_listViewEventCallback = std::move(callback); }

    void interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch) override;
    Vec2 getHowMuchOutOfBoundary(const Vec2& move = Vec2::ZERO) override;

protected:
    ListView();

    virtual void onItemListChanged() { m_outOfBoundaryAmountDirty = true; }
    virtual void remedyLayoutParameter(Widget* item);

    void onSizeChanged() override;
    void handleReleaseLogic(Touch* touch) override;
    void startAttenuatingAutoScroll(const Vec2& move, const Vec2& initialVelocity) override;
    Widget* createCloneInstance() override;
    void copyOwnProperties(Widget* model) override;
    void copyClonedWidgetChildren(Widget* model) override;

    void addItem(Node* child);
    void updateInnerContainerSize();
    void startMagneticScroll();
    void selectedItemEvent(TouchEventType type);
    Vec2 itemPointAt(Widget* item, const Vec2& anchor) const;

    Widget* m_model = nullptr;    // retained
    std::vector<Widget*> m_items;  // retained
    Gravity m_gravity = Gravity::CENTER_VERTICAL;
    MagneticType m_magneticType = MagneticType::NONE;
    bool m_magneticAllowedOutOfBoundary = true;
    float m_itemsMargin = 0.0f;
    float m_scrollTime = 1.0f;
    ssize_t m_curSelectedIndex = -1;
    bool m_refreshViewDirty = true;
    Ref* m_listViewEventListener = nullptr;  // not owned
    ListEventSelector m_listViewEventSelector = nullptr;
    ListViewCallback m_listViewEventCallback;
};

}  // namespace engine2d::ui
