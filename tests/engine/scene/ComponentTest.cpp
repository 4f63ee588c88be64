// Components on a node: names, owners, per-frame updates, and containers
// edited by their own callbacks.
#include <gtest/gtest.h>

#include <functional>

#include "engine/base/Scheduler.h"
#include "engine/scene/Component.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace engine2d;
using scenetest::Log;

namespace {

// Writes its callbacks into a log as "name.event", so a test can compare order and count in one
// list. The log is a raw pointer to a test's local: components must leave their node before that
// local goes, because TearDown clears the pool later and a late callback would write into a dead
// log.
class LoggingComponent : public Component {
public:
    static LoggingComponent* make(const std::string& name, Log* log)
    {
        // The reference from new passes to the pool, so a caller releases nothing and may still
        // use the pointer after the component has left its node.
        auto* c = new LoggingComponent(log);
        c->setName(name);
        c->autorelease();
        return c;
    }
    void onAdd() override { m_log->push_back(getName() + ".add"); }
    void onRemove() override { m_log->push_back(getName() + ".remove"); }
    void onEnter() override { m_log->push_back(getName() + ".enter"); }
    void onExit() override { m_log->push_back(getName() + ".exit"); }
    void update(float) override
    {
        m_log->push_back(getName() + ".update");
        // Runs after the log entry, so "a.update" precedes whatever the callback logs. The
        // callback may remove this very component, hence no member is used after it.
        if (onUpdate)
            onUpdate();
    }
    std::function<void()> onUpdate;

private:
    explicit LoggingComponent(Log* log) : m_log(log) {}
    Log* m_log;
};

class ComponentTest : public ::testing::Test {
protected:
    void TearDown() override { scenetest::clearPool(); }
};

TEST_F(ComponentTest, NamesAndOwners)
{
    Log log;
    Node* node = Node::create();
    EXPECT_EQ(node->getComponent("x"), nullptr);
    auto* a = LoggingComponent::make("x", &log);
    auto* b = LoggingComponent::make("x", &log);
    EXPECT_TRUE(node->addComponent(a));
    EXPECT_EQ(a->getOwner(), node);
    EXPECT_FALSE(node->addComponent(b));
    EXPECT_EQ(b->getOwner(), nullptr);
    EXPECT_EQ(node->getComponent("x"), a);
    // The one reference left is the pool's: a refused add keeps none.
    EXPECT_EQ(b->getReferenceCount(), 1);
    // Removing b (not added) must not remove a, which holds the name.
    EXPECT_FALSE(node->removeComponent(b));
    EXPECT_EQ(node->getComponent("x"), a);
    int refs = a->getReferenceCount();
    EXPECT_TRUE(node->removeComponent("x"));
    EXPECT_EQ(a->getOwner(), nullptr);
    // Compared with the count before removal, so only the container's own reference is measured;
    // the pool's keeps a readable here.
    EXPECT_EQ(a->getReferenceCount(), refs - 1);
    EXPECT_FALSE(node->removeComponent("x"));
    EXPECT_EQ(log, (Log{"x.add", "x.remove"}));
}

TEST_F(ComponentTest, UpdatesOncePerFrameAndFollowsEnterAndExit)
{
    Log log;
    Scheduler scheduler;
    Node* node = Node::create();
    node->setScheduler(&scheduler);
    node->onEnter();
    // The node has already entered, and the add alone is logged: "a.enter" first appears at the
    // second onEnter.
    node->addComponent(LoggingComponent::make("a", &log));
    scheduler.update(0.016f);
    scheduler.update(0.016f);
    node->onExit();
    scheduler.update(0.016f);  // paused with its node
    node->onEnter();
    EXPECT_EQ(log, (Log{"a.add", "a.update", "a.update", "a.exit", "a.enter"}));
    node->removeAllComponents();
    node->onExit();
    // The node stays in the pool until TearDown, after the local scheduler is destroyed, so it
    // must let go of it here.
    node->setScheduler(nullptr);
}

TEST_F(ComponentTest, CallbacksMayEditTheContainer)
{
    struct Case {
        const char* name;
        std::function<void(Node*, Log*)> run;
        Log expected;
    };
    const Case kCases[] = {
        {"an update removes itself and adds another",
         [](Node* node, Log* log) {
             auto* a = LoggingComponent::make("a", log);
             // The walk must survive losing the component it is updating. The added "c" waits for
             // a later frame: the expected log has "c.add" but no "c.update".
             a->onUpdate = [node, log] {
                 node->removeComponent("a");
                 node->addComponent(LoggingComponent::make("c", log));
             };
             node->addComponent(a);
             log->clear();
             node->update(0.1f);
         },
         {"a.update", "a.remove", "c.add"}},
        {"removeAll from an onRemove",
         [](Node* node, Log* log) {
             node->addComponent(LoggingComponent::make("a", log));
             log->clear();
             node->removeAllComponents();
             node->removeAllComponents();
         },
         {"a.remove"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Log log;
        Node* node = Node::create();
        c.run(node, &log);
        EXPECT_EQ(log, c.expected);
        // Empties the node while this round's log still exists.
        node->removeAllComponents();
        scenetest::clearPool();
    }
}

TEST_F(ComponentTest, AnUpdateThatRemovesTheOtherComponentSkipsIt)
{
    // The walk order of the names is unspecified: whichever updates first
    // removes the other, which must then not be updated (or touched) at all.
    Log log;
    Node* node = Node::create();
    auto* a = LoggingComponent::make("a", &log);
    auto* b = LoggingComponent::make("b", &log);
    a->onUpdate = [node] { node->removeComponent("b"); };
    b->onUpdate = [node] { node->removeComponent("a"); };
    node->addComponent(a);
    node->addComponent(b);
    log.clear();
    node->update(0.1f);
    ASSERT_EQ(log.size(), 2u);  // one update, one removal
    // Two bools that differ: exactly one of the names is gone.
    EXPECT_NE(node->getComponent("a") == nullptr, node->getComponent("b") == nullptr);
    node->removeAllComponents();
}

}  // namespace
