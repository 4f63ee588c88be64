// Compile time of input-mapping texts: a typical game map (a few hundred
// directives over all four block kinds) and a 64 KB text of the same mix.
// Reported as time per KB of text ("time_per_KB", seconds with an SI prefix).
#include <benchmark/benchmark.h>

#include <string>

#include "core/text/StringUtils.h"
#include "input/InputMapParser.h"

namespace {

const char16_t* const kKeys[] = {u"A", u"B", u"C", u"D", u"E", u"F", u"G", u"H", u"SPACE", u"ENTER", u"LSHIFT",
                                 u"F1", u"F10", u"NUMPAD5", u"COMMA", u"1", u"2", u"UP", u"DOWN", u"ESC"};
const char16_t* const kTargets[] = {u"j1.b.a",       u"j1.b2",         u"j2.up",  u"k.SPACE+k.ENTER",
                                    u"a.left.x*0.5", u"a3*-1.5",       u"start",  u"coin",
                                    u"j1.shoulder.l", u"delay(100+50,start)", u"v2.5", u"none"};

// One map directive (or setting) per call, cycling through the kinds a game's map uses.
std::u16string Directive(int i)
{
    const std::u16string key = kKeys[i % std::size(kKeys)];
    switch (i % 8) {
    case 0: return u"k." + key + u"->" + kTargets[i % std::size(kTargets)];
    case 1: return u"j1.b" + std::u16string(1, static_cast<char16_t>(u'1' + i % 8)) + u"->k." + key;
    case 2: return u"p2:k." + key + u"->j1.b.b";
    case 3: return u"cycle k." + key + u",k.F2->[j1.b1,j1.b2,delay(50,j1.b3)]";
    case 4: return u"auto A-Z,F1-F12";
    case 5: return u"damping a" + std::u16string(1, static_cast<char16_t>(u'1' + i % 6)) + u"=0.25";
    case 6: return u"/* " + key + u" */ a.trig.r*7.999756->a6";
    default: return u"version>=4?diagonals=off";
    }
}

// Blocks of about 40 directives until the text reaches the wanted size.
std::u16string MakeText(size_t directives, size_t minimumChars)
{
    std::u16string text = u"vj{count=2;autocenter0=off;senddpad0=on}\nswipe{mouseboost=1.5;touchscaling=2}\n";
    size_t made = 0;
    while (made < directives || text.size() < minimumChars) {
        text += u"map{automapfire=4;autocoinstart=1";
        for (int i = 0; i < 40; ++i, ++made)
            text += u";\n  " + Directive(static_cast<int>(made));
        text += u"}\nvkeymap{k.A->k.B;auto 0-9;cycle k.TAB,k.CAPSLOCK->[k.X,k.Y]}\n";
    }
    return text;
}

void Compile(benchmark::State& state, const std::u16string& text)
{
    for (auto _ : state) {
        PlayerInputMap map;  // fresh, so delays and cycles do not pile up across iterations
        std::u16string error;
        const bool ok = ParseInputMap(text, map, error, false, 0);
        benchmark::DoNotOptimize(ok);
        if (!ok) {
            static std::string message;
            message = "the benchmark text does not compile: " + WideToUTF8(error);
            state.SkipWithError(message.c_str());
            break;
        }
    }
    const double kilobytes = static_cast<double>(text.size()) / 1024.0;  // one character per byte of source
    state.counters["KB"] = kilobytes;
    // Seconds of CPU per KB, printed with an SI prefix (u = microseconds).
    state.counters["time_per_KB"] = benchmark::Counter(kilobytes * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_InputMapCompileTypical(benchmark::State& state)
{
    static const std::u16string text = MakeText(300, 0);
    Compile(state, text);
}
BENCHMARK(BM_InputMapCompileTypical)->Unit(benchmark::kMicrosecond);

void BM_InputMapCompile64KB(benchmark::State& state)
{
    static const std::u16string text = MakeText(0, 64 * 1024);
    Compile(state, text);
}
BENCHMARK(BM_InputMapCompile64KB)->Unit(benchmark::kMicrosecond);

}  // namespace
