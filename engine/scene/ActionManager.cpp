/*
 * Keeps one entry per node in two structures at once: a hash map to find it by node and a linked
 * list that fixes the stepping order. The update walk marks the entry and the action it is working
 * on, because a step may call back and remove either of them. The removal methods read these
 * marks: they keep a running action alive with an extra retain and leave the current entry for
 * update to delete, while other entries are deleted at once.
 */
#include "engine/scene/ActionManager.h"

#include "engine/base/ccArray.h"
#include "engine/scene/Action.h"
#include "engine/scene/Node.h"

namespace engine2d {

ActionManager::~ActionManager()
{
    removeAllActions();
    // Entries kept only by being stepped (none outside update) or emptied.
    while (m_head)
        deleteEntry(m_head);
}

ActionTargetEntry* ActionManager::find(const Node* target) const
{
    auto it = m_targets.find(target);
    return it == m_targets.end() ? nullptr : it->second;
}

// Takes the entry out of both the map and the list before giving up the node. The release comes
// last because it may destroy the node, and the pointer is copied first because the entry is
// already gone by then.
void ActionManager::deleteEntry(ActionTargetEntry* entry)
{
    if (entry->actions)
        ccArrayFree(entry->actions);
    m_targets.erase(entry->target);
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        m_head = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        m_tail = entry->prev;
    Node* target = entry->target;
    delete entry;
    target->release();
}

bool ActionManager::addAction(Action* action, Node* target, bool paused)
{
    if (!action || !target)
        return false;
    // The search goes through the action's own original target, not the new one, so an action
    // still listed under another node is refused too. One that has finished is no longer in that
    // array and may be added again.
    if (Node* previous = action->getOriginalTarget()) {
        ActionTargetEntry* owner = find(previous);
        if (owner && owner->actions && ccArrayContainsObject(owner->actions, action))
            return false;
    }
    ActionTargetEntry* entry = find(target);
    if (!entry) {
        entry = new ActionTargetEntry();
        // The paused argument counts only when the entry is created. A node that already has an
        // entry keeps its present state, whatever is passed.
        entry->paused = paused;
        entry->target = target;
        target->retain();
        m_targets.emplace(target, entry);
        entry->prev = m_tail;
        if (m_tail)
            m_tail->next = entry;
        else
            m_head = entry;
        m_tail = entry;
    }
    // An entry emptied earlier may still have its array, so creating and growing are separate
    // cases. The first four actions fit; the fifth finds num equal to max and grows the array
    // first.
    if (!entry->actions)
        entry->actions = ccArrayNew(4);
    else if (entry->actions->num == entry->actions->max)
        ccArrayDoubleCapacity(entry->actions);
    ccArrayAppendObject(entry->actions, action);
    action->startWithTarget(target);
    return true;
}

void ActionManager::removeAction(Action* action)
{
    if (!action)
        return;
    ActionTargetEntry* entry = find(action->getOriginalTarget());
    if (!entry || !entry->actions)
        return;
    int32_t index = ccArrayGetIndexOfObject(entry->actions, action);
    if (index >= 0)
        removeActionAtIndex(index, entry);
}

void ActionManager::removeActionAtIndex(int32_t index, ActionTargetEntry* entry)
{
    Action* action = static_cast<Action*>(entry->actions->arr[index]);
    // The action is in the middle of its own step, so dropping the array's reference could destroy
    // it under its feet. The flag limits this to one extra retain, which update gives back.
    if (action == entry->currentAction && !entry->currentActionSalvaged) {
        entry->currentAction->retain();
        entry->currentActionSalvaged = true;
    }
    ccArrayRemoveObjectAtIndex(entry->actions, index, true);
    // Later actions move down one place, so the walk must follow. If index 2 is being stepped and
    // index 0 goes, actionIndex becomes 1 and the loop's increment leads to 2, the next unstepped
    // action. An action removing itself at 0 gives -1, hence the signed type.
    if (entry->actionIndex >= index)
        entry->actionIndex--;
    if (entry->actions->num == 0) {
        if (m_currentTarget == entry)
            m_currentTargetSalvaged = true;
        else
            deleteEntry(entry);
    }
}

void ActionManager::removeAllActionsFromTarget(Node* target)
{
    if (!target)
        return;
    ActionTargetEntry* entry = find(target);
    if (!entry)
        return;
    if (entry->actions && entry->currentAction && !entry->currentActionSalvaged &&
        ccArrayContainsObject(entry->actions, entry->currentAction)) {
        entry->currentAction->retain();
        entry->currentActionSalvaged = true;
    }
    if (entry->actions)
        ccArrayRemoveAllObjects(entry->actions);
    // update still reads this entry after the step returns, so it is only flagged here and deleted
    // at the end of its turn.
    if (m_currentTarget == entry)
        m_currentTargetSalvaged = true;
    else
        deleteEntry(entry);
}

void ActionManager::removeAllActions()
{
    for (ActionTargetEntry* entry = m_head; entry;) {
        // Read before the removal, which may delete the entry.
        ActionTargetEntry* next = entry->next;
        removeAllActionsFromTarget(entry->target);
        entry = next;
    }
}

void ActionManager::pauseTarget(Node* target)
{
    if (ActionTargetEntry* entry = find(target))
        entry->paused = true;
}

void ActionManager::resumeTarget(Node* target)
{
    if (ActionTargetEntry* entry = find(target))
        entry->paused = false;
}

size_t ActionManager::getNumberOfRunningActionsInTarget(const Node* target) const
{
    ActionTargetEntry* entry = find(target);
    return entry && entry->actions ? static_cast<size_t>(entry->actions->num) : 0;
}

void ActionManager::update(float dt)
{
    for (ActionTargetEntry* entry = m_head; entry;) {
        m_currentTarget = entry;
        m_currentTargetSalvaged = false;
        if (!entry->paused && entry->actions) {
            // The bounds are read afresh each round because a step can add or remove actions. One
            // appended to this node during the walk is therefore reached in the same frame.
            for (entry->actionIndex = 0; entry->actions && entry->actionIndex < entry->actions->num;
                 ++entry->actionIndex) {
                auto* action = static_cast<Action*>(entry->actions->arr[entry->actionIndex]);
                entry->currentAction = action;
                if (!action)
                    continue;
                entry->currentActionSalvaged = false;
                action->step(dt);
                // The action was removed during its step. After this release it may no longer
                // exist, so it is neither asked whether it is done nor stopped.
                if (entry->currentActionSalvaged) {
                    entry->currentAction->release();
                } else if (action->isDone()) {
                    action->stop();
                    Action* done = entry->currentAction;
                    // Cleared before the removal; otherwise removeActionAtIndex would take the
                    // action for a running one and add a retain that nothing here gives back.
                    entry->currentAction = nullptr;
                    removeAction(done);
                }
                entry->currentAction = nullptr;
            }
        }
        // Read after the steps, so a node added meanwhile is still visited, and before the
        // deletion, which frees the entry.
        ActionTargetEntry* next = entry->next;
        bool empty = !entry->actions || entry->actions->num == 0;
        // The flag alone is not enough: a step may clear the node's actions and then add a new
        // one, and that entry must stay. A count of 1 means the entry holds the last reference, so
        // the node is let go even when paused or with actions left.
        if ((m_currentTargetSalvaged && empty) || entry->target->getReferenceCount() == 1)
            deleteEntry(entry);
        entry = next;
    }
    m_currentTarget = nullptr;
}

}  // namespace engine2d
