// The input target's hot paths: one poll with four players, four moving
// gamepads and a typical 320-directive map (time and heap allocations per
// poll; the target is none), one key event through signal dispatch to the
// sink call, and the pure mapper's step for one player on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "BenchAllocations.h"
#include "core/os/osa_time.h"
#include "input/CACInputTarget.h"
#include "input/CCGInputSink.h"
#include "input/InputMapParser.h"
#include "input/InputMapper.h"
#include "input/ControllerSource.h"
#include "input/PlatformController.h"
#include "input/SignalCode.h"

// Heap allocations are counted only while a benchmark asks for it on its own
// thread, so the other benchmarks in this binary pay one thread-local test.
using benchalloc::t_allocations;
using benchalloc::t_countAllocations;

namespace {

using QuorvellaConnection::CACInputTarget;

// Counts the calls that carry input and drops their contents. Pause, slot requests, ticks and map
// submissions leave the counter alone, because the key benchmark compares it exactly with its
// number of events. GetPlayerCount answers 4, to match the four pads of the poll benchmark.
class NullSink final : public CCGInputSink {
public:
    uint64_t calls = 0;
    void SubmitJoystickInput(unsigned, unsigned, uint16_t, bool) override { ++calls; }
    void SubmitAnalogueJoystick(unsigned, uint16_t, bool) override { ++calls; }
    void SubmitAnalogue(unsigned, uint16_t, uint16_t, uint16_t, std::span<const int32_t>) override { ++calls; }
    void SubmitPauseControl(int, uint8_t) override {}
    void SubmitCoin(int, bool) override { ++calls; }
    void SubmitStart(int, bool) override { ++calls; }
    void SubmitKeyboard(int, int, bool) override { ++calls; }
    void RequestLocalPlayerSlot(int) override {}
    int GetPlayerCount() override { return 4; }
    void Tick(uint32_t) override {}
    void SubmitRaw(const RawInputRecord*) override { ++calls; }
    void SubmitInputMap(const std::u16string&, int) override {}
};

// Time stands still until a benchmark adds to now, so time-dependent mapping sees the same
// millisecond steps on a fast machine as on a slow one.
class StepClock final : public OSATimeProvider {
public:
    uint64_t now = 1000000;
    uint64_t GetTimeMs() override { return now; }
};

// Four gamepads whose sticks sweep and whose buttons change every few polls.
class MovingPads final : public ControllerSource {
public:
    uint32_t step = 0;
    void Update() override { ++step; }
    // A negative id yields no input forms and leaves the reading untouched. Any other id gets a
    // state computed from step and the id alone, so runs repeat exactly and pads read between two
    // Update calls share one step.
    InputFormSet GetReading(GamepadIndex id, ControllerReading& reading) override
    {
        const int i = id.Value();
        if (i < 0)
            return 0;
        ControllerState s;
        // The subtraction is unsigned and wraps; the cast to 16 bits brings back the signed value.
        // Step 1 on pad 0 gives 97 - 32768 = -32671. The i term offsets the pads, so they do not
        // move in unison.
        s.leftX = static_cast<int16_t>(((step * 97 + i * 1000) % 65536) - 32768);
        s.leftY = static_cast<int16_t>(((step * 31 + i * 7000) % 65536) - 32768);
        s.rightX = static_cast<int16_t>(s.leftY / 2);
        // The button flips every 8 steps, and neighbouring pads hold opposite ones: at step 8, pad
        // 0 computes 1 and gets 0x1000, while pad 1 computes 2 and gets 0x0004.
        s.buttons = ((step / 8 + i) & 1) ? 0x1000 : 0x0004;
        s.rightTrigger = static_cast<uint8_t>(step * 3);
        reading.state.Merge(s);
        return kInputFormsGamepad;
    }
    bool HasController(GamepadIndex id) override { return id.Value() >= 0; }
    void LogControllers(int) override {}
    std::set<int> GetNotifiableControllers() override { return {}; }
};

// A game's map: 320 directives over keys, buttons, sticks, delays, cycles and settings.
std::u16string TypicalMap()
{
    static const char16_t* const kKeys[] = {u"A", u"B", u"C", u"D", u"E", u"F", u"G", u"H", u"I", u"J",
                                            u"K", u"L", u"M", u"N", u"O", u"P", u"Q", u"R", u"S", u"T"};
    static const char16_t* const kTargets[] = {u"j1.b.a", u"j1.b2", u"j2.up", u"k.SPACE+k.ENTER", u"a1*0.5",
                                               u"a3*-1.5", u"start", u"coin", u"delay(100+50,start)", u"v2.5"};
    // F5 appears nowhere else in the text: the loop below uses the keys A to T and F2. The key
    // benchmark needs this single mapping to get one sink call per event.
    std::u16string text = u"map{diagonals=on;damping a1=0.5;damping a2=0.5;k.F5->k.F6";
    for (int i = 0; i < 320; ++i) {
        const std::u16string key = kKeys[i % 20];
        text += u";";
        // Four kinds in turn, 80 of each. For example, i = 4 gives "k.E->a1*0.5" and i = 5 gives
        // "j1.b6->k.F".
        switch (i % 4) {
        case 0: text += u"k." + key + u"->" + kTargets[i % 10]; break;
        case 1: text += u"j1.b" + std::u16string(1, char16_t(u'1' + i % 8)) + u"->k." + key; break;
        case 2: text += u"cycle k." + key + u",k.F2->[j1.b1,j1.b2]"; break;
        default: text += u"j1.shoulder.l->j1.b5+k." + key; break;
        }
    }
    return text + u"}";
}

void BM_InputTargetPoll4Players(benchmark::State& state)
{
    // The target and the controllers hold pointers to the objects declared before them. Locals are
    // destroyed in reverse order, so keep this order for those objects to outlive their users.
    NullSink sink;
    StepClock clock;
    MovingPads pads;
    PlatformController controllers;
    // The controllers and the target each have their own time provider. Both get the same clock,
    // so they agree on the time at every poll.
    controllers.TimeProvider().Override(&clock);
    controllers.AddSource(&pads);
    CACInputTarget target(&sink, 0, &controllers, 1);
    target.TimeProvider().Override(&clock);
    target.NotePollingThreadStarted();
    InputSetup setup;
    setup.bytes[0] = setup.bytes[1] = 0xFF;
    setup.bytes[2] = 6;  // analogue and digital: every path of the mapping runs
    target.ReceiveInputSetup(setup);
    target.ResetMapper(TypicalMap());
    SaveInputThreadId();
    for (int i = 0; i < 2000; ++i) {  // warm-up: containers reach their working size
        clock.now += 1;
        target.PollLocked();
    }
    uint64_t polls = 0;
    // Counting starts after the warm-up, which leaves first-use growth of the containers out of
    // the result.
    t_allocations = 0;
    t_countAllocations = true;
    for (auto _ : state) {
        clock.now += 1;
        // True on the first poll and every sixteenth after it, so the cost of a displayed frame is
        // spread over the average.
        if (polls++ % 16 == 0)
            target.OnFrameDisplayed();
        target.PollLocked();
    }
    // Switched off before the counters are written, since adding an entry to state.counters
    // allocates too.
    t_countAllocations = false;
    state.counters["allocs_per_poll"] = static_cast<double>(t_allocations) / static_cast<double>(polls);
    state.counters["sink_calls_per_poll"] = static_cast<double>(sink.calls) / static_cast<double>(polls);
}
BENCHMARK(BM_InputTargetPoll4Players)->Unit(benchmark::kMicrosecond);

void BM_InputTargetKeyToSink(benchmark::State& state)
{
    NullSink sink;
    // No controllers are passed, so the dispatched key events are the input being measured.
    CACInputTarget target(&sink, 0, nullptr, 1);
    target.ResetMapper(TypicalMap());
    bool pressed = false;
    t_allocations = 0;
    t_countAllocations = true;
    for (auto _ : state) {
        // Alternates press and release, starting with a press, so each event changes the key's
        // state.
        pressed = !pressed;
        target.DispatchButton(0, SignalCode::Key(66), pressed);  // F5 -> F6, straight to the sink
    }
    t_countAllocations = false;
    state.counters["allocs_per_event"] =
        static_cast<double>(t_allocations) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    // Guards the measurement: a key that was dropped, or mapped to several outputs, would make the
    // time per event meaningless. The comparison is exact, so any new counted call in NullSink's
    // path fails the run.
    if (sink.calls != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("the key did not reach the sink once per event");
}
BENCHMARK(BM_InputTargetKeyToSink);

void BM_InputMapperPadStep(benchmark::State& state)
{
    using namespace QuorvellaConnection;
    PlayerInputMap map;
    std::u16string error;
    ParseInputMap(TypicalMap(), map, error, true, 0);
    PlayerSignalState signals;
    // Each mode keeps one position per cycle of its own list, starting at 0. The sizes come from
    // the parsed map, so this has to follow ParseInputMap.
    signals.cyclePositions[MAPPER_MODE_GAME].assign(map.cycles.size(), 0);
    signals.cyclePositions[MAPPER_MODE_TYPING].assign(map.keyboardCycles.size(), 0);
    const MapperContext context{0, 6, MAPPER_MODE_GAME};  // analogue and digital, as the poll benchmark
    MappedSignals out;
    // Reserved before counting begins, so storage for up to 64 signals does not show up as
    // allocations in the loop.
    out.reserve(64);
    uint32_t step = 0;
    uint64_t produced = 0;
    t_allocations = 0;
    t_countAllocations = true;
    for (auto _ : state) {
        ++step;
        ControllerState pad;
        // The same sweep as pad 0 of MovingPads, but without the right stick, so the two
        // benchmarks feed the mapper similar movement.
        pad.leftX = static_cast<int16_t>(((step * 97) % 65536) - 32768);
        pad.leftY = static_cast<int16_t>(((step * 31) % 65536) - 32768);
        pad.buttons = ((step / 8) & 1) ? 0x1000 : 0x0004;
        pad.rightTrigger = static_cast<uint8_t>(step * 3);
        out.clear();
        // The frame argument is true on every sixteenth step, the same ratio as OnFrameDisplayed
        // in the poll benchmark.
        InputMapper::MapControllerState(context, map, signals, 0, pad, 0.001f, step % 16 == 0, out);
        produced += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    t_countAllocations = false;
    const double steps = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["allocs_per_step"] = static_cast<double>(t_allocations) / steps;
    state.counters["signals_per_step"] = static_cast<double>(produced) / steps;
}
BENCHMARK(BM_InputMapperPadStep);

}  // namespace
