// The "HD" decoder stage on untrusted H.264 chunks, behind the input stage,
// for a few declared picture sizes (layout in StagePacketFuzz.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/StagePacketFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stage_fuzz::RunH264(data, size);
    return 0;
}
