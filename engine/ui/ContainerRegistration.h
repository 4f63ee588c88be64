#pragma once
// Registers the container widgets ("Layout", "ScrollView", "ListView") with
// the object factory by name; registerWidgetTypes calls it. Registering twice
// adds nothing.
namespace engine2d::ui {

void registerContainerTypes();

}  // namespace engine2d::ui
