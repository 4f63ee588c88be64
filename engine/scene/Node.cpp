/*
 * Implements the scene graph's basic element: a reference-counted tree in which a parent holds one
 * reference to each child and a child holds a plain pointer back. Setters store a value and raise
 * dirty flags; the matrices are rebuilt later, when a getter or the per-frame visit asks for them.
 * A visit passes the parent's matrix and change flags downwards, sorts the children by local z and
 * draws the node between its negative and its other children. Entering and leaving a running tree
 * resumes and pauses the node's actions, schedules and listeners, so work added earlier waits
 * until then.
 */
#include "engine/scene/Node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <unordered_map>

#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Action.h"
#include "engine/scene/ActionManager.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Component.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/Scene.h"

namespace engine2d {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// Compiled patterns by text: a pattern is compiled once, and one that does
// not compile is remembered as matching nothing.
const std::regex* cachedRegex(const std::string& pattern)
{
    // Bounded so that many distinct patterns cannot grow it without end.
    constexpr size_t kMaxCached = 64;
    static std::unordered_map<std::string, std::unique_ptr<std::regex>> cache;
    auto it = cache.find(pattern);
    if (it != cache.end())
        return it->second.get();
    // The 65th distinct pattern empties the whole map, and patterns still in use are compiled
    // again on their next lookup.
    if (cache.size() >= kMaxCached)
        cache.clear();
    std::unique_ptr<std::regex> compiled;
    try {
        compiled = std::make_unique<std::regex>(pattern, std::regex_constants::ECMAScript);
    } catch (const std::regex_error&) {
        compiled = nullptr;
    }
    // A failed pattern is stored as a null pointer, so later lookups find the entry and return
    // null without throwing and catching again.
    return cache.emplace(pattern, std::move(compiled)).first->second.get();
}

// The standard matcher recurses once per character, so a very long name
// could exhaust the stack before any exception; no real name comes near this.
constexpr size_t kMaxMatchedNameLength = 2048;

// The whole name has to match, not a part of it: the pattern "ab" accepts "ab" but not "abc",
// which needs "ab.*".
bool regexMatches(const std::regex* re, const std::string& text)
{
    if (!re || text.size() > kMaxMatchedNameLength)
        return false;
    try {
        return std::regex_match(text, *re);
    } catch (const std::regex_error&) {
        // Too complex for the matcher (its stack): counts as no match.
        return false;
    }
}

}  // namespace

// One counter for all nodes, so arrival numbers are comparable across parents.
uint32_t Node::s_globalOrderOfArrival = 0;

// Takes a reference on each of the director's services. Without a director the pointers are not
// set here, which is why the other methods test them before use.
Node::Node()
    : m_director(Director::getInstance())
{
    if (m_director) {
        m_scheduler = m_director->getScheduler();
        m_actionManager = m_director->getActionManager();
        m_eventDispatcher = m_director->getEventDispatcher();
    }
    if (m_scheduler)
        m_scheduler->retain();
    if (m_actionManager)
        m_actionManager->retain();
    if (m_eventDispatcher)
        m_eventDispatcher->retain();
}

// Children lose their parent pointer first, because one that is retained elsewhere outlives this
// node. The node then takes its actions, schedules and listeners out of each service before
// dropping its reference to that service, as nothing may call back into a destroyed target.
Node::~Node()
{
    if (m_userObject)
        m_userObject->release();
    unbindGLProgramState(m_glProgramState);
    for (Node* child : m_children)
        child->m_parent = nullptr;
    removeAllComponents();
    m_componentContainer.reset();
    if (m_actionManager) {
        m_actionManager->removeAllActionsFromTarget(this);
        m_actionManager->release();
    }
    if (m_scheduler) {
        m_scheduler->unscheduleAllForTarget(this);
        m_scheduler->release();
    }
    if (m_eventDispatcher) {
        m_eventDispatcher->removeListenersForNode(this, false);
        m_eventDispatcher->release();
    }
    m_additionalTransform.reset();
    for (Node* child : m_children)
        child->release();
}

// The new node's reference is handed to the autorelease pool, so a caller that neither retains it
// nor adds it to a parent loses it when the pool drains. A failed init yields null.
Node* Node::createWithName(const std::string& name)
{
    auto* node = new Node();
    if (!node->init()) {
        delete node;
        return nullptr;
    }
    node->autorelease();
    node->setName(name);
    return node;
}

std::string Node::getDescription() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<Node | Tag = %d", m_tag);
    return text;
}

// ---- z-order -------------------------------------------------------------

void Node::storeLocalZOrder(int localZOrder)
{
    m_localZOrder = localZOrder;
    // The z value fills the high 32 bits and the arrival number keeps the low 32: z 2 with arrival
    // 5 gives 0x0000000200000005. A negative z looks large in this unsigned form (-1 becomes
    // 0xffffffff), so sortAllChildren compares m_localZOrder instead.
    m_localZOrderAndArrival = (static_cast<uint64_t>(static_cast<uint32_t>(localZOrder)) << 32) |
                              (m_localZOrderAndArrival & 0xffffffffu);
}

// Replaces only the low half of the combined key; the z value in the high half stays.
void Node::updateOrderOfArrival()
{
    ++s_globalOrderOfArrival;
    m_localZOrderAndArrival = (m_localZOrderAndArrival & 0xffffffff00000000ull) | s_globalOrderOfArrival;
}

void Node::setLocalZOrder(int localZOrder)
{
    if (localZOrder == m_localZOrder)
        return;
    // Stored here as well as in reorderChild, since a node without a parent must still remember
    // its z for a later addChild.
    storeLocalZOrder(localZOrder);
    if (m_parent)
        m_parent->reorderChild(this, localZOrder);
    if (m_eventDispatcher)
        m_eventDispatcher->markNodeDirty(this);
}

// Global z plays no part in the order of m_children, so only the event dispatcher is told and no
// sort is requested.
void Node::setGlobalZOrder(float globalZOrder)
{
    if (globalZOrder == m_globalZOrder)
        return;
    m_globalZOrder = globalZOrder;
    if (m_eventDispatcher)
        m_eventDispatcher->markNodeDirty(this);
}

void Node::reorderChild(Node* child, int localZOrder)
{
    if (!child)
        return;
    // Nothing moves yet. The flag makes the next sortAllChildren do the work, so many changes
    // between two visits cost a single sort.
    m_reorderChildDirty = true;
    child->updateOrderOfArrival();
    child->storeLocalZOrder(localZOrder);
}

