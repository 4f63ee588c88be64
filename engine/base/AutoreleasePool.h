#pragma once
// Autorelease pools: each holds one reference per autorelease call and drops
// them all at its clear, which the Director runs at the end of every frame.
// Pools stack in the AutoreleasePoolManager; the newest is the current one.
// Main thread only.
#include <string>
#include <vector>

namespace engine2d {

class Ref;

class AutoreleasePool {
public:
    // Pushes itself as the manager's current pool.
    explicit AutoreleasePool(const std::string& name);
    // Clears, then pops itself from the manager's stack.
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    // One entry per call: an object added twice is released twice.
    void addObject(Ref* object);
    // Releases every entry in the order added. Objects autoreleased meanwhile
    // (by a destructor, say) land in the emptied pool for the next clear.
    void clear();

    const std::string& getName() const { return m_name; }
    size_t getObjectCount() const { return m_managedObjects.size(); }

private:
    std::vector<Ref*> m_managedObjects;
    std::string m_name;
};

class AutoreleasePoolManager {
public:
    // Creates the manager with its first pool, "engine2d autorelease pool".
    static AutoreleasePoolManager* getInstance();
    // Deletes the pools newest first, then the manager. Called by the
    // application object's destructor.
    static void destroyInstance();

    AutoreleasePool* getCurrentPool() const { return m_releasePoolStack.back(); }
    size_t getPoolCount() const { return m_releasePoolStack.size(); }

private:
    friend class AutoreleasePool;
    AutoreleasePoolManager();
    ~AutoreleasePoolManager();
    AutoreleasePoolManager(const AutoreleasePoolManager&) = delete;
    AutoreleasePoolManager& operator=(const AutoreleasePoolManager&) = delete;

    void push(AutoreleasePool* pool) { m_releasePoolStack.push_back(pool); }
    void pop() { m_releasePoolStack.pop_back(); }

    std::vector<AutoreleasePool*> m_releasePoolStack;
};

}  // namespace engine2d
