/*
 * Stateless number, clock and version helpers; the numeric ones define a result for inputs where
 * the plain operation would not.
 */
#include "engine/base/EngineUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace engine2d {

double EngineUtils::atof(const char* text)
{
    if (text == nullptr)
        return 0.0;
    // Cut 8 characters after the first "." when it lies early enough for the
    // cut to fit in the buffer; later dots are left to the C library.
    constexpr size_t kBufferSize = 256;
    // A dot at index 247 puts the cut at 255, the last byte of the buffer. "3.14159265" has its
    // dot at 1, is cut at 9 and reads as 3.1415926.
    constexpr size_t kDotLimit = 248;
    char buffer[kBufferSize];
    std::strncpy(buffer, text, kBufferSize - 1);
    buffer[kBufferSize - 1] = '\0';
    const char* dot = std::strchr(buffer, '.');
    if (dot != nullptr && static_cast<size_t>(dot - buffer) < kDotLimit)
        buffer[(dot - buffer) + 8] = '\0';
    return std::atof(buffer);
}

// Smears the top set bit of x - 1 downwards, then adds one: 5 gives 4, then 7, then 8. Subtracting
// first keeps 8 at 8. Above 2^31 the sum wraps to 0.
unsigned int EngineUtils::nextPowerOfTwo(unsigned int x)
{
    x = x - 1;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;
}

int64_t EngineUtils::timeInMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int EngineUtils::truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

const char* engineVersion()
{
    return "engine2d-3.15.1";
}

}  // namespace engine2d
