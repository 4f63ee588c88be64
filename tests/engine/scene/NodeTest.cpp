// The node tree: adding, removing and life cycle, z-order, names and
// patterns, transforms, visiting, colour and opacity cascades.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <functional>

#include "engine/base/Scheduler.h"
#include "engine/scene/ActionManager.h"
#include "engine/scene/Action.h"
#include "engine/scene/NodeBounds.h"
#include "tests/engine/scene/SceneTestSupport.h"

using engine2d::Color3B;
using engine2d::Mat4;
using engine2d::Node;
using engine2d::Size;
using engine2d::Vec2;
using scenetest::Log;
using scenetest::RecordingNode;

namespace {

// Checks the node tree mostly through tables of cases: build a few nodes, apply an edit, compare a
// log or a value with the expected one. RecordingNodes write their calls into a Log that has to
// outlive them, and the tests release them by hand. Nodes from create belong to the autorelease
// pool, which the fixture drains after each test, so tests can use them through plain pointers
// until then. The visiting tests also share a drawn switch and the Director's renderer, and turn
// the switch off again when done.
class NodeTest : public ::testing::Test {
protected:
    void TearDown() override { scenetest::clearPool(); }
};

// A running parent P (entered, transition finished) and three loose nodes
// a, b, c that the parent does not own yet. Every node's last reference is
// dropped by the fixture unless a row hands it to the tree.
struct Tree {
    // Members are destroyed after the destructor's body, so the log is still there when the nodes
    // released in that body write their dtor entries.
    Log log;
    RecordingNode* p;
    RecordingNode* a;
    RecordingNode* b;
    RecordingNode* c;

