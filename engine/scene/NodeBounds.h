#pragma once
// The world-space box a node and its visible descendants cover, for fitting
// views and scroll extents to content.
#include "engine/base/Rect.h"

namespace engine2d {

class Node;

namespace EngineUtils {

// The union of the node's own sized content box and those of its visible
// descendants, in world space; an invisible child hides its whole subtree.
// The zero rectangle when nothing sized is found.
Rect boundingBoxWithChildren(const Node* node);

}  // namespace EngineUtils

}  // namespace engine2d
