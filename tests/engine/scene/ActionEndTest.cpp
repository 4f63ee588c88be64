// An action whose frames' deltas sum a hair short of its duration still
// ends at its end: a sequence's closing callback runs and a fade reaches
// its target, whatever the frame length.
#include <gtest/gtest.h>

#include "engine/scene/Action.h"
#include "engine/scene/ActionInterval.h"
#include "engine/scene/ActionManager.h"
#include "engine/scene/Node.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace engine2d;

namespace {

TEST(ActionEndTest, TheLastStepOfAnIntervalIsItsEnd)
{
    const float deltas[] = {0.05f, 1.0f / 60.0f, 0.1f, 0.0333f};
    for (float dt : deltas) {
        SCOPED_TRACE(dt);
        auto* manager = new ActionManager();
        Node* node = Node::create();
        node->retain();
        node->setActionManager(manager);
        node->setOpacity(0);
        int calls = 0;
        manager->addAction(
            Sequence::create({FadeTo::create(0.5f, 255), CallFunc::create([&calls] { ++calls; })}), node, false);
        for (int frame = 0; frame < static_cast<int>(1.0f / dt) + 2; ++frame)
            manager->update(dt);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(node->getOpacity(), 255);
        EXPECT_EQ(manager->getNumberOfRunningActionsInTarget(node), 0u);
        node->release();
        manager->release();
        scenetest::clearPool();
    }
}

}  // namespace
