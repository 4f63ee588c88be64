/*
 * Fills buffers from the kernel's generator, and builds the integer helpers on that one routine.
 */
#include "core/text/RandomSource.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

void SecureRandomFill(uint8_t* out, size_t length)
{
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = getrandom(out + filled, length - filled, 0);
        // getrandom may deliver fewer bytes than asked, or be interrupted by a signal; both cases
        // continue from the bytes already filled.
        if (got > 0)
            filled += static_cast<size_t>(got);
        else if (!(got < 0 && errno == EINTR))
            break;
    }
    if (filled == length)
        return;
    // getrandom is missing only on very old kernels; the library's device
    // reads the same kernel source through /dev/urandom.
    static std::mutex deviceLock;
    // The device object is shared by all callers, so its use is serialised.
    std::lock_guard<std::mutex> lock(deviceLock);
    static std::random_device device;
    for (; filled < length; ++filled)
        out[filled] = static_cast<uint8_t>(device());
}

uint32_t SecureRandomU32()
{
    uint8_t bytes[4];
    SecureRandomFill(bytes, sizeof(bytes));
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t SecureRandomNonZero31()
{
    uint32_t value = 0;
    // Clearing the top bit can leave 0, which is redrawn.
    while (value == 0)
        value = SecureRandomU32() & 0x7FFFFFFFu;
    return value;
}
