#pragma once
// The arrangers of a layout's widget children: a column, a row, or placement
// relative to the parent and to named siblings. Main thread only.
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Size.h"

namespace engine2d {
class Node;
}

namespace engine2d::ui {

// What a layout manager needs of the container it arranges.
class LayoutProtocol {
public:
    virtual ~LayoutProtocol() = default;
    // A new autoreleased manager for the container's layout type, or null.
    virtual class LayoutManager* createLayoutManager() = 0;
    virtual Size getLayoutContentSize() const = 0;
    virtual const std::vector<Node*>& getLayoutElements() const = 0;
    virtual void doLayout() = 0;
};

class LayoutManager : public Ref {
public:
    ~LayoutManager() override = default;
    virtual void doLayout(LayoutProtocol* layout) = 0;

protected:
    LayoutManager() = default;
};

class LinearVerticalLayoutManager : public LayoutManager {
public:
    static LinearVerticalLayoutManager* create();
    void doLayout(LayoutProtocol* layout) override;
};

class LinearHorizontalLayoutManager : public LayoutManager {
public:
    static LinearHorizontalLayoutManager* create();
    void doLayout(LayoutProtocol* layout) override;
};

// Places each child once its named sibling has been placed; a child whose
// sibling never is (a cycle, or naming itself) keeps its position. At most as
// many passes as there are widget children.
class RelativeLayoutManager : public LayoutManager {
public:
    static RelativeLayoutManager* create();
    void doLayout(LayoutProtocol* layout) override;
    // Passes made by the last doLayout.
    int getLastPassCount() const { return m_lastPassCount; }

private:
    int m_lastPassCount = 0;
};

}  // namespace engine2d::ui
