/*
 * Seeds the shared generator with one value drawn from the random device.
 */
#include "engine/base/RandomSource.h"

namespace engine2d {

std::mt19937& RandomSource::engine()
{
    static std::mt19937 generator([] {
        std::random_device device;
        return device();
    }());
    return generator;
}

}  // namespace engine2d
