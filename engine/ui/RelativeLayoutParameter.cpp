/*
 * Makes blank relative layout parameters and copies the alignment and both names from a model.
 */
#include "engine/ui/RelativeLayoutParameter.h"

namespace engine2d::ui {

RelativeLayoutParameter* RelativeLayoutParameter::create()
{
    return autoreleasedIfInitialised(new RelativeLayoutParameter(), [](RelativeLayoutParameter*) { return true; });
}

LayoutParameter* RelativeLayoutParameter::createCloneInstance()
{
    return RelativeLayoutParameter::create();
}

void RelativeLayoutParameter::copyProperties(LayoutParameter* model)
{
    LayoutParameter::copyProperties(model);
    // m_put is left out, since it is the state of one layout pass; a fresh copy keeps its initial
    // false.
    if (auto* relative = dynamic_cast<RelativeLayoutParameter*>(model)) {
        m_relativeAlign = relative->m_relativeAlign;
        m_relativeWidgetName = relative->m_relativeWidgetName;
        m_relativeLayoutName = relative->m_relativeLayoutName;
    }
}

}  // namespace engine2d::ui
