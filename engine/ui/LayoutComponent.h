#pragma once
// Keeps its owner's position and size relative to the owner's parent: pinned
// to an edge with a margin, centred, stretched between margins, or at a
// fraction of the parent's size. Attached as the component "__ui_layout".
// Main thread only.
#include "engine/scene/Component.h"

namespace engine2d::ui {

class LayoutComponent : public Component {
public:
    enum class HorizontalEdge : int { NONE = 0, LEFT = 1, RIGHT = 2, CENTER = 3 };
    enum class VerticalEdge : int { NONE = 0, BOTTOM = 1, TOP = 2, CENTER = 3 };
    static constexpr const char* kComponentName = "__ui_layout";

    static LayoutComponent* create();
    bool init() override;

    void setActiveEnabled(bool active) { m_isActive = active; }
    bool isActiveEnabled() const { return m_isActive; }
    void setPercentOnlyEnabled(bool percentOnly) { m_isPercentOnly = percentOnly; }
    bool isPercentOnlyEnabled() const { return m_isPercentOnly; }

    void setHorizontalEdge(HorizontalEdge edge) { m_horizontalEdge = edge; }
    HorizontalEdge getHorizontalEdge() const { return m_horizontalEdge; }
    void setVerticalEdge(VerticalEdge edge) { m_verticalEdge = edge; }
    VerticalEdge getVerticalEdge() const { return m_verticalEdge; }

    void setLeftMargin(float margin) { m_leftMargin = margin; }
    float getLeftMargin() const { return m_leftMargin; }
    void setRightMargin(float margin) { m_rightMargin = margin; }
    float getRightMargin() const { return m_rightMargin; }
    void setBottomMargin(float margin) { m_bottomMargin = margin; }
    float getBottomMargin() const { return m_bottomMargin; }
    void setTopMargin(float margin) { m_topMargin = margin; }
    float getTopMargin() const { return m_topMargin; }

    void setPositionPercentXEnabled(bool enabled) { m_usingPositionPercentX = enabled; }
    void setPositionPercentX(float percent) { m_positionPercentX = percent; }
    float getPositionPercentX() const { return m_positionPercentX; }
    void setPositionPercentYEnabled(bool enabled) { m_usingPositionPercentY = enabled; }
    void setPositionPercentY(float percent) { m_positionPercentY = percent; }
    float getPositionPercentY() const { return m_positionPercentY; }

    void setStretchWidthEnabled(bool enabled) { m_usingStretchWidth = enabled; }
    void setStretchHeightEnabled(bool enabled) { m_usingStretchHeight = enabled; }
    void setPercentWidthEnabled(bool enabled) { m_usingPercentWidth = enabled; }
    void setPercentHeightEnabled(bool enabled) { m_usingPercentHeight = enabled; }
    // With the percent width (height) on and a parent, also resizes the owner
    // and recomputes its side margins.
    void setPercentWidth(float percent);
    float getPercentWidth() const { return m_percentWidth; }
    void setPercentHeight(float percent);
    float getPercentHeight() const { return m_percentHeight; }

    // Places and sizes the owner from its parent's size, then its children's
    // components.
    void refreshLayout();

protected:
    LayoutComponent() = default;

    HorizontalEdge m_horizontalEdge = HorizontalEdge::NONE;
    VerticalEdge m_verticalEdge = VerticalEdge::NONE;
    float m_leftMargin = 0.0f;
    float m_rightMargin = 0.0f;
    float m_bottomMargin = 0.0f;
    float m_topMargin = 0.0f;
    bool m_usingPositionPercentX = false;
    float m_positionPercentX = 0.0f;
    bool m_usingPositionPercentY = false;
    float m_positionPercentY = 0.0f;
    bool m_usingStretchWidth = false;
    bool m_usingStretchHeight = false;
    float m_percentWidth = 0.0f;
    bool m_usingPercentWidth = false;
    float m_percentHeight = 0.0f;
    bool m_usingPercentHeight = false;
    bool m_isActive = true;
    bool m_isPercentOnly = false;
};

}  // namespace engine2d::ui
