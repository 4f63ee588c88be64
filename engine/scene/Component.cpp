/*
 * Keeps a node's components in a map by name, holding a reference to each, and passes the node's
 * update, enter and exit on to them. Both ways of removing one component erase its map entry first
 * and finish in detach. The walks go over a retained snapshot, so callbacks can edit the map while
 * they run.
 */
#include "engine/scene/Component.h"

#include <vector>

#include "engine/base/Scheduler.h"
#include "engine/scene/Node.h"

namespace engine2d {

Component* Component::create()
{
    auto* component = new Component();
    if (!component->init()) {
        delete component;
        return nullptr;
    }
    component->autorelease();
    return component;
}

ComponentContainer::~ComponentContainer()
{
    for (auto& entry : m_components)
        entry.second->release();
}

Component* ComponentContainer::get(const std::string& name) const
{
    auto it = m_components.find(name);
    return it == m_components.end() ? nullptr : it->second;
}

bool ComponentContainer::add(Component* component)
{
    // A taken name refuses the newcomer; replacing the holder here would drop it without its
    // onRemove.
    if (!component || m_components.count(component->getName()))
        return false;
    m_components.emplace(component->getName(), component);
    component->retain();
    component->setOwner(m_owner);
    component->onAdd();
    return true;
}

void ComponentContainer::detach(Component* component)
{
    // The owner is still set while onRemove runs, and the release comes last because it may
    // destroy the component.
    component->onRemove();
    component->setOwner(nullptr);
    component->release();
}

bool ComponentContainer::remove(const std::string& name)
{
    auto it = m_components.find(name);
    if (it == m_components.end())
        return false;
    Component* component = it->second;
    m_components.erase(it);
    detach(component);
    return true;
}

bool ComponentContainer::remove(Component* component)
{
    if (!component)
        return false;
    // Found by its present name, so a component has to keep its name while it is held here.
    auto it = m_components.find(component->getName());
    if (it == m_components.end() || it->second != component)
        return false;
    m_components.erase(it);
    detach(component);
    return true;
}

void ComponentContainer::removeAll()
{
    // Taken out of the map first, so an onRemove that edits the container
    // sees it already empty and invalidates nothing being walked.
    std::unordered_map<std::string, Component*> taken;
    taken.swap(m_components);
    for (auto& entry : taken)
        detach(entry.second);
    if (m_owner && m_owner->getScheduler())
        m_owner->getScheduler()->unschedulePerFrame(m_owner);
}

template <typename F>
void ComponentContainer::forEachSnapshot(F&& f)
{
    // The references keep removed components alive until the walk is over, since the loop below
    // still asks them for their names. One added during the walk waits for the next.
    std::vector<Component*> snapshot;
    snapshot.reserve(m_components.size());
    for (auto& entry : m_components) {
        entry.second->retain();
        snapshot.push_back(entry.second);
    }
    for (Component* component : snapshot) {
        // Skip one removed by an earlier callback of this walk.
        if (get(component->getName()) == component)
            f(component);
    }
    for (Component* component : snapshot)
        component->release();
}

void ComponentContainer::visit(float dt)
{
    if (m_components.empty())
        return;
    // A callback may drop the last other reference to the node, which would take this container
    // with it in the middle of the walk.
    Node* owner = m_owner;
    if (owner)
        owner->retain();
    forEachSnapshot([dt](Component* c) { c->update(dt); });
    if (owner)
        owner->release();
}

void ComponentContainer::onEnter()
{
    forEachSnapshot([](Component* c) { c->onEnter(); });
}

void ComponentContainer::onExit()
{
    forEachSnapshot([](Component* c) { c->onExit(); });
}

}  // namespace engine2d
