#pragma once
// Maps a type name to a function that makes an initialised, autoreleased
// instance of that type, for data-driven creation.
//
// Registration: a type's TypeInfo registers itself when constructed. A layer
// constructs its TypeInfos inside an explicit registration function that the
// application calls at start (for the widgets, engine2d::ui::registerWidgetTypes)
// rather than as static members: the linker drops an object file of a static
// library that nothing references, and its static registrations with it.
// Main thread (or start-up) only: the factory takes no lock.
#include <functional>
#include <string>
#include <unordered_map>

namespace engine2d {

class Ref;

class ObjectFactory {
public:
    // Returns a new autoreleased object, or null when its initialisation failed.
    using Instance = Ref* (*)();
    using InstanceFunc = std::function<Ref*()>;

    struct TypeInfo {
        TypeInfo() = default;
        // Registers the record with the factory at once.
        TypeInfo(const std::string& typeName, Instance creator);

        std::string typeName;
        Instance creator = nullptr;
        InstanceFunc creatorFunction;  // an alternative creator; unused so far
    };

    static ObjectFactory* getInstance();
    virtual ~ObjectFactory();

    // The first record under a name stays; a later one is dropped.
    void registerType(const TypeInfo& type);
    // Null when the name is unknown.
    const TypeInfo* findType(const std::string& typeName) const;
    size_t getTypeCount() const { return m_typeMap.size(); }

private:
    ObjectFactory() = default;
    std::unordered_map<std::string, TypeInfo> m_typeMap;
};

}  // namespace engine2d
