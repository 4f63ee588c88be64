/*
 * Checks that a node's protected children form a list apart from its ordinary ones. Logging nodes
 * write their draw, enter, exit and cleanup calls to one shared log, and the tests compare its
 * order with the expected sequence. Most cases add children, trigger a visit or a lifecycle call,
 * and then look at the log or the protected list.
 */
#include "engine/2d/ProtectedNode.h"

#include "tests/engine/scene/SceneTestSupport.h"

#include <gtest/gtest.h>

using engine2d::Color3B;
using engine2d::Mat4;
using engine2d::Node;
using engine2d::ProtectedNode;
using scenetest::Log;
using scenetest::RecordingNode;

namespace {

class LoggingProtectedNode : public ProtectedNode {
public:
    // The log is borrowed and must outlive the node. Because the constructor already calls init(),
    // a plain new gives a usable node, which the test then has to release itself.
    explicit LoggingProtectedNode(Log* log) : m_log(log) { init(); }
    void draw(engine2d::Renderer*, const Mat4&, uint32_t) override { m_log->push_back("self.draw"); }

private:
    Log* m_log;
};

class ProtectedNodeTest : public ::testing::Test {
protected:
    void SetUp() override { scenetest::recordingDevice(); }
    void TearDown() override { scenetest::clearPool(); }

    // A child that logs its draws, owned by whoever adopts it.
    RecordingNode* child(const std::string& name)
    {
        RecordingNode* n = RecordingNode::make(name, &log);
        n->logDraws = true;
        n->autorelease();
        return n;
    }

    // Nodes keep a pointer to this log. TearDown clears the pool before the fixture's members are
    // destroyed, so nodes that go away there can still write to it.
    Log log;
};

// Children are added out of order on purpose. c-1 is drawn before p-2 although its z is higher, so
// the two lists are not merged into one z order: each is sorted by itself, and negative z comes
// before the node's own draw.
TEST_F(ProtectedNodeTest, DrawOrderInterleavesProtectedAndOrdinaryChildrenByZ)
{
    auto* node = new LoggingProtectedNode(&log);
    node->addChild(child("c+1"), 1);
    node->addChild(child("c-1"), -1);
    node->addProtectedChild(child("p0"), 0);
    node->addProtectedChild(child("p-1"), -1);
    node->addProtectedChild(child("p-2"), -2);
    // Drawn and undrawn frames visit the same way.
    for (bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "drawn frame" : "undrawn frame");
        scenetest::setDrawn(drawn);
        log.clear();
        node->visit(scenetest::director()->getRenderer(), Mat4::IDENTITY, 0);
        // The first visit finds every transform new (flags 3), the second none.
        const std::string f = drawn ? "(3)" : "(0)";
        EXPECT_EQ(log, (Log{"c-1.draw" + f, "p-2.draw" + f, "p-1.draw" + f, "self.draw", "p0.draw" + f,
                            "c+1.draw" + f}));
        // A depth of 1 after the visit shows that each matrix pushed was popped again.
        EXPECT_EQ(scenetest::director()->getMatrixStackDepth(engine2d::MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW), 1u);
        scenetest::director()->getRenderer()->render();
    }
    scenetest::setDrawn(false);
    log.clear();
    node->release();
}

// Lookup by tag and removeAllChildren work on the ordinary list alone, so p keeps its place and
// its parent until it is removed through the protected call.
TEST_F(ProtectedNodeTest, OrdinaryChildOperationsLeaveProtectedChildrenAlone)
{
    ProtectedNode* node = ProtectedNode::create();
    RecordingNode* p = child("p");
    p->setTag(7);
    node->addChild(child("c"));
    node->addProtectedChild(p);
    EXPECT_EQ(node->getChildByTag(7), nullptr);
    node->removeAllChildren();
    ASSERT_EQ(node->getProtectedChildren().size(), 1u);
    EXPECT_EQ(node->getProtectedChildByTag(7), p);
    EXPECT_EQ(p->getParent(), node);
    node->removeProtectedChildByTag(7);
    EXPECT_TRUE(node->getProtectedChildren().empty());
}

// Adding the node itself or an ancestor would close a loop in the tree, and a walk down it would
// not end. A refused child must also keep the parent it had.
TEST_F(ProtectedNodeTest, RefusesNullParentedAndAncestorChildren)
{
    ProtectedNode* node = ProtectedNode::create();
    ProtectedNode* other = ProtectedNode::create();
    Node* parented = child("parented");
    other->addChild(parented);
    Node* grandparent = Node::create();
    grandparent->addChild(node);
    struct Case {
        const char* name;
        Node* child;
    };
    const Case kCases[] = {{"null", nullptr}, {"parented", parented}, {"itself", node}, {"ancestor", grandparent}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(node->addProtectedChild(c.child, 0, 1));
        EXPECT_TRUE(node->getProtectedChildren().empty());
    }
    EXPECT_EQ(parented->getParent(), other);
}

