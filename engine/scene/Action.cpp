/*
 * Implements the start of an action and the instant actions, which do their whole work in update
 * and ignore the time passed to it. The create methods hand back autoreleased objects, so a caller
 * that keeps one must retain it. Showing and hiding are each other's reverse.
 */
#include "engine/scene/Action.h"

#include <cstdio>

#include "engine/scene/Node.h"

namespace engine2d {

std::string Action::getDescription() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<Action | Tag = %d", m_tag);
    return text;
}

void Action::startWithTarget(Node* target)
{
    // stop clears only m_target, so the original target can still be read afterwards.
    m_originalTarget = m_target = target;
}

Show* Show::create()
{
    auto* action = new Show();
    action->autorelease();
    return action;
}

void Show::update(float)
{
    if (m_target)
        m_target->setVisible(true);
}

ActionInstant* Show::reverse() const
{
    return Hide::create();
}

Hide* Hide::create()
{
    auto* action = new Hide();
    action->autorelease();
    return action;
}

void Hide::update(float)
{
    if (m_target)
        m_target->setVisible(false);
}

ActionInstant* Hide::reverse() const
{
    return Show::create();
}

CallFunc* CallFunc::create(std::function<void()> function)
{
    auto* action = new CallFunc();
    action->m_function = std::move(function);
    action->autorelease();
    return action;
}

CallFunc::~CallFunc()
{
    if (m_selectorTarget)
        m_selectorTarget->release();
}

void CallFunc::update(float)
{
    execute();
}

void CallFunc::execute()
{
    // A member function with its target goes before the stored function; with neither, nothing
    // happens.
    if (m_callFunc && m_selectorTarget)
        (m_selectorTarget->*m_callFunc)();
    else if (m_function)
        m_function();
}

CallFunc* CallFunc::clone() const
{
    auto* action = new CallFunc();
    if (m_selectorTarget) {
        action->m_selectorTarget = m_selectorTarget;
        // The destructor releases the target, so the clone needs a reference of its own.
        m_selectorTarget->retain();
        action->m_callFunc = m_callFunc;
    } else {
        action->m_function = m_function;
    }
    action->autorelease();
    return action;
}

ExtraAction* ExtraAction::create()
{
    auto* action = new ExtraAction();
    action->autorelease();
    return action;
}

}  // namespace engine2d
