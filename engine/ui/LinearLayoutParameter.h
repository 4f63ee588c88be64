#pragma once
// A child's place in a column or row: margins and a gravity across it.
// Main thread only.
#include "engine/ui/LayoutParameter.h"

namespace engine2d::ui {

class LinearLayoutParameter : public LayoutParameter {
public:
    enum class LinearGravity : int {
        NONE = 0,
        LEFT = 1,
        TOP = 2,
        RIGHT = 3,
        BOTTOM = 4,
        CENTER_VERTICAL = 5,
        CENTER_HORIZONTAL = 6
    };

    static LinearLayoutParameter* create();

    void setGravity(LinearGravity gravity) { m_linearGravity = gravity; }
    LinearGravity getGravity() const { return m_linearGravity; }

    LayoutParameter* createCloneInstance() override;
    void copyProperties(LayoutParameter* model) override;

protected:
    LinearLayoutParameter() { m_layoutParameterType = Type::LINEAR; }

    LinearGravity m_linearGravity = LinearGravity::NONE;
};

}  // namespace engine2d::ui
