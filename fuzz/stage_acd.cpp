// The "ACD" decoder stage on untrusted CELT packets, in each frame size,
// channel count and sample rate (layout in StagePacketFuzz.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/StagePacketFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stage_fuzz::RunCelt(data, size);
    return 0;
}
