#include "session/net/WrapAwareDiff.h"

int32_t SequenceDiff16(uint32_t a, uint32_t b)
{
    const int32_t first = static_cast<int32_t>(a & 0xFFFFu);
    const int32_t last = static_cast<int32_t>(b & 0xFFFFu);
    const int32_t difference = last - first;
    if (difference > 32767)
        return difference - 32768;
    if (first - last > 32767)
        return difference + 32768;
    return difference;
}

int32_t TimeDiffMs(uint32_t first, uint32_t last)
{
    // The modular difference read as signed is the nearest distance either way
    // round. (Adding half the range to `last` once the 64-bit difference is
    // large, as an older form did, turned a 512 ms gap across the wrap into
    // about -2^31 and poisoned the ping statistics once every 49.7 days.)
    return static_cast<int32_t>(last - first);
}

uint32_t FrameDistance16(uint32_t a, uint32_t b)
{
    const uint32_t first = a & 0xFFFFu;
    const uint32_t last = b & 0xFFFFu;
    if (last >= first)
        return last - first;
    return last + 65535u - first;
}
