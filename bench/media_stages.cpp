// Each lossless decoder stage against the bare library call (or the bare
// transform, for the byte transforms) on the same payload: a 640 x 480 RGBA
// picture (argument 0) and a 256 KB byte stream (argument 1). Throughput is
// reported over the decoded bytes; the stage should reach at least 0.9 of the
// raw figure.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "bench/media_payloads.h"
#include "media/pipeline/CCoderStage.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBuffer.h"

namespace {

Bytes Payload(int which)
{
    return which == 0 ? media_bench::Picture() : media_bench::ByteStream();
}

const char* PayloadName(int which)
{
    return which == 0 ? "640x480 RGBA picture" : "256 KB byte stream";
}

// A stage wired as the coder wires it: a byte-stream input and one output, a
// picture for the picture payload and a byte stream otherwise.
struct WiredStage {
    WiredStage(uint32_t type, int which)
    {
        CDecoder factory;
        stage = factory.CreateStage(CG_MEDIA_VIDEO, type, which == 0 ? "1" : "3", 0);
        if (!stage)
            throw std::runtime_error("stage");
        input = std::make_unique<CVideoBuffer>();
        CVideoBufferInfo format;
        format.width = format.regionWidth = 640;
        format.height = format.regionHeight = 480;
        format.pixelFormat = CG_FORMAT_BGRX;
        format.dataFormat = CG_FORMAT_STREAM;
        input->SetFormat(format, 0);
        const CDataBufferInfo* formats[1] = {&format};
        stage->SetInputFormat(1, formats);
        output = stage->CreateOutputBuffer();
        output->SetFormat(*stage->GetOutputFormats()[0], 0);
    }

    void Load(const Bytes& packet)
    {
        input->Reserve(packet.size());
        std::memcpy(input->GetData(), packet.data(), packet.size());
        input->SetSize(packet.size());
        size = packet.size();
    }

    // One packet as a whole frame. Stages reset their input once consumed; the
    // bytes stay, so restoring the size replays the same packet.
    uint32_t Frame()
    {
        input->SetSize(size);
        CDataBuffer* inputs[1] = {input.get()};
        CDataBuffer* outputs[1] = {output.get()};
        const uint32_t result = stage->Code(0, 1, CF_FINAL, inputs, outputs);
        stage->EndFrame(0, 1, CF_FINAL, inputs, outputs);
        output->Reset();  // the consumer empties a byte stream
        return result;
    }

    std::unique_ptr<CCoderStage> stage;
    std::unique_ptr<CDataBuffer> input;
    std::unique_ptr<CDataBuffer> output;
    size_t size = 0;
};

void RunStage(benchmark::State& state, uint32_t type, const Bytes& decoded, const Bytes& packet)
{
    WiredStage wired(type, static_cast<int>(state.range(0)));
    wired.Load(packet);
    if ((wired.Frame() & SR_OUTPUT) == 0) {
        state.SkipWithError("stage did not decode the payload");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(wired.Frame());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded.size()));
    state.SetLabel(PayloadName(static_cast<int>(state.range(0))));
}

void FinishRaw(benchmark::State& state, const Bytes& decoded, const Bytes& out)
{
    if (out != decoded)
        state.SkipWithError("raw call did not decode the payload");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded.size()));
    state.SetLabel(PayloadName(static_cast<int>(state.range(0))));
}

// ---- ZD: raw deflate ----

void BM_MediaStage_ZD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    RunStage(state, STAGE_DEC_ZLIB, data, DeflateRaw(data));
}

void BM_MediaRaw_ZD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    Bytes packed = DeflateRaw(data);
    Bytes out(data.size() + 4096);
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        z.next_in = packed.data();
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        benchmark::DoNotOptimize(inflate(&z, Z_SYNC_FLUSH));
    }
    inflateEnd(&z);
    out.resize(data.size());
    FinishRaw(state, data, out);
}

// ---- LZD: LZ4 block ----

void BM_MediaStage_LZD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    RunStage(state, STAGE_DEC_LZ4, data, Framed(0x4C, 0x5A, CompressLZ4Block(data), static_cast<uint32_t>(data.size())));
}