TEST_F(ProtectedNodeTest, RemovingUnknownChildrenDoesNothing)
{
    ProtectedNode* node = ProtectedNode::create();
    Node* stranger = child("stranger");
    node->removeProtectedChild(stranger);  // empty list
    node->removeProtectedChild(nullptr);
    node->addProtectedChild(child("p"));
    node->removeProtectedChild(stranger);  // not in the list
    node->removeProtectedChildByTag(12345);
    EXPECT_EQ(node->getProtectedChildren().size(), 1u);
    EXPECT_EQ(stranger->getParent(), nullptr);
}

// The node has already entered and finished its transition, so a late child must get both calls at
// once to catch up.
TEST_F(ProtectedNodeTest, AddingToARunningNodeEntersAtOnce)
{
    ProtectedNode* node = ProtectedNode::create();
    node->onEnter();
    node->onEnterTransitionDidFinish();
    log.clear();
    node->addProtectedChild(child("p"));
    EXPECT_EQ(log, (Log{"p.enter", "p.didFinish"}));
    log.clear();
    node->onExitTransitionDidStart();
    node->onExit();
    EXPECT_EQ(log, (Log{"p.exitStart", "p.exit"}));
    log.clear();
}

// The callback runs inside the node's walk over its children. b is gone before its turn, so it
// logs a cleanup but no exit, and the walk must not touch it afterwards. Both nodes can still be
// read at the end because the autorelease pool holds them.
TEST_F(ProtectedNodeTest, ExitHandlersThatRemoveProtectedChildrenDoNotBreakTheWalk)
{
    ProtectedNode* node = ProtectedNode::create();
    RecordingNode* a = child("a");
    RecordingNode* b = child("b");
    node->addProtectedChild(a);
    node->addProtectedChild(b);
    node->onEnter();
    // a's exit removes both a and b from the list while the node walks it.
    a->setOnExitCallback([node, a, b] {
        node->removeProtectedChild(b, true);
        node->removeProtectedChild(a, true);
    });
    log.clear();
    node->onExit();
    EXPECT_TRUE(node->getProtectedChildren().empty());
    EXPECT_EQ(log, (Log{"a.exit", "b.cleanup", "a.cleanup"}));
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(b->getParent(), nullptr);
}

TEST_F(ProtectedNodeTest, ColourReachesProtectedChildrenEvenWithoutCascading)
{
    ProtectedNode* node = ProtectedNode::create();
    RecordingNode* p = child("p");
    RecordingNode* c = child("c");
    node->addProtectedChild(p);
    node->addChild(c);
    node->setColor(Color3B(100, 50, 0));
    node->setOpacity(128);
    EXPECT_EQ(p->getDisplayedColor(), Color3B(100, 50, 0));
    EXPECT_EQ(p->getDisplayedOpacity(), 128);
    EXPECT_EQ(c->getDisplayedColor(), Color3B::WHITE) << "ordinary children follow the cascade flag";
    node->setCascadeColorEnabled(true);
    EXPECT_EQ(c->getDisplayedColor(), Color3B(100, 50, 0));
    // Turning the cascade off resets displayed colours to white for both children, including p,
    // which had its colour before cascading was on.
    node->setCascadeColorEnabled(false);
    EXPECT_EQ(c->getDisplayedColor(), Color3B::WHITE);
    EXPECT_EQ(p->getDisplayedColor(), Color3B::WHITE);
}

TEST_F(ProtectedNodeTest, ReorderSortsStablyByZAtTheNextVisit)
{
    ProtectedNode* node = ProtectedNode::create();
    RecordingNode* a = child("a");
    RecordingNode* b = child("b");
    RecordingNode* c = child("c");
    node->addProtectedChild(a, 1);
    node->addProtectedChild(b, 1);
    node->addProtectedChild(c, 1);
    // Starts from a sorted list in which equal z keeps the order of adding. The reorder calls then
    // change z to 2, 1 and 0 but leave the list as it is until the next sort.
    node->sortAllProtectedChildren();
    node->reorderProtectedChild(a, 2);
    node->reorderProtectedChild(c, 0);
    EXPECT_EQ(node->getProtectedChildren(), (std::vector<Node*>{a, b, c})) << "sorting waits";
    node->sortAllProtectedChildren();
    EXPECT_EQ(node->getProtectedChildren(), (std::vector<Node*>{c, b, a}));
    node->setGlobalZOrder(5);
    EXPECT_EQ(a->getGlobalZOrder(), 5);
}

} // namespace
