/*
 * Walks a container's children and gives each widget that has a matching layout parameter a
 * position, leaving the arithmetic to the placement functions. The column and row managers share
 * one walk, differing in the start of the cursor and in the function that advances it. The
 * relative manager instead makes repeated passes, since a child may depend on a sibling that comes
 * later in the list. Sizes are read and never changed here, so they must be final before doLayout
 * is called.
 */
#include "engine/ui/LayoutManager.h"

#include "engine/ui/LayoutPlacement.h"
#include "engine/ui/LinearLayoutParameter.h"
#include "engine/ui/RelativeLayoutParameter.h"
#include "engine/ui/Widget.h"

namespace engine2d::ui {

namespace {

// Gives null both for a null widget and for a parameter of another class, so callers need a single
// test.
template <typename Parameter>
Parameter* parameterOf(Widget* widget)
{
    return widget ? dynamic_cast<Parameter*>(widget->getLayoutParameter()) : nullptr;
}

// Places each child with a linear parameter in turn, `cursor` moving from
// `start` past each one (down a column or along a row).
void layOutLinear(LayoutProtocol* layout, float start,
                  Vec2 (*place)(const Size&, float&, const Size&, const Vec2&, LinearLayoutParameter::LinearGravity,
                                const Margin&))
{
    const Size layoutSize = layout->getLayoutContentSize();
    float cursor = start;
    // A copy: a child's position change must not disturb the walk.
    const std::vector<Node*> children = layout->getLayoutElements();
    for (Node* node : children) {
        auto* child = dynamic_cast<Widget*>(node);
        auto* parameter = parameterOf<LinearLayoutParameter>(child);
        // A child skipped here takes no room, as the cursor moves only inside place.
        if (!parameter)
            continue;
        child->setPosition(place(layoutSize, cursor, child->getContentSize(), child->getAnchorPoint(),
                                 parameter->getGravity(), parameter->getMargin()));
    }
}

}  // namespace

LinearVerticalLayoutManager* LinearVerticalLayoutManager::create()
{
    return autoreleasedIfInitialised(new LinearVerticalLayoutManager(),
                                     [](LinearVerticalLayoutManager*) { return true; });
}

void LinearVerticalLayoutManager::doLayout(LayoutProtocol* layout)
{
    // The y axis points up, so a column starts at the full height and its cursor decreases.
    layOutLinear(layout, layout->getLayoutContentSize().height, placeInColumn);
}

LinearHorizontalLayoutManager* LinearHorizontalLayoutManager::create()
{
    return autoreleasedIfInitialised(new LinearHorizontalLayoutManager(),
                                     [](LinearHorizontalLayoutManager*) { return true; });
}

void LinearHorizontalLayoutManager::doLayout(LayoutProtocol* layout)
{
    layOutLinear(layout, 0.0f, placeInRow);
}

RelativeLayoutManager* RelativeLayoutManager::create()
{
    return autoreleasedIfInitialised(new RelativeLayoutManager(), [](RelativeLayoutManager*) { return true; });
}

void RelativeLayoutManager::doLayout(LayoutProtocol* layout)
{
    const Size layoutSize = layout->getLayoutContentSize();
    std::vector<Widget*> widgets;
    for (Node* node : layout->getLayoutElements()) {
        if (auto* widget = dynamic_cast<Widget*>(node)) {
            widgets.push_back(widget);
            // Clears the marks left by the previous layout; a child still marked would be passed
            // over below and keep its old position.
            if (auto* parameter = parameterOf<RelativeLayoutParameter>(widget))
                parameter->setPut(false);
        }
    }
    // When several siblings share a name, the first in child order is used. An empty or unknown
    // name gives null, and the child is then placed without a sibling.
    auto findRelative = [&widgets](const std::string& name) -> Widget* {
        if (name.empty())
            return nullptr;
        for (Widget* widget : widgets) {
            auto* parameter = parameterOf<RelativeLayoutParameter>(widget);
            if (parameter && parameter->getRelativeName() == name)
                return widget;
        }
        return nullptr;
    };

    m_lastPassCount = 0;
    // Starting from the widget count only lets the first pass run; each pass then counts afresh
    // the children still waiting.
    size_t unplaced = widgets.size();
    // If B names A but comes before it, pass one places A and pass two places B. A chain listed in
    // reverse needs one pass per widget, which is why the widget count is a sufficient bound, and
    // the bound also ends a cycle.
    for (size_t pass = 0; pass < widgets.size() && unplaced > 0; ++pass) {
        ++m_lastPassCount;
        unplaced = 0;
        for (Widget* child : widgets) {
            auto* parameter = parameterOf<RelativeLayoutParameter>(child);
            if (!parameter || parameter->isPut())
                continue;
            Widget* relative = findRelative(parameter->getRelativeToWidgetName());
            if (relative) {
                auto* relativeParameter = parameterOf<RelativeLayoutParameter>(relative);
                if (relativeParameter && !relativeParameter->isPut()) {
                    ++unplaced;  // waits for its sibling
                    continue;
                }
            }
            Edges edges;
            // The edges are read after the sibling has been placed in this layout, so they include
            // its margins and new position.
            if (relative)
                edges = edgesOf(relative->getPosition(), relative->getContentSize(), relative->getAnchorPoint());
            child->setPosition(placeRelative(parameter->getAlign(), layoutSize, child->getContentSize(),
                                             child->getAnchorPoint(), parameter->getMargin(),
                                             relative ? &edges : nullptr));
            parameter->setPut(true);
        }
    }
}

}  // namespace engine2d::ui
