#pragma once
// A native layer over a plain node of 1280 x 720: where overlays put their
// nodes in tests and benchmarks that need no scene.
#include <string>

#include "app/NativeUIRoot.h"
#include "engine/scene/Node.h"

class NodeRoot : public NativeUIRoot {
public:
    NodeRoot() : node(engine2d::Node::create()) { node->retain(); }
    ~NodeRoot() override { node->release(); }
    NodeRoot(const NodeRoot&) = delete;
    NodeRoot& operator=(const NodeRoot&) = delete;
    void AddChildLayer(engine2d::Node* child, int localZOrder, const std::string& name) override
    {
        node->addChild(child, localZOrder, name);
    }
    void RemoveChildLayer(engine2d::Node* child, bool cleanup) override { node->removeChild(child, cleanup); }
    engine2d::Size GetVisibleSize() override { return {1280, 720}; }
    engine2d::Node* node;
};