void Node::sortAllChildren()
{
    if (!m_reorderChildDirty)
        return;
    // Local z alone: equal z keeps the order of adding.
    std::stable_sort(m_children.begin(), m_children.end(),
                     [](const Node* a, const Node* b) { return a->m_localZOrder < b->m_localZOrder; });
    m_reorderChildDirty = false;
    if (m_eventDispatcher)
        m_eventDispatcher->markNodeDirty(this);
}

// ---- transform setters ---------------------------------------------------

void Node::markTransformDirty()
{
    // The three flags have different readers: getNodeToParentTransform rebuilds the matrix,
    // getParentToNodeTransform renews the inverse, and processParentFlags renews the model-view
    // matrix and tells the subtree. Children are not marked here; they learn of the change through
    // the flags passed down by visit.
    m_transformDirty = m_inverseDirty = m_transformUpdated = true;
}

void Node::setScaleX(float scaleX)
{
    // An unchanged value returns early, here and in the setters below, because marking the node
    // dirty makes its whole subtree recompute matrices on the next visit.
    if (m_scaleX == scaleX)
        return;
    m_scaleX = scaleX;
    markTransformDirty();
}

void Node::setScaleY(float scaleY)
{
    if (m_scaleY == scaleY)
        return;
    m_scaleY = scaleY;
    markTransformDirty();
}

void Node::setScaleZ(float scaleZ)
{
    if (m_scaleZ == scaleZ)
        return;
    m_scaleZ = scaleZ;
    markTransformDirty();
}

// Leaves the z scale as it is, unlike the one-argument overload, which sets all three axes.
void Node::setScale(float scaleX, float scaleY)
{
    if (m_scaleX == scaleX && m_scaleY == scaleY)
        return;
    m_scaleX = scaleX;
    m_scaleY = scaleY;
    markTransformDirty();
}

void Node::setScale(float scale)
{
    if (m_scaleX == scale && m_scaleY == scale && m_scaleZ == scale)
        return;
    m_scaleX = m_scaleY = m_scaleZ = scale;
    markTransformDirty();
}

void Node::setPosition(float x, float y)
{
    // Cleared before the equality test: even a call with the current coordinates must end
    // normalized mode, or the next visit could overwrite the position.
    m_usingNormalizedPosition = false;
    if (m_position.x == x && m_position.y == y)
        return;
    m_position.set(x, y);
    markTransformDirty();
}

void Node::setPosition(const Vec2& position)
{
    setPosition(position.x, position.y);
}

void Node::getPosition(float* x, float* y) const
{
    if (x)
        *x = m_position.x;
    if (y)
        *y = m_position.y;
}

void Node::setNormalizedPosition(const Vec2& position)
{
    // The mode flag is part of the test, because a setPosition in between leaves the old
    // normalized value stored but inactive, and setting it again must take effect.
    if (m_normalizedPosition.x == position.x && m_normalizedPosition.y == position.y && m_usingNormalizedPosition)
        return;
    m_normalizedPosition = position;
    m_usingNormalizedPosition = true;
    // Only a request: the position in points is worked out by processParentFlags from the parent's
    // content size, so getPosition returns the former value until then.
    m_normalizedPositionDirty = true;
    markTransformDirty();
}

void Node::setPositionZ(float z)
{
    if (m_positionZ == z)
        return;
    m_positionZ = z;
    markTransformDirty();
}

void Node::setPosition3D(const Vec3& position)
{
    setPositionZ(position.z);
    // Goes through setPosition, so it also ends normalized mode.
    setPosition(position.x, position.y);
}

void Node::setSkewX(float skewX)
{
    if (m_skewX == skewX)
        return;
    m_skewX = skewX;
    markTransformDirty();
}

void Node::setSkewY(float skewY)
{
    if (m_skewY == skewY)
        return;
    m_skewY = skewY;
    markTransformDirty();
}

void Node::setAnchorPoint(const Vec2& anchor)
{
    if (m_anchorPoint.x == anchor.x && m_anchorPoint.y == anchor.y)
        return;
    m_anchorPoint = anchor;
    // The anchor in points is derived from size and fraction, so setContentSize has to renew it
    // too. A 200 by 100 node with anchor (0.5, 0.5) gets (100, 50).
    m_anchorPointInPoints.set(m_contentSize.width * anchor.x, m_contentSize.height * anchor.y);
    markTransformDirty();
}

void Node::setContentSize(const Size& size)
{
    if (m_contentSize.width == size.width && m_contentSize.height == size.height)
        return;
    m_contentSize = size;
    m_anchorPointInPoints.set(size.width * m_anchorPoint.x, size.height * m_anchorPoint.y);
    markTransformDirty();
    // Passed to the children as FLAGS_CONTENT_SIZE_DIRTY on the next visit, which makes those with
    // a normalized position recompute it.
    m_contentSizeDirty = true;
}

void Node::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    // A hidden node is skipped by visit and misses its ancestors' changes, so its stored
    // model-view matrix may be stale when it is shown again.
    if (visible)
        markTransformDirty();
}

void Node::setIgnoreAnchorPointForPosition(bool ignore)
{
    if (ignore == m_ignoreAnchorPointForPosition)
        return;
    m_ignoreAnchorPointForPosition = ignore;
    markTransformDirty();
}

void Node::setRotation(float degrees)
{
    if (m_rotationZ_X == degrees && m_rotationZ_Y == degrees)
        return;
    // Equal values in both fields mean a plain z rotation; updateRotationQuat and
    // getNodeToParentTransform treat differing values as a separate case.
    m_rotationZ_X = m_rotationZ_Y = degrees;
    markTransformDirty();
    updateRotationQuat();
}

void Node::setRotation3D(const Vec3& rotation)
{
    if (m_rotationX == rotation.x && m_rotationY == rotation.y && m_rotationZ_X == rotation.z &&
        m_rotationZ_Y == rotation.z)
        return;
    m_rotationX = rotation.x;
    m_rotationY = rotation.y;
    m_rotationZ_X = m_rotationZ_Y = rotation.z;
    markTransformDirty();
    updateRotationQuat();
}

