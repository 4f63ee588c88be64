#pragma once
// What a layout container needs to know about each child widget: its margins
// and, in the subclasses of the layout managers, its placement. A widget keeps
// one parameter per type. Main thread only.
#include "engine/base/Ref.h"

namespace engine2d::ui {

struct Margin {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    bool operator==(const Margin& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

class LayoutParameter : public Ref {
public:
    enum class Type : int { NONE = 0, LINEAR = 1, RELATIVE = 2 };

    // A new autoreleased parameter of type NONE.
    static LayoutParameter* create();
    ~LayoutParameter() override = default;

    void setMargin(const Margin& margin) { m_margin = margin; }
    const Margin& getMargin() const { return m_margin; }
    Type getLayoutType() const { return m_layoutParameterType; }

    // A new autoreleased parameter of the same class with the same values.
    LayoutParameter* clone();
    // An empty (autoreleased) parameter of the same class.
    virtual LayoutParameter* createCloneInstance();
    virtual void copyProperties(LayoutParameter* model);

protected:
    LayoutParameter() = default;

    Margin m_margin;
    Type m_layoutParameterType = Type::NONE;
};

// The interface through which layouts read a child's parameter.
class LayoutParameterProtocol {
public:
    virtual ~LayoutParameterProtocol() = default;
    // The current parameter, or null.
    virtual LayoutParameter* getLayoutParameter() const = 0;
};

}  // namespace engine2d::ui
