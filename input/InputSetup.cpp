/*
 * Copies a received buffer into the fixed-size set-up, ignoring bytes beyond SIZE.
 */
#include "input/InputSetup.h"

#include <algorithm>
#include <cstring>

InputSetup InputSetup::FromBytes(const uint8_t* data, size_t length)
{
    InputSetup setup;
    if (data)
        std::memcpy(setup.bytes.data(), data, std::min(length, SIZE));
    return setup;
}