// Once the two z angles differ, the quaternion no longer carries the z rotation and the matrix
// builder applies each angle to its own axis.
void Node::setRotationSkewX(float degrees)
{
    if (m_rotationZ_X == degrees)
        return;
    m_rotationZ_X = degrees;
    markTransformDirty();
    updateRotationQuat();
}

void Node::setRotationSkewY(float degrees)
{
    if (m_rotationZ_Y == degrees)
        return;
    m_rotationZ_Y = degrees;
    markTransformDirty();
    updateRotationQuat();
}

void Node::setRotationQuat(const Quaternion& quat)
{
    m_rotationQuat = quat;
    // The angles are overwritten from the quaternion and both z angles become equal, so an earlier
    // difference between them is lost.
    updateRotation3D();
    markTransformDirty();
}

void Node::updateRotationQuat()
{
    float hx = m_rotationX * kDegToRad * 0.5f;
    float hy = m_rotationY * kDegToRad * 0.5f;
    // Degrees count clockwise, hence the minus sign. With differing z angles the z part is left at
    // 0, because getNodeToParentTransform applies those angles itself and they would otherwise
    // count twice.
    float hz = m_rotationZ_X == m_rotationZ_Y ? -m_rotationZ_X * kDegToRad * 0.5f : 0.0f;
    float cx = std::cos(hx), sx = std::sin(hx);
    float cy = std::cos(hy), sy = std::sin(hy);
    float cz = std::cos(hz), sz = std::sin(hz);
    // Combines the three half angles into one quaternion. For a z rotation of 90 alone, hz is
    // about -0.785, which gives z = -0.707, w = 0.707 and x = y = 0.
    m_rotationQuat.x = sx * cy * cz - cx * sy * sz;
    m_rotationQuat.y = cx * sy * cz + sx * cy * sz;
    m_rotationQuat.z = cx * cy * sz - sx * sy * cz;
    m_rotationQuat.w = cx * cy * cz + sx * sy * sz;
}

