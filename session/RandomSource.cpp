#include "session/RandomSource.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

uint32_t SecureRandomU32()
{
    uint32_t value = 0;
    ssize_t got;
    do {
        got = getrandom(&value, sizeof(value), 0);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof(value)))
        return value;
    // getrandom is missing only on very old kernels; the library's device
    // reads the same kernel source through /dev/urandom.
    static std::mutex deviceLock;
    std::lock_guard<std::mutex> lock(deviceLock);
    static std::random_device device;
    return static_cast<uint32_t>(device());
}

uint32_t SecureRandomNonZero31()
{
    uint32_t value = 0;
    while (value == 0)
        value = SecureRandomU32() & 0x7FFFFFFFu;
    return value;
}
