// Wires the engine's factories before any test: a Director made before the
// wiring (by a scene, a label or a sprite) has no texture cache, and which
// test makes it first depends on the order the tests run in.
#include <gtest/gtest.h>

#include "engine/window/EngineWiring.h"

namespace {

class EngineWiringEnvironment : public ::testing::Environment {
public:
    void SetUp() override { engine2d::InstallEngineWiring(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EngineWiringEnvironment);

}  // namespace
