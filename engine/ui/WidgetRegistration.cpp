// The widget types the object factory can make by name.
#include "engine/base/ObjectFactory.h"
#include "engine/ui/Button.h"
#include "engine/ui/ContainerRegistration.h"
#include "engine/ui/Text.h"
#include "engine/ui/Widget.h"

namespace engine2d::ui {

namespace {

template <typename T>
Ref* makeWidget()
{
    return T::create();
}

}  // namespace

void registerWidgetTypes()
{
    // The factory keeps the first record under a name, so a second call adds nothing.
    ObjectFactory::TypeInfo("Text", &makeWidget<Text>);
    ObjectFactory::TypeInfo("Button", &makeWidget<Button>);
    registerContainerTypes();
}

}  // namespace engine2d::ui
