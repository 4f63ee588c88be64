// Each move-to-front path this CPU has against the scalar loop, on any input:
// the outputs must match byte for byte. The first input byte picks how many
// times the rest is repeated, so short inputs still reach the segmented path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/MoveToFrontDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t repeats = 1 + data[0] % 64;
    std::vector<uint8_t> in;
    in.reserve((size - 1) * repeats);
    for (size_t r = 0; r < repeats; ++r)
        in.insert(in.end(), data + 1, data + size);
    std::vector<uint8_t> expected(in.size());
    MoveToFrontDecodeWith(MoveToFrontPath::Scalar, in.data(), expected.data(), in.size());
    for (MoveToFrontPath path : {MoveToFrontPath::Avx2, MoveToFrontPath::Avx512Vbmi}) {
        std::vector<uint8_t> out(in.size());
        if (!MoveToFrontDecodeWith(path, in.data(), out.data(), in.size()))
            continue;
        if (out != expected)
            std::abort();
    }
    return 0;
}
