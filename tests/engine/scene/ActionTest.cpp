// Actions stepped by the action manager: per kind a list of frame times and
// the values the node shows after each, with compositions, reverses, clones,
// and the manager's salvage rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/scene/ActionInterval.h"
#include "engine/scene/ActionManager.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace engine2d;
using scenetest::Log;

namespace {

// Gives each test a fresh manager and one node driven by it. Time moves only when a test calls
// update, so the frame lengths are chosen by the test.
class ActionTest : public ::testing::Test {
public:  // the case tables reach in through the fixture
    void SetUp() override
    {
        manager = new ActionManager();
        node = Node::create();
        // Keeps the node alive through the pool clears inside the tests; TearDown gives this
        // reference back.
        node->retain();
        node->setActionManager(manager);
    }
    void TearDown() override
    {
        node->release();
        scenetest::clearPool();
        // Nodes were handed this manager by pointer, so it is released after the node and the
        // pool's objects.
        manager->release();
    }
    ActionManager* manager = nullptr;
    Node* node = nullptr;
};

// Prints three significant digits, so 76.5625 reads as 76.6. Values within 0.0005 of zero print as
// 0, which keeps float noise and a minus sign on zero out of the expected strings.
std::string fmt(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", std::fabs(v) < 5e-4f ? 0.0f : v);
    return text;
}

TEST_F(ActionTest, StepTables)
{
    struct Case {
        const char* name;
        // A function rather than a ready action: each row ends by clearing the pool, which would
        // free autoreleased actions built with the table before their turn.
        std::function<Action*()> make;
        // Empty when the row is given nullptr; otherwise it runs after the common reset and so
        // overrides it.
        std::function<void(Node*)> prepare;
        // The first update only starts an action at time 0 and its dt is ignored. Most rows
        // therefore begin with 0; the first row passes 0.5 three times and shows 200, 100, 0, not
        // 100 after the first frame.
        std::vector<float> dts;
        std::function<std::string(Node*)> read;
        // Opacity and colour are cut to whole numbers: a quarter of a fade in is 63.75 and reads
        // 63, and half of a tint from 255 to 0 is 127.5 and reads 127.
        std::vector<std::string> expected;  // after each frame
    };
    auto opacity = [](Node* n) { return std::to_string(n->getOpacity()); };
    auto x = [](Node* n) { return fmt(n->getPositionX()); };
    auto xz = [](Node* n) { return fmt(n->getPositionX()) + "," + fmt(n->getPositionZ()); };
    auto scale = [](Node* n) { return fmt(n->getScaleX()) + "," + fmt(n->getScaleY()) + "," + fmt(n->getScaleZ()); };
    auto color = [](Node* n) {
        const Color3B& c = n->getColor();
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    };
    // In a spawn the longer action sets the length: the 1 s move reaches 10 and holds there while
    // the 2 s fade goes on from 127 to 0. The easing rows are checked at half time, where the
    // bounce curve gives 0.7656 of the way, hence 76.6; bounce in is its mirror, 1 - 0.7656 =
    // 0.2344, hence 23.4.
    const Case kCases[] = {
        {"the first step ignores its dt", [] { return FadeTo::create(1, 0); },
         [](Node* n) { n->setOpacity(200); }, {0.5f, 0.5f, 0.5f}, opacity, {"200", "100", "0"}},
        {"fade in and out", [] { return FadeIn::create(1); }, [](Node* n) { n->setOpacity(0); },
         {0, 0.25f, 0.75f}, opacity, {"0", "63", "255"}},
        {"fade out", [] { return FadeOut::create(2); }, nullptr, {0, 1, 1}, opacity, {"255", "127", "0"}},
        {"a zero duration never reaches its end alone", [] { return MoveBy::create(0, Vec3(10, 0, 0)); },
         nullptr, {1, 1}, x, {"0", "0"}},
        {"move by", [] { return MoveBy::create(2, Vec3(10, 0, 0)); }, nullptr, {0, 1, 1}, x, {"0", "5", "10"}},
        {"move to from a 2D point goes to z 0", [] { return MoveTo::create(1, Vec2(4, 0)); },
         [](Node* n) { n->setPositionZ(8); }, {0, 0.5f, 0.5f}, xz, {"0,8", "2,4", "4,0"}},
        {"two moves add up",
         [] { return Spawn::createWithTwoActions(MoveBy::create(1, Vec3(10, 0, 0)), MoveBy::create(1, Vec3(6, 0, 0))); },
         nullptr, {0, 0.5f, 0.5f}, x, {"0", "8", "16"}},
        {"scale to", [] { return ScaleTo::create(1, 3, 5); }, nullptr, {0, 0.5f, 0.5f}, scale,
         {"1,1,1", "2,3,1", "3,5,1"}},
        {"tint to", [] { return TintTo::create(1, 0, 128, 255); }, [](Node* n) { n->setColor(Color3B(255, 0, 255)); },
         {0, 0.5f, 0.5f}, color, {"255,0,255", "127,64,255", "0,128,255"}},
        {"sequence runs the first to its end before the second",
         [] { return Sequence::create({MoveBy::create(1, Vec3(4, 0, 0)), MoveBy::create(3, Vec3(30, 0, 0))}); },
         nullptr, {0, 0.4f, 2.0f, 2.0f}, x, {"0", "1.6", "18", "34"}},  // 4 + 30 x (0.6 - 0.25) / 0.75
        {"sequence whose first step lies past the split",
         [] { return Sequence::create({MoveBy::create(0, Vec3(4, 0, 0)), MoveBy::create(1, Vec3(10, 0, 0))}); },
         nullptr, {0, 0.5f, 0.5f}, x, {"4", "9", "14"}},
        {"sequence of one action lasts that long",
         [] { return Sequence::create({FadeTo::create(2, 0)}); }, nullptr, {0, 1, 1}, opacity, {"255", "127", "0"}},
        {"spawn pads the shorter action",
         [] { return Spawn::create({MoveBy::create(1, Vec3(10, 0, 0)), FadeTo::create(2, 0)}); }, nullptr,
         {0, 1, 1}, [](Node* n) { return fmt(n->getPositionX()) + "/" + std::to_string(n->getOpacity()); },
         {"0/255", "10/127", "10/0"}},
        {"repeat restarts its inner action",
         [] { return Repeat::create(MoveBy::create(1, Vec3(3, 0, 0)), 3); }, nullptr, {0, 0.9f, 0.6f, 1.5f}, x,
         {"0", "2.7", "3.5", "9"}},  // at t 0.5: a full first run, then 0.5 - 1/3 of the second
        {"bounce out starts at 0 and ends at 1",
         [] { return EaseBounceOut::create(MoveBy::create(1, Vec3(100, 0, 0))); }, nullptr, {0, 0.5f, 0.5f}, x,
         {"0", "76.6", "100"}},
        {"bounce in", [] { return EaseBounceIn::create(MoveBy::create(1, Vec3(100, 0, 0))); }, nullptr,
         {0, 0.5f, 0.5f}, x, {"0", "23.4", "100"}},
        {"reverse of a fade in restores the opacity before it",
         [] {
             // The reverse is made from the very FadeIn that runs before it, because it takes its
             // target from that action's start opacity. From 40 the fade reaches 255; halfway back
             // is 147.5, read as 147, and the end is 40.
             FadeIn* in = FadeIn::create(1);
             return Sequence::create({in, in->reverse()});
         },
         [](Node* n) { n->setOpacity(40); }, {0, 1, 0.5f, 0.5f}, opacity, {"40", "255", "147", "40"}},
        {"a clone runs like its original",
         [] { return Sequence::create({MoveBy::create(1, Vec3(4, 0, 0)), DelayTime::create(1)})->clone(); },
         nullptr, {0, 1, 1}, x, {"0", "4", "4"}},
        {"a reversed move goes back", [] { return MoveBy::create(1, Vec3(4, 0, 0))->reverse(); }, nullptr,
         {0, 1}, x, {"0", "-4"}},
        {"show and hide", [] { return Sequence::create({Hide::create(), DelayTime::create(1), Show::create()}); },
         nullptr, {0, 0.5f, 0.6f}, [](Node* n) { return std::string(n->isVisible() ? "shown" : "hidden"); },
         {"hidden", "hidden", "shown"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        node->setPosition3D(Vec3(0, 0, 0));
        node->setOpacity(255);
        node->setScale(1);
        node->setColor(Color3B::WHITE);
        node->setVisible(true);
        if (c.prepare)
            c.prepare(node);
        Action* action = c.make();
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(manager->addAction(action, node, false));
        std::vector<std::string> seen;
        for (float dt : c.dts) {
            manager->update(dt);
            seen.push_back(c.read(node));
        }
        EXPECT_EQ(seen, c.expected);
        // A row may end with its action unfinished, as the move of zero duration does, and that
        // action must not run on into the next row.
        node->stopAllActions();
        scenetest::clearPool();
    }
}

TEST_F(ActionTest, CompositionsRefuseMissingActions)
{
    EXPECT_EQ(Sequence::createWithTwoActions(nullptr, DelayTime::create(1)), nullptr);
    EXPECT_EQ(Spawn::createWithTwoActions(DelayTime::create(1), nullptr), nullptr);
    EXPECT_EQ(Repeat::create(nullptr, 2), nullptr);
    EXPECT_EQ(EaseBounceIn::create(nullptr), nullptr);
    EXPECT_EQ(Sequence::create({nullptr}), nullptr);
    // FadeTo has no reverse, so neither has a sequence holding one.
    EXPECT_EQ(Sequence::create({FadeTo::create(1, 0), DelayTime::create(1)})->reverse(), nullptr);
    // The split is the first action's share of the whole: 1 / (1 + 3) = 0.25.
    Sequence* split = Sequence::create({DelayTime::create(1), DelayTime::create(3)});
    split->startWithTarget(node);
    EXPECT_FLOAT_EQ(split->getSplit(), 0.25f);
    EXPECT_FLOAT_EQ(Sequence::create({DelayTime::create(2)})->getDuration(), 2);
    EXPECT_FLOAT_EQ(DelayTime::create(-1)->getDuration(), kMinActionDuration);
    EXPECT_EQ(DelayTime::create(1)->getDescription(), "<Action | Tag = -1");
    scenetest::clearPool();
}

TEST_F(ActionTest, ReverseOfAFadeStartedAfterItsOriginalIsGone)
{
    FadeIn* in = FadeIn::create(1);
    in->retain();
    // Both are retained past the pool, then the original's reference is dropped, so from there on
    // only the reverse could keep it alive.
    FadeTo* out = in->reverse();
    out->retain();
    in->release();
    scenetest::clearPool();  // the FadeIn is gone unless its reverse keeps it
    node->setOpacity(30);
    ASSERT_TRUE(manager->addAction(out, node, false));
    manager->update(0);
    manager->update(1);
    EXPECT_EQ(node->getOpacity(), 0);  // the FadeIn never started: its start opacity is 0
    out->release();
}

TEST_F(ActionTest, ManagerSalvageRules)
{
    Log log;
    struct Case {
        const char* name;
        std::function<void(ActionTest&, Log&)> run;
        Log expected;
    };
    const Case kCases[] = {
        {"a done action is stopped and the next one still runs that frame",
         [](ActionTest& t, Log& log) {
             t.manager->addAction(CallFunc::create([&log] { log.push_back("a"); }), t.node, false);
             t.manager->addAction(CallFunc::create([&log] { log.push_back("b"); }), t.node, false);
             t.manager->update(0);
             // By now both have run; an action left in place would log its letter a second time
             // here.
             t.manager->update(0);
             log.push_back(std::to_string(t.manager->getTargetCount()));
         },
         {"a", "b", "0"}},
        {"a function that removes every action of its node",
         [](ActionTest& t, Log& log) {
             Node* n = t.node;
             // Empties the list while the manager is still stepping through it, and takes away the
             // very action whose function is running.
             t.manager->addAction(CallFunc::create([&log, &t, n] {
                                      log.push_back("clear");
                                      t.manager->removeAllActionsFromTarget(n);
                                  }),
                                  n, false);
             t.manager->addAction(DelayTime::create(5), n, false);
             t.manager->update(0);
             log.push_back(std::to_string(t.manager->getTargetCount()));
         },
         {"clear", "0"}},
        {"paused targets keep their actions",
         [](ActionTest& t, Log& log) {
             t.manager->addAction(CallFunc::create([&log] { log.push_back("ran"); }), t.node, true);
             // Adding with false doesn't wake a node that is already paused, so this one waits for
             // resumeTarget too.
             t.manager->addAction(CallFunc::create([&log] { log.push_back("ran2"); }), t.node, false);
             t.manager->update(0);
             log.push_back("resume");
             t.manager->resumeTarget(t.node);
             t.manager->update(0);
         },
         {"resume", "ran", "ran2"}},
        {"an action already running on another node is refused",
         [](ActionTest& t, Log& log) {
             Node* other = Node::create();
             other->setActionManager(t.manager);
             Action* call = CallFunc::create([&log] { log.push_back("call"); });
             t.manager->addAction(DelayTime::create(5), t.node, false);
             t.manager->addAction(call, t.node, false);
             // A refused action must not be entered twice: after both attempts the three updates
             // below log the call once.
             log.push_back(t.manager->addAction(call, other, false) ? "added" : "refused");
             log.push_back(t.manager->addAction(call, t.node, false) ? "added" : "refused");
             for (int i = 0; i < 3; ++i)
                 t.manager->update(0.1f);
         },
         {"refused", "refused", "call"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.run(*this, log);
        EXPECT_EQ(log, c.expected);
        // Cases can leave long delays behind, such as the 5 s one, and these would keep a target
        // in the manager that the next case counts.
        manager->removeAllActions();
        scenetest::clearPool();
    }
}

TEST_F(ActionTest, ANodeOwnedOnlyByItsActionsIsFreedAtItsNextTurn)
{
    // The node's destructor writes to this log, so the node has to be gone before the test
    // returns.
    Log log;
    auto* doomed = scenetest::RecordingNode::make("doomed", &log);
    doomed->setActionManager(manager);
    manager->addAction(DelayTime::create(10), doomed, false);
    // Gives up the test's own reference. The manager's is now the only one, so doomed must not be
    // used from here on.
    doomed->release();
    EXPECT_TRUE(log.empty());
    // 0.1 s is far short of the delay's 10 s, so the node is freed for having no other owner, not
    // because its action is done.
    manager->update(0.1f);
    EXPECT_EQ(log, (Log{"doomed.dtor"}));
    EXPECT_EQ(manager->getTargetCount(), 0u);
}

}  // namespace
