/*
 * Makes the container widgets creatable by name, giving the object factory one creating function
 * for each type.
 */
#include "engine/ui/ContainerRegistration.h"

#include "engine/base/ObjectFactory.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/ScrollView.h"

namespace engine2d::ui {

namespace {

// Gives every container's create() the same plain function signature, so its address can be stored
// in a type record.
template <typename T>
Ref* makeContainer()
{
    return T::create();
}

}  // namespace

void registerContainerTypes()
{
    // A type record registers itself when made.
    ObjectFactory::TypeInfo("ListView", &makeContainer<ListView>);
    ObjectFactory::TypeInfo("Layout", &makeContainer<Layout>);
    ObjectFactory::TypeInfo("ScrollView", &makeContainer<ScrollView>);
}

}  // namespace engine2d::ui