void Node::updateRotation3D()
{
    const Quaternion& q = m_rotationQuat;
    float x = std::atan2(2.0f * (q.w * q.x + q.y * q.z), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
    // Rounding can push the value slightly past 1 or -1, where asin would return NaN; the clamp
    // prevents that.
    float sinY = std::clamp(2.0f * (q.w * q.y - q.z * q.x), -1.0f, 1.0f);
    float y = std::asin(sinY);
    float z = std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    m_rotationX = x * kRadToDeg;
    m_rotationY = y * kRadToDeg;
    // The minus undoes the one in updateRotationQuat: a quaternion with z = -0.707 and w = 0.707
    // gives an angle of -90 degrees, stored as 90.
    m_rotationZ_X = m_rotationZ_Y = -z * kRadToDeg;
}

// ---- children ------------------------------------------------------------

bool Node::canAdopt(const Node* child) const
{
    // A child that still has a parent is refused, not moved; the caller has to remove it from the
    // old parent first.
    if (!child || child->m_parent)
        return false;
    // A node under itself would make every visit endless.
    for (const Node* n = this; n; n = n->m_parent)
        if (n == child)
            return false;
    return true;
}

void Node::insertChild(Node* child, int z)
{
    // Makes the next visit pass a dirty flag to the children, the new one included.
    m_transformUpdated = true;
    m_reorderChildDirty = true;
    m_children.push_back(child);
    // This is the parent's reference; it is given back by detachChild,
    // removeAllChildrenWithCleanup or the destructor.
    child->retain();
    child->storeLocalZOrder(z);
}

void Node::addChildHelper(Node* child, int localZOrder, int tag, const std::string& name, bool setTag)
{
    if (m_children.empty())
        childrenAlloc();
    insertChild(child, localZOrder);
    // Exactly one of tag and name is applied; the other keeps the value the child already had.
    if (setTag)
        child->setTag(tag);
    else
        child->setName(name);
    // Set before the enter callbacks below, so that code run from them can already reach the
    // parent.
    child->setParent(this);
    child->updateOrderOfArrival();
    // A child added to a running node has missed the enter events and gets them now. If the
    // transition is still going on, the finishing event reaches it later through the parent's own
    // onEnterTransitionDidFinish.
    if (m_running) {
        child->onEnter();
        if (m_isTransitionFinished)
            child->onEnterTransitionDidFinish();
    }
    // Recomputing from this node downwards gives the new child its displayed colour, and the
    // opacity step below does the same for opacity.
    if (m_cascadeColorEnabled)
        updateCascadeColor();
    if (m_cascadeOpacityEnabled)
        updateCascadeOpacity();
}

bool Node::addChild(Node* child, int localZOrder, const std::string& name)
{
    if (!canAdopt(child))
        return false;
    // Copied: name may be the child's own, which setName replaces.
    std::string effective = name.empty() ? child->getName() : name;
    // The tag argument is a filler here, since false for setTag makes the helper set the name
    // only.
    addChildHelper(child, localZOrder, INVALID_TAG, effective, false);
    return true;
}

bool Node::addChild(Node* child, int localZOrder, int tag)
{
    if (!canAdopt(child))
        return false;
    addChildHelper(child, localZOrder, tag, std::string(), true);
    return true;
}

bool Node::addChild(Node* child, int localZOrder)
{
    // Tested here because getName is called on the child before canAdopt could refuse a null.
    if (!child)
        return false;
    return addChild(child, localZOrder, child->getName());
}

bool Node::addChild(Node* child)
{
    if (!child)
        return false;
    // Keeps the z order the child already has, where the other overloads replace it.
    return addChild(child, child->getLocalZOrder(), child->getName());
}

Node* Node::getChildByTag(int tag) const
{
    // Looks at direct children only. With duplicate tags the first in the current child order
    // wins, and a sort can change which one that is.
    for (Node* child : m_children)
        if (child && child->m_tag == tag)
            return child;
    return nullptr;
}

// 32-bit FNV-1a. The bytes are read as unsigned so that characters above 127 do not sign-extend,
// and the multiplication wraps modulo 2^32. An empty name yields the start value.
uint32_t Node::hashName(const std::string& name)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

void Node::setName(const std::string& name)
{
    m_name = name;
    // Must change together with m_name, because getChildByName skips any child whose hash differs.
    m_hashOfName = hashName(name);
}

Node* Node::getChildByName(const std::string& name) const
{
    uint32_t hash = hashName(name);
    for (Node* child : m_children)
        if (child->m_hashOfName == hash && child->m_name == name)
            return child;
    return nullptr;
}

// Reads a small path syntax: a leading "//" searches the whole subtree, a trailing "/.." starts at
// the parent, and slashes in between separate levels, each being a regular expression on child
// names. The callback returns true to stop the search.
void Node::enumerateChildren(const std::string& name, const std::function<bool(Node*)>& callback) const
{
    if (name.empty() || !callback)
        return;
    std::string pattern = name;
    bool searchRecursively = false;
    bool searchFromParent = false;
    if (pattern.size() > 2 && pattern.compare(0, 2, "//") == 0) {
        searchRecursively = true;
        pattern.erase(0, 2);
    }
    if (pattern.size() > 3 && pattern.compare(pattern.size() - 3, 3, "/..") == 0) {
        searchFromParent = true;
        pattern.erase(pattern.size() - 3);
        // From the parent the path needs one more level. "item/.." becomes "[[:alnum:]]+/item",
        // which finds children named item under those children of the parent whose names consist
        // only of letters and digits.
        pattern = "[[:alnum:]]+/" + pattern;
    }
    if (searchFromParent && !m_parent)
        return;
    const Node* start = searchFromParent ? m_parent : this;
    if (searchRecursively)
        doEnumerateRecursive(start, pattern, callback);
    else
        start->doEnumerate(pattern, callback);
}

bool Node::doEnumerateRecursive(const Node* node, const std::string& name,
                                const std::function<bool(Node*)>& callback) const
{
    // Matches below this node are reported before the search goes deeper, and a true result
    // travels up through every level to end the search.
    if (node->doEnumerate(name, callback))
        return true;
    for (Node* child : node->m_children)
        if (doEnumerateRecursive(child, name, callback))
            return true;
    return false;
}

bool Node::doEnumerate(std::string name, const std::function<bool(Node*)>& callback) const
{
    size_t slash = name.find('/');
    std::string searchName = name;
    bool needRecursive = false;
    if (slash != std::string::npos) {
        searchName = name.substr(0, slash);
        name.erase(0, slash + 1);
        needRecursive = true;
    }
    const std::regex* re = cachedRegex(searchName);
    if (!re)
        return false;
    // A callback may edit this node's children: walk a retained copy.
    std::vector<Node*> children = m_children;
    for (Node* child : children)
        child->retain();
    bool stop = false;
    for (Node* child : children) {
        // Leaves the loop instead of returning, so that the release loop below still balances the
        // retains.
        if (stop)
            break;
        if (!regexMatches(re, child->m_name))
            continue;
        stop = needRecursive ? child->doEnumerate(name, callback) : callback(child);
    }
    for (Node* child : children)
        child->release();
    return stop;
}

// Sets the back pointer only. The child list and the reference count are the caller's business,
// and the parent itself is not retained.
void Node::setParent(Node* parent)
{
    m_parent = parent;
    markTransformDirty();
}

void Node::removeFromParentAndCleanup(bool cleanup)
{
    if (m_parent)
        m_parent->removeChild(this, cleanup);
}

void Node::detachChild(Node* child, bool doCleanup)
{
    // The exit events run while the child is still attached, so its callbacks can still reach the
    // parent. A parent that is not running sends none, as its children have already exited or
    // never entered.
    if (m_running) {
        child->onExitTransitionDidStart();
        child->onExit();
    }
    if (doCleanup)
        child->cleanup();
    // The exit callbacks may have moved or removed the child already.
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return;
    // Done before the reference is dropped, since that release may destroy the child.
    child->setParent(nullptr);
    m_children.erase(it);
    // Between the scene's visit and the renderer's render the child's queued
    // commands still point into it: let the frame's pool drop the last reference.
    if (m_director && m_director->isRenderPending())
        child->autorelease();
    else
        child->release();
}

void Node::removeChild(Node* child, bool cleanup)
{
    if (m_children.empty() || !child)
        return;
    // Checked before detachChild so that a node which is not a child here gets no exit events or
    // cleanup; detachChild searches again because those callbacks may change the list.
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return;
    detachChild(child, cleanup);
}

void Node::removeChildByTag(int tag, bool cleanup)
{
    if (Node* child = getChildByTag(tag))
        removeChild(child, cleanup);
}

void Node::removeChildByName(const std::string& name, bool cleanup)
{
    // Unnamed children have an empty name, so without this test an empty argument would remove the
    // first of them.
    if (name.empty())
        return;
    if (Node* child = getChildByName(name))
        removeChild(child, cleanup);
}

void Node::removeAllChildrenWithCleanup(bool cleanup)
{
    // Taken out first: the exit callbacks may add or remove children of this
    // node, which must not disturb this walk.
    std::vector<Node*> children;
    // Children added by the callbacks land in the now empty m_children and stay there after this
    // call.
    children.swap(m_children);
    for (Node* child : children) {
        if (m_running) {
            child->onExitTransitionDidStart();
            child->onExit();
        }
        if (cleanup)
            child->cleanup();
        child->setParent(nullptr);
    }
    // A separate loop, so that every exit callback has run before the first child can be
    // destroyed.
    for (Node* child : children) {
        if (m_director && m_director->isRenderPending())
            child->autorelease();
        else
            child->release();
    }
}

// ---- life cycle ----------------------------------------------------------

namespace {

// Runs f on a retained copy of the children, so a callback that adds or
// removes children (or frees one) does not disturb the walk.
// Children removed meanwhile are skipped.
template <typename F>
void forEachChildRetained(const Node* parent, const std::vector<Node*>& children, F&& f)
{
    if (children.empty())
        return;
    std::vector<Node*> copy = children;
    for (Node* child : copy)
        child->retain();
    for (Node* child : copy)
        if (child->getParent() == parent)
            f(child);
    for (Node* child : copy)
        child->release();
}

}  // namespace

void Node::onEnter()
{
    // Runs before the child list is copied, so a child added by this callback is entered by the
    // walk below; m_running is still false, so addChildHelper does not enter it a second time.
    if (m_onEnterCallback)
        m_onEnterCallback();
    if (m_componentContainer && !m_componentContainer->isEmpty())
        m_componentContainer->onEnter();
    m_isTransitionFinished = false;
    forEachChildRetained(this, m_children, [](Node* c) { c->onEnter(); });
    // Actions and updates added while the node was not running were handed over as paused; this
    // starts them.
    resume();
    m_running = true;
}

void Node::onEnterTransitionDidFinish()
{
    if (m_onEnterTransitionDidFinishCallback)
        m_onEnterTransitionDidFinishCallback();
    // Read by addChildHelper, which sends later children the finishing event only once this is
    // set.
    m_isTransitionFinished = true;
    forEachChildRetained(this, m_children, [](Node* c) { c->onEnterTransitionDidFinish(); });
}

void Node::onExit()
{
    if (m_onExitCallback)
        m_onExitCallback();
    if (m_componentContainer && !m_componentContainer->isEmpty())
        m_componentContainer->onExit();
    pause();
    // Cleared before the children exit: if a child's callback removes it from this node,
    // detachChild sees a parent that is not running and does not send the exit events again.
    m_running = false;
    forEachChildRetained(this, m_children, [](Node* c) { c->onExit(); });
}

void Node::onExitTransitionDidStart()
{
    if (m_onExitTransitionDidStartCallback)
        m_onExitTransitionDidStartCallback();
    forEachChildRetained(this, m_children, [](Node* c) { c->onExitTransitionDidStart(); });
}

void Node::cleanup()
{
    // Drops actions and schedules for good, whereas onExit only pauses them. A child removed
    // without cleanup can therefore carry on when it is added again.
    if (m_actionManager)
        m_actionManager->removeAllActionsFromTarget(this);
    if (m_scheduler)
        m_scheduler->unscheduleAllForTarget(this);
    forEachChildRetained(this, m_children, [](Node* c) { c->cleanup(); });
}

// There is no walk over the children here; within onExit each of them pauses itself through its
// own onExit.
void Node::pause()
{
    if (m_scheduler)
        m_scheduler->pauseTarget(this);
    if (m_actionManager)
        m_actionManager->pauseTarget(this);
    if (m_eventDispatcher)
        m_eventDispatcher->pauseListenersForNode(this, false);
}

void Node::resume()
{
    if (m_scheduler)
        m_scheduler->resumeTarget(this);
    if (m_actionManager)
        m_actionManager->resumeTarget(this);
    if (m_eventDispatcher)
        m_eventDispatcher->resumeListenersForNode(this, false);
}

Action* Node::runAction(Action* action)
{
    if (!action || !m_actionManager)
        return action;
    // An action given to a node that is not running is added as paused and waits for resume() in
    // onEnter.
    m_actionManager->addAction(action, this, !m_running);
    return action;
}

void Node::stopAllActions()
{
    if (m_actionManager)
        m_actionManager->removeAllActionsFromTarget(this);
}

void Node::scheduleUpdate()
{
    // The callback captures this, so it must be unregistered before the node dies; the destructor
    // does that through unscheduleAllForTarget.
    if (m_scheduler)
        m_scheduler->schedulePerFrame([this](float dt) { update(dt); }, this, 0, !m_running);
}

void Node::unscheduleUpdate()
{
    if (m_scheduler)
        m_scheduler->unschedulePerFrame(this);
}

void Node::update(float dt)
{
    // This is how components get their per-frame call; the container does not exist until the
    // first addComponent.
    if (m_componentContainer && !m_componentContainer->isEmpty())
        m_componentContainer->visit(dt);
}

void Node::updateTransform()
{
    for (Node* child : m_children)
        child->updateTransform();
}

GLProgram* Node::getGLProgram() const { return m_glProgramState ? m_glProgramState->getGLProgram() : nullptr; }

void Node::setGLProgram(GLProgram* program)
{
    if (m_glProgramState && m_glProgramState->getGLProgram() == program)
        return;
    GLProgramState* old = m_glProgramState;
    m_glProgramState = GLProgramState::getOrCreateWithGLProgram(program);
    if (m_glProgramState) {
        m_glProgramState->retain();
        m_glProgramState->setNodeBinding(this);
    }
    // After the new one is held: the old state may be the only holder of the program.
    unbindGLProgramState(old);
}

void Node::setGLProgramState(GLProgramState* state)
{
    // Without this test, setting the held state again would bind it to this node and then have
    // unbindGLProgramState clear that very binding.
    if (state == m_glProgramState)
        return;
    if (state) {
        state->retain();
        state->setNodeBinding(this);
    }
    unbindGLProgramState(m_glProgramState);
    m_glProgramState = state;
}

// Drops the node's reference to a state. A state that has since been bound to another node keeps
// that binding.
void Node::unbindGLProgramState(GLProgramState* state)
{
    if (!state)
        return;
    // States are shared: one still bound to this node would hand resolvers a
    // freed node later.
    if (state->getNodeBinding() == this)
        state->setNodeBinding(nullptr);
    state->release();
}

void Node::setUserObject(Ref* userObject)
{
    // Retained before the old object is released, so passing the object already held cannot
    // destroy it in between.
    if (userObject)
        userObject->retain();
    if (m_userObject)
        m_userObject->release();
    m_userObject = userObject;
}

void Node::setScheduler(Scheduler* scheduler)
{
    if (scheduler == m_scheduler)
        return;
    if (m_scheduler) {
        // Schedules are dropped, not moved to the new scheduler. That includes the per-frame
        // update which drives the components, so callers have to schedule again.
        m_scheduler->unscheduleAllForTarget(this);
    }
    if (scheduler)
        scheduler->retain();
    if (m_scheduler)
        m_scheduler->release();
    m_scheduler = scheduler;
}

void Node::setActionManager(ActionManager* actionManager)
{
    if (actionManager == m_actionManager)
        return;
    // Running actions end with the old manager and are not carried over.
    if (m_actionManager)
        m_actionManager->removeAllActionsFromTarget(this);
    if (actionManager)
        actionManager->retain();
    if (m_actionManager)
        m_actionManager->release();
    m_actionManager = actionManager;
}

void Node::setEventDispatcher(EventDispatcher* dispatcher)
{
    if (dispatcher == m_eventDispatcher)
        return;
    // Listeners have to leave the old dispatcher while the node still holds a reference to it;
    // they are not registered with the new one.
    if (m_eventDispatcher)
        m_eventDispatcher->removeListenersForNode(this, false);
    if (dispatcher)
        dispatcher->retain();
    if (m_eventDispatcher)
        m_eventDispatcher->release();
    m_eventDispatcher = dispatcher;
}

Scene* Node::getScene() const
{
    // The search starts at the parent, so a node without one gets null whatever its own type. Null
    // also results when the topmost node is not a Scene.
    if (!m_parent)
        return nullptr;
    const Node* root = m_parent;
    while (root->m_parent)
        root = root->m_parent;
    return dynamic_cast<Scene*>(const_cast<Node*>(root));
}

// ---- components ----------------------------------------------------------

bool Node::addComponent(Component* component)
{
    if (!component)
        return false;
    if (!m_componentContainer)
        m_componentContainer = std::make_unique<ComponentContainer>(this);
    // Components are visited from update(), so the node needs a per-frame call as soon as it has
    // one.
    scheduleUpdate();
    return m_componentContainer->add(component);
}

bool Node::removeComponent(const std::string& name)
{
    return m_componentContainer ? m_componentContainer->remove(name) : false;
}

bool Node::removeComponent(Component* component)
{
    return m_componentContainer ? m_componentContainer->remove(component) : false;
}

void Node::removeAllComponents()
{
    if (m_componentContainer)
        m_componentContainer->removeAll();
}

Component* Node::getComponent(const std::string& name) const
{
    return m_componentContainer ? m_componentContainer->get(name) : nullptr;
}

// ---- transforms ----------------------------------------------------------

const Mat4& Node::getNodeToParentTransform() const
{
    // Builds translation * rotation * scale * skew * (minus anchor) in a column-major matrix, so a
    // point is first shifted by the anchor and moved to the position last. The result is cached,
    // which is why this const method writes to members.
    if (m_transformDirty) {
        float x = m_position.x;
        float y = m_position.y;
        float z = m_positionZ;
        // Cancels the anchor shift subtracted further down. With an anchor of 100 points and
        // position x 10, an unrotated, unscaled node gets 10 - 100 = -90 normally, but 110 - 100 =
        // 10 in this mode; rotation still turns about the anchor.
        if (m_ignoreAnchorPointForPosition) {
            x += m_anchorPointInPoints.x;
            y += m_anchorPointInPoints.y;
        }
        Mat4 rotation;
        Mat4::createRotation(m_rotationQuat, &rotation);
        // The quaternion holds no z rotation in this case, so it is applied here with one angle
        // per axis. Indices 0, 4 and 8 start the three columns; both old values are read before
        // either is written, since each new one needs both.
        if (m_rotationZ_X != m_rotationZ_Y) {
            float rx = -m_rotationZ_X * kDegToRad;
            float ry = -m_rotationZ_Y * kDegToRad;
            float cx = std::cos(rx), sx = std::sin(rx);
            float cy = std::cos(ry), sy = std::sin(ry);
            for (int i : {0, 4, 8}) {
                float a = rotation.m[i];
                float b = rotation.m[i + 1];
                rotation.m[i] = cy * a - sx * b;
                rotation.m[i + 1] = sy * a + cx * b;
            }
        }
        Mat4 translation;
        Mat4::createTranslation(x, y, z, &translation);
        Mat4::multiply(translation, rotation, &m_transform);
        // Scaling a column equals multiplying by a scale matrix on the right, so the scale acts
        // before the rotation and leaves the translation in elements 12 to 14 alone.
        if (m_scaleX != 1.0f) {
            m_transform.m[0] *= m_scaleX;
            m_transform.m[1] *= m_scaleX;
            m_transform.m[2] *= m_scaleX;
        }
        if (m_scaleY != 1.0f) {
            m_transform.m[4] *= m_scaleY;
            m_transform.m[5] *= m_scaleY;
            m_transform.m[6] *= m_scaleY;
        }
        if (m_scaleZ != 1.0f) {
            m_transform.m[8] *= m_scaleZ;
            m_transform.m[9] *= m_scaleZ;
            m_transform.m[10] *= m_scaleZ;
        }
        if (m_skewX != 0.0f || m_skewY != 0.0f) {
            Mat4 skew;
            // Element 4 adds a share of y to x and element 1 a share of x to y. A skewX of 45 has
            // tangent 1 and moves the point (0, 1) by one unit in x.
            skew.m[1] = std::tan(m_skewY * kDegToRad);
            skew.m[4] = std::tan(m_skewX * kDegToRad);
            m_transform.multiply(skew);
        }
        if (m_anchorPointInPoints.x != 0.0f || m_anchorPointInPoints.y != 0.0f) {
            float ax = m_anchorPointInPoints.x;
            float ay = m_anchorPointInPoints.y;
            // Moves the translation back by the transformed anchor, so that the anchor point, not
            // the node's origin, ends up at the position.
            m_transform.m[12] -= m_transform.m[0] * ax + m_transform.m[4] * ay;
            m_transform.m[13] -= m_transform.m[1] * ax + m_transform.m[5] * ay;
            m_transform.m[14] -= m_transform.m[2] * ax + m_transform.m[6] * ay;
        }
        // Slot 1 keeps the node's own matrix, because m_transform is about to be overwritten with
        // the combined one.
        if (m_additionalTransform)
            m_additionalTransform[1] = m_transform;
    }
    // Always starts from the own matrix in slot 1, so repeated calls do not pile up the additional
    // transform. Being the right-hand factor, the additional transform acts on points first.
    if (m_additionalTransform && (m_transformDirty || m_transformUpdated || m_additionalTransformDirty))
        Mat4::multiply(m_additionalTransform[1], m_additionalTransform[0], &m_transform);
    m_transformDirty = false;
    m_additionalTransformDirty = false;
    return m_transform;
}

void Node::setNodeToParentTransform(const Mat4& transform)
{
    // Position, scale and rotation keep their old values, and the next setter that marks the
    // transform dirty makes them replace this matrix.
    m_transform = transform;
    m_transformDirty = false;
    m_transformUpdated = true;
    if (m_additionalTransform)
        m_additionalTransform[1] = transform;
}

void Node::setAdditionalTransform(const Mat4* additional)
{
    if (!additional) {
        m_additionalTransform.reset();
    } else {
        if (!m_additionalTransform) {
            m_additionalTransform.reset(new Mat4[2]);
            m_additionalTransform[1] = getNodeToParentTransform();
        }
        // Slot 0 takes a copy, so the caller's matrix need not outlive the call.
        m_additionalTransform[0] = *additional;
    }
    m_transformUpdated = m_additionalTransformDirty = m_inverseDirty = true;
}

Mat4 Node::getNodeToParentTransform(const Node* ancestor) const
{
    Mat4 t = getNodeToParentTransform();
    // Multiplies parents on from the left and stops before the ancestor itself: for a node in B in
    // C, asking for C gives B * node. An ancestor that is null or not above this node leads up to
    // the root, which gives the world transform.
    for (const Node* p = m_parent; p && p != ancestor; p = p->m_parent)
        t = p->getNodeToParentTransform() * t;
    return t;
}

namespace {
AffineTransform toAffine(const Mat4& m)
{
    // Keeps the x and y parts of the first two columns and of the translation; everything
    // concerning z is dropped.
    return AffineTransformMake(m.m[0], m.m[1], m.m[4], m.m[5], m.m[12], m.m[13]);
}
}  // namespace

AffineTransform Node::getNodeToParentAffineTransform() const
{
    return toAffine(getNodeToParentTransform());
}

AffineTransform Node::getNodeToParentAffineTransform(const Node* ancestor) const
{
    return toAffine(getNodeToParentTransform(ancestor));
}

const Mat4& Node::getParentToNodeTransform() const
{
    // The inverse is computed on demand and kept until m_inverseDirty is raised again.
    if (m_inverseDirty) {
        m_inverse = getNodeToParentTransform().getInversed();
        m_inverseDirty = false;
    }
    return m_inverse;
}

AffineTransform Node::getParentToNodeAffineTransform() const
{
    return toAffine(getParentToNodeTransform());
}

Mat4 Node::getNodeToWorldTransform() const
{
    return getNodeToParentTransform(nullptr);
}

AffineTransform Node::getNodeToWorldAffineTransform() const
{
    return toAffine(getNodeToWorldTransform());
}

Mat4 Node::getWorldToNodeTransform() const
{
    // Not cached: each call walks to the root and inverts a matrix. To convert many points, fetch
    // the matrix once.
    return getNodeToWorldTransform().getInversed();
}

AffineTransform Node::getWorldToNodeAffineTransform() const
{
    return toAffine(getWorldToNodeTransform());
}

Vec2 Node::convertToNodeSpace(const Vec2& worldPoint) const
{
    Vec3 p;
    // A w of 1 makes this a point, so translation applies to it; the resulting z is discarded.
    getWorldToNodeTransform().transformVector(worldPoint.x, worldPoint.y, 0.0f, 1.0f, &p);
    return Vec2(p.x, p.y);
}

Vec2 Node::convertToWorldSpace(const Vec2& nodePoint) const
{
    Vec3 p;
    getNodeToWorldTransform().transformVector(nodePoint.x, nodePoint.y, 0.0f, 1.0f, &p);
    return Vec2(p.x, p.y);
}

Rect Node::getBoundingBox() const
{
    // The result is in the parent's space and upright: a 200 by 100 node rotated by 90 degrees
    // reports 100 by 200.
    return RectApplyAffineTransform(Rect(0, 0, m_contentSize.width, m_contentSize.height),
                                    getNodeToParentAffineTransform());
}

// ---- visiting ------------------------------------------------------------

bool Node::isVisitableByVisitingCamera() const
{
    const Camera* camera = Camera::getVisitingCamera();
    // One shared bit is enough: a camera flag of 2 matches a mask of 3 but not a mask of 4. With
    // no camera visiting, every node passes.
    return !camera || (camera->getCameraFlag() & m_cameraMask) != 0;
}

uint32_t Node::processParentFlags(const Mat4& parentTransform, uint32_t parentFlags)
{
    if (m_usingNormalizedPosition && ((parentFlags & FLAGS_CONTENT_SIZE_DIRTY) || m_normalizedPositionDirty)) {
        if (m_parent) {
            const Size& s = m_parent->getContentSize();
            // Written directly because setPosition would end normalized mode. The normalized point
            // (0.5, 0.25) in a 400 by 200 parent becomes (200, 50).
            m_position.set(m_normalizedPosition.x * s.width, m_normalizedPosition.y * s.height);
        }
        markTransformDirty();
        m_normalizedPositionDirty = false;
    }
    // Returns before the dirty flags are cleared, so the change stays pending until a camera that
    // can see the node visits it.
    if (!isVisitableByVisitingCamera())
        return parentFlags;
    uint32_t flags = parentFlags;
    if (m_transformUpdated)
        flags |= FLAGS_TRANSFORM_DIRTY;
    if (m_contentSizeDirty)
        flags |= FLAGS_CONTENT_SIZE_DIRTY;
    // With no dirty flag from above or from this node, the model-view matrix of an earlier visit
    // still holds and is reused.
    if (flags & FLAGS_DIRTY_MASK)
        Mat4::multiply(parentTransform, getNodeToParentTransform(), &m_modelViewTransform);
    // Cleared only after both have been merged into flags, which is what carries the change on to
    // the children.
    m_transformUpdated = false;
    m_contentSizeDirty = false;
    return flags;
}

void Node::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!m_visible)
        return;
    Director* director = m_director;
    // Read once, so that the push below and the pop at the end stay paired. When it is false the
    // matrix work is skipped, while the walk over the children still takes place with flags 0.
    bool drawn = director && director->getDrawThisFrame() != 0;
    uint32_t flags = 0;
    bool visibleByCamera = true;
    if (drawn) {
        flags = processParentFlags(parentTransform, parentFlags);
        director->pushMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
        director->loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW, m_modelViewTransform);
        visibleByCamera = isVisitableByVisitingCamera();
    }
    if (!m_children.empty()) {
        // Has to come first, as the loops below rely on all negative z values standing at the
        // front.
        sortAllChildren();
        size_t i = 0;
        for (; i < m_children.size(); ++i) {
            Node* child = m_children[i];
            if (child->m_localZOrder >= 0)
                break;
            // Children with negative z come before the node's own draw and so lie behind it. With
            // z values -1, 0 and 2 the order is -1, this node, 0, 2.
            child->visit(renderer, m_modelViewTransform, flags);
        }
        // The camera mask holds back only this node's own drawing; the children are visited anyway
        // and test their own masks.
        if (visibleByCamera)
            draw(renderer, m_modelViewTransform, flags);
        for (; i < m_children.size(); ++i)
            m_children[i]->visit(renderer, m_modelViewTransform, flags);
    } else if (visibleByCamera) {
        draw(renderer, m_modelViewTransform, flags);
    }
    if (drawn)
        director->popMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
}

