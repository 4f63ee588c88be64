// PKM (ETC1) files: header sizes against the blocks held.
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::DecodeAndCheck(data, size);
    return 0;
}
