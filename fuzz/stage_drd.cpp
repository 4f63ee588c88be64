// The "DRD" decoder stage on untrusted parameter texts and control streams,
// in each pixel format and a few picture sizes (layout in StagePacketFuzz.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/StagePacketFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stage_fuzz::RunDiff(data, size);
    return 0;
}
