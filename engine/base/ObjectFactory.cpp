/*
 * Constructing a named TypeInfo stores a copy of it in the single factory, where lookups by name
 * find it.
 */
#include "engine/base/ObjectFactory.h"

namespace engine2d {

ObjectFactory::TypeInfo::TypeInfo(const std::string& name, Instance create) : typeName(name), creator(create)
{
    ObjectFactory::getInstance()->registerType(*this);
}

ObjectFactory* ObjectFactory::getInstance()
{
    // Lives until process exit, like the registrations it holds.
    static ObjectFactory* s_factory = new ObjectFactory();
    return s_factory;
}

ObjectFactory::~ObjectFactory() = default;

void ObjectFactory::registerType(const TypeInfo& type) { m_typeMap.emplace(type.typeName, type); }

// The pointer refers to the factory's own record and stays valid as more types register, since
// rehashing does not move map elements.
const ObjectFactory::TypeInfo* ObjectFactory::findType(const std::string& typeName) const
{
    const auto found = m_typeMap.find(typeName);
    return found == m_typeMap.end() ? nullptr : &found->second;
}

}  // namespace engine2d