    Tree()
    {
        p = RecordingNode::make("P", &log);
        a = RecordingNode::make("a", &log);
        b = RecordingNode::make("b", &log);
        c = RecordingNode::make("c", &log);
        // P is running before a child is added, which is why adopt leads to enter and didFinish on
        // the child.
        p->onEnter();
        p->onEnterTransitionDidFinish();
    }
    // Gives a node to P and drops the test's reference.
    void adopt(RecordingNode* n)
    {
        EXPECT_TRUE(p->addChild(n));
        // Recorded so that the destructor does not release the node a second time. After the
        // release below P holds the last reference, so a removal frees the node and logs its dtor.
        // The set is searched by address alone, as the pointer may be stale by then.
        given.insert(n);
        n->release();
    }
    ~Tree()
    {
        for (RecordingNode* n : {a, b, c})
            if (!given.count(n))
                n->release();
        p->release();
    }
    std::set<RecordingNode*> given;
};

TEST_F(NodeTest, TreeOperationsCallTheLifeCycleInOrder)
{
    struct Case {
        const char* name;
        std::function<void(Tree&)> setup;  // before the log is cleared
        std::function<void(Tree&)> run;
        Log expected;
    };
    const Case kCases[] = {
        {"adding to a running parent enters the child", nullptr, [](Tree& t) { t.adopt(t.a); },
         {"a.enter", "a.didFinish"}},
        {"removing with cleanup exits, cleans and frees", [](Tree& t) { t.adopt(t.a); },
         [](Tree& t) { t.p->removeChild(t.a, true); }, {"a.exitStart", "a.exit", "a.cleanup", "a.dtor"}},
        {"removing without cleanup does not clean", [](Tree& t) { t.adopt(t.a); },
         [](Tree& t) { t.p->removeChild(t.a, false); }, {"a.exitStart", "a.exit", "a.dtor"}},
        {"removeFromParent cleans", [](Tree& t) { t.adopt(t.a); }, [](Tree& t) { t.a->removeFromParent(); },
         {"a.exitStart", "a.exit", "a.cleanup", "a.dtor"}},
        {"removing a stranger does nothing", [](Tree& t) { t.adopt(t.a); },
         [](Tree& t) { t.p->removeChild(t.b, true); }, {}},
        {"removeAllChildren exits each, then frees each",
         [](Tree& t) {
             t.adopt(t.a);
             t.adopt(t.b);
         },
         [](Tree& t) { t.p->removeAllChildren(); },
         {"a.exitStart", "a.exit", "a.cleanup", "b.exitStart", "b.exit", "b.cleanup", "a.dtor", "b.dtor"}},
        {"an exit callback that removes a sibling does not exit it twice",
         [](Tree& t) {
             t.adopt(t.a);
             t.adopt(t.b);
             RecordingNode* b = t.b;
             Node* p = t.p;
             // b is removed while P is walking its children to exit them. It is cleaned and freed,
             // and neither the removal nor the walk may add a b.exit.
             t.a->setOnExitCallback([p, b] { p->removeChild(b, true); });
         },
         [](Tree& t) { t.p->onExit(); }, {"P.exit", "a.exit", "b.cleanup", "b.dtor"}},
        {"an enter callback that frees a later sibling does not touch it",
         [](Tree& t) {
             t.adopt(t.a);
             t.adopt(t.b);
             // P has to leave first, so that the run can enter it again with both children in
             // place.
             t.p->onExit();
             RecordingNode* b = t.b;
             Node* p = t.p;
             // P held b's last reference, so b is destroyed in the middle of the walk. The missing
             // b.enter shows that the walk passes over it.
             t.a->setOnEnterCallback([p, b] { p->removeChild(b, true); });
         },
         [](Tree& t) { t.p->onEnter(); }, {"P.enter", "a.enter", "b.cleanup", "b.dtor"}},
        {"a cleanup that removes a sibling walks a retained copy",
         [](Tree& t) {
             t.adopt(t.a);
             t.adopt(t.b);
             t.adopt(t.c);
             RecordingNode* c = t.c;
             Node* p = t.p;
             // The inner removal leaves no trace in the log: c is still exited and cleaned once,
             // in its own turn after b, and the three destructors run after the last cleanup.
             t.a->setOnExitCallback([p, c] { p->removeChild(c, false); });
         },
         [](Tree& t) { t.p->removeAllChildren(); },
         {"a.exitStart", "a.exit", "a.cleanup", "b.exitStart", "b.exit", "b.cleanup", "c.exitStart", "c.exit",
          "c.cleanup", "a.dtor", "b.dtor", "c.dtor"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Tree t;
        if (c.setup)
            c.setup(t);
        t.log.clear();
        c.run(t);
        // Compared before t is destroyed, since its destructor frees the remaining nodes and would
        // add their dtor entries.
        EXPECT_EQ(t.log, c.expected);
    }
}

TEST_F(NodeTest, RefusesChildrenThatWouldBreakTheTree)
{
    Log log;
    RecordingNode* root = RecordingNode::make("root", &log);
    RecordingNode* mid = RecordingNode::make("mid", &log);
    RecordingNode* leaf = RecordingNode::make("leaf", &log);
    RecordingNode* other = RecordingNode::make("other", &log);
    ASSERT_TRUE(root->addChild(mid));
    ASSERT_TRUE(mid->addChild(leaf));
    struct Case {
        const char* name;
        Node* parent;
        Node* child;
    };
    // The chain is root, mid, leaf. Accepting one of the three middle rows would close a loop in
    // which a node is its own ancestor, and the last row would give leaf two parents.
    const Case kCases[] = {
        {"null", root, nullptr},
        {"itself", mid, mid},
        {"its parent", leaf, mid},
        {"its grandparent", leaf, root},
        {"a node that already has a parent", other, leaf},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The four forms of addChild have to refuse alike, and the count shows that a refused
        // child was not stored.
        size_t before = c.parent->getChildrenCount();
        EXPECT_FALSE(c.parent->addChild(c.child));
        EXPECT_FALSE(c.parent->addChild(c.child, 3));
        EXPECT_FALSE(c.parent->addChild(c.child, 3, 7));
        EXPECT_FALSE(c.parent->addChild(c.child, 3, std::string("x")));
        EXPECT_EQ(c.parent->getChildrenCount(), before);
    }
    EXPECT_EQ(leaf->getParent(), mid);
    EXPECT_EQ(mid->getParent(), root);
    EXPECT_EQ(root->getParent(), nullptr);
    for (Node* n : {leaf, mid, other, root})
        n->release();
}

TEST_F(NodeTest, ChildrenSortOnLocalZAloneAndKeepTheirOrderOfAdding)
{
    struct Case {
        const char* name;
        std::vector<int> zs;  // children n0, n1, ... added with these z-orders
        std::function<void(std::vector<Node*>&, Node*)> edit;
        const char* order;
    };
    // Smaller z comes first and ties keep the order of adding: with 2, 1, 2, 1 the ones give n1 n3
    // and the twos n0 n2.
    const Case kCases[] = {
        {"0, -1, 0 gives b a c", {0, -1, 0}, nullptr, "n1 n0 n2"},
        {"reorderChild to the same z keeps it", {0, -1, 0},
         [](std::vector<Node*>& n, Node* p) {
             // Sorting first puts n0 in its place; giving it its old z again must not move it
             // behind n2.
             p->sortAllChildren();
             p->reorderChild(n[0], 0);
         },
         "n1 n0 n2"},
        {"setLocalZOrder moves a child", {0, 0, 0}, [](std::vector<Node*>& n, Node*) { n[0]->setLocalZOrder(5); },
         "n1 n2 n0"},
        {"equal z ties keep the order of adding", {2, 1, 2, 1}, nullptr, "n1 n3 n0 n2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Node* parent = Node::create();
        std::vector<Node*> nodes;
        for (size_t i = 0; i < c.zs.size(); ++i) {
            Node* n = Node::createWithName("n" + std::to_string(i));
            parent->addChild(n, c.zs[i]);
            nodes.push_back(n);
        }
        if (c.edit)
            c.edit(nodes, parent);
        parent->sortAllChildren();
        std::string order;
        for (Node* n : parent->getChildren())
            order += (order.empty() ? "" : " ") + n->getName();
        EXPECT_EQ(order, c.order);
        EXPECT_FALSE(parent->isReorderChildDirty());
    }
}

TEST_F(NodeTest, SettingTheSameLocalZOrderChangesNothing)
{
    Node* parent = Node::create();
    Node* child = Node::create();
    parent->addChild(child, 4);
    // Sorting clears the flag set by addChild, so a flag seen afterwards comes from
    // setLocalZOrder.
    parent->sortAllChildren();
    child->setLocalZOrder(4);
    EXPECT_FALSE(parent->isReorderChildDirty());
    child->setLocalZOrder(5);
    EXPECT_TRUE(parent->isReorderChildDirty());
}

TEST_F(NodeTest, NamesAndTagsFollowTheAddingForm)
{
    Node* parent = Node::create();
    Node* named = Node::createWithName("own");
    named->setTag(9);
    parent->addChild(named, 0, std::string());
    EXPECT_EQ(named->getName(), "own");  // an empty name gives the child its own back
    EXPECT_EQ(named->getTag(), 9);       // the name form never changes the tag

    struct Bare : Node {};
    Node* tagged = new Bare();
    tagged->autorelease();
    parent->addChild(tagged, 0, 42);
    EXPECT_EQ(parent->getChildByTag(42), tagged);
    EXPECT_EQ(parent->getChildByName(""), nullptr);  // never named: hash 0 is not the empty name's

    Node* plain = Node::create();
    parent->addChild(plain);
    // tagged comes before plain among the children, so finding plain shows that the unnamed node
    // is still passed over, while a node from create counts as named with the empty name.
    EXPECT_EQ(parent->getChildByName(""), plain);
    EXPECT_EQ(parent->getChildByName("own"), named);
    EXPECT_EQ(parent->getChildByTag(7), nullptr);
    EXPECT_EQ(Node::hashName(""), 2166136261u);
}

TEST_F(NodeTest, CreateWithNameGivesAnAutoreleasedInitialisedNode)
{
    Node* node = Node::createWithName("NativeNode");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getName(), "NativeNode");
    EXPECT_EQ(node->getTag(), -1);
    // The one reference is the pool's, so a caller that wants the node past the next drain has to
    // retain it.
    EXPECT_EQ(node->getReferenceCount(), 1);
    EXPECT_EQ(node->getDescription(), "<Node | Tag = -1");
}

TEST_F(NodeTest, EnumerateChildrenMatchesPatternsAndPaths)
{
    // root: item1 (item1a), itemX, a (b, c, b), other (item2)
    Node* root = Node::createWithName("root");
    auto add = [](Node* parent, const char* name) {
        Node* n = Node::createWithName(name);
        parent->addChild(n);
        return n;
    };
    Node* item1 = add(root, "item1");
    add(item1, "item1a");
    add(root, "itemX");
    Node* a = add(root, "a");
    add(a, "b");
    add(a, "c");
    add(a, "b");
    Node* other = add(root, "other");
    add(other, "item2");
    add(other, std::string(100000, 'i').c_str());  // too long to match: skipped, not a stack overflow

    struct Case {
        const char* pattern;
        int stopAfter;  // the callback answers true on this call (0: never)
        const char* visited;
    };
    // A plain pattern looks at direct children, a leading double slash searches the levels below
    // as well, and a single slash steps down one level. The double-slash search for item names
    // gives item1 and itemX from the first level before the deeper item1a and item2. The i+ row
    // would fit the name of 100000 letters but for its length.
    const Case kCases[] = {
        {"item.*", 0, "item1 itemX"},
        {"//item.*", 0, "item1 itemX item1a item2"},
        {"//i+", 0, ""},
        {"//item.*", 2, "item1 itemX"},
        {"a/b", 0, "b b"},
        {"a/.*", 0, "b c b"},
        {"nothing", 0, ""},
        {"(", 0, ""},          // not a pattern: matches nothing
        {"item1", 0, "item1"},  // the whole name must match
        {"", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pattern);
        std::string visited;
        int calls = 0;
        root->enumerateChildren(c.pattern, [&](Node* n) {
            visited += (visited.empty() ? "" : " ") + n->getName();
            // Counting starts at 1, so a stopAfter of 0 is not met. With 2 the second call answers
            // true and item1a is not reached.
            return ++calls == c.stopAfter;
        });
        EXPECT_EQ(visited, c.visited);
    }
    // From the parent: siblings of b named c.
    std::string fromParent;
    a->getChildByName("c")->enumerateChildren("c/..", [&](Node* n) {
        fromParent += n->getName();
        return false;
    });
    EXPECT_EQ(fromParent, "");  // "[[:alnum:]]+/c" looks one level down from a
}

TEST_F(NodeTest, GetSceneNeedsAParent)
{
    Node* lone = Node::create();
    EXPECT_EQ(lone->getScene(), nullptr);
}

TEST_F(NodeTest, RemovingFromARunningParentDropsTimersAndActionsOnlyWithCleanup)
{
    auto* director = scenetest::director();
    for (bool cleanup : {false, true}) {
        SCOPED_TRACE(cleanup ? "cleanup" : "no cleanup");
        Node* parent = Node::create();
        parent->onEnter();
        Node* child = Node::create();
        parent->addChild(child);
        // Keeps the child alive after its removal, so that its actions can still be counted.
        child->retain();
        child->scheduleUpdate();
        child->runAction(engine2d::CallFunc::create([] {}));
        ASSERT_EQ(director->getActionManager()->getNumberOfRunningActionsInTarget(child), 1u);
        parent->removeChild(child, cleanup);
        // Without cleanup the action stays registered for a child outside the tree, hence the
        // cleanup call below before the child is released.
        EXPECT_EQ(director->getActionManager()->getNumberOfRunningActionsInTarget(child), cleanup ? 0u : 1u);
        EXPECT_FALSE(child->isRunning());
        child->cleanup();
        child->release();
        parent->onExit();
    }
}

// ---- transforms ----------------------------------------------------------

TEST_F(NodeTest, NodeToParentMatrixFollowsItsValues)
{
    struct Case {
        const char* name;
        std::function<void(Node*)> set;
        float tx, ty;
    };
    // The translation is the position less the scaled anchor offset: 10 - 0.5 * 100 = -40 and 20 -
    // 0.5 * 50 = -5. With the anchor ignored the offset drops out and 10, 20 remain. Scale 2
    // doubles the offset of 10 to 20. Without a size there is no offset for the rotation to turn.
    const Case kCases[] = {
        {"anchor and size",
         [](Node* n) {
             n->setPosition(10, 20);
             n->setAnchorPoint(Vec2(0.5f, 0.5f));
             n->setContentSize(Size(100, 50));
         },
         -40, -5},
        {"ignoring the anchor",
         [](Node* n) {
             n->setPosition(10, 20);
             n->setAnchorPoint(Vec2(0.5f, 0.5f));
             n->setContentSize(Size(100, 50));
             n->setIgnoreAnchorPointForPosition(true);
         },
         10, 20},
        {"scale around the anchor",
         [](Node* n) {
             n->setContentSize(Size(10, 10));
             n->setAnchorPoint(Vec2(1, 1));
             n->setScale(2);
         },
         -20, -20},
        {"rotation 90 about the origin", [](Node* n) { n->setRotation(90); }, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Node* n = Node::create();
        c.set(n);
        // Reading the matrix rebuilds it and clears the dirty flag. Elements 12 and 13 hold the x
        // and y translation.
        const Mat4& m = n->getNodeToParentTransform();
        EXPECT_NEAR(m.m[12], c.tx, 1e-4);
        EXPECT_NEAR(m.m[13], c.ty, 1e-4);
        EXPECT_FALSE(n->isTransformDirty());
    }
}

TEST_F(NodeTest, RotationKeepsQuaternionAndAnglesInStep)
{
    Node* n = Node::create();
    n->setRotation(90);
    // A clockwise turn of 90 degrees is -90 about z, so z is -sin(45) = -0.7071 and w is cos(45) =
    // 0.7071.
    EXPECT_NEAR(n->getRotationQuat().z, -0.7071f, 1e-4);
    EXPECT_NEAR(n->getRotationQuat().w, 0.7071f, 1e-4);
    EXPECT_FLOAT_EQ(n->getRotation(), 90);
    // A point on x turns onto -y (clockwise): the engine's rotation sense.
    engine2d::Vec3 p(1, 0, 0);
    n->getNodeToParentTransform().transformPoint(&p);
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_NEAR(p.y, -1, 1e-5);

    Node* q = Node::create();
    // The other direction: here the angle is worked out from the quaternion, so it is compared
    // with a tolerance.
    q->setRotationQuat(n->getRotationQuat());
    EXPECT_NEAR(q->getRotation(), 90, 1e-3);
}

TEST_F(NodeTest, SameValueMarksNothingDirty)
{
    Node* n = Node::create();
    n->setPosition(5, 5);
    // Builds the matrix so that the flag is clear before the checks. The scale 1, rotation 0,
    // anchor 0, 0 and size 0, 0 set below are the values the node already has.
    n->getNodeToParentTransform();
    EXPECT_FALSE(n->isTransformDirty());
    n->setPosition(5, 5);
    n->setScale(1);
    n->setRotation(0);
    n->setAnchorPoint(Vec2(0, 0));
    n->setContentSize(Size(0, 0));
    EXPECT_FALSE(n->isTransformDirty());
    n->setPosition(6, 5);
    EXPECT_TRUE(n->isTransformDirty());
}

TEST_F(NodeTest, ConvertsBetweenWorldAndNodeSpace)
{
    Node* parent = Node::create();
    parent->setPosition(100, 50);
    Node* child = Node::create();
    child->setPosition(10, 10);
    child->setScale(2);
    parent->addChild(child);
    // The point is scaled, then moved by child and parent: 1 * 2 + 10 + 100 = 112 and 1 * 2 + 10 +
    // 50 = 62.
    Vec2 world = child->convertToWorldSpace(Vec2(1, 1));
    EXPECT_NEAR(world.x, 112, 1e-4);
    EXPECT_NEAR(world.y, 62, 1e-4);
    Vec2 back = child->convertToNodeSpace(world);
    EXPECT_NEAR(back.x, 1, 1e-4);
    EXPECT_NEAR(back.y, 1, 1e-4);
    engine2d::Rect box = child->getBoundingBox();
    EXPECT_FLOAT_EQ(box.origin.x, 10);
}

TEST_F(NodeTest, AdditionalTransformIsAppliedAfterTheNodesOwn)
{
    Node* n = Node::create();
    n->setPosition(10, 0);
    Mat4 shift;
    Mat4::createTranslation(0, 5, 0, &shift);
    n->setAdditionalTransform(&shift);
    EXPECT_NEAR(n->getNodeToParentTransform().m[12], 10, 1e-5);
    EXPECT_NEAR(n->getNodeToParentTransform().m[13], 5, 1e-5);
    n->setAdditionalTransform(nullptr);
    // The move makes the node rebuild its matrix, in which the shift of 5 no longer appears.
    n->setPosition(11, 0);
    EXPECT_NEAR(n->getNodeToParentTransform().m[13], 0, 1e-5);
}

// ---- visiting ------------------------------------------------------------

TEST_F(NodeTest, VisitingDrawsNegativeChildrenFirstAndSkipsMatrixWorkOnUndrawnFrames)
{
    scenetest::recordingDevice();
    Log log;
    RecordingNode* root = RecordingNode::make("root", &log);
    RecordingNode* back = RecordingNode::make("back", &log);
    RecordingNode* front = RecordingNode::make("front", &log);
    RecordingNode* hidden = RecordingNode::make("hidden", &log);
    for (RecordingNode* n : {root, back, front, hidden})
        n->logDraws = true;
    // front is added first, yet back is drawn first: z -1 comes before the parent's own draw and z
    // 1 after it. The number logged with a draw is its flags.
    root->addChild(front, 1);
    root->addChild(back, -1);
    root->addChild(hidden, 2);
    hidden->setVisible(false);
    for (RecordingNode* n : {back, front, hidden})
        n->release();
    auto* renderer = scenetest::director()->getRenderer();

    scenetest::setDrawn(true);
    root->visit(renderer, Mat4::IDENTITY, 0);
    // First visit: transform and content size both new.
    EXPECT_EQ(log, (Log{"back.draw(3)", "root.draw(3)", "front.draw(3)"}));
    log.clear();
    root->visit(renderer, Mat4::IDENTITY, 0);  // nothing changed: no dirty flags
    EXPECT_EQ(log, (Log{"back.draw(0)", "root.draw(0)", "front.draw(0)"}));

    // Not drawn: flags 0 and the old model-view matrix, even after a move.
    scenetest::setDrawn(false);
    Mat4 before = front->getModelViewTransform();
    // Moved during an undrawn frame. The change has to stay pending, because the next drawn visit
    // must still report flag 1 and put x = 30 into the matrix.
    front->setPosition(30, 40);
    log.clear();
    root->visit(renderer, Mat4::IDENTITY, 0);
    EXPECT_EQ(log, (Log{"back.draw(0)", "root.draw(0)", "front.draw(0)"}));
    EXPECT_EQ(std::memcmp(before.m, front->getModelViewTransform().m, sizeof before.m), 0);
    // A depth of 1 shows that the visits popped as many matrices as they pushed.
    EXPECT_EQ(scenetest::director()->getMatrixStackDepth(engine2d::MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW), 1u);

    scenetest::setDrawn(true);
    log.clear();
    root->visit(renderer, Mat4::IDENTITY, 0);
    EXPECT_EQ(log, (Log{"back.draw(0)", "root.draw(0)", "front.draw(1)"}));
    EXPECT_FLOAT_EQ(front->getModelViewTransform().m[12], 30);
    log.clear();
    root->release();
    scenetest::setDrawn(false);
}

TEST_F(NodeTest, NormalizedPositionFollowsTheParentsSizeOnDrawnVisits)
{
    scenetest::recordingDevice();
    Node* parent = Node::create();
    parent->setContentSize(Size(200, 100));
    Node* child = Node::create();
    child->setNormalizedPosition(Vec2(0.5f, 0.5f));
    parent->addChild(child);
    scenetest::setDrawn(true);
    parent->visit(scenetest::director()->getRenderer(), Mat4::IDENTITY, 0);
    EXPECT_EQ(child->getPosition().x, 100);
    EXPECT_EQ(child->getPosition().y, 50);
    parent->setContentSize(Size(400, 100));
    // The child is not touched between the visits; the new parent width alone moves it, from 0.5 *
    // 200 = 100 to 0.5 * 400 = 200.
    parent->visit(scenetest::director()->getRenderer(), Mat4::IDENTITY, 0);
    EXPECT_EQ(child->getPosition().x, 200);
    scenetest::setDrawn(false);
}

// ---- colour and opacity --------------------------------------------------

TEST_F(NodeTest, OpacityAndColourCascade)
{
    struct Case {
        const char* name;
        std::function<void(Node* parent, Node* child)> run;
        uint8_t opacity;
        Color3B color;
    };
    // Displayed values are products over 255: 128 * 128 / 255 = 64.25 becomes 64, 255 * 128 / 255
    // stays 128 and 0 stays 0. The child's own values are kept beside the displayed ones, so
    // turning the cascade off brings back its opacity of 128 or its colour 255, 128, 0.
    const Case kCases[] = {
        {"opacity halves under a cascading parent",
         [](Node* p, Node* c) {
             p->setCascadeOpacityEnabled(true);
             p->setOpacity(128);
             c->setOpacity(128);
         },
         64, Color3B::WHITE},
        {"turning cascading off gives the child its own opacity back",
         [](Node* p, Node* c) {
             p->setCascadeOpacityEnabled(true);
             p->setOpacity(128);
             c->setOpacity(128);
             p->setCascadeOpacityEnabled(false);
         },
         128, Color3B::WHITE},
        {"no cascading: the parent does not matter",
         [](Node* p, Node* c) {
             p->setOpacity(10);
             c->setOpacity(200);
         },
         200, Color3B::WHITE},
        {"colour multiplies per channel",
         [](Node* p, Node* c) {
             p->setCascadeColorEnabled(true);
             p->setColor(Color3B(128, 128, 128));
             c->setColor(Color3B(255, 128, 0));
         },
         255, Color3B(128, 64, 0)},
        {"turning colour cascading off whitens the child",
         [](Node* p, Node* c) {
             p->setCascadeColorEnabled(true);
             p->setColor(Color3B(128, 128, 128));
             c->setColor(Color3B(255, 128, 0));
             p->setCascadeColorEnabled(false);
         },
         255, Color3B(255, 128, 0)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Node* parent = Node::create();
        Node* child = Node::create();
        // The child is attached before the case runs, so the parent's setters have a child to
        // update.
        parent->addChild(child);
        c.run(parent, child);
        EXPECT_EQ(child->getDisplayedOpacity(), c.opacity);
        EXPECT_TRUE(child->getDisplayedColor() == c.color);
    }
}

TEST_F(NodeTest, CameraMaskReachesDescendantsWhenAsked)
{
    Node* root = Node::create();
    Node* child = Node::create();
    Node* grandchild = Node::create();
    root->addChild(child);
    child->addChild(grandchild);
    root->setCameraMask(4, false);
    // 1 is the mask the child started with; a false second argument leaves the children's masks
    // alone.
    EXPECT_EQ(child->getCameraMask(), 1);
    root->setCameraMask(2, true);
    EXPECT_EQ(grandchild->getCameraMask(), 2);
}

}  // namespace

namespace {

TEST_F(NodeTest, BoundingBoxWithChildrenIsTheUnionOfVisibleSizedBoxesInWorldSpace)
{
    using engine2d::Rect;
    Node* root = Node::create();
    root->setPosition(Vec2(100, 50));
    EXPECT_TRUE(engine2d::EngineUtils::boundingBoxWithChildren(root).equals(Rect()))
        << "nothing sized: the zero rectangle";
    EXPECT_TRUE(engine2d::EngineUtils::boundingBoxWithChildren(nullptr).equals(Rect()));

    Node* a = Node::create();
    a->setContentSize(Size(10, 20));
    a->setPosition(Vec2(5, 5));
    root->addChild(a);
    // The union has to start from the first box and not from a zero rectangle, which would stretch
    // the result back to 0, 0.
    EXPECT_TRUE(engine2d::EngineUtils::boundingBoxWithChildren(root).equals(Rect(105, 55, 10, 20)))
        << "one box far from the origin stays where it is";

    Node* b = Node::create();
    b->setContentSize(Size(4, 4));
    b->setScale(2.0f);
    b->setPosition(Vec2(30, 0));
    root->addChild(b);
    // a covers x 105 to 115 and y 55 to 75. b sits at 130, 50 and is 4 * 2 = 8 on each side, so it
    // reaches 138, 58. The union runs from 105, 50 to 138, 75, which is 33 by 25.
    EXPECT_TRUE(engine2d::EngineUtils::boundingBoxWithChildren(root).equals(Rect(105, 50, 33, 25)));

    // An invisible child hides its visible children too; a flat child adds nothing.
    Node* hidden = Node::create();
    hidden->setVisible(false);
    Node* under = Node::create();
    under->setContentSize(Size(500, 500));
    hidden->addChild(under);
    root->addChild(hidden);
    Node* flat = Node::create();
    flat->setContentSize(Size(0, 100));
    // Placed far to the left, so that a box of width 0 would show up at once if it joined the
    // union.
    flat->setPosition(Vec2(-1000, 0));
    root->addChild(flat);
    EXPECT_TRUE(engine2d::EngineUtils::boundingBoxWithChildren(root).equals(Rect(105, 50, 33, 25)));

    root->setContentSize(Size(2, 2));
    // The root's own box starts at x = 100, so the width grows to 138 - 100 = 38, while y and
    // height stay the same.
    EXPECT_TRUE(engine2d::EngineUtils::boundingBoxWithChildren(root).equals(Rect(100, 50, 38, 25)))
        << "the node's own box joins its children's";
}

}  // namespace
