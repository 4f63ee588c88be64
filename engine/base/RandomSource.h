#pragma once
// The engine's process-wide random engine.
#include <random>

namespace engine2d {

class RandomSource {
public:
    // Created and seeded once from the platform's random device on first use
    // (thread-safe); drawing from it is not locked.
    static std::mt19937& engine();
};

}  // namespace engine2d
