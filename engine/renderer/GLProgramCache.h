#pragma once
// Programs by key, process-wide: the 34 default programs exist as named,
// empty objects (their key is the cache's; their name stays empty).
#include "engine/base/Ref.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace engine2d {

class GLProgram;

class GLProgramCache : public Ref {
public:
    // None when the "config_file_loaded" listener cannot be registered.
    static GLProgramCache* getInstance();
    static void destroyInstance();

    // The event dispatcher lives above this layer: the director hands in how
    // to add a custom listener (event name, priority, callback; the listener
    // or none) and how to remove it. Without them no listener is registered.
    struct ListenerHooks {
        std::function<Ref*(const char* eventName, int priority, std::function<void()> callback)> add;
        std::function<void(Ref* listener)> remove;
    };
    static void setListenerHooks(ListenerHooks hooks);

    // None when no program has that key.
    GLProgram* getGLProgram(const std::string& key) const;
    // What the "config_file_loaded" listener does: reset the five lit 3D programs.
    void reloadLightingPrograms();

    ~GLProgramCache() override;

private:
    GLProgramCache() = default;
    Ref* configListener_ = nullptr; // retained
    std::vector<std::pair<std::string, GLProgram*>> programs_; // retained, in creation order
};

} // namespace engine2d
