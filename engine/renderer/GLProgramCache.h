#pragma once
// Programs by key, process-wide: the 34 default programs exist as named,
// empty objects (their key is the cache's; their name stays empty).
#include "engine/base/Ref.h"

#include <string>
#include <utility>
#include <vector>

namespace engine2d {

class GLProgram;

class GLProgramCache : public Ref {
public:
    static GLProgramCache* getInstance();
    static void destroyInstance();

    // None when no program has that key.
    GLProgram* getGLProgram(const std::string& key) const;
    // What the "config_file_loaded" listener does: reset the five lit 3D programs.
    void reloadLightingPrograms();

    ~GLProgramCache() override;

private:
    GLProgramCache() = default;
    std::vector<std::pair<std::string, GLProgram*>> programs_; // retained, in creation order
};

} // namespace engine2d
