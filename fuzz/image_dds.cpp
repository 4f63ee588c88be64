// DDS (S3TC) files: level counts and sizes against the bytes held.
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::DecodeAndCheck(data, size);
    return 0;
}
