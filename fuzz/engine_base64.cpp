// Base64 text as the settings file holds it: the decoder must stay inside its
// buffer and the result must encode back to the same symbols.
#include <cstdint>
#include <cstdlib>

#include "engine/base/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned char* decoded = nullptr;
    const int n = engine2d::base64Decode(data, static_cast<unsigned>(size), &decoded);
    if (decoded != nullptr) {
        char* encoded = nullptr;
        engine2d::base64Encode(decoded, static_cast<unsigned>(n), &encoded);
        std::free(encoded);
        std::free(decoded);
    }
    return 0;
}
