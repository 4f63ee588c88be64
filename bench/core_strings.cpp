// Text paths that run per session start, per front-end message and per
// statistics report: the session-URL getter, UTF conversions and JSON.
#include <benchmark/benchmark.h>

#include <string>

#include "core/text/StringUtils.h"
#include "core/text/json11.h"

namespace {

// Times text helpers on fixed inputs that are built before each timed loop, so only the call
// itself is measured. Each result goes through DoNotOptimize, which keeps the compiler from
// dropping the call. The two JSON benchmarks share one document: one parses its text every pass,
// the other parses it once and dumps the value every pass.
const std::u16string kSessionUrl =
    u"quorvella://server=10.20.30.40&port=9000&gameid=game-1234&sessionId=%7Babcdef01-2345%7D"
    u"&userId=u-998877&requestId=r-1&frameRate=59.94&novideo=0&control=map%7Bk.A-%3Ek.B%7D";

void BM_GetURLParameterLastKey(benchmark::State& state)
{
    // control is the last of nine keys, and its value is percent-encoded.
    for (auto _ : state)
        benchmark::DoNotOptimize(GetURLParameter(kSessionUrl, u"control"));
}
BENCHMARK(BM_GetURLParameterLastKey);

void BM_UTF8ToWide(benchmark::State& state)
{
    std::string text;
    // Each piece is 20 bytes and holds one-, two-, three- and four-byte sequences, so the text is
    // 1280 bytes.
    for (int i = 0; i < 64; ++i)
        text += "Quorvella \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    for (auto _ : state)
        benchmark::DoNotOptimize(UTF8ToWide(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UTF8ToWide);

std::string StatsDocument()
{
    json11::Json::object stats;
    for (int i = 0; i < 33; ++i)
        stats["Stat" + std::to_string(i)] = std::to_string(i * 1234);
    return json11::Json(stats).dump();
}

void BM_Json11ParseStats(benchmark::State& state)
{
    const std::string text = StatsDocument();
    std::string err;
    for (auto _ : state)
        benchmark::DoNotOptimize(json11::Json::parse(text, err));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Json11ParseStats);

void BM_Json11DumpStats(benchmark::State& state)
{
    std::string err;
    const json11::Json value = json11::Json::parse(StatsDocument(), err);
    for (auto _ : state)
        benchmark::DoNotOptimize(value.dump());
}
BENCHMARK(BM_Json11DumpStats);

}   // namespace