void Node::visit()
{
    if (!m_director)
        return;
    // Starts from the matrix on top of the stack as if it were the parent's, and the dirty flag
    // forces the model-view matrix to be computed afresh.
    visit(m_director->getRenderer(), m_director->getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW),
          FLAGS_TRANSFORM_DIRTY);
}

void Node::draw()
{
    if (!m_director)
        return;
    // Uses the model-view matrix stored by the last visit and does not renew it.
    draw(m_director->getRenderer(), m_modelViewTransform, FLAGS_TRANSFORM_DIRTY);
}

void Node::draw(Renderer*, const Mat4&, uint32_t) {}

// ---- colour and opacity --------------------------------------------------

void Node::setOpacity(uint8_t opacity)
{
    m_displayedOpacity = m_realOpacity = opacity;
    // Replaces the value just shown by one that takes the parent into account, and passes it to
    // the children if cascading is on.
    updateCascadeOpacity();
}

void Node::updateCascadeOpacity()
{
    // 255 is neutral: a parent that does not cascade, or no parent at all, leaves the opacity
    // unchanged.
    uint8_t parentOpacity = 255;
    if (m_parent && m_parent->isCascadeOpacityEnabled())
        parentOpacity = m_parent->getDisplayedOpacity();
    updateDisplayedOpacity(parentOpacity);
}

