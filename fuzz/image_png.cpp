// PNG files as the front end and the files on disk deliver them (any colour type, depth, interlacing).
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::DecodeAndCheck(data, size);
    return 0;
}
