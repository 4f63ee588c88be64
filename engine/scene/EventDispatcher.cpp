/*
 * Keeps event listeners grouped by listener id and delivers an event to the listeners of its id,
 * in priority order, until one stops it. Adding a listener marks its id dirty; dispatchEvent turns
 * dirty nodes into dirty ids, sorts the set concerned, walks it and then applies what the
 * callbacks changed. m_inDispatch counts nested dispatches: while it is above 0, additions wait in
 * m_toAddedListeners and removed listeners stay in their vectors with m_isRegistered false, so
 * that running walks keep their indices. The dispatcher holds one reference to a listener from its
 * adding to its removal, but nodes are linked by plain pointer and get no retain here.
 */
#include "engine/scene/EventDispatcher.h"

#include <algorithm>

#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"

namespace engine2d {

namespace {

// Listener vectors and pending lists reserve room so that steady dispatching
// does not allocate.
constexpr size_t kListenerReserve = 100;
constexpr size_t kPendingReserve = 50;

// The id strings, made once so that dispatching never copies a name.
const std::string* listenerIdForEvent(Event* event)
{
    static const std::string keyboard = EventListener::LISTENER_ID_KEYBOARD;
    static const std::string acceleration = EventListener::LISTENER_ID_ACCELERATION;
    static const std::string mouse = EventListener::LISTENER_ID_MOUSE;
    static const std::string focus = EventListener::LISTENER_ID_FOCUS;
    static const std::string controller = EventListener::LISTENER_ID_CONTROLLER;
    switch (event->getType()) {
    case Event::Type::KEYBOARD:
        return &keyboard;
    case Event::Type::ACCELERATION:
        return &acceleration;
    case Event::Type::MOUSE:
        return &mouse;
    case Event::Type::FOCUS:
        return &focus;
    case Event::Type::GAME_CONTROLLER:
        return &controller;
    case Event::Type::CUSTOM:
        // The caller's event outlives its dispatch.
        return &static_cast<EventCustom*>(event)->getEventName();
    // Touches are served by two listener ids, so dispatchEvent sends them to dispatchTouches
    // before asking for an id.
    case Event::Type::TOUCH:
        break;
    }
    return nullptr;
}

// Takes out the first match and ignores a missing one. It does not release the listener; the
// caller answers for the reference.
void eraseOne(std::vector<EventListener*>& v, EventListener* listener)
{
    auto it = std::find(v.begin(), v.end(), listener);
    if (it != v.end())
        v.erase(it);
}

}  // namespace

// The listeners of one id, split by kind: priority 0 goes to node, anything else to fixed. The
// vectors hold plain pointers, so deleting a set releases nothing and the listeners must be
// released first. New entries go to the back, so the order and gt0Index hold only once
// sortListeners has run; whoever adds an entry must also set the dirty flag.
class EventDispatcher::ListenerSet {
public:
    std::vector<EventListener*> fixed;
    std::vector<EventListener*> node;
    int gt0Index = 0;  // fixed listeners below priority 0 stand first

