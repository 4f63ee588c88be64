// A node's program and program state: retained, shared per program, bound
// to the node, and let go when replaced or when the node goes.
#include <gtest/gtest.h>

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/scene/Node.h"
#include "tests/engine/scene/SceneTestSupport.h"

using engine2d::GLProgram;
using engine2d::GLProgramCache;
using engine2d::GLProgramState;
using engine2d::Node;

namespace {

// Checks who owns a program state and which node it is bound to as nodes take and drop it. Setting
// a program makes the node take the state that the GLProgramState cache shares for that program,
// so the count is one for the cache plus one for each node holding it. The tests compare exact
// counts, and a node's end must give its share back.
class NodeProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        node_ = Node::create();
        node_->retain();
        // Draining the pool drops the reference from create. The one from retain is then the last,
        // so releasing the node destroys it at once.
        scenetest::clearPool();
        program_ = GLProgramCache::getInstance()->getGLProgram("ShaderPositionTextureColor_noMVP");
        other_ = GLProgramCache::getInstance()->getGLProgram("ShaderLabelNormal");
        ASSERT_NE(program_, nullptr);
        ASSERT_NE(other_, nullptr);
    }
    void TearDown() override
    {
        // Null when a test has already released the node itself. The node goes before the two
        // caches whose objects it uses.
        if (node_)
            node_->release();
        scenetest::clearPool();
        GLProgramState::destroyCache();
        GLProgramCache::destroyInstance();
    }

    Node* node_ = nullptr;
    GLProgram* program_ = nullptr;
    GLProgram* other_ = nullptr;
};

TEST_F(NodeProgramTest, SetGLProgramTakesTheProgramsSharedStateOnce)
{
    EXPECT_EQ(node_->getGLProgram(), nullptr);
    EXPECT_EQ(node_->getGLProgramState(), nullptr);

    node_->setGLProgram(program_);
    GLProgramState* shared = GLProgramState::getOrCreateWithGLProgram(program_);
    EXPECT_EQ(node_->getGLProgramState(), shared);
    EXPECT_EQ(node_->getGLProgram(), program_);
    EXPECT_EQ(shared->getReferenceCount(), 2) << "the cache's and the node's";
    EXPECT_EQ(shared->getNodeBinding(), node_);

    node_->setGLProgram(program_); // already uses it: nothing changes
    EXPECT_EQ(shared->getReferenceCount(), 2);

    node_->setGLProgram(other_);
    EXPECT_EQ(node_->getGLProgram(), other_);
    EXPECT_EQ(shared->getReferenceCount(), 1);
    EXPECT_EQ(shared->getNodeBinding(), nullptr) << "no longer bound to a node that let it go";

    node_->setGLProgram(nullptr);
    EXPECT_EQ(node_->getGLProgramState(), nullptr);
    EXPECT_EQ(node_->getGLProgram(), nullptr);
}

TEST_F(NodeProgramTest, SetGLProgramStateRetainsBindsAndReleases)
{
    GLProgramState* a = GLProgramState::getOrCreateWithGLProgram(program_);
    GLProgramState* b = GLProgramState::getOrCreateWithGLProgram(other_);
    Node* second = Node::create();
    second->retain();
    scenetest::clearPool();

    node_->setGLProgramState(a);
    node_->setGLProgramState(a);
    EXPECT_EQ(a->getReferenceCount(), 2);
    second->setGLProgramState(a); // shared: bound to the last node that took it
    EXPECT_EQ(a->getNodeBinding(), second);
    // a counts three here: the cache, node_ and second. Dropping it from node_ must leave the
    // binding alone, because the binding now belongs to second.
    node_->setGLProgramState(b);
    EXPECT_EQ(a->getNodeBinding(), second) << "still bound to the node that holds it";
    EXPECT_EQ(b->getNodeBinding(), node_);

    // The node's end lets go of its state and leaves no binding to it.
    second->release();
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(a->getNodeBinding(), nullptr);
    node_->release();
    node_ = nullptr;
    EXPECT_EQ(b->getReferenceCount(), 1);
    EXPECT_EQ(b->getNodeBinding(), nullptr);
}

} // namespace
