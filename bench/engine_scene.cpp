// The scene graph per frame: a tree of about 2,000 nodes four levels deep,
// 300 running actions and 100 node mouse listeners.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/scene/ActionInterval.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/Scene.h"

using namespace engine2d;

namespace {

// Times three jobs on one shared scene driven through the singleton Director: whole main-loop
// passes, mouse-move dispatch with the node order left alone, and the same dispatch after a
// z-order change. Each benchmark calls bigScene() ahead of its timed loop, so whichever runs first
// pays for the build untimed and the others reuse the tree in the state it was left in.
struct BigScene {
    Scene* scene = nullptr;
    std::vector<Node*> nodes;

    BigScene()
    {
        Director* director = Director::getInstance();
        director->setWinSize(Size(1280, 720));
        director->setProjection(Director::Projection::_2D);
        director->getEventDispatcher()->setEnabled(true);
        scene = Scene::create();
        // 5 + 25 + 200 + 1800 = 2030 nodes.
        const int fanOut[] = {5, 5, 8, 9};
        build(scene, fanOut, 0);
        // The delay of 1e6 seconds keeps the actions running for the whole benchmark. Since 2030
        // is 7 * 290, the index wraps to 0 at i = 290, so the last ten actions go to nodes that
        // already have one.
        for (size_t i = 0; i < 300; ++i)
            nodes[(i * 7) % nodes.size()]->runAction(DelayTime::create(1e6f));
        for (size_t i = 0; i < 100; ++i) {
            auto* listener = EventListenerMouse::create();
            listener->onMouseMove = [](EventMouse*) {};
            // The highest index is 99 * 13 = 1287, below 2030, so the 100 listeners sit on 100
            // different nodes.
            director->getEventDispatcher()->addListenerForNode(listener, nodes[(i * 13) % nodes.size()]);
        }
        director->runWithScene(scene);
        director->setDrawCountdown(-1);
        for (int i = 0; i < 3; ++i)
            director->mainLoop();  // switch in, first ticks, first ranking
    }
    void build(Node* parent, const int* fanOut, int level)
    {
        // Stops before fanOut[4], which would be past the end of the four-entry array.
        if (level == 4)
            return;
        for (int i = 0; i < fanOut[level]; ++i) {
            Node* n = Node::create();
            n->setPosition(static_cast<float>(i * 3), static_cast<float>(level * 5));
            n->setContentSize(Size(10, 10));
            parent->addChild(n, i % 3 - 1);
            // Stored before the recursion, so a node is followed by its whole subtree: nodes[0]
            // and its descendants fill indices 0 to 405 (1 + 5 + 40 + 360).
            nodes.push_back(n);
            build(n, fanOut, level + 1);
        }
    }
};

BigScene& bigScene()
{
    static BigScene* scene = new BigScene();  // lives for the whole run
    return *scene;
}

void BM_SceneFrameUpdateAndDrawnVisit(benchmark::State& state)
{
    // Called for its side effect: without it the first timed pass would run with no scene set up.
    bigScene();
    Director* director = Director::getInstance();
    for (auto _ : state)
        director->mainLoop();
    state.counters["nodes"] = static_cast<double>(bigScene().nodes.size());
}
BENCHMARK(BM_SceneFrameUpdateAndDrawnVisit)->Unit(benchmark::kMicrosecond);

void BM_SceneMouseMoveDispatch(benchmark::State& state)
{
    bigScene();
    EventDispatcher* dispatcher = Director::getInstance()->getEventDispatcher();
    EventMouse move(EventMouse::MouseEventType::MOUSE_MOVE);
    float x = 0;
    for (auto _ : state) {
        move.setCursorPosition(x, 10);
        x += 1;
        dispatcher->dispatchEvent(&move);
    }
}
BENCHMARK(BM_SceneMouseMoveDispatch)->Unit(benchmark::kMicrosecond);

void BM_SceneMouseMoveAfterZChange(benchmark::State& state)
{
    BigScene& big = bigScene();
    EventDispatcher* dispatcher = Director::getInstance()->getEventDispatcher();
    EventMouse move(EventMouse::MouseEventType::MOUSE_MOVE);
    Node* mover = big.nodes[0];  // a first-level node: its subtree holds listeners
    int z = 0;
    for (auto _ : state) {
        // Cycles through -1, 0, 1, so consecutive iterations never set the same value.
        mover->setLocalZOrder((z++ % 3) - 1);  // re-ranks the whole scene on the next dispatch
        dispatcher->dispatchEvent(&move);
    }
}
BENCHMARK(BM_SceneMouseMoveAfterZChange)->Unit(benchmark::kMicrosecond);

}  // namespace