    bool empty() const { return fixed.empty() && node.empty(); }
    void push_back(EventListener* listener)
    {
        auto& v = listener->getFixedPriority() == 0 ? node : fixed;
        if (v.capacity() == 0)
            v.reserve(kListenerReserve);
        v.push_back(listener);
    }
};

EventDispatcher::EventDispatcher()
{
    m_toAddedListeners.reserve(kPendingReserve);
    m_toRemovedListeners.reserve(kPendingReserve);
    // removeAllListeners passes over the listeners of these ids, so they survive a general
    // clearing; removing them by id or one at a time still works.
    m_internalCustomListenerIDs.insert("event_come_to_foreground");
    m_internalCustomListenerIDs.insert("event_come_to_background");
    m_internalCustomListenerIDs.insert("event_renderer_recreated");
}

EventDispatcher::~EventDispatcher()
{
    // Emptied first so that removeAllListeners finds no id to spare.
    m_internalCustomListenerIDs.clear();
    removeAllListeners();
    // Whatever is left (only possible if destroyed mid-dispatch) is freed too.
    for (auto& entry : m_listenerMap) {
        for (EventListener* l : entry.second->fixed)
            l->release();
        for (EventListener* l : entry.second->node)
            l->release();
        delete entry.second;
    }
    // These lists only point at listeners whose references belong to the sets, so just the vectors
    // are freed.
    for (auto& entry : m_nodeListenersMap)
        delete entry.second;
    for (EventListener* l : m_toAddedListeners)
        l->release();
}

// During a dispatch this still counts listeners already removed but not yet erased from their
// vectors, and leaves out those waiting in m_toAddedListeners.
size_t EventDispatcher::getListenerCount(const std::string& listenerID) const
{
    auto it = m_listenerMap.find(listenerID);
    return it == m_listenerMap.end() ? 0 : it->second->fixed.size() + it->second->node.size();
}

// ---- adding --------------------------------------------------------------

bool EventDispatcher::addListenerWithPriority(EventListener* listener, int fixedPriority)
{
    // Priority 0 is what marks a node listener; a registered or pending
    // listener added again would leave one copy behind for ever.
    if (!listener || fixedPriority == 0 || listener->m_isRegistered || !listener->checkAvailable())
        return false;
    // A fixed listener has no node whose resuming could wake it, so it starts unpaused.
    listener->m_node = nullptr;
    listener->m_fixedPriority = fixedPriority;
    listener->m_isRegistered = true;
    listener->m_paused = false;
    return addEventListener(listener);
}

bool EventDispatcher::addListenerForNode(EventListener* listener, Node* node)
{
    if (!listener || !node || listener->m_isRegistered || !listener->checkAvailable())
        return false;
    // Priority 0 sends the listener to the set's node vector. m_paused is left as it is:
    // insertListener clears it if the node is running, otherwise resumeListenersForNode has to.
    listener->m_fixedPriority = 0;
    listener->m_node = node;
    listener->m_isRegistered = true;
    return addEventListener(listener);
}

EventListenerCustom* EventDispatcher::addCustomListener(const std::string& eventName,
                                                        std::function<void(EventCustom*)> callback)
{
    // Priority 1 places the listener after the node listeners of its id, and among the first of
    // the positive priorities.
    EventListenerCustom* listener = EventListenerCustom::create(eventName, std::move(callback));
    addListenerWithPriority(listener, 1);
    return listener;
}

bool EventDispatcher::addEventListener(EventListener* listener)
{
    // A dispatch may be walking the very vector this listener belongs in, so the insertion waits
    // for applyPendingChanges.
    if (m_inDispatch > 0)
        m_toAddedListeners.push_back(listener);
    else
        insertListener(listener);
    // The one reference the dispatcher holds, taken on both paths. insertListener takes none, so a
    // pending listener's reference simply passes to its set later.
    listener->retain();
    return true;
}

void EventDispatcher::setDirty(const std::string& listenerID, int flag)
{
    // Flags are combined, so a sort still owed for the other kind is not lost; sortListeners
    // clears them.
    m_priorityDirtyFlagMap[listenerID] |= flag;
}

void EventDispatcher::insertListener(EventListener* listener)
{
    // References into the maps let a missing set, and below a missing node list, be created in
    // place on first use.
    ListenerSet*& set = m_listenerMap[listener->m_listenerID];
    if (!set)
        set = new ListenerSet();
    set->push_back(listener);
    if (listener->m_fixedPriority != 0) {
        setDirty(listener->m_listenerID, FIXED_PRIORITY);
        return;
    }
    setDirty(listener->m_listenerID, SCENE_GRAPH_PRIORITY);
    Node* node = listener->m_node;
    auto*& list = m_nodeListenersMap[node];
    if (!list)
        list = new std::vector<EventListener*>();
    list->push_back(listener);
    // Clears the pause of all the node's listeners and marks its subtree dirty. A listener of a
    // node that is not running keeps its paused state until the node is resumed.
    if (node->isRunning())
        resumeListenersForNode(node, false);
}

// ---- pausing -------------------------------------------------------------

void EventDispatcher::pauseListenersForNode(Node* node, bool recursive)
{
    auto it = m_nodeListenersMap.find(node);
    if (it != m_nodeListenersMap.end())
        for (EventListener* l : *it->second)
            l->m_paused = true;
    // Pending listeners are not in the node map yet, so they are matched by their node link;
    // otherwise they would enter their set with an outdated pause state.
    for (EventListener* l : m_toAddedListeners)
        if (l->m_node == node)
            l->m_paused = true;
    if (recursive)
        for (Node* child : node->getChildren())
            pauseListenersForNode(child, true);
}

void EventDispatcher::resumeListenersForNode(Node* node, bool recursive)
{
    auto it = m_nodeListenersMap.find(node);
    if (it != m_nodeListenersMap.end())
        for (EventListener* l : *it->second)
            l->m_paused = false;
    for (EventListener* l : m_toAddedListeners)
        if (l->m_node == node)
            l->m_paused = false;
    // Listeners that come back may stand in an old order, so their ids are sorted again at the
    // next dispatch.
    markNodeDirty(node);
    if (recursive)
        for (Node* child : node->getChildren())
            resumeListenersForNode(child, true);
}

// ---- removing ------------------------------------------------------------

void EventDispatcher::unlinkFromNode(EventListener* listener)
{
    Node* node = listener->m_node;
    if (node) {
        auto it = m_nodeListenersMap.find(node);
        if (it != m_nodeListenersMap.end()) {
            eraseOne(*it->second, listener);
            // An empty list is dropped at once because being a key of this map means "has
            // listeners" to markNodeDirty and rankNodes.
            if (it->second->empty()) {
                delete it->second;
                m_nodeListenersMap.erase(it);
            }
        }
    }
    listener->m_node = nullptr;
}

void EventDispatcher::removeEventListener(EventListener* listener)
{
    if (!listener)
        return;
    // A listener removed twice within one dispatch is still in its vector; a second pass would
    // queue it again and upset the reference count.
    if (std::find(m_toRemovedListeners.begin(), m_toRemovedListeners.end(), listener) != m_toRemovedListeners.end())
        return;
    bool found = false;
    for (auto it = m_listenerMap.begin(); it != m_listenerMap.end();) {
        ListenerSet* set = it->second;
        // Unregisters the listener if it is in the given vector, and erases it only outside a
        // dispatch. The node link goes at once in both cases, so the node may be freed while the
        // listener still waits in its vector.
        auto take = [&](std::vector<EventListener*>& v, int flag) {
            auto pos = std::find(v.begin(), v.end(), listener);
            if (pos == v.end())
                return false;
            setDirty(listener->m_listenerID, flag);
            // Keeps the listener alive until the release after the loop body has finished with it.
            // With the dispatcher as sole holder the count goes 1, 2, then 1 and 0 outside a
            // dispatch; during one it goes 1, 2, 1, and the last reference stays with the vector
            // until the pending changes are applied.
            listener->retain();
            listener->m_isRegistered = false;
            unlinkFromNode(listener);
            if (m_inDispatch > 0) {
                m_toRemovedListeners.push_back(listener);
            } else {
                v.erase(pos);
                listener->release();
            }
            return true;
        };
        found = take(set->node, SCENE_GRAPH_PRIORITY) || take(set->fixed, FIXED_PRIORITY);
        // Only an erase outside a dispatch can have just emptied the set. The iterator moves on
        // through erase because the deleted entry cannot be stepped from.
        if (set->empty()) {
            m_priorityDirtyFlagMap.erase(it->first);
            delete set;
            it = m_listenerMap.erase(it);
        } else {
            ++it;
        }
        if (found) {
            listener->release();
            return;
        }
    }
    // A listener in no set may still be waiting to be added. No walk reads the pending list, so it
    // can be erased at once, even during a dispatch.
    auto pending = std::find(m_toAddedListeners.begin(), m_toAddedListeners.end(), listener);
    if (pending != m_toAddedListeners.end()) {
        m_toAddedListeners.erase(pending);
        listener->m_isRegistered = false;
        listener->release();
    }
}

void EventDispatcher::removeListenersForNode(Node* node, bool recursive)
{
    // Both containers are keyed by the node's address, so nothing may stay behind that a later
    // node at the same address would inherit.
    m_nodePriorityMap.erase(node);
    m_dirtyNodes.erase(node);
    auto it = m_nodeListenersMap.find(node);
    if (it != m_nodeListenersMap.end()) {
        // removeEventListener takes entries out of this list and deletes the list when it becomes
        // empty, so the loop runs over a copy.
        std::vector<EventListener*> copy = *it->second;
        for (EventListener* l : copy)
            removeEventListener(l);
    }
    for (auto p = m_toAddedListeners.begin(); p != m_toAddedListeners.end();) {
        EventListener* l = *p;
        if (l->m_node == node) {
            l->m_node = nullptr;
            l->m_isRegistered = false;
            p = m_toAddedListeners.erase(p);
            l->release();
        } else {
            ++p;
        }
    }
    if (recursive)
        for (Node* child : node->getChildren())
            removeListenersForNode(child, true);
}

// Removes all listeners of one id without going through m_toRemovedListeners. During a dispatch
// they are only unregistered and unlinked; dropUnregisteredListeners later finds them by
// m_isRegistered and releases them.
void EventDispatcher::removeListenersWithId(const std::string& listenerID)
{
    auto it = m_listenerMap.find(listenerID);
    if (it != m_listenerMap.end()) {
        ListenerSet* set = it->second;
        for (auto* v : {&set->node, &set->fixed}) {
            for (auto p = v->begin(); p != v->end();) {
                EventListener* l = *p;
                l->m_isRegistered = false;
                unlinkFromNode(l);
                if (m_inDispatch == 0) {
                    p = v->erase(p);
                    l->release();
                } else {
                    ++p;
                }
            }
        }
        m_priorityDirtyFlagMap.erase(listenerID);
        // During a dispatch the set must stay, since a walk further up the call stack may hold a
        // pointer to it.
        if (m_inDispatch == 0) {
            delete set;
            m_listenerMap.erase(it);
        }
    }
    for (auto p = m_toAddedListeners.begin(); p != m_toAddedListeners.end();) {
        EventListener* l = *p;
        if (l->m_listenerID == listenerID) {
            l->m_isRegistered = false;
            unlinkFromNode(l);
            p = m_toAddedListeners.erase(p);
            l->release();
        } else {
            ++p;
        }
    }
}

void EventDispatcher::removeAllListeners()
{
    // The ids are copied because the removals erase map keys and can free the listeners that own
    // the strings.
    std::vector<std::string> ids;
    bool cleanMap = true;
    for (auto& entry : m_listenerMap) {
        if (m_internalCustomListenerIDs.count(entry.first))
            cleanMap = false;
        else
            ids.push_back(entry.first);
    }
    // Pending adds of ids not yet in the map go too.
    for (EventListener* l : m_toAddedListeners)
        if (!m_internalCustomListenerIDs.count(l->m_listenerID) && !m_listenerMap.count(l->m_listenerID))
            ids.push_back(l->m_listenerID);
    for (const std::string& id : ids)
        removeListenersWithId(id);
    // With no id spared, the removals above have deleted the sets, so clearing the map loses none.
    if (m_inDispatch == 0 && cleanMap)
        m_listenerMap.clear();
}

// ---- ordering ------------------------------------------------------------

void EventDispatcher::markNodeDirty(Node* node)
{
    // Marks the nodes of the subtree that have listeners. It descends through nodes without any,
    // since a change higher up also changes the order of listeners below.
    if (!node)
        return;
    if (m_nodeListenersMap.count(node))
        m_dirtyNodes.insert(node);
    for (Node* child : node->getChildren())
        markNodeDirty(child);
}

void EventDispatcher::applyDirtyNodes()
{
    if (m_dirtyNodes.empty())
        return;
    for (Node* node : m_dirtyNodes) {
        // The node pointer serves only as a key and is not followed. A node that has lost its
        // listeners since it was marked is skipped.
        auto it = m_nodeListenersMap.find(node);
        if (it == m_nodeListenersMap.end())
            continue;
        for (EventListener* l : *it->second)
            setDirty(l->m_listenerID, SCENE_GRAPH_PRIORITY);
    }
    m_dirtyNodes.clear();
}

// Sorts the listeners of one id if something has changed since the last sort. A clean or unknown
// id returns early, so steady dispatching costs one lookup here.
void EventDispatcher::sortListeners(const std::string& listenerID)
{
    auto dirty = m_priorityDirtyFlagMap.find(listenerID);
    if (dirty == m_priorityDirtyFlagMap.end() || dirty->second == NONE)
        return;
    int flags = dirty->second;
    dirty->second = NONE;
    auto it = m_listenerMap.find(listenerID);
    if (it == m_listenerMap.end())
        return;
    ListenerSet* set = it->second;
    if (flags & FIXED_PRIORITY) {
        // The stable sort keeps equal priorities in the order they were added. Priorities 5, -2,
        // 1, -7 become -7, -2, 1, 5, and gt0Index ends at 2: two listeners run before the node
        // listeners and two after.
        std::stable_sort(set->fixed.begin(), set->fixed.end(), [](const EventListener* a, const EventListener* b) {
            return a->m_fixedPriority < b->m_fixedPriority;
        });
        set->gt0Index = 0;
        while (set->gt0Index < static_cast<int>(set->fixed.size()) && set->fixed[set->gt0Index]->m_fixedPriority < 0)
            ++set->gt0Index;
    }
    if (flags & SCENE_GRAPH_PRIORITY) {
        Director* director = Director::getInstance();
        if (director && director->getRunningScene())
            sortSceneGraphListeners(set);
        else
            dirty->second = SCENE_GRAPH_PRIORITY;  // waits for a running scene
    }
}

void EventDispatcher::sortSceneGraphListeners(ListenerSet* set)
{
    // sortListeners has checked that the Director and its running scene exist. The ranks are
    // rebuilt from nothing, since any part of the tree may have moved.
    Node* root = Director::getInstance()->getRunningScene();
    m_nodePriorityIndex = 0;
    m_nodePriorityMap.clear();
    rankNodes(root, true);
    // Higher ranks come first, so a node visited later is offered the event earlier. Ranks start
    // at 1; a node outside the running scene counts as 0 and goes last.
    std::stable_sort(set->node.begin(), set->node.end(), [this](EventListener* a, EventListener* b) {
        auto pa = m_nodePriorityMap.find(a->m_node);
        auto pb = m_nodePriorityMap.find(b->m_node);
        int oa = pa == m_nodePriorityMap.end() ? 0 : pa->second;
        int ob = pb == m_nodePriorityMap.end() ? 0 : pb->second;
        return oa > ob;
    });
}

// Walks the tree as negative children, the node itself, then the other children, and collects
// nodes with listeners by global Z. With children at local Z -1, 0 and 2, all listening and of
// equal global Z, the ranks are 1 for the first child, 2 for the parent, then 3 and 4, so the
// child at 2 is asked first.
void EventDispatcher::rankNodes(Node* node, bool isRoot)
{
    auto record = [this](Node* n) {
        if (m_nodeListenersMap.count(n))
            m_globalZOrderNodeMap[n->getGlobalZOrder()].push_back(n);
    };
    const auto& children = node->getChildren();
    if (children.empty()) {
        record(node);
    } else {
        // The loops below split the children at the first local Z that is not negative, which
        // works only on a sorted list.
        node->sortAllChildren();
        size_t i = 0;
        for (; i < children.size() && children[i]->getLocalZOrder() < 0; ++i)
            rankNodes(children[i], false);
        record(node);
        for (; i < children.size(); ++i)
            rankNodes(children[i], false);
    }
    // Numbers are given only after the whole tree has been collected, because global Z outranks
    // tree position. The groups are then cleared for the next sort.
    if (isRoot) {
        for (auto& entry : m_globalZOrderNodeMap)
            for (Node* n : entry.second)
                m_nodePriorityMap[n] = ++m_nodePriorityIndex;
        m_globalZOrderNodeMap.clear();
    }
}

// ---- dispatching ---------------------------------------------------------

bool EventDispatcher::callOne(EventListener* listener, Event* event)
{
    // Set anew for each listener, since the same event object passes through all of them.
    event->setCurrentTarget(listener->m_node);
    listener->onEvent(event);
    return event->isStopped();
}

// Offers the listeners of a set to visit in the order negative fixed, node, positive fixed, and
// ends as soon as visit returns true. With byCamera the node listeners are gone through once per
// visible camera. After a true result the set must not be touched: a touch visitor may have
// applied the pending changes and freed it.
template <class Visit>
void EventDispatcher::walkListeners(ListenerSet* set, bool byCamera, Visit&& visit)
{
    auto eligible = [](const EventListener* l) { return l->m_isEnabled && !l->m_paused && l->m_isRegistered; };
    // Index loops: the vectors are never shortened during a dispatch, and
    // additions wait in the pending list.
    for (int i = 0; i < set->gt0Index && i < static_cast<int>(set->fixed.size()); ++i) {
        EventListener* l = set->fixed[i];
        if (eligible(l) && visit(l))
            return;
    }
    if (!byCamera) {
        for (size_t i = 0; i < set->node.size(); ++i) {
            EventListener* l = set->node[i];
            if (eligible(l) && visit(l))
                return;
        }
    } else {
        Director* director = Director::getInstance();
        Scene* scene = director ? director->getRunningScene() : nullptr;
        if (scene && !set->node.empty()) {
            // Each nesting depth has a buffer of its own, so a dispatch started from a callback
            // does not overwrite the list being walked here. The index needs m_inDispatch to be at
            // least 1.
            if (m_scratch.size() < static_cast<size_t>(m_inDispatch))
                m_scratch.resize(m_inDispatch);
            std::vector<EventListener*>& collected = m_scratch[m_inDispatch - 1];
            collected.clear();
            for (EventListener* l : set->node)
                if (eligible(l))
                    collected.push_back(l);
            if (m_cameraScratch.size() < static_cast<size_t>(m_inDispatch))
                m_cameraScratch.resize(m_inDispatch);
            std::vector<Camera*>& cameras = m_cameraScratch[m_inDispatch - 1];
            // A copy, since a callback may change the scene's camera list. It is walked from the
            // back, so the last camera is asked first.
            cameras = scene->getCameras();
            bool stopped = false;
            for (auto c = cameras.rbegin(); c != cameras.rend() && !stopped; ++c) {
                Camera* camera = *c;
                if (!camera->isVisible())
                    continue;
                // Lets callbacks find out which camera the event is being tested against; it is
                // reset to null once the cameras are done, stopped or not.
                Camera::setVisitingCamera(camera);
                for (size_t i = 0; i < collected.size(); ++i) {
                    EventListener* l = collected[i];
                    // A callback may have removed it and freed its node: the
                    // removal cleared the node link.
                    Node* node = l->m_node;
                    if (!node || !l->m_isRegistered || !(node->getCameraMask() & camera->getCameraFlag()))
                        continue;
                    if (visit(l)) {
                        stopped = true;
                        break;
                    }
                }
            }
            Camera::setVisitingCamera(nullptr);
            if (stopped)
                return;
        }
    }
    for (size_t i = set->gt0Index; i < set->fixed.size(); ++i) {
        EventListener* l = set->fixed[i];
        if (eligible(l) && visit(l))
            return;
    }
}

void EventDispatcher::callListeners(ListenerSet* set, Event* event, bool byCamera)
{
    walkListeners(set, byCamera, [this, event](EventListener* l) { return callOne(l, event); });
}

// Delivers one event synchronously. Callbacks may dispatch further events, add listeners or remove
// them; the sets change shape only when the outermost call is finishing.
void EventDispatcher::dispatchEvent(Event* event)
{
    if (!m_isEnabled || !event)
        return;
    // Has to come before any sorting, as it turns dirty nodes into the per-id flags that
    // sortListeners reads.
    applyDirtyNodes();
    if (event->getType() == Event::Type::TOUCH) {
        ++m_inDispatch;
        dispatchTouches(static_cast<EventTouch*>(event));
        --m_inDispatch;
        return;
    }
    const std::string* id = listenerIdForEvent(event);
    if (!id)
        return;
    ++m_inDispatch;
    const std::string& listenerID = *id;
    sortListeners(listenerID);
    auto it = m_listenerMap.find(listenerID);
    // Mouse events are matched to nodes camera by camera; the other kinds handled here reach each
    // node listener once.
    if (it != m_listenerMap.end())
        callListeners(it->second, event, event->getType() == Event::Type::MOUSE);
    // Called while the count still includes this dispatch, so a count of 1 means outermost.
    applyPendingChanges(listenerID);
    --m_inDispatch;
}

namespace {
const std::string& touchOneByOneId()
{
    static const std::string id = EventListener::LISTENER_ID_TOUCH_ONE_BY_ONE;
    return id;
}
const std::string& touchAllAtOnceId()
{
    static const std::string id = EventListener::LISTENER_ID_TOUCH_ALL_AT_ONCE;
    return id;
}
}  // namespace

// Gives each touch to the one-by-one listeners first, then passes the touches nobody swallowed, as
// one list, to the all-at-once listeners. A stopped event ends the whole dispatch, including
// touches not yet offered.
void EventDispatcher::dispatchTouches(EventTouch* event)
{
    const std::string& oneId = touchOneByOneId();
    const std::string& allId = touchAllAtOnceId();
    sortListeners(oneId);
    sortListeners(allId);
    auto oneIt = m_listenerMap.find(oneId);
    auto allIt = m_listenerMap.find(allId);
    ListenerSet* oneByOne = oneIt != m_listenerMap.end() ? oneIt->second : nullptr;
    ListenerSet* allAtOnce = allIt != m_listenerMap.end() ? allIt->second : nullptr;
    if (!oneByOne && !allAtOnce)
        return;
    // Swallowing matters to the second round only, so touches are taken out of remaining just when
    // both kinds of listener exist.
    const bool needsMutableSet = oneByOne && allAtOnce;
    if (m_touchScratch.size() < static_cast<size_t>(m_inDispatch))
        m_touchScratch.resize(m_inDispatch);
    std::vector<Touch*>& remaining = m_touchScratch[m_inDispatch - 1];
    remaining = event->getTouches();
    const EventTouch::EventCode code = event->getEventCode();

    if (oneByOne) {
        // The event's own list: remaining is the one that loses swallowed touches.
        const std::vector<Touch*>& touches = event->getTouches();
        // Index in remaining of the touch being offered. It stays put after a swallow, because the
        // next touch moves into the gap: with A, B, C and B swallowed, A is at 0, B is erased at
        // 1, and C is then found at 1.
        size_t position = 0;
        for (size_t t = 0; t < touches.size(); ++t) {
            Touch* touch = touches[t];
            bool swallowed = false;
            auto visit = [&](EventListener* l) {
                // A custom listener may carry this id as its event name.
                if (!l->m_isRegistered || l->getType() != EventListener::Type::TOUCH_ONE_BY_ONE)
                    return false;
                auto* listener = static_cast<EventListenerTouchOneByOne*>(l);
                event->setCurrentTarget(listener->m_node);
                bool claimed = false;
                std::vector<Touch*>& mine = listener->m_claimedTouches;
                if (code == EventTouch::EventCode::BEGAN) {
                    if (listener->onTouchBegan) {
                        claimed = listener->onTouchBegan(touch, event);
                        // The callback may have removed its own listener; a claim recorded then
                        // would serve nothing.
                        if (claimed && listener->m_isRegistered)
                            mine.push_back(touch);
                    }
                } else if (std::find(mine.begin(), mine.end(), touch) != mine.end()) {
                    // Later phases reach only the listeners that claimed this touch when it began.
                    // They count as claimed again, so a swallowing listener withholds the touch
                    // from the all-at-once listeners in these phases too.
                    claimed = true;
                    switch (code) {
                    case EventTouch::EventCode::MOVED:
                        if (listener->onTouchMoved)
                            listener->onTouchMoved(touch, event);
                        break;
                    case EventTouch::EventCode::ENDED:
                    case EventTouch::EventCode::CANCELLED:
                        if (code == EventTouch::EventCode::ENDED ? static_cast<bool>(listener->onTouchEnded)
                                                                 : static_cast<bool>(listener->onTouchCancelled))
                            (code == EventTouch::EventCode::ENDED ? listener->onTouchEnded
                                                                  : listener->onTouchCancelled)(touch, event);
                        // The claim ends with the touch, so the same Touch object can begin again
                        // later with no claim left over. The list is searched anew because the
                        // callback ran in between.
                        if (listener->m_isRegistered) {
                            auto it = std::find(mine.begin(), mine.end(), touch);
                            if (it != mine.end())
                                mine.erase(it);
                        }
                        break;
                    default:
                        break;
                    }
                }
                if (event->isStopped()) {
                    // The listener may be freed by this call, so the visitor returns without using
                    // it again.
                    applyPendingTouchChanges();
                    return true;
                }
                // Returning true here ends the walk for this touch alone; the next touch starts
                // again from the first listener.
                if (claimed && listener->m_isRegistered && listener->m_swallowTouches) {
                    if (needsMutableSet && position < remaining.size()) {
                        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(position));
                        swallowed = true;
                    }
                    return true;
                }
                return false;
            };
            walkListeners(oneByOne, true, visit);
            // Stopped: the visitor has applied the pending changes, which may
            // have freed the sets; touch nothing more.
            if (event->isStopped())
                return;
            if (!swallowed)
                ++position;
        }
    }

