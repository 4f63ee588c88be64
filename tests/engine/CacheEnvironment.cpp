// Process-wide caches the nodes under test fill, emptied once at the end so
// the leak checker sees only real leaks.
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"

#include <gtest/gtest.h>

namespace {

class CacheEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        engine2d::GLProgramState::destroyCache();
        engine2d::GLProgramCache::destroyInstance();
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CacheEnvironment);

} // namespace