void Node::updateDisplayedOpacity(uint8_t parentOpacity)
{
    // The fraction is cut off: 128 under a parent of 128 gives 64.25, stored as 64. Starting from
    // m_realOpacity each time keeps repeated fades from adding up rounding losses.
    m_displayedOpacity = static_cast<uint8_t>(m_realOpacity * parentOpacity / 255.0);
    updateColor();
    if (m_cascadeOpacityEnabled)
        for (Node* child : m_children)
            child->updateDisplayedOpacity(m_displayedOpacity);
}

void Node::setCascadeOpacityEnabled(bool enabled)
{
    if (m_cascadeOpacityEnabled == enabled)
        return;
    m_cascadeOpacityEnabled = enabled;
    if (enabled)
        updateCascadeOpacity();
    else
        disableCascadeOpacity();
}

void Node::disableCascadeOpacity()
{
    m_displayedOpacity = m_realOpacity;
    // Children are recomputed as if under a fully opaque parent, which gives each its own opacity
    // back.
    for (Node* child : m_children)
        child->updateDisplayedOpacity(255);
}

void Node::setColor(const Color3B& color)
{
    m_displayedColor = m_realColor = color;
    updateCascadeColor();
}

void Node::updateCascadeColor()
{
    Color3B parentColor = Color3B::WHITE;
    if (m_parent && m_parent->isCascadeColorEnabled())
        parentColor = m_parent->getDisplayedColor();
    updateDisplayedColor(parentColor);
}

