// Whole packet streams through chains of several decoder stages (see
// StageChainFuzz.h for the chains and the input layout).
#include <cstddef>
#include <cstdint>

#include "fuzz/StageChainFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    chain_fuzz::Run(data, size);
    return 0;
}
