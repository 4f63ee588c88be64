/*
 * Copies up to 40 received bytes into a zero-filled set-up; longer input is cut.
 */
#include "input/RawInputSetup.h"

#include <algorithm>
#include <cstring>

RawInputSetup RawInputSetup::FromBytes(const uint8_t* data, size_t length)
{
    RawInputSetup setup;
    if (data)
        std::memcpy(setup.bytes.data(), data, std::min(length, SIZE));
    return setup;
}

