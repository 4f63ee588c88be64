/*
 * Makes linear layout parameters; createCloneInstance gives a blank one, which copyProperties can
 * then fill from a model.
 */
#include "engine/ui/LinearLayoutParameter.h"

namespace engine2d::ui {

LinearLayoutParameter* LinearLayoutParameter::create()
{
    return autoreleasedIfInitialised(new LinearLayoutParameter(), [](LinearLayoutParameter*) { return true; });
}

LayoutParameter* LinearLayoutParameter::createCloneInstance()
{
    return LinearLayoutParameter::create();
}

void LinearLayoutParameter::copyProperties(LayoutParameter* model)
{
    LayoutParameter::copyProperties(model);
    // A model of another type passes on only what the base copies.
    if (auto* linear = dynamic_cast<LinearLayoutParameter*>(model))
        m_linearGravity = linear->m_linearGravity;
}

}  // namespace engine2d::ui
