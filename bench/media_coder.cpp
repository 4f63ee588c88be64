// The coder's own cost per frame (queue, statistics, the input stage's copy)
// on a tiny packet, where the stages' work is negligible; target: under 20 us.
// Then whole pipelines on the 640 x 480 picture for comparison with the
// stage figures of media_stages.cpp.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/media_payloads.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBuffer.h"

namespace {


std::unique_ptr<CVideoBuffer> Packet(const Bytes& bytes)
{
    auto packet = std::make_unique<CVideoBuffer>();
    packet->Overwrite(bytes.data(), bytes.size(), false);
    return packet;
}

void RunPipeline(benchmark::State& state, const char* method, const Bytes& packetBytes, size_t decodedBytes)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    if (!decoder.Setup(method)) {
        state.SkipWithError("set-up failed");
        return;
    }
    auto packet = Packet(packetBytes);
    auto frame = [&] {
        decoder.Code(0, packet.get(), CF_FINAL);
        const int result = decoder.EndFrame();
        if (CDataBuffer* out = decoder.GetOutputBuffer())
            out->Reset();
        return result;
    };
    if (frame() != CR_READY) {
        state.SkipWithError("pipeline did not produce a frame");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
    if (decodedBytes)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decodedBytes));
}

// Per-frame overhead: one 16-byte packet through the input stage alone, and
// through the input stage and a byte transform (two steps, a forwarded item).
void BM_MediaCoderOverhead_InputOnly(benchmark::State& state)
{
    RunPipeline(state, "[I:[2,2,1,3]]", Bytes(16, 7), 0);
}

void BM_MediaCoderOverhead_TwoSteps(benchmark::State& state)
{
    RunPipeline(state, "[I:[2,2,1,3]][MFD:3]", Bytes(16, 7), 0);
}

void BM_MediaCoder_LZD_Picture(benchmark::State& state)
{
    const Bytes picture = media_bench::Picture();
    RunPipeline(state, "[I:[640,480,1,3]][LZD:1]",
                Framed(0x4C, 0x5A, CompressLZ4Block(picture), static_cast<uint32_t>(picture.size())), picture.size());
}

void BM_MediaCoder_ZSD_Picture(benchmark::State& state)
{
    const Bytes picture = media_bench::Picture();
    RunPipeline(state, "[I:[640,480,1,3]][ZSD:1]",
                Framed(0x5A, 0x73, CompressZstdFrame(picture), static_cast<uint32_t>(picture.size())), picture.size());
}

void BM_MediaCoder_ZD_Picture(benchmark::State& state)
{
    const Bytes picture = media_bench::Picture();
    RunPipeline(state, "[I:[640,480,1,3]][ZD:1]", DeflateRaw(picture), picture.size());
}

}  // namespace

BENCHMARK(BM_MediaCoderOverhead_InputOnly);
BENCHMARK(BM_MediaCoderOverhead_TwoSteps);
BENCHMARK(BM_MediaCoder_LZD_Picture);
BENCHMARK(BM_MediaCoder_ZSD_Picture);
BENCHMARK(BM_MediaCoder_ZD_Picture);
