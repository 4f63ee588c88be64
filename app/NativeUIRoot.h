#pragma once
// What an overlay needs of the application to place itself: a layer under
// the scene's native node, and the visible size. The main scene implements it.
#include <string>

#include "engine/base/Size.h"

namespace engine2d {
class Node;
}

class NativeUIRoot {
public:
    virtual ~NativeUIRoot() = default;
    virtual void AddChildLayer(engine2d::Node* child, int localZOrder, const std::string& name) = 0;
    virtual void RemoveChildLayer(engine2d::Node* child, bool cleanup) = 0;
    virtual engine2d::Size GetVisibleSize() = 0;
};
