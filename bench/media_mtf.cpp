// Move-to-front decoding, each CPU path on its own (argument 0: path as
// MoveToFrontPath, argument 1: 0 the 640 x 480 picture, 1 the 256 KB byte
// stream). A path this CPU lacks is reported as skipped. The pool runs each
// path in segments on the caller and its helper threads, so it is timed by the
// wall clock (the caller's CPU time leaves the helpers out).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/media_payloads.h"
#include "media/stages/MoveToFrontDecode.h"
#include "media/stages/MoveToFrontPool.h"

namespace {

// pool: null decodes on the calling thread alone.
void RunPath(benchmark::State& state, MoveToFrontPool* pool)
{
    const auto path = static_cast<MoveToFrontPath>(state.range(0));
    const bool picture = state.range(1) == 0;
    if (!MoveToFrontPathAvailable(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    const Bytes data = picture ? media_bench::Picture() : media_bench::ByteStream();
    const Bytes coded = MoveToFrontEncode(data);
    Bytes out(coded.size());
    for (auto _ : state) {
        if (pool)
            pool->Decode(path, coded.data(), out.data(), coded.size());
        else
            MoveToFrontDecodeWith(path, coded.data(), out.data(), coded.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != data)
        state.SkipWithError("decoded bytes differ from the payload");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    std::string label = MoveToFrontPathName(path);
    if (pool)
        label += ", " + std::to_string(pool->SegmentCount(coded.size())) + " segments";
    state.SetLabel(label + (picture ? ", 640x480 RGBA picture" : ", 256 KB byte stream"));
}

void BM_MoveToFront_Path(benchmark::State& state)
{
    RunPath(state, nullptr);
}

void BM_MoveToFront_Pool(benchmark::State& state)
{
    MoveToFrontPool pool;
    RunPath(state, &pool);
    pool.Stop();
}

}  // namespace

BENCHMARK(BM_MoveToFront_Path)
    ->ArgsProduct({{static_cast<int64_t>(MoveToFrontPath::Scalar), static_cast<int64_t>(MoveToFrontPath::Avx2),
                    static_cast<int64_t>(MoveToFrontPath::Avx512Vbmi)},
                   {0, 1}});
BENCHMARK(BM_MoveToFront_Pool)
    ->ArgsProduct({{static_cast<int64_t>(MoveToFrontPath::Scalar), static_cast<int64_t>(MoveToFrontPath::Avx2),
                    static_cast<int64_t>(MoveToFrontPath::Avx512Vbmi)},
                   {0, 1}})
    ->UseRealTime();