void Node::updateDisplayedColor(const Color3B& parentColor)
{
    // Each channel is scaled by the parent's: 200 under 128 gives 100.39, stored as 100. The real
    // colour is left untouched, so a white parent restores it.
    m_displayedColor.r = static_cast<uint8_t>(m_realColor.r * parentColor.r / 255.0);
    m_displayedColor.g = static_cast<uint8_t>(m_realColor.g * parentColor.g / 255.0);
    m_displayedColor.b = static_cast<uint8_t>(m_realColor.b * parentColor.b / 255.0);
    updateColor();
    if (m_cascadeColorEnabled)
        for (Node* child : m_children)
            child->updateDisplayedColor(m_displayedColor);
}

void Node::setCascadeColorEnabled(bool enabled)
{
    if (m_cascadeColorEnabled == enabled)
        return;
    m_cascadeColorEnabled = enabled;
    if (enabled)
        updateCascadeColor();
    else
        disableCascadeColor();
}

void Node::disableCascadeColor()
{
    // White leaves each channel unchanged, so the children return to their own colours. This
    // node's displayed colour is not recomputed here.
    for (Node* child : m_children)
        child->updateDisplayedColor(Color3B::WHITE);
}

void Node::setCameraMask(uint16_t mask, bool applyChildren)
{
    // The mask reaches only the children present now; those added later keep their own.
    m_cameraMask = mask;
    if (applyChildren)
        for (Node* child : m_children)
            child->setCameraMask(mask, applyChildren);
}

