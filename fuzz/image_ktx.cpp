// KTX (ATC) files: key-value data and per-level size words.
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::DecodeAndCheck(data, size);
    return 0;
}
