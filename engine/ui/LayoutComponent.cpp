/*
 * Places and sizes a node from its parent's content size, one axis at a time. refreshLayout
 * gathers the settings of each axis into an Axis, and place works out position and size from that
 * alone, so width and height share one set of rules. The owner is updated first, then the
 * components of its children, so a refresh runs down the tree for as long as children carry an
 * active component. The two percent setters work the other way round, resizing the owner at once
 * and deriving its margins from where it stands.
 */
#include "engine/ui/LayoutComponent.h"

#include <algorithm>

#include "engine/scene/Node.h"

namespace engine2d::ui {

namespace {

// One axis of the placement: the edge rule with the low and high margins
// (left and right, or bottom and top).
struct Axis {
    // These numbers match both edge enums, which refreshLayout casts to int, so renumbering either
    // enum would select another case in place.
    int edge;  // 0 none, 1 low edge, 2 high edge, 3 centre
    float lowMargin;
    float highMargin;
    bool usingPositionPercent;
    float positionPercent;
    bool usingStretch;
    bool usingPercent;
    float percent;
};

void place(const Axis& a, bool percentOnly, float parent, float anchor, float& position, float& size)
{
    switch (a.edge) {
    case 0:
        // percentOnly turns stretching off, but a percent size still applies on this path and in
        // the centred one.
        if (a.usingStretch && !percentOnly) {
            size = a.percent * parent;
            position = size * anchor + a.lowMargin;
        } else {
            if (a.usingPositionPercent)
                position = a.positionPercent * parent;
            if (a.usingPercent)
                size = a.percent * parent;
        }
        break;
    case 1:
        // The size must be settled before the position, which is computed from it.
        if (!percentOnly && (a.usingPercent || a.usingStretch))
            size = a.percent * parent;
        position = size * anchor + a.lowMargin;
        break;
    case 2:
        if (!percentOnly && (a.usingPercent || a.usingStretch))
            size = a.percent * parent;
        // With parent 200, anchor 0.5, size 50 and high margin 10 this gives 200 - (25 + 10) =
        // 165, so the far edge lies at 190.
        position = parent - ((1.0f - anchor) * size + a.highMargin);
        break;
    case 3:
        if (a.usingStretch && !percentOnly) {
            // Parent 200 with margins 20 and 30 leaves 150; margins larger than the parent give 0
            // rather than a negative size.
            size = std::max(0.0f, parent - a.lowMargin - a.highMargin);
            position = size * anchor + a.lowMargin;
        } else {
            if (a.usingPercent)
                size = a.percent * parent;
            position = a.positionPercent * parent;
        }
        break;
    default: break;
    }
}

}  // namespace

LayoutComponent* LayoutComponent::create()
{
    return autoreleasedIfInitialised(new LayoutComponent());
}

bool LayoutComponent::init()
{
    if (!Component::init())
        return false;
    setName(kComponentName);
    return true;
}

void LayoutComponent::setPercentWidth(float percent)
{
    m_percentWidth = percent;
    Node* parent = m_owner ? m_owner->getParent() : nullptr;
    // The percent is already stored, so a value set without a parent still counts at a later
    // refresh.
    if (!m_usingPercentWidth || !parent)
        return;
    const float pw = parent->getContentSize().width;
    const float width = percent * pw;
    m_owner->setContentSize(Size(width, m_owner->getContentSize().height));
    const float x = m_owner->getPositionX();
    const float ax = m_owner->getAnchorPoint().x;
    // For parent width 200, percent 0.5, x 80 and anchor 0.5, the margins become 30 and 70, which
    // with the width of 100 add up to 200.
    m_leftMargin = x - ax * width;
    m_rightMargin = pw - ((1.0f - ax) * width + x);
}

void LayoutComponent::setPercentHeight(float percent)
{
    m_percentHeight = percent;
    Node* parent = m_owner ? m_owner->getParent() : nullptr;
    if (!m_usingPercentHeight || !parent)
        return;
    const float ph = parent->getContentSize().height;
    const float height = percent * ph;
    m_owner->setContentSize(Size(m_owner->getContentSize().width, height));
    const float y = m_owner->getPositionY();
    const float ay = m_owner->getAnchorPoint().y;
    m_bottomMargin = y - ay * height;
    m_topMargin = ph - ((1.0f - ay) * height + y);
}

void LayoutComponent::refreshLayout()
{
    if (!m_isActive || !m_owner)
        return;
    Node* parent = m_owner->getParent();
    if (!parent)
        return;
    const Size& parentSize = parent->getContentSize();
    const Vec2& anchor = m_owner->getAnchorPoint();
    Vec2 position = m_owner->getPosition();
    Size size = m_owner->getContentSize();

    const Axis horizontal{static_cast<int>(m_horizontalEdge), m_leftMargin, m_rightMargin, m_usingPositionPercentX,
                          m_positionPercentX, m_usingStretchWidth, m_usingPercentWidth, m_percentWidth};
    const Axis vertical{static_cast<int>(m_verticalEdge), m_bottomMargin, m_topMargin, m_usingPositionPercentY,
                        m_positionPercentY, m_usingStretchHeight, m_usingPercentHeight, m_percentHeight};
    place(horizontal, m_isPercentOnly, parentSize.width, anchor.x, position.x, size.width);
    place(vertical, m_isPercentOnly, parentSize.height, anchor.y, position.y, size.height);

    m_owner->setPosition(position);
    m_owner->setContentSize(size);

    // A copy: a child's refresh may change the owner's children.
    const std::vector<Node*> children = m_owner->getChildren();
    // The owner already has its new size, which these children read as their parent's size.
    for (Node* child : children) {
        if (auto* component = dynamic_cast<LayoutComponent*>(child->getComponent(kComponentName)))
            component->refreshLayout();
    }
}

}  // namespace engine2d::ui
