/*
 * Tests reference counts and autorelease pools through the order in which objects die. The objects
 * get a pointer to the fixture's log and their destructors write names into it, so a test can see
 * a death without touching the freed object. autorelease() adds an entry to the current pool, and
 * clearing a pool gives back one reference for each entry. The pool manager is shared by the whole
 * process, so it is torn down after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Ref.h"

using namespace engine2d;

namespace {

// Records its own destruction in a shared log.
class Tracked : public Ref {
public:
    Tracked(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
    ~Tracked() override { m_log->push_back(m_name); }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

// Autoreleases a new object from its destructor, as an object that hands off
// a child while dying would.
class HandsOff : public Ref {
public:
    explicit HandsOff(std::vector<std::string>* log) : m_log(log) {}
    ~HandsOff() override { (new Tracked(m_log, "late"))->autorelease(); }

private:
    std::vector<std::string>* m_log;
};

class RefTest : public testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so objects that die with the remaining
    // pools can still write to the log.
    void TearDown() override { AutoreleasePoolManager::destroyInstance(); }
    std::vector<std::string> destroyed;
};

}  // namespace

TEST_F(RefTest, CountsAndDestroysOnLastRelease)
{
    auto* object = new Tracked(&destroyed, "a");
    EXPECT_EQ(object->getReferenceCount(), 1);
    object->retain();
    EXPECT_EQ(object->getReferenceCount(), 2);
    object->release();
    EXPECT_TRUE(destroyed.empty());
    object->release();  // was 1: gone at once
    EXPECT_EQ(destroyed, std::vector<std::string>{"a"});
}

TEST_F(RefTest, PoolClearReleasesOncePerEntryInOrder)
{
    auto* unretained = new Tracked(&destroyed, "unretained");
    unretained->autorelease();
    auto* twice = new Tracked(&destroyed, "twice");
    twice->retain();
    // Two entries for one object: its count of 2 falls to 1 and then 0 within the one clear, after
    // "unretained". With "kept", which goes from 2 to 1, that makes 1 + 2 + 1 = 4 entries.
    twice->autorelease();
    twice->autorelease();
    auto* kept = new Tracked(&destroyed, "kept");
    kept->retain();
    kept->autorelease();

    AutoreleasePool* pool = AutoreleasePoolManager::getInstance()->getCurrentPool();
    EXPECT_EQ(pool->getName(), "engine2d autorelease pool");
    EXPECT_EQ(pool->getObjectCount(), 4u);
    pool->clear();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"unretained", "twice"}));
    EXPECT_EQ(kept->getReferenceCount(), 1);
    EXPECT_EQ(pool->getObjectCount(), 0u);
    kept->release();
}

TEST_F(RefTest, ObjectsAutoreleasedDuringClearWaitForTheNextClear)
{
    (new HandsOff(&destroyed))->autorelease();
    AutoreleasePool* pool = AutoreleasePoolManager::getInstance()->getCurrentPool();
    pool->clear();
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(pool->getObjectCount(), 1u);
    pool->clear();
    EXPECT_EQ(destroyed, std::vector<std::string>{"late"});
}

TEST_F(RefTest, NestedPoolsStackAndDestroyNewestFirst)
{
    AutoreleasePoolManager* manager = AutoreleasePoolManager::getInstance();
    EXPECT_EQ(manager->getPoolCount(), 1u);
    (new Tracked(&destroyed, "outer"))->autorelease();
    {
        AutoreleasePool inner("inner");
        EXPECT_EQ(manager->getCurrentPool(), &inner);
        (new Tracked(&destroyed, "inner"))->autorelease();
    }  // its destructor clears and pops
    EXPECT_EQ(destroyed, std::vector<std::string>{"inner"});
    EXPECT_EQ(manager->getCurrentPool()->getName(), "engine2d autorelease pool");

    // No pointer is kept, because destroyInstance() disposes of this pool. It is newer than the
    // first pool, so "second" dies before "outer".
    new AutoreleasePool("second");
    (new Tracked(&destroyed, "second"))->autorelease();
    AutoreleasePoolManager::destroyInstance();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"inner", "second", "outer"}));
    // A new manager starts again with its first pool.
    EXPECT_EQ(AutoreleasePoolManager::getInstance()->getPoolCount(), 1u);
}