    // When every touch was swallowed, the all-at-once listeners are not called at all.
    if (allAtOnce && !remaining.empty()) {
        auto visit = [&](EventListener* l) {
            if (!l->m_isRegistered || l->getType() != EventListener::Type::TOUCH_ALL_AT_ONCE)
                return false;
            auto* listener = static_cast<EventListenerTouchAllAtOnce*>(l);
            event->setCurrentTarget(listener->m_node);
            const std::function<void(const std::vector<Touch*>&, Event*)>* callback = nullptr;
            switch (code) {
            case EventTouch::EventCode::BEGAN:
                callback = &listener->onTouchesBegan;
                break;
            case EventTouch::EventCode::MOVED:
                callback = &listener->onTouchesMoved;
                break;
            case EventTouch::EventCode::ENDED:
                callback = &listener->onTouchesEnded;
                break;
            case EventTouch::EventCode::CANCELLED:
                callback = &listener->onTouchesCancelled;
                break;
            }
            if (callback && *callback)
                (*callback)(remaining, event);
            if (event->isStopped()) {
                applyPendingTouchChanges();
                return true;
            }
            return false;
        };
        walkListeners(allAtOnce, true, visit);
        if (event->isStopped())
            return;
    }
    applyPendingTouchChanges();
}

// Settles both touch ids once the outermost dispatch is done. The one-by-one set only needs its
// unregistered listeners swept; applyPendingChanges then does the same for the other id and
// handles the work that covers all ids.
void EventDispatcher::applyPendingTouchChanges()
{
    if (m_inDispatch > 1)
        return;
    dropUnregisteredListeners(touchOneByOneId());
    applyPendingChanges(touchAllAtOnceId());
}

