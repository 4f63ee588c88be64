/*
 * Keeps the widget children in m_items, beside the scroll view's own child list, and turns them
 * into a scrollable row or column. Removals and changes of margin, gravity or size raise
 * m_refreshViewDirty through requestDoLayout, and doLayout then orders the items, sets their
 * margins and sizes the inner container in one pass. Item positions may be stale until then, so
 * the jumps and scrollToItem lay out first. Touches select an item in interceptTouchEvent, and on
 * release the magnetic code steers the scroll to rest on an item.
 */
#include "engine/ui/ListView.h"

#include <algorithm>

#include "engine/ui/LinearLayoutParameter.h"

namespace engine2d::ui {

namespace {

// Keeps an object alive to the end of a scope while callbacks may drop other references to it. The
// pointer must not be null.
class Hold {
public:
    explicit Hold(Ref* ref) : m_ref(ref) { m_ref->retain(); }
    ~Hold() { m_ref->release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Ref* m_ref;
};

float distanceSquared(const Vec2& a, const Vec2& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

ListView* ListView::create()
{
    return autoreleasedIfInitialised(new ListView());
}

ListView::ListView() = default;

ListView::~ListView()
{
    for (Widget* item : m_items)
        item->release();
    m_items.clear();
    if (m_model)
        m_model->release();
}

bool ListView::init()
{
    if (!ScrollView::init())
        return false;
    setDirection(Direction::VERTICAL);
    return true;
}

std::string ListView::getDescription() const
{
    return "ListView";
}

// --- items ---------------------------------------------------------------------

void ListView::addItem(Node* child)
{
    // Only widgets become items; any other node stays a plain child with no index, margin or share
    // in the container's size.
    auto* widget = dynamic_cast<Widget*>(child);
    if (!widget)
        return;
    widget->retain();
    m_items.push_back(widget);
    onItemListChanged();
}

bool ListView::addChild(Node* child, int localZOrder, const std::string& name)
{
    if (!ScrollView::addChild(child, localZOrder, name))
        return false;
    addItem(child);
    return true;
}

bool ListView::addChild(Node* child, int localZOrder, int tag)
{
    if (!ScrollView::addChild(child, localZOrder, tag))
        return false;
    addItem(child);
    return true;
}

bool ListView::addChild(Node* child, int localZOrder)
{
    // Goes through the overload with a name, which records the item; calling addItem here as well
    // would list and retain it twice.
    return addChild(child, localZOrder, child ? child->getName() : std::string());
}

bool ListView::addChild(Node* child)
{
    return addChild(child, child ? child->getLocalZOrder() : 0, child ? child->getName() : std::string());
}

void ListView::removeChild(Node* child, bool cleanup)
{
    auto* widget = dynamic_cast<Widget*>(child);
    const auto it = widget ? std::find(m_items.begin(), m_items.end(), widget) : m_items.end();
    if (it != m_items.end()) {
        // The selection follows its item: with index 3 selected, removing item 1 makes it 2,
        // removing item 3 clears it to -1, and removing item 5 leaves it alone.
        const ssize_t index = it - m_items.begin();
        if (index < m_curSelectedIndex)
            --m_curSelectedIndex;
        else if (index == m_curSelectedIndex)
            m_curSelectedIndex = -1;
        m_items.erase(it);
        onItemListChanged();
        // Held until the container has let it go too.
        ScrollView::removeChild(child, cleanup);
        widget->release();
    } else {
        ScrollView::removeChild(child, cleanup);
    }
    requestDoLayout();
}

void ListView::removeAllChildrenWithCleanup(bool cleanup)
{
    ScrollView::removeAllChildrenWithCleanup(cleanup);
    // The member is emptied before the releases, so code run by a widget's destruction finds no
    // released pointers in m_items.
    std::vector<Widget*> items;
    items.swap(m_items);
    for (Widget* item : items)
        item->release();
    m_curSelectedIndex = -1;
    onItemListChanged();
    requestDoLayout();
}

void ListView::pushBackCustomItem(Widget* item)
{
    if (!item)
        return;
    // The item is not in m_items yet, so getIndex gives -1 and even the first one gets the margin
    // here; the next layout pass sets it by index.
    remedyLayoutParameter(item);
    addChild(item);
    requestDoLayout();
}

Widget* ListView::getItem(ssize_t index) const
{
    if (index < 0 || index >= static_cast<ssize_t>(m_items.size()))
        return nullptr;
    return m_items[static_cast<size_t>(index)];
}

ssize_t ListView::getIndex(Widget* item) const
{
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : it - m_items.begin();
}

void ListView::setItemModel(Widget* model)
{
    if (!model)
        return;
    // Retaining before releasing keeps the model alive when the same one is set again. Null is
    // ignored, so a model can be replaced but not cleared.
    model->retain();
    if (m_model)
        m_model->release();
    m_model = model;
}

void ListView::setItemsMargin(float margin)
{
    if (margin == m_itemsMargin)
        return;
    m_itemsMargin = margin;
    requestDoLayout();
}

void ListView::setGravity(Gravity gravity)
{
    if (gravity == m_gravity)
        return;
    m_gravity = gravity;
    requestDoLayout();
}

void ListView::setDirection(Direction direction)
{
    if (direction == Direction::VERTICAL)
        setLayoutType(Type::VERTICAL);
    else if (direction == Direction::HORIZONTAL)
        setLayoutType(Type::HORIZONTAL);
    ScrollView::setDirection(direction);
}

void ListView::requestDoLayout()
{
    ScrollView::requestDoLayout();
    m_refreshViewDirty = true;
}

void ListView::onSizeChanged()
{
    ScrollView::onSizeChanged();
    requestDoLayout();
}

// --- laying out ----------------------------------------------------------------

void ListView::remedyLayoutParameter(Widget* item)
{
    if (!item)
        return;
    auto* parameter = dynamic_cast<LinearLayoutParameter*>(item->getLayoutParameter());
    const bool existed = parameter != nullptr;
    if (!parameter)
        parameter = LinearLayoutParameter::create();
    if (!parameter)
        return;
    using LinearGravity = LinearLayoutParameter::LinearGravity;
    // The gap goes before every item but the first, so n items have n - 1 gaps, as
    // updateInnerContainerSize counts them.
    const bool first = getIndex(item) == 0;
    if (m_direction == Direction::VERTICAL) {
        // A gravity that does not act across the list falls to the default and leaves the
        // parameter's own: the initial CENTER_VERTICAL changes nothing in a vertical list.
        switch (m_gravity) {
        case Gravity::LEFT: parameter->setGravity(LinearGravity::LEFT); break;
        case Gravity::RIGHT: parameter->setGravity(LinearGravity::RIGHT); break;
        case Gravity::CENTER_HORIZONTAL: parameter->setGravity(LinearGravity::CENTER_HORIZONTAL); break;
        default: break;
        }
        parameter->setMargin(first ? Margin{} : Margin{0.0f, m_itemsMargin, 0.0f, 0.0f});
    } else if (m_direction == Direction::HORIZONTAL) {
        switch (m_gravity) {
        case Gravity::TOP: parameter->setGravity(LinearGravity::TOP); break;
        case Gravity::BOTTOM: parameter->setGravity(LinearGravity::BOTTOM); break;
        case Gravity::CENTER_VERTICAL: parameter->setGravity(LinearGravity::CENTER_VERTICAL); break;
        default: break;
        }
        parameter->setMargin(first ? Margin{} : Margin{m_itemsMargin, 0.0f, 0.0f, 0.0f});
    }
    if (!existed)
        item->setLayoutParameter(parameter);
}

void ListView::updateInnerContainerSize()
{
    const Size& view = getContentSize();
    // The empty check also keeps the unsigned size() - 1 from wrapping round. Three items 50 high
    // with a margin of 10 give 20 for the gaps and 170 in all.
    const float gaps = m_items.empty() ? 0.0f : m_itemsMargin * static_cast<float>(m_items.size() - 1);
    if (m_direction == Direction::VERTICAL) {
        float height = gaps;
        for (Widget* item : m_items)
            height += item->getContentSize().height;
        setInnerContainerSize(Size(view.width, height));
    } else if (m_direction == Direction::HORIZONTAL) {
        float width = gaps;
        for (Widget* item : m_items)
            width += item->getContentSize().width;
        setInnerContainerSize(Size(width, view.height));
    }
}

void ListView::doLayout()
{
    ScrollView::doLayout();
    if (!m_refreshViewDirty)
        return;
    for (size_t i = 0; i < m_items.size(); ++i) {
        // Z order follows the index, so a z order given to addChild lasts only until the next full
        // pass.
        m_items[i]->setLocalZOrder(static_cast<int>(i));
        remedyLayoutParameter(m_items[i]);
    }
    updateInnerContainerSize();
    if (m_innerContainer)
        m_innerContainer->forceDoLayout();
    // Cleared last, so requests that the steps above raise on this list count as served by this
    // pass.
    m_refreshViewDirty = false;
}

// --- jumps: the items are laid out first -----------------------------------------

void ListView::jumpToBottom()
{
    doLayout();
    ScrollView::jumpToBottom();
}

void ListView::jumpToTop()
{
    doLayout();
    ScrollView::jumpToTop();
}

void ListView::jumpToLeft()
{
    doLayout();
    ScrollView::jumpToLeft();
}

void ListView::jumpToRight()
{
    doLayout();
    ScrollView::jumpToRight();
}

void ListView::jumpToTopLeft()
{
    doLayout();
    ScrollView::jumpToTopLeft();
}

void ListView::jumpToTopRight()
{
    doLayout();
    ScrollView::jumpToTopRight();
}

void ListView::jumpToBottomLeft()
{
    doLayout();
    ScrollView::jumpToBottomLeft();
}

void ListView::jumpToBottomRight()
{
    doLayout();
    ScrollView::jumpToBottomRight();
}

void ListView::jumpToPercentVertical(float percent)
{
    doLayout();
    ScrollView::jumpToPercentVertical(percent);
}

void ListView::jumpToPercentHorizontal(float percent)
{
    doLayout();
    ScrollView::jumpToPercentHorizontal(percent);
}

void ListView::jumpToPercentBothDirection(const Vec2& percent)
{
    doLayout();
    ScrollView::jumpToPercentBothDirection(percent);
}

// --- selection -----------------------------------------------------------------

void ListView::addEventListenerListView(Ref* target, ListEventSelector selector)
{
    m_listViewEventListener = target;
    m_listViewEventSelector = selector;
}

void ListView::selectedItemEvent(TouchEventType type)
{
    // A listener may release the list; the hold keeps it valid until the last callback has
    // returned.
    Hold hold(this);
    const int event = type == TouchEventType::BEGAN ? 0 : 1;
    if (m_listViewEventListener && m_listViewEventSelector)
        (m_listViewEventListener->*m_listViewEventSelector)(this, event);
    if (m_listViewEventCallback) {
        auto callback = m_listViewEventCallback;
        callback(this, static_cast<EventType>(event));
    }
    if (m_eventCallback) {
        auto callback = m_eventCallback;
        callback(this, event);
    }
}

void ListView::interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch)
{
    Hold hold(this);
    ScrollView::interceptTouchEvent(type, sender, touch);
    if (!m_touchEnabled || !sender || type == TouchEventType::MOVED)
        return;
    // The touch may have landed on a widget nested in an item, so this climbs to the inner
    // container's direct child. If there is none, the old index stays.
    for (Widget* widget = sender; widget; widget = widget->getWidgetParent()) {
        if (widget->getParent() == m_innerContainer) {
            m_curSelectedIndex = getIndex(widget);
            break;
        }
    }
    if (sender->isHighlighted())
        selectedItemEvent(type);
}

// --- magnetic scrolling ----------------------------------------------------------

Vec2 ListView::anchorOfMagneticType(MagneticType type)
{
    // Anchors run from 0 to 1 with y upwards. BOTH_END gives the top left corner;
    // startAttenuatingAutoScroll picks one end itself before it asks.
    switch (type) {
    case MagneticType::CENTER: return Vec2(0.5f, 0.5f);
    case MagneticType::BOTH_END: return Vec2(0.0f, 1.0f);
    case MagneticType::LEFT: return Vec2(0.0f, 0.5f);
    case MagneticType::RIGHT: return Vec2(1.0f, 0.5f);
    case MagneticType::TOP: return Vec2(0.5f, 1.0f);
    case MagneticType::BOTTOM: return Vec2(0.5f, 0.0f);
    case MagneticType::NONE: break;
    }
    return Vec2::ZERO;
}

Vec2 ListView::itemPointAt(Widget* item, const Vec2& anchor) const
{
    const Size& size = item->getContentSize();
    return Vec2(item->getLeftBoundary() + size.width * anchor.x, item->getBottomBoundary() + size.height * anchor.y);
}

Widget* ListView::getClosestItemToPosition(const Vec2& position, const Vec2& itemAnchor) const
{
    if (m_items.empty())
        return nullptr;
    size_t first = 0;
    size_t last = m_items.size() - 1;
    float firstDistance = distanceSquared(itemPointAt(m_items[first], itemAnchor), position);
    float lastDistance = distanceSquared(itemPointAt(m_items[last], itemAnchor), position);
    // Halving: the items lie in order along the list, so the nearer end
    // tells which half holds the nearest one.
    while (last - first > 1) {
        // With item points at 50, 150, 250, 350 and 450 and a position of 320, the last end is
        // nearer, so first moves to 250; then 250 is nearer than 450, so last moves to 350, which
        // wins.
        const size_t middle = first + (last - first) / 2;
        const float middleDistance = distanceSquared(itemPointAt(m_items[middle], itemAnchor), position);
        if (firstDistance <= lastDistance) {
            last = middle;
            lastDistance = middleDistance;
        } else {
            first = middle;
            firstDistance = middleDistance;
        }
    }
    return firstDistance <= lastDistance ? m_items[first] : m_items[last];
}

void ListView::scrollToItem(ssize_t index, const Vec2& viewAnchor, const Vec2& itemAnchor, float seconds)
{
    Widget* item = getItem(index);
    if (!item)
        return;
    doLayout();
    const Size& view = getContentSize();
    const Vec2 viewPoint(view.width * viewAnchor.x, view.height * viewAnchor.y);
    // The container position that puts the item's point on the view's point: for a view point at y
    // 200 and an item point at 350, the container goes to -150.
    const Vec2 destination = viewPoint - itemPointAt(item, itemAnchor);
    startAutoScrollToDestination(destination, seconds, true);
}

void ListView::startMagneticScroll()
{
    if (m_items.empty() || m_magneticType == MagneticType::NONE)
        return;
    const Vec2 anchor = anchorOfMagneticType(m_magneticType);
    const Size& view = getContentSize();
    const Vec2 viewPoint(view.width * anchor.x, view.height * anchor.y);
    const Vec2 inContainer = viewPoint - getInnerContainerPosition();
    Widget* closest = getClosestItemToPosition(inContainer, anchor);
    scrollToItem(getIndex(closest), anchor, anchor, m_scrollTime);
}

void ListView::handleReleaseLogic(Touch* touch)
{
    ScrollView::handleReleaseLogic(touch);
    // Snaps only when the base left no auto scroll running, so that one already under way is not
    // replaced.
    if (!m_autoScrolling)
        startMagneticScroll();
}

void ListView::startAttenuatingAutoScroll(const Vec2& move, const Vec2& initialVelocity)
{
    Vec2 adjusted = move;
    if (!m_items.empty() && m_magneticType != MagneticType::NONE) {
        adjusted = flattenVectorByDirection(move);
        if (isNearlyZero(getHowMuchOutOfBoundary(adjusted))) {
            MagneticType type = m_magneticType;
            if (type == MagneticType::BOTH_END) {
                // The move's sign tells which end is being approached: a positive x carries the
                // content right and so towards its left end, a positive y carries it up towards
                // its bottom.
                if (m_direction == Direction::HORIZONTAL)
                    type = adjusted.x > 0.0f ? MagneticType::LEFT : MagneticType::RIGHT;
                else if (m_direction == Direction::VERTICAL)
                    type = adjusted.y > 0.0f ? MagneticType::BOTTOM : MagneticType::TOP;
            }
            const Vec2 anchor = anchorOfMagneticType(type);
            const Size& view = getContentSize();
            const Vec2 viewPoint(view.width * anchor.x, view.height * anchor.y);
            // Where the view's point will lie in the container after the move. With that point at
            // y 200, the container at -300 and a move of 120, it is 380; if the nearest item point
            // is 350, the move becomes 200 - 350 + 300 = 150 and the container rests at -150.
            const Vec2 inContainer = viewPoint - getInnerContainerPosition() - adjusted;
            if (Widget* closest = getClosestItemToPosition(inContainer, anchor))
                adjusted = viewPoint - itemPointAt(closest, anchor) - getInnerContainerPosition();
        }
    }
    ScrollView::startAttenuatingAutoScroll(adjusted, initialVelocity);
}

Vec2 ListView::getHowMuchOutOfBoundary(const Vec2& move)
{
    if (!m_magneticAllowedOutOfBoundary || m_items.empty() || m_magneticType == MagneticType::NONE ||
        m_magneticType == MagneticType::BOTH_END)
        return ScrollView::getHowMuchOutOfBoundary(move);
    // Only the result for a zero move is cached. onItemListChanged marks it dirty, since a new
    // first or last item can shift the bounds.
    const bool noMove = move.x == 0.0f && move.y == 0.0f;
    if (noMove && !m_outOfBoundaryAmountDirty)
        return m_outOfBoundaryAmount;

    const Size& view = getContentSize();
    const Size& firstSize = m_items.front()->getContentSize();
    const Size& lastSize = m_items.back()->getContentSize();
    float leftAdjust = 0.0f;
    float rightAdjust = 0.0f;
    float topAdjust = 0.0f;
    float bottomAdjust = 0.0f;
    // Shifts the bounds so that the end items can reach the magnetic point. With CENTER, a view
    // 400 high and a first item 100 high, the top bound drops by 150, so that item may rest in the
    // middle. With LEFT, a view 300 wide and a last item 80 wide, the right bound moves in by 220.
    switch (m_magneticType) {
    case MagneticType::CENTER:
        leftAdjust = (view.width - firstSize.width) / 2.0f;
        rightAdjust = (view.width - lastSize.width) / 2.0f;
        topAdjust = (view.height - firstSize.height) / 2.0f;
        bottomAdjust = (view.height - lastSize.height) / 2.0f;
        break;
    case MagneticType::LEFT:
    case MagneticType::TOP:
        rightAdjust = view.width - lastSize.width;
        bottomAdjust = view.height - lastSize.height;
        break;
    case MagneticType::RIGHT:
    case MagneticType::BOTTOM:
        leftAdjust = view.width - firstSize.width;
        topAdjust = view.height - firstSize.height;
        break;
    default: break;
    }
    Edges bounds = boundaries();
    bounds.left += leftAdjust;
    bounds.right -= rightAdjust;
    bounds.top -= topAdjust;
    bounds.bottom += bottomAdjust;
    const Vec2 out = outOfBoundaryAmount(bounds, innerEdges(), move);
    if (noMove) {
        m_outOfBoundaryAmount = out;
        m_outOfBoundaryAmountDirty = false;
    }
    return out;
}

// --- cloning -------------------------------------------------------------------

Widget* ListView::createCloneInstance()
{
    return ListView::create();
}

void ListView::copyOwnProperties(Widget* model)
{
    auto* list = dynamic_cast<ListView*>(model);
    if (!list)
        return;
    ScrollView::copyOwnProperties(model);
    // The model is shared with the source under a retain of its own, not cloned. A source without
    // one leaves this list's model as it is.
    setItemModel(list->m_model);
    setItemsMargin(list->m_itemsMargin);
    setGravity(list->m_gravity);
    m_listViewEventListener = list->m_listViewEventListener;
    m_listViewEventSelector = list->m_listViewEventSelector;
    m_listViewEventCallback = list->m_listViewEventCallback;
}

void ListView::copyClonedWidgetChildren(Widget* model)
{
    auto* list = dynamic_cast<ListView*>(model);
    if (!list)
        return;
    for (Widget* item : list->m_items) {
        // Copies are appended in the source's order, and pushBackCustomItem fits their layout
        // parameters to this list. An item whose clone is null is skipped, which moves later ones
        // up by one index.
        if (Widget* copy = item->clone())
            pushBackCustomItem(copy);
    }
}

}  // namespace engine2d::ui
