#pragma once
// Keeps every registered listener, orders the listeners of each id (fixed
// priorities, and node listeners by where their node is drawn: front-most
// first) and delivers events. Changes made while an event is delivered take
// effect when the outermost delivery ends. Main thread only, no locks.
//
// Nodes are not retained: a node removes its listeners before it is destroyed.
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"

namespace engine2d {

class Camera;
class Event;
class EventCustom;
class EventListener;
class EventListenerCustom;
class EventTouch;
class Touch;
class Node;

class EventDispatcher : public Ref {
public:
    EventDispatcher();
    ~EventDispatcher() override;

    void setEnabled(bool enabled) { m_isEnabled = enabled; }
    bool isEnabled() const { return m_isEnabled; }

    // Refused (false, nothing changes): a null listener, one that fails its
    // availability check, one already registered or waiting to be, priority 0.
    bool addListenerWithPriority(EventListener* listener, int fixedPriority);
    // The same, and a null node.
    bool addListenerForNode(EventListener* listener, Node* node);
    // Registered with fixed priority 1. Returns the listener even when the
    // callback is empty and it was not registered.
    EventListenerCustom* addCustomListener(const std::string& eventName,
                                                std::function<void(EventCustom*)> callback);

    void removeEventListener(EventListener* listener);
    void removeListenersForNode(Node* node, bool recursive);
    void removeAllListeners();
    void pauseListenersForNode(Node* node, bool recursive);
    void resumeListenersForNode(Node* node, bool recursive);
    // The node and its descendants are re-ranked before the next dispatch.
    void markNodeDirty(Node* node);

    void dispatchEvent(Event* event);
    void dispatchCustomEvent(const std::string& eventName, void* userData = nullptr);

    bool hasListenersForNode(const Node* node) const { return m_nodeListenersMap.count(const_cast<Node*>(node)) != 0; }
    size_t getListenerCount(const std::string& listenerID) const;
    int getDispatchDepth() const { return m_inDispatch; }

private:
    class ListenerSet;
    enum DirtyFlag : int { NONE = 0, FIXED_PRIORITY = 1, SCENE_GRAPH_PRIORITY = 2 };

    bool addEventListener(EventListener* listener);
    void insertListener(EventListener* listener);
    void unlinkFromNode(EventListener* listener);
    void setDirty(const std::string& listenerID, int flag);
    void applyDirtyNodes();
    void sortListeners(const std::string& listenerID);
    void sortSceneGraphListeners(ListenerSet* set);
    void rankNodes(Node* node, bool isRoot);
    void callListeners(ListenerSet* set, Event* event, bool byCamera);
    // Calls visit(listener) for each eligible listener in delivery order until it answers true.
    template <class Visit>
    void walkListeners(ListenerSet* set, bool byCamera, Visit&& visit);
    void dispatchTouches(EventTouch* event);
    void applyPendingTouchChanges();
    bool callOne(EventListener* listener, Event* event);
    void applyPendingChanges(const std::string& listenerID);
    void dropUnregisteredListeners(const std::string& listenerID);
    void releaseRemovedListeners();
    void removeListenersWithId(const std::string& listenerID);

    std::unordered_map<std::string, ListenerSet*> m_listenerMap;
    std::unordered_map<std::string, int> m_priorityDirtyFlagMap;
    std::unordered_map<Node*, std::vector<EventListener*>*> m_nodeListenersMap;
    std::unordered_map<Node*, int> m_nodePriorityMap;
    std::map<float, std::vector<Node*>> m_globalZOrderNodeMap;
    std::vector<EventListener*> m_toAddedListeners;
    std::vector<EventListener*> m_toRemovedListeners;
    std::set<Node*> m_dirtyNodes;
    int m_inDispatch = 0;
    bool m_isEnabled = false;
    int m_nodePriorityIndex = 0;
    std::set<std::string> m_internalCustomListenerIDs;
    // Scratch per dispatch depth, reused. Deques: a nested dispatch that adds a
    // depth must not move the outer depths' vectors while they are walked.
    std::deque<std::vector<Camera*>> m_cameraScratch;    // camera copies
    std::deque<std::vector<EventListener*>> m_scratch;   // collected node listeners
    std::deque<std::vector<Touch*>> m_touchScratch;      // the touches not yet swallowed
};

}  // namespace engine2d