void BM_MediaRaw_LZD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    const Bytes packed = CompressLZ4Block(data);
    Bytes out(data.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                                     reinterpret_cast<char*>(out.data()),
                                                     static_cast<int>(packed.size()), static_cast<int>(out.size())));
    FinishRaw(state, data, out);
}

// ---- ZSD: Zstandard frame ----

void BM_MediaStage_ZSD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    RunStage(state, STAGE_DEC_ZSTANDARD, data,
             Framed(0x5A, 0x73, CompressZstdFrame(data), static_cast<uint32_t>(data.size())));
}

void BM_MediaRaw_ZSD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    const Bytes packed = CompressZstdFrame(data);
    Bytes out(data.size());
    ZSTD_DCtx* context = ZSTD_createDCtx();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZSTD_decompressDCtx(context, out.data(), out.size(), packed.data(), packed.size()));
    ZSTD_freeDCtx(context);
    FinishRaw(state, data, out);
}

// ---- TXD: temporal XOR. The bare transform decodes a delta frame and keeps
// the result as the next frame's reference, in one pass. ----

Bytes DeltaPacket(const Bytes& data)
{
    // The delta between two pictures with the same layout and a shifted palette.
    const Bytes next = media_bench::Picture(5);
    Bytes packet(data.size() + 1);
    packet[0] = 0;
    for (size_t i = 0; i < data.size(); ++i)
        packet[i + 1] = data[i] ^ next[i % next.size()];
    return packet;
}

void BM_MediaStage_TXD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    WiredStage wired(STAGE_DEC_TEMPORAL_XOR, static_cast<int>(state.range(0)));
    Bytes key(data.size() + 1);
    key[0] = 1;
    std::memcpy(key.data() + 1, data.data(), data.size());
    wired.Load(key);
    wired.Frame();
    wired.Load(DeltaPacket(data));
    for (auto _ : state)
        benchmark::DoNotOptimize(wired.Frame());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.SetLabel(PayloadName(static_cast<int>(state.range(0))));
}

void BM_MediaRaw_TXD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    const Bytes packet = DeltaPacket(data);
    Bytes reference = data;
    Bytes out(data.size());
    for (auto _ : state) {
        const uint8_t* delta = packet.data() + 1;
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t v = delta[i] ^ reference[i];
            out[i] = v;
            reference[i] = v;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.SetLabel(PayloadName(static_cast<int>(state.range(0))));
}

// ---- MFD: move-to-front. The bare transform is the textbook decoder. ----

void BM_MediaStage_MFD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    RunStage(state, STAGE_DEC_MOVE_TO_FRONT, data, MoveToFrontEncode(data));
}

void BM_MediaRaw_MFD(benchmark::State& state)
{
    const Bytes data = Payload(static_cast<int>(state.range(0)));
    const Bytes coded = MoveToFrontEncode(data);
    Bytes out(data.size());
    for (auto _ : state) {
        uint8_t table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<uint8_t>(i);
        for (size_t i = 0; i < coded.size(); ++i) {
            const uint8_t m = coded[i];
            const uint8_t v = table[m];
            out[i] = v;
            for (int k = m; k > 0; --k)
                table[k] = table[k - 1];
            table[0] = v;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    FinishRaw(state, data, out);
}

}  // namespace

BENCHMARK(BM_MediaStage_ZD)->Arg(0)->Arg(1);
BENCHMARK(BM_MediaRaw_ZD)->Arg(0)->Arg(1);
BENCHMARK(BM_MediaStage_LZD)->Arg(0)->Arg(1);
BENCHMARK(BM_MediaRaw_LZD)->Arg(0)->Arg(1);
BENCHMARK(BM_MediaStage_ZSD)->Arg(0)->Arg(1);
BENCHMARK(BM_MediaRaw_ZSD)->Arg(0)->Arg(1);
BENCHMARK(BM_MediaStage_TXD)->Arg(0)->Arg(1);
BENCHMARK(BM_MediaRaw_TXD)->Arg(0)->Arg(1);
// Wall clock: the stage decodes large inputs on helper threads too.
BENCHMARK(BM_MediaStage_MFD)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_MediaRaw_MFD)->Arg(0)->Arg(1)->UseRealTime();
