// JPEG files (the player's avatar among them) through libjpeg.
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imagefuzz::DecodeAndCheck(data, size);
    return 0;
}
