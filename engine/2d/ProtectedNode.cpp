/*
 * Gives a node a second, separate list of children that takes part in its life cycle, drawing,
 * colour, opacity and camera mask without appearing among the ordinary children. The list owns one
 * reference to each entry, taken on adding and given back on removal. Enter, exit and cleanup
 * events go to the base class first and then to a snapshot of the list, so handlers may change it
 * meanwhile. Each visit sorts both lists and draws them around the node's own content.
 */
#include "engine/2d/ProtectedNode.h"

#include "engine/scene/Director.h"

#include <algorithm>
#include <new>

namespace engine2d {

ProtectedNode* ProtectedNode::create()
{
    return autoreleasedIfInitialised(new (std::nothrow) ProtectedNode());
}

// Clears each child's parent pointer as well as dropping the reference, so a child that is still
// held elsewhere isn't left pointing at a destroyed node.
ProtectedNode::~ProtectedNode()
{
    removeAllProtectedChildrenWithCleanup(true);
}

// Walks a copy, so a callback may add or remove protected children. All entries are retained
// before the first call, which keeps them alive even if a callback removes them. The parent test
// skips a child that an earlier callback has detached; a child added during the walk isn't called.
template <typename F>
void ProtectedNode::forEachProtected(F&& f)
{
    if (m_protectedChildren.empty())
        return;
    std::vector<Node*> copy = m_protectedChildren;
    for (Node* child : copy)
        child->retain();
    for (Node* child : copy)
        if (child->getParent() == this)
            f(child);
    for (Node* child : copy)
        child->release();
}

bool ProtectedNode::addProtectedChild(Node* child, int localZOrder, int tag)
{
    // The same refusals as an ordinary child: a node has one parent, and a
    // node cannot be its own ancestor.
    if (!child || child->getParent() || child == this)
        return false;
    // A child that has a parent was refused above, so the only ancestor that can still match is
    // the topmost one.
    for (const Node* p = m_parent; p; p = p->getParent())
        if (p == child)
            return false;
    if (m_protectedChildren.empty())
        m_protectedChildren.reserve(4);
    m_reorderProtectedChildDirty = true;
    m_protectedChildren.push_back(child);
    child->retain();
    child->storeLocalZOrder(localZOrder);
    child->setTag(tag);
    child->setGlobalZOrder(m_globalZOrder);
    child->setParent(this);
    child->updateOrderOfArrival();
    // A running node has had its own enter events, so the newcomer gets them now; otherwise they
    // arrive through the forwarding overrides below. The child is already listed and has its
    // parent set, so its handlers see a complete link.
    if (m_running) {
        child->onEnter();
        if (m_isTransitionFinished)
            child->onEnterTransitionDidFinish();
    }
    if (m_cascadeColorEnabled)
        updateCascadeColor();
    if (m_cascadeOpacityEnabled)
        updateCascadeOpacity();
    return true;
}

bool ProtectedNode::addProtectedChild(Node* child, int localZOrder)
{
    // The null test must come first, since the tag is read from the child itself.
    return child && addProtectedChild(child, localZOrder, child->getTag());
}

bool ProtectedNode::addProtectedChild(Node* child)
{
    return child && addProtectedChild(child, child->getLocalZOrder(), child->getTag());
}

// If several children share the tag, the first in current list order is returned, and that order
// can change with sorting.
Node* ProtectedNode::getProtectedChildByTag(int tag) const
{
    for (Node* child : m_protectedChildren)
        if (child && child->getTag() == tag)
            return child;
    return nullptr;
}

// The parent link is cut last, so the exit and cleanup handlers can still reach the parent. Taking
// the child off the list and releasing it are left to the caller.
void ProtectedNode::detachProtected(Node* child, bool cleanup)
{
    if (m_running) {
        child->onExitTransitionDidStart();
        child->onExit();
    }
    if (cleanup)
        child->cleanup();
    child->setParent(nullptr);
}

// Gives back the one reference taken in addProtectedChild, so it must run once for each entry
// taken off the list.
void ProtectedNode::releaseChild(Node* child)
{
    // Queued render commands may still point into the child until the
    // renderer's pass ends.
    if (m_director && m_director->isRenderPending())
        child->autorelease();
    else
        child->release();
}

void ProtectedNode::removeProtectedChild(Node* child, bool cleanup)
{
    if (!child || m_protectedChildren.empty())
        return;
    auto it = std::find(m_protectedChildren.begin(), m_protectedChildren.end(), child);
    if (it == m_protectedChildren.end())
        return;
    child->retain(); // the exit handlers may remove it again or drop other references
    detachProtected(child, cleanup);
    // Searched again because the handlers may have changed the vector, which invalidates the
    // iterator, or already removed this child. Releasing only when it is still listed avoids
    // giving the list's reference back twice.
    it = std::find(m_protectedChildren.begin(), m_protectedChildren.end(), child);
    if (it != m_protectedChildren.end()) {
        m_protectedChildren.erase(it);
        releaseChild(child);
    }
    child->release();
}

void ProtectedNode::removeProtectedChildByTag(int tag, bool cleanup)
{
    if (Node* child = getProtectedChildByTag(tag))
        removeProtectedChild(child, cleanup);
}

void ProtectedNode::removeAllProtectedChildren()
{
    removeAllProtectedChildrenWithCleanup(true);
}

void ProtectedNode::removeAllProtectedChildrenWithCleanup(bool cleanup)
{
    // Taken out first: exit handlers that add or remove protected children
    // must not disturb this walk.
    std::vector<Node*> children;
    // The references move to the local list along with the entries. They are released only after
    // every child has been detached, so siblings stay alive while exit handlers run. Children
    // added by those handlers land in the emptied member list and remain there.
    children.swap(m_protectedChildren);
    for (Node* child : children)
        detachProtected(child, cleanup);
    for (Node* child : children)
        releaseChild(child);
}

// Only marks the list; the sort waits for the next visit, so several reorders in one frame cost
// one sort.
void ProtectedNode::reorderProtectedChild(Node* child, int localZOrder)
{
    if (!child)
        return;
    m_reorderProtectedChildDirty = true;
    child->updateOrderOfArrival();
    child->storeLocalZOrder(localZOrder);
}

void ProtectedNode::sortAllProtectedChildren()
{
    if (!m_reorderProtectedChildDirty)
        return;
    // Stable, so children with equal order keep their relative places: A at 0, B at -1 and C at 0
    // become B, A, C.
    std::stable_sort(m_protectedChildren.begin(), m_protectedChildren.end(),
                     [](const Node* a, const Node* b) { return a->getLocalZOrder() < b->getLocalZOrder(); });
    m_reorderProtectedChildDirty = false;
}

void ProtectedNode::setGlobalZOrder(float globalZOrder)
{
    Node::setGlobalZOrder(globalZOrder);
    for (Node* child : m_protectedChildren)
        child->setGlobalZOrder(globalZOrder);
}

// The base class handles the event before the protected children receive it; the four overrides
// that follow keep the same sequence.
void ProtectedNode::onEnter()
{
    Node::onEnter();
    forEachProtected([](Node* c) { c->onEnter(); });
}

void ProtectedNode::onEnterTransitionDidFinish()
{
    Node::onEnterTransitionDidFinish();
    forEachProtected([](Node* c) { c->onEnterTransitionDidFinish(); });
}

void ProtectedNode::onExit()
{
    Node::onExit();
    forEachProtected([](Node* c) { c->onExit(); });
}

void ProtectedNode::onExitTransitionDidStart()
{
    Node::onExitTransitionDidStart();
    forEachProtected([](Node* c) { c->onExitTransitionDidStart(); });
}

void ProtectedNode::cleanup()
{
    Node::cleanup();
    forEachProtected([](Node* c) { c->cleanup(); });
}

// Draws back to front. With ordinary children at -1 and 2 and protected ones at -5 and 1, the
// sequence is ordinary -1, protected -5, the node itself, protected 1, ordinary 2. Protected
// children thus lie closer to the node's own content, whatever their order number. An invisible
// node skips both lists.
void ProtectedNode::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!m_visible)
        return;
    // Unlike a plain node this runs the same on frames that are not drawn.
    uint32_t flags = processParentFlags(parentTransform, parentFlags);
    if (m_director) {
        m_director->pushMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
        m_director->loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW, m_modelViewTransform);
    }
    // Both lists must be sorted before the walk, because the first loops stop at the first child
    // whose order isn't negative. The indices carry over, so the later loops resume exactly there.
    sortAllChildren();
    sortAllProtectedChildren();

    size_t i = 0;
    size_t j = 0;
    for (; i < m_children.size(); ++i) {
        Node* child = m_children[i];
        if (!child || child->getLocalZOrder() >= 0)
            break;
        child->visit(renderer, m_modelViewTransform, flags);
    }
    for (; j < m_protectedChildren.size(); ++j) {
        Node* child = m_protectedChildren[j];
        if (!child || child->getLocalZOrder() >= 0)
            break;
        child->visit(renderer, m_modelViewTransform, flags);
    }
    // The camera test covers only this node's own drawing; the children are visited either way.
    if (isVisitableByVisitingCamera())
        draw(renderer, m_modelViewTransform, flags);
    for (; j < m_protectedChildren.size(); ++j)
        if (Node* child = m_protectedChildren[j])
            child->visit(renderer, m_modelViewTransform, flags);
    for (; i < m_children.size(); ++i)
        if (Node* child = m_children[i])
            child->visit(renderer, m_modelViewTransform, flags);

    if (m_director)
        m_director->popMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
}

