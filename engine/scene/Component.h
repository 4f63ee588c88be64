#pragma once
// A named piece of behaviour attached to a node: it receives the node's
// per-frame update and its enter and exit. Each node keeps its components in
// a ComponentContainer made on its first addComponent. Main thread only.
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"

namespace engine2d {

class Node;

class Component : public Ref {
public:
    static Component* create();
    ~Component() override = default;

    virtual bool init() { return true; }
    virtual void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    virtual void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }
    virtual void setOwner(Node* owner) { m_owner = owner; }
    Node* getOwner() const { return m_owner; }
    virtual void update(float) {}
    virtual bool serialize(void*) { return true; }
    virtual void onEnter() {}
    virtual void onExit() {}
    virtual void onAdd() {}
    virtual void onRemove() {}

protected:
    Component() = default;

    Node* m_owner = nullptr;  // not retained
    std::string m_name;
    bool m_enabled = true;
};

class ComponentContainer {
public:
    explicit ComponentContainer(Node* owner) : m_owner(owner) {}
    ~ComponentContainer();
    ComponentContainer(const ComponentContainer&) = delete;
    ComponentContainer& operator=(const ComponentContainer&) = delete;

    Component* get(const std::string& name) const;
    // False, nothing changed, when the name is taken (or the component is null).
    bool add(Component* component);
    bool remove(const std::string& name);
    // Only this very component: another one under its name stays.
    bool remove(Component* component);
    // Also removes the owner's per-frame update.
    void removeAll();
    bool isEmpty() const { return m_components.empty(); }
    size_t size() const { return m_components.size(); }
    // The callbacks may add or remove components: each call walks a retained
    // snapshot and skips components removed meanwhile.
    void visit(float dt);
    void onEnter();
    void onExit();

private:
    void detach(Component* component);
    template <typename F>
    void forEachSnapshot(F&& f);

    std::unordered_map<std::string, Component*> m_components;  // retained
    Node* m_owner;
};

}  // namespace engine2d
