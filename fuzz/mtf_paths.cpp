// Each move-to-front path this CPU has against the scalar loop, on any input:
// the outputs must match byte for byte, decoded whole and decoded in segments
// by a pool. The first input byte picks how many times the rest is repeated,
// so short inputs still reach the split paths; the second picks the pool's
// smallest segment, so segment edges fall anywhere in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/stages/MoveToFrontDecode.h"
#include "media/stages/MoveToFrontPool.h"

namespace {

// Pools for segments of at least 1, 2, 4, ... 128 bytes: threads are started
// once, not per input. Stopped and joined at exit.
struct Pools {
    static constexpr int kCount = 8;
    std::unique_ptr<MoveToFrontPool> pools[kCount];
    Pools()
    {
        for (int i = 0; i < kCount; ++i)
            pools[i] = std::make_unique<MoveToFrontPool>(MoveToFrontPool::kMaxWorkers, size_t{1} << i);
    }
    ~Pools()
    {
        for (auto& pool : pools)
            pool->Stop();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Pools pools;
    if (size == 0)
        return 0;
    const size_t repeats = 1 + data[0] % 64;
    MoveToFrontPool& pool = *pools.pools[size > 1 ? data[1] % Pools::kCount : 0];
    std::vector<uint8_t> in;
    in.reserve((size - 1) * repeats);
    for (size_t r = 0; r < repeats; ++r)
        in.insert(in.end(), data + 1, data + size);
    std::vector<uint8_t> expected(in.size());
    MoveToFrontDecodeWith(MoveToFrontPath::Scalar, in.data(), expected.data(), in.size());
    for (MoveToFrontPath path : {MoveToFrontPath::Scalar, MoveToFrontPath::Avx2, MoveToFrontPath::Avx512Vbmi}) {
        std::vector<uint8_t> out(in.size());
        if (!MoveToFrontDecodeWith(path, in.data(), out.data(), in.size()))
            continue;
        if (out != expected)
            std::abort();
        std::vector<uint8_t> split(in.size());
        if (!pool.Decode(path, in.data(), split.data(), in.size()) || split != expected)
            std::abort();
    }
    return 0;
}