// ---- hit test ------------------------------------------------------------

bool Node::isScreenPointInRect(const Vec2& point, const Camera* camera, const Mat4& worldToNode, const Rect& rect,
                               Vec3* p)
{
    // An empty rectangle contains nothing to hit, and its two edges would give a zero normal
    // below.
    if (!camera || rect.size.width <= 0 || rect.size.height <= 0)
        return false;
    Director* director = Director::getInstance();
    if (!director)
        return false;
    Vec3 nearPoint;
    Vec3 farPoint;
    // The screen point becomes a ray through the view, from depth -1 on the near side to depth 1
    // on the far side.
    if (!camera->unprojectGL(director->getWinSize(), Vec3(point.x, point.y, -1.0f), &nearPoint) ||
        !camera->unprojectGL(director->getWinSize(), Vec3(point.x, point.y, 1.0f), &farPoint))
        return false;
    // With the ray in node space the rectangle can stay flat in the plane z = 0, however the node
    // is turned in the world.
    worldToNode.transformPoint(&nearPoint);
    worldToNode.transformPoint(&farPoint);
    Vec3 a(rect.origin.x, rect.origin.y, 0);
    Vec3 b(rect.origin.x + rect.size.width, rect.origin.y, 0);
    Vec3 c(rect.origin.x, rect.origin.y + rect.size.height, 0);
    Vec3 n;
    Vec3::cross(b - a, c - a, &n);
    Vec3 dir = farPoint - nearPoint;
    float denominator = dir.dot(n);
    // A ray parallel to the rectangle's plane has no single crossing point, and the division below
    // would fail.
    if (denominator == 0.0f)
        return false;
    // The share of the way from near to far at which the ray meets the plane. With near z 10, far
    // z -10 and normal (0, 0, 1) it is (0 - 10) / -20 = 0.5.
    float t = (n.dot(a) - n.dot(nearPoint)) / denominator;
    Vec3 hit = nearPoint + dir * t;
    // Written even when the hit lies outside the rectangle, but left untouched by the early
    // returns above; callers may pass null.
    if (p)
        *p = hit;
    return rect.containsPoint(Vec2(hit.x, hit.y));
}

}  // namespace engine2d
