#include "engine/scene/NodeBounds.h"

#include "engine/base/AffineTransform.h"
#include "engine/scene/Node.h"

namespace engine2d {

namespace EngineUtils {

namespace {

bool isSized(const Rect& box)
{
    return box.size.width > 0.0f && box.size.height > 0.0f;
}

// A plain merge into the zero rectangle would also take in the origin, so
// the first box found is taken as it is.
void addBox(Rect& bounds, bool& found, const Rect& box)
{
    if (!found)
        bounds = box;
    else
        bounds.merge(box);
    found = true;
}

}  // namespace

Rect boundingBoxWithChildren(const Node* node)
{
    Rect bounds;
    if (!node)
        return bounds;
    bool found = false;
    for (const Node* child : node->getChildren()) {
        if (!child || !child->isVisible())
            continue;
        const Rect box = boundingBoxWithChildren(child);
        if (isSized(box))
            addBox(bounds, found, box);
    }
    const Size& size = node->getContentSize();
    if (size.width > 0.0f && size.height > 0.0f)
        addBox(bounds, found,
               RectApplyAffineTransform(Rect(0.0f, 0.0f, size.width, size.height),
                                        node->getNodeToWorldAffineTransform()));
    return bounds;
}

}  // namespace EngineUtils

}  // namespace engine2d
