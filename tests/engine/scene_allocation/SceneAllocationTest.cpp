// A steady frame (actions stepped, the scene visited and drawn, a mouse move
// dispatched to node listeners) must not allocate. This binary (of its own,
// since it replaces the allocation operators) counts operator new meanwhile.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/scene/ActionInterval.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/Scene.h"
#include "support/CountingAllocator.h"

using namespace engine2d;

namespace {

void build(Node* parent, int level, std::vector<Node*>* nodes)
{
    if (level == 3)
        return;
    for (int i = 0; i < 5; ++i) {
        Node* n = Node::create();
        n->setPosition(static_cast<float>(i), static_cast<float>(level));
        parent->addChild(n, i % 3 - 1);
        nodes->push_back(n);
        build(n, level + 1, nodes);
    }
}

}  // namespace

TEST(SceneAllocationTest, SteadyFrameAndMouseMoveAllocateNothing)
{
    Director* director = Director::getInstance();
    director->setWinSize(Size(640, 480));
    director->setProjection(Director::Projection::_2D);
    director->getEventDispatcher()->setEnabled(true);
    Scene* scene = Scene::create();
    std::vector<Node*> nodes;
    build(scene, 0, &nodes);  // 5 + 25 + 125 nodes
    for (size_t i = 0; i < 30; ++i)
        nodes[i * 5]->runAction(DelayTime::create(1e6f));
    int moves = 0;
    for (size_t i = 0; i < 20; ++i) {
        auto* listener = EventListenerMouse::create();
        listener->onMouseMove = [&moves](EventMouse*) { ++moves; };
        director->getEventDispatcher()->addListenerForNode(listener, nodes[i * 7]);
    }
    director->runWithScene(scene);
    director->setDrawCountdown(-1);
    EventMouse move(EventMouse::MouseEventType::MOUSE_MOVE);
    for (int i = 0; i < 3; ++i) {  // warm: switch in, first ticks, first ranking
        director->mainLoop();
        director->getEventDispatcher()->dispatchEvent(&move);
    }
    moves = 0;

    t_allocations = 0;
    t_counting = true;
    for (int i = 0; i < 10; ++i) {
        director->mainLoop();
        move.setCursorPosition(static_cast<float>(i), 1.0f);
        director->getEventDispatcher()->dispatchEvent(&move);
    }
    t_counting = false;
    EXPECT_EQ(t_allocations, 0u);
    EXPECT_EQ(moves, 10 * 20);
}
