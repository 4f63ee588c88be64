// The "ZD" decoder stage on untrusted packets, behind the input stage, in each
// stream configuration (see MediaStageFuzz.h for the input layout).
#include <cstddef>
#include <cstdint>

#include "fuzz/MediaStageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    media_fuzz::Run("ZD", data, size);
    return 0;
}
