#include "engine/base/AutoreleasePool.h"

#include "engine/base/Ref.h"

namespace engine2d {

namespace {

// Room for a typical frame's autoreleased objects and pool depth without regrowing.
constexpr size_t kPoolReserve = 150;
constexpr size_t kStackReserve = 10;

AutoreleasePoolManager* s_poolManager = nullptr;

}  // namespace

AutoreleasePool::AutoreleasePool(const std::string& name) : m_name(name)
{
    m_managedObjects.reserve(kPoolReserve);
    AutoreleasePoolManager::getInstance()->push(this);
}

AutoreleasePool::~AutoreleasePool()
{
    clear();
    if (s_poolManager)
        s_poolManager->pop();
}

void AutoreleasePool::addObject(Ref* object) { m_managedObjects.push_back(object); }

void AutoreleasePool::clear()
{
    std::vector<Ref*> releasing;
    releasing.swap(m_managedObjects);
    for (Ref* object : releasing)
        object->release();
    // Hand the storage back when nothing was autoreleased meanwhile, so a
    // frame's clear allocates nothing.
    if (m_managedObjects.empty()) {
        releasing.clear();
        releasing.swap(m_managedObjects);
    }
}

AutoreleasePoolManager* AutoreleasePoolManager::getInstance()
{
    if (!s_poolManager) {
        // Published before the first pool exists: the pool pushes itself on it.
        s_poolManager = new AutoreleasePoolManager();
        new AutoreleasePool("engine2d autorelease pool");
    }
    return s_poolManager;
}

void AutoreleasePoolManager::destroyInstance()
{
    if (!s_poolManager)
        return;
    // Each pool pops itself as it goes.
    while (!s_poolManager->m_releasePoolStack.empty())
        delete s_poolManager->m_releasePoolStack.back();
    delete s_poolManager;
    s_poolManager = nullptr;
}

AutoreleasePoolManager::AutoreleasePoolManager() { m_releasePoolStack.reserve(kStackReserve); }

AutoreleasePoolManager::~AutoreleasePoolManager() = default;

}  // namespace engine2d
