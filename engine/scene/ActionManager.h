#pragma once
// Owns the running actions of every node and steps them once per frame (from
// the Scheduler, before every other per-frame update). Targets are kept in
// insertion order; each entry retains its node, so a node whose last other
// owner let go is destroyed at its next turn. Main thread only.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "engine/base/Ref.h"

struct ccArray;

namespace engine2d {

class Action;
class Node;

struct ActionTargetEntry {
    ccArray* actions = nullptr;
    Node* target = nullptr;  // retained
    int32_t actionIndex = 0;
    Action* currentAction = nullptr;
    bool currentActionSalvaged = false;
    bool paused = false;
    ActionTargetEntry* prev = nullptr;  // insertion order
    ActionTargetEntry* next = nullptr;
};

class ActionManager : public Ref {
public:
    ActionManager() = default;
    ~ActionManager() override;

    // Refused (false): a null action or target, or an action already
    // registered, on this target or another (it would be stepped for ever by
    // the entry it was first added to).
    bool addAction(Action* action, Node* target, bool paused);
    void removeAction(Action* action);
    void removeActionAtIndex(int32_t index, ActionTargetEntry* entry);
    void removeAllActionsFromTarget(Node* target);
    void removeAllActions();
    void pauseTarget(Node* target);
    void resumeTarget(Node* target);
    void update(float dt);

    size_t getNumberOfRunningActionsInTarget(const Node* target) const;
    size_t getTargetCount() const { return m_targets.size(); }

private:
    ActionTargetEntry* find(const Node* target) const;
    void deleteEntry(ActionTargetEntry* entry);

    std::unordered_map<const Node*, ActionTargetEntry*> m_targets;
    ActionTargetEntry* m_head = nullptr;
    ActionTargetEntry* m_tail = nullptr;
    ActionTargetEntry* m_currentTarget = nullptr;
    bool m_currentTargetSalvaged = false;
};

}  // namespace engine2d
