/*
 * Creates and copies layout parameters: clone gets an empty object from the virtual
 * createCloneInstance and fills it through the virtual copyProperties, so a subclass with fields
 * of its own overrides both.
 */
#include "engine/ui/LayoutParameter.h"

namespace engine2d::ui {

LayoutParameter* LayoutParameter::create()
{
    auto* parameter = new LayoutParameter();
    parameter->autorelease();
    return parameter;
}

LayoutParameter* LayoutParameter::clone()
{
    LayoutParameter* copy = createCloneInstance();
    if (copy)
        copy->copyProperties(this);
    return copy;
}

LayoutParameter* LayoutParameter::createCloneInstance() { return create(); }

void LayoutParameter::copyProperties(LayoutParameter* model)
{
    if (!model)
        return;
    m_margin = model->m_margin;
    m_layoutParameterType = model->m_layoutParameterType;
}

}  // namespace engine2d::ui