void ProtectedNode::updateDisplayedOpacity(uint8_t parentOpacity)
{
    // Multiplies the two opacities and drops the fraction: 200 under a parent at 128 gives 100.
    m_displayedOpacity = static_cast<uint8_t>(m_realOpacity * parentOpacity / 255.0);
    updateColor();
    if (m_cascadeOpacityEnabled)
        for (Node* child : m_children)
            child->updateDisplayedOpacity(m_displayedOpacity);
    // Outside the cascade test: protected children follow this node's opacity even when ordinary
    // children don't. Colour works the same way below.
    for (Node* child : m_protectedChildren)
        child->updateDisplayedOpacity(m_displayedOpacity);
}

void ProtectedNode::updateDisplayedColor(const Color3B& parentColor)
{
    m_displayedColor.r = static_cast<uint8_t>(m_realColor.r * parentColor.r / 255.0);
    m_displayedColor.g = static_cast<uint8_t>(m_realColor.g * parentColor.g / 255.0);
    m_displayedColor.b = static_cast<uint8_t>(m_realColor.b * parentColor.b / 255.0);
    updateColor();
    if (m_cascadeColorEnabled)
        for (Node* child : m_children)
            child->updateDisplayedColor(m_displayedColor);
    for (Node* child : m_protectedChildren)
        child->updateDisplayedColor(m_displayedColor);
}

void ProtectedNode::setCameraMask(uint16_t mask, bool applyChildren)
{
    Node::setCameraMask(mask, applyChildren);
    if (applyChildren)
        for (Node* child : m_protectedChildren)
            child->setCameraMask(mask, true);
}

// White is the neutral factor in the product above, so the children return to their own colours.
void ProtectedNode::disableCascadeColor()
{
    for (Node* child : m_children)
        child->updateDisplayedColor(Color3B::WHITE);
    for (Node* child : m_protectedChildren)
        child->updateDisplayedColor(Color3B::WHITE);
}

void ProtectedNode::disableCascadeOpacity()
{
    m_displayedOpacity = m_realOpacity;
    for (Node* child : m_children)
        child->updateDisplayedOpacity(255);
    for (Node* child : m_protectedChildren)
        child->updateDisplayedOpacity(255);
}

} // namespace engine2d
