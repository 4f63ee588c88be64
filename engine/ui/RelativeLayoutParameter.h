#pragma once
// A child's place in a relative layout: an alignment against the parent's
// edges or against a named sibling, and the name siblings know it by.
// Main thread only.
#include <string>

#include "engine/ui/LayoutParameter.h"

namespace engine2d::ui {

class RelativeLayoutParameter : public LayoutParameter {
public:
    // 1 to 9 place the child against its parent's edges (top, middle and
    // bottom rows; left, centre, right); 10 to 21 against the named sibling.
    enum class RelativeAlign : int {
        NONE = 0,
        PARENT_TOP_LEFT = 1,
        PARENT_TOP_CENTER_HORIZONTAL = 2,
        PARENT_TOP_RIGHT = 3,
        PARENT_LEFT_CENTER_VERTICAL = 4,
        CENTER_IN_PARENT = 5,
        PARENT_RIGHT_CENTER_VERTICAL = 6,
        PARENT_LEFT_BOTTOM = 7,
        PARENT_BOTTOM_CENTER_HORIZONTAL = 8,
        PARENT_RIGHT_BOTTOM = 9,
        LOCATION_ABOVE_LEFTALIGN = 10,
        LOCATION_ABOVE_CENTER = 11,
        LOCATION_ABOVE_RIGHTALIGN = 12,
        LOCATION_LEFT_OF_TOPALIGN = 13,
        LOCATION_LEFT_OF_CENTER = 14,
        LOCATION_LEFT_OF_BOTTOMALIGN = 15,
        LOCATION_RIGHT_OF_TOPALIGN = 16,
        LOCATION_RIGHT_OF_CENTER = 17,
        LOCATION_RIGHT_OF_BOTTOMALIGN = 18,
        LOCATION_BELOW_LEFTALIGN = 19,
        LOCATION_BELOW_CENTER = 20,
        LOCATION_BELOW_RIGHTALIGN = 21
    };

    static RelativeLayoutParameter* create();

    void setAlign(RelativeAlign align) { m_relativeAlign = align; }
    RelativeAlign getAlign() const { return m_relativeAlign; }
    void setRelativeToWidgetName(const std::string& name) { m_relativeWidgetName = name; }
    const std::string& getRelativeToWidgetName() const { return m_relativeWidgetName; }
    // The name by which siblings refer to this child.
    void setRelativeName(const std::string& name) { m_relativeLayoutName = name; }
    const std::string& getRelativeName() const { return m_relativeLayoutName; }
    // Placed during the current pass of the relative manager.
    void setPut(bool put) { m_put = put; }
    bool isPut() const { return m_put; }

    LayoutParameter* createCloneInstance() override;
    void copyProperties(LayoutParameter* model) override;

protected:
    RelativeLayoutParameter() { m_layoutParameterType = Type::RELATIVE; }

    RelativeAlign m_relativeAlign = RelativeAlign::NONE;
    std::string m_relativeWidgetName;
    std::string m_relativeLayoutName;
    bool m_put = false;
};

}  // namespace engine2d::ui