void EventDispatcher::dispatchCustomEvent(const std::string& eventName, void* userData)
{
    // The event lives on the stack and userData is passed on as a bare pointer, so listeners must
    // not keep the event after their callback returns.
    EventCustom event(eventName);
    event.setUserData(userData);
    dispatchEvent(&event);
}

// Erases and releases the listeners of one id that were unregistered while their vectors could not
// be changed.
void EventDispatcher::dropUnregisteredListeners(const std::string& listenerID)
{
    auto it = m_listenerMap.find(listenerID);
    if (it == m_listenerMap.end())
        return;
    for (auto* v : {&it->second->node, &it->second->fixed}) {
        for (auto p = v->begin(); p != v->end();) {
            EventListener* l = *p;
            if (l->m_isRegistered) {
                ++p;
                continue;
            }
            p = v->erase(p);
            // A listener removed singly is also in the removal list. It is taken out there too, or
            // releaseRemovedListeners would release it a second time.
            auto r = std::find(m_toRemovedListeners.begin(), m_toRemovedListeners.end(), l);
            if (r != m_toRemovedListeners.end())
                m_toRemovedListeners.erase(r);
            l->release();
        }
    }
}

// Finishes removals whose id was not the one just dispatched, such as a keyboard listener removed
// from a mouse callback: the sweep by id has not reached their set.
void EventDispatcher::releaseRemovedListeners()
{
    for (EventListener* l : m_toRemovedListeners) {
        auto it = m_listenerMap.find(l->m_listenerID);
        if (it == m_listenerMap.end()) {
            l->release();
            continue;
        }
        bool found = false;
        for (auto* v : {&it->second->node, &it->second->fixed}) {
            auto p = std::find(v->begin(), v->end(), l);
            if (p != v->end()) {
                v->erase(p);
                l->release();
                found = true;
            }
        }
        if (!found)
            l->release();
    }
    m_toRemovedListeners.clear();
}

// Brings the sets up to date after a dispatch, and does nothing in a nested one because outer
// walks still use the vectors. Empty sets go before the pending listeners enter, and an id that
// gains a listener gets a new set if needed.
void EventDispatcher::applyPendingChanges(const std::string& listenerID)
{
    if (m_inDispatch > 1)
        return;
    dropUnregisteredListeners(listenerID);
    for (auto it = m_listenerMap.begin(); it != m_listenerMap.end();) {
        if (it->second->empty()) {
            m_priorityDirtyFlagMap.erase(it->first);
            delete it->second;
            it = m_listenerMap.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_toAddedListeners.empty()) {
        // insertListener does not change the pending list, so the loop may run over it directly;
        // the clear that follows releases nothing, as the references now belong to the sets.
        for (EventListener* l : m_toAddedListeners)
            insertListener(l);
        m_toAddedListeners.clear();
    }
    if (!m_toRemovedListeners.empty())
        releaseRemovedListeners();
}

}  // namespace engine2d
