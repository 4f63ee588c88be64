// Compressed containers as the image loader meets them: CCZ (plain and
// keyed), gzip and zlib. Output is capped; a stream that ends early stops.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/CompressionUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using engine2d::CompressionUtils;
    std::vector<unsigned char> copy(data, data + size);
    const auto length = static_cast<ptrdiff_t>(size);
    unsigned char* out = nullptr;
    if (CompressionUtils::isCczBuffer(copy.data(), length)) {
        CompressionUtils::inflateCczBuffer(copy.data(), length, &out);
        std::free(out);
        out = nullptr;
    }
    // A small cap keeps each run quick; the cap logic is the same at any size.
    CompressionUtils::inflateMemoryWithHint(data, length, &out, 1024, 4 * 1024 * 1024);
    std::free(out);
    return 0;
}
