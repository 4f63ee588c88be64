// ".9.png" files: decoded, then their border scanned for cap insets (grey
// and RGB images must be refused, scans must stop at the image's edges).
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::DecodeAndCheck(data, size, true);
    return 0;
}
