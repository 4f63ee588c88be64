// The input target: signal dispatch per kind, start pulses per player, delays
// and cycles, the controller mapping (dead zones, sectors, triggers, damping,
// tracked pointer), the poll's start taps, raw records byte for byte, player
// and gamepad selection, and the main thread writing input while polls run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "FakeInputSink.h"
#include "InputMapTestSupport.h"
#include "input/CACInputTarget.h"
#include "input/KeyStateSource.h"
#include "input/PlatformController.h"
#include "input/SignalCode.h"
#include "support/CapturingLogDestination.h"

using QuorvellaConnection::CACInputTarget;
using QuorvellaConnection::GamepadIdList;

namespace {

// Stream key numbers, which the key map and the sink's "key" calls use. The application numbers
// the same keys differently: TranslateKeyCode turns its 65 ('A') into 36, so the two must not be
// mixed in an expectation.
constexpr uint32_t kKeyA = 36;
constexpr uint32_t kKeyB = 37;
constexpr uint32_t kKeyC = 38;
using inputtest::J1;
using inputtest::K;
// The low bits hold the scale as a fixed-point number in which 0x1000 is 1.0. The dispatch table
// shows the same with Analogue(0, 0x800), where a level taken as 1 comes out as 0.5.
constexpr uint32_t kAxis0 = 0x04001000;  // a1 at scale 1.0

// Every key up unless the test presses it; the application has the focus.
class FakeKeys final : public KeyStateSource {
public:
    std::atomic<bool> focused{true};
    // Holds the application's virtual key code, not a stream key: tests store 'A' (65) here and
    // expect key 36 at the sink.
    std::atomic<uint8_t> down{0};  // one virtual key at most
    bool IsAppFocused() override { return focused.load(); }
    // Virtual key 0 is refused before the comparison, because down is 0 while nothing is pressed
    // and key 0 would otherwise count as held.
    bool IsVirtualKeyDown(uint8_t virtualKey) override { return virtualKey != 0 && virtualKey == down.load(); }
};

// Builds the setup that selects the mapping style the tests vary. The style is cut to one byte, so
// a value above 255 would not survive; the tests use 3 to 10.
InputSetup SetupWithStyle(uint16_t style)
{
    InputSetup setup;
    setup.bytes[0] = 0xFF;
    setup.bytes[1] = 0xFF;
    setup.bytes[2] = static_cast<uint8_t>(style);
    return setup;
}

// Keeps the matching calls in the order they were made. A comparison on the result therefore
// checks the order within one operation, but says nothing of how it interleaves with others.
std::vector<SinkCall> Only(const std::vector<SinkCall>& calls, const std::string& op)
{
    std::vector<SinkCall> out;
    for (const SinkCall& call : calls)
        if (call.op == op)
            out.push_back(call);
    return out;
}

// A raw record's header bytes, then a payload appended.
std::vector<int32_t> Header(int length, int kind, int frames, int ms)
{
    // One int stands for one byte. The length is little-endian and counts these 16 bytes too, so a
    // two-byte payload needs 18. Frames and milliseconds fill just the lowest byte of their
    // fields, so expected values must stay below 256.
    return {0, 0, length & 0xFF, length >> 8, kind, 0, 0, 0, frames, 0, 0, 0, ms, 0, 0, 0};
}
// Takes the first vector by value, so the payload is appended to a copy and the caller's header
// stays as it was.
std::vector<int32_t> Cat(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Positive y is up, as the direction table expects. The buttons are the pad's own bits and not the
// sink's switch bits: pad bit 0x1000 (A) arrives at the sink as 0x10.
ControllerState Stick(int16_t lx, int16_t ly, uint32_t buttons = 0)
{
    ControllerState s;
    s.leftX = lx;
    s.leftY = ly;
    s.buttons = buttons;
    return s;
}

// Runs a target on the test's own thread against a recording sink, a settable clock and fake keys.
// Make builds the target, Map gives it a setup and a map, and then events are passed in or polls
// run by hand, after which the sink's calls are compared. Nothing advances by itself: delays and
// pulses end only when a test moves the clock and polls.
class InputTargetTest : public testing::Test {
protected:
    // The key source is set before the first target exists, and Make comes last because it needs
    // the sink and clock ready. Two players is the default that tests override through the sink.
    void SetUp() override
    {
        SetKeyStateSource(&keys);
        SaveInputThreadId();
        sink.playerCount = 2;
        Make(0);
    }
    // The target goes first, while everything it points to still exists. The global key source
    // must then be cleared, since it points into this fixture and would dangle in the next test.
    void TearDown() override
    {
        target.reset();
        SetKeyStateSource(nullptr);
    }
    void Make(int gameStyle, PlatformController* controllers = nullptr)
    {
        // Assigning the new target alone would construct it before destroying the old one, leaving
        // two targets on the same sink for a moment. Resetting first avoids that.
        target.reset();
        target = std::make_unique<CACInputTarget>(&sink, gameStyle, controllers, 1);
        // Pulses, delays and stale pointers are measured on this clock, so tests can check limits
        // to the millisecond without sleeping.
        target->TimeProvider().Override(&clock);
        target->NotePollingThreadStarted();
    }
    // Sends the setup before the map, then checks that the map parsed: ResetMapper returns an
    // empty text on success and an error otherwise. The calls these two steps cause are thrown
    // away, so a test starts with an empty log.
    void Map(const std::u16string& text, uint16_t style = 8)
    {
        target->ReceiveInputSetup(SetupWithStyle(style));
        EXPECT_EQ(target->ResetMapper(text), u"");
        sink.TakeCalls();
    }
    // The test plays the controller pump: the controllers update (and hand
    // their changes over) right before each poll.
    void PollAt(uint64_t ms)
    {
        // The clock moves before the update because the controllers of PolledTargetTest read the
        // same clock, and both halves of a poll must see one time.
        clock.Set(ms);
        if (pumped)
            pumped->Update();
        target->PollLocked();
    }

    // The same at the clock's current time.
    void PumpAndPoll()
    {
        // Serves the raw record test, where the clock has to stay put so that the milliseconds in
        // the record header keep their expected value.
        if (pumped)
            pumped->Update();
        target->PollLocked();
    }

    // Null when a test has no controllers, and then a poll updates nothing first. It does not own
    // what it points to; PolledTargetTest sets it to its own member.
    PlatformController* pumped = nullptr;

    FakeKeys keys;
    // Poll times in the tests count on from this start, so PollAt(100050) means 50 ms in.
    TestClock clock{100000};
    FakeInputSink sink;
    // Declared after the clock and the sink it points to, so member destruction in reverse order
    // would take it down before them even without TearDown.
    std::unique_ptr<CACInputTarget> target;
};

// ---- Signal dispatch ----------------------------------------------------------

TEST_F(InputTargetTest, SignalKindsChangeWordsAxesAndSink)
{
    // A case dispatches one signal on a fresh target. word0 and word1 are the player's words for
    // joysticks 1 and 2, and calls is the complete sink log, so an empty list asserts that nothing
    // was sent.
    struct Case {
        const char16_t* map;
        int player;
        uint32_t code;
        float level;
        bool digital;
        uint32_t word0, word1;
        int axis;  // -1: no axis checked
        float axisLevel;
        std::vector<SinkCall> calls;
    };
    // The low four bits of a joystick word are directions and buttons start at 0x10, so J1(8)
    // gives 0x10 << 8 = 0x1000. An unmapped 0.3 falls below the threshold and sets nothing, while
    // 0.6 counts as pressed. Mapped onto an axis, the same 0.3 is kept as it is.
    const Case cases[] = {
        // Joystick: unmapped sources are thresholded, mapped ones keep their level.
        {u"", 0, J1(0), 0.3f, false, 0, 0, -1, 0, {}},
        {u"", 0, J1(0), 0.6f, false, 0x10, 0, -1, 0, {}},
        {u"", 0, J1(8), 0.3f, false, 0, 0, -1, 0, {}},  // button 9: unmapped, thresholded
        {u"", 0, J1(8), 0.6f, false, 0x1000, 0, -1, 0, {}},
        {u"", 0, J1(SignalCode::JOY_LEFT), 1.0f, true, 0x4, 0, -1, 0, {}},
        {u"map{k.A->j2.left}", 0, K(kKeyA), 1.0f, true, 0, 0x4, -1, 0, {}},
        {u"", 0, SignalCode::Make(SignalCode::KIND_JOYSTICK, 0x020000), 1.0f, true, 0, 0, -1, 0, {}},
        {u"", 0, SignalCode::Make(SignalCode::KIND_JOYSTICK, 0x000900), 1.0f, true, 0, 0, -1, 0, {}},
        // Analogue: mapped level kept, unmapped thresholded, scale applied, trigger scale 0 ignored.
        {u"map{k.A->a1}", 0, K(kKeyA), 0.3f, false, 0, 0, 0, 0.3f, {}},
        {u"", 0, kAxis0, 0.3f, false, 0, 0, 0, 0.3f, {}},  // the default map passes a1 through
        {u"", 0, SignalCode::Analogue(0, 0x800), 0.3f, false, 0, 0, 0, 0.0f, {}},
        {u"", 0, SignalCode::Analogue(0, 0x800), 0.7f, false, 0, 0, 0, 0.5f, {}},
        {u"map{k.A->a1*0.5}", 0, K(kKeyA), 1.0f, true, 0, 0, 0, 0.5f, {}},
        {u"map{k.A->a1*-2}", 1, K(kKeyA), 1.0f, true, 0, 0, 0, -2.0f, {}},
        {u"map{k.A->a6*0}", 0, K(kKeyA), 1.0f, true, 0, 0, 5, 0.0f, {}},
        {u"", 0, SignalCode::Analogue(6, 0x1000), 1.0f, true, 0, 0, -1, 0, {}},
        // Keys go to the sink at once.
        {u"", 0, K(kKeyA), 1.0f, true, 0, 0, -1, 0, {{"key", 0, int(kKeyA), 0, 0, true}}},
        {u"map{k.A->k.B+k.C}", 1, K(kKeyA), 1.0f, true, 0, 0, -1, 0,
         {{"key", 1, int(kKeyB), 0, 0, true}, {"key", 1, int(kKeyC), 0, 0, true}}},
        {u"map{k.A->k.B}", 0, K(kKeyA), 0.0f, true, 0, 0, -1, 0, {{"key", 0, int(kKeyB), 0, 0, false}}},
        {u"", 0, K(0), 1.0f, true, 0, 0, -1, 0, {}},
        // Special: coin always sets player 0's switch; none does nothing.
        {u"map{k.A->coin}", 3, K(kKeyA), 1.0f, true, 0, 0, -1, 0, {{"coin", 0, 0, 0, 0, true}}},
        {u"map{k.A->none}", 0, K(kKeyA), 1.0f, true, 0, 0, -1, 0, {}},
        // Visual buttons do nothing; players outside 0-3 change nothing.
        {u"map{k.A->v2.5}", 0, K(kKeyA), 1.0f, true, 0, 0, -1, 0, {}},
        {u"", 4, K(kKeyA), 1.0f, true, 0, 0, -1, 0, {}},
        {u"", -1, J1(0), 1.0f, true, 0, 0, -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.map, c.map + std::char_traits<char16_t>::length(c.map)) + " code " +
                     std::to_string(c.code) + " player " + std::to_string(c.player));
        // A new target per case, so that words and axis levels left by the previous case cannot
        // satisfy or spoil this one.
        Make(0);
        Map(c.map);
        target->Dispatch(c.player, c.code, c.level, c.digital);
        // A player outside 0 to 3 has no words to read, so player 0's are checked instead, which
        // shows that the signal did not land on a valid player.
        const int player = c.player >= 0 && c.player < 4 ? c.player : 0;
        EXPECT_EQ(target->GetJoystickWord(player, 0), c.word0);
        EXPECT_EQ(target->GetJoystickWord(player, 1), c.word1);
        if (c.axis >= 0) {
            EXPECT_FLOAT_EQ(target->GetAxisLevel(player, c.axis), c.axisLevel);
        }
        EXPECT_EQ(sink.TakeCalls(), c.calls);
    }
}

// While key A holds a1 at 1.0, the stick's 0.2 on the same axis must not replace it. The key's
// release ends the hold, and the same 0.2 then goes through.
TEST_F(InputTargetTest, DigitalSourceLatchesAnAxisAgainstTheStick)
{
    Map(u"map{k.A->a1;a1->a1}");
    target->Dispatch(0, K(kKeyA), 1.0f, true);
    target->Dispatch(0, kAxis0, 0.2f, false);
    EXPECT_FLOAT_EQ(target->GetAxisLevel(0, 0), 1.0f);
    target->Dispatch(0, K(kKeyA), 0.0f, true);
    target->Dispatch(0, kAxis0, 0.2f, false);
    EXPECT_FLOAT_EQ(target->GetAxisLevel(0, 0), 0.2f);
}

// The same key is mapped to B for play and to C in the keyboard map, so the key that arrives tells
// which map was read. The gamepad code has no keyboard mapping and still sets button 1 (0x10) in
// the word.
TEST_F(InputTargetTest, TypingModeLooksUpTheKeyboardMapAndPassesGamepadCodesThrough)
{
    Map(u"map{k.A->k.B}vkeymap{k.A->k.C}");
    target->SetMapperMode(QuorvellaConnection::MAPPER_MODE_TYPING);
    target->PollLocked();  // the mode change's clear runs in the poll
    sink.TakeCalls();
    target->Dispatch(0, K(kKeyA), 1.0f, true);
    target->Dispatch(0, J1(0), 1.0f, true);
    EXPECT_EQ(Only(sink.TakeCalls(), "key"), (std::vector<SinkCall>{{"key", 0, int(kKeyC), 0, 0, true}}));
    EXPECT_EQ(target->GetJoystickWord(0, 0), 0x10u);
}

TEST_F(InputTargetTest, StartAndCoinDoNothingOutsideGameStyleZero)
{
    Make(1);
    Map(u"map{k.A->start;k.B->coin}");
    // In style 0 a coin goes out on the press and a start on the release, so both edges are
    // dispatched to show that neither sends anything here.
    for (uint32_t key : {kKeyA, kKeyB}) {
        target->Dispatch(0, K(key), 1.0f, true);
        target->Dispatch(0, K(key), 0.0f, true);
    }
    EXPECT_TRUE(sink.TakeCalls().empty());
}

// Regression: the pulse was one for all players, so a second player's start
// during another's pulse was lost, and the pulse's end could go to the wrong player.
TEST_F(InputTargetTest, StartPulsesArePerPlayer)
{
    // Player 1's pulse begins at 100000 and player 0's at 100010. A pulse ends at the first poll
    // more than 50 ms after its start, so they end at 100051 and 100061, each release going to its
    // own player.
    Map(u"map{k.A->start}");
    PollAt(100000);
    target->Dispatch(1, K(kKeyA), 1.0f, true);
    target->Dispatch(1, K(kKeyA), 0.0f, true);
    // Moves the time without a poll, so player 0's press arrives while player 1's pulse is still
    // running.
    clock.Set(100010);
    target->Dispatch(0, K(kKeyA), 1.0f, true);
    target->Dispatch(0, K(kKeyA), 0.0f, true);
    EXPECT_EQ(Only(sink.TakeCalls(), "start"),
              (std::vector<SinkCall>{{"start", 1, 0, 0, 0, true}, {"start", 0, 0, 0, 0, true}}));
    // A press during a player's own pulse is ignored.
    target->Dispatch(1, K(kKeyA), 1.0f, true);
    target->Dispatch(1, K(kKeyA), 0.0f, true);
    PollAt(100050);  // not more than 50 ms for player 1 yet
    EXPECT_TRUE(Only(sink.TakeCalls(), "start").empty());
    PollAt(100051);
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 1, 0, 0, 0, false}}));
    PollAt(100061);
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 0, 0, 0, 0, false}}));
}

// With 100+50 the press alone schedules both edges, at 100100 and 100150. Without a pulse each
// edge is delayed by itself: B is pressed at 100000 and released at 100010, so C goes down at
// 100100 and up at 100110.
TEST_F(InputTargetTest, DelayWithPulsePressesThenReleasesAndIgnoresTheKeyRelease)
{
    sink.playerCount = 1;
    Map(u"map{k.A->delay(100+50,start);k.B->delay(100,k.C)}");
    PollAt(100000);
    target->Dispatch(0, K(kKeyA), 1.0f, true);
    target->Dispatch(0, K(kKeyA), 0.0f, true);  // ignored: the entry has a pulse
    // One entry after two dispatches: the release of a pulsed delay queues nothing of its own.
    EXPECT_EQ(target->GetPendingDelayCount(0), 1u);
    target->Dispatch(0, K(kKeyB), 1.0f, true);
    PollAt(100010);
    target->Dispatch(0, K(kKeyB), 0.0f, true);
    PollAt(100099);
    EXPECT_TRUE(sink.TakeCalls().empty() || Only(sink.Calls(), "key").empty());
    PollAt(100100);  // start pressed (held), C pressed
    EXPECT_EQ(Only(sink.TakeCalls(), "key"), (std::vector<SinkCall>{{"key", 0, int(kKeyC), 0, 0, true}}));
    PollAt(100110);
    EXPECT_EQ(Only(sink.TakeCalls(), "key"), (std::vector<SinkCall>{{"key", 0, int(kKeyC), 0, 0, false}}));
    PollAt(100150);  // start released: the pulse begins
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 0, 0, 0, 0, true}}));
    EXPECT_EQ(target->GetPendingDelayCount(0), 0u);
    // The pulse began at 100150, so 100201 is the first millisecond more than 50 ms later.
    PollAt(100201);
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 0, 0, 0, 0, false}}));
}

TEST_F(InputTargetTest, PendingDelaysAreCappedPerPlayer)
{
    // The delay is far longer than the test and no poll runs, so no entry can expire. Presses and
    // releases each add one, because this delay has no pulse.
    Map(u"map{k.B->delay(100000,k.C)}");
    for (size_t i = 0; i < CACInputTarget::kMaxPendingDelays + 10; ++i)
        target->Dispatch(1, K(kKeyB), i % 2 ? 0.0f : 1.0f, true);
    EXPECT_EQ(target->GetPendingDelayCount(1), CACInputTarget::kMaxPendingDelays);
    // The cap is counted per player: filling player 1's list leaves player 0's empty.
    EXPECT_EQ(target->GetPendingDelayCount(0), 0u);
}

TEST_F(InputTargetTest, PausedPlayersDelaysDoNotAdvance)
{
    // The 500 ms that pass during the pause do not count. The full 100 ms are still to go at
    // 100500, so the key is due at 100600 and must be absent at 100599.
    sink.playerCount = 1;
    Map(u"map{k.B->delay(100,k.C)}");
    PollAt(100000);
    target->Dispatch(0, K(kKeyB), 1.0f, true);
    target->SetPaused(0, true);
    PollAt(100500);
    target->SetPaused(0, false);
    sink.TakeCalls();
    PollAt(100599);
    EXPECT_TRUE(Only(sink.TakeCalls(), "key").empty());
    PollAt(100600);
    EXPECT_EQ(Only(sink.TakeCalls(), "key").size(), 1u);
}

// The cycle starts at position 0. Stepping back wraps to 2 and sends C, stepping forward from 2
// wraps to 0 and sends A. The release of a step key releases the key which that step pressed.
TEST_F(InputTargetTest, CycleStepsBothWaysAndWraps)
{
    Map(u"map{cycle k.1,k.2->[k.A,k.B,k.C]}");
    // The first key named in the map steps forward and the second steps back.
    const uint32_t forward = K(12), back = K(13);  // keys 1 and 2
    target->DispatchButton(0, back, true);
    target->DispatchButton(0, back, false);
    EXPECT_EQ(target->GetCyclePositions(0, 0), (std::vector<uint32_t>{2}));
    EXPECT_EQ(Only(sink.TakeCalls(), "key"),
              (std::vector<SinkCall>{{"key", 0, int(kKeyC), 0, 0, true}, {"key", 0, int(kKeyC), 0, 0, false}}));
    target->DispatchButton(0, forward, true);
    EXPECT_EQ(target->GetCyclePositions(0, 0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Only(sink.TakeCalls(), "key"), (std::vector<SinkCall>{{"key", 0, int(kKeyA), 0, 0, true}}));
}

TEST_F(InputTargetTest, FailedParseLeavesCyclePositionsEmpty)
{
    target->ReceiveInputSetup(SetupWithStyle(8));
    // A separate target whose last argument is 0, where the fixture passes 1. The map must fail to
    // parse here, since j9 does not exist.
    CACInputTarget strict(&sink, 0, nullptr, 0);
    EXPECT_NE(strict.ResetMapper(u"player2:map{k.A->j9.up}"), u"");
    EXPECT_TRUE(strict.GetCyclePositions(2, 0).empty());
    EXPECT_EQ(strict.GetHostMode(), QuorvellaConnection::HOST_MODE_UNKNOWN);
    // With no positions for player 2, a cycle signal has to find the empty list and return instead
    // of indexing it. The test passes by getting past this call.
    strict.DispatchButton(2, SignalCode::CycleForward(0), true);  // nothing to step
}

// TAB alone is kept from the game and only raises the flag. With LEFTALT already down it is an
// ordinary key and is sent.
TEST_F(InputTargetTest, KeyboardToggleKeyAloneOnlySetsTheFlag)
{
    Map(u"vkeymap{k.A->k.A}");  // the game uses the keyboard: TAB toggles
    StreamKeyState keysDown;
    keysDown.set(79);
    target->ScanKeyboard(keysDown);
    EXPECT_TRUE(target->GetHotkeyStates().keyboardToggleKey);
    EXPECT_TRUE(Only(sink.TakeCalls(), "key").empty());
    // An empty scan lets TAB go, so that the later scan sees a new press. ScanKeyboard takes the
    // full set of held keys and sends the changes: key 5 is in two scans below but goes out once.
    target->ScanKeyboard(StreamKeyState());
    keysDown.reset();
    keysDown.set(5);  // LEFTALT held first
    target->ScanKeyboard(keysDown);
    keysDown.set(79);
    target->ScanKeyboard(keysDown);
    EXPECT_EQ(Only(sink.TakeCalls(), "key"),
              (std::vector<SinkCall>{{"key", 0, 5, 0, 0, true}, {"key", 0, 79, 0, 0, true}}));
}

TEST_F(InputTargetTest, KeyboardEventTranslatesAndSetsHostMode)
{
    Map(u"");
    // The second argument is the key's location. The same code 142 gives 89 at location 2 and 88
    // at location 0.
    target->ReceiveKeyboardEvent(142, 2, true);  // right shift
    EXPECT_EQ(sink.TakeCalls(), (std::vector<SinkCall>{{"key", 0, 89, 0, 0, true}}));
    EXPECT_EQ(target->GetHostPlayer(), 0);
    EXPECT_EQ(target->TranslateKeyCode(65, 0), int(kKeyA));
    EXPECT_EQ(target->TranslateKeyCode(142, 0), 88);
    // Codes outside the table, negative ones included, translate to 0. That is no key: the
    // dispatch table shows that key 0 sends nothing.
    EXPECT_EQ(target->TranslateKeyCode(200, 0), 0);
    EXPECT_EQ(target->TranslateKeyCode(-5, 0), 0);
}

// ---- Stick directions --------------------------------------------------------

TEST(AnalogueToDirections, SectorsAndDeadZoneEdges)
{
    // The dead zone applies to the length of the vector, not to each axis, and its edge is still
    // dead: 12000 gives nothing and 12001 does. 9000 on both axes is about 12728 long and so
    // counts, although neither axis alone would.
    struct Case {
        int16_t x, y;
        bool diagonals;
        uint32_t bits;  // 1 up, 2 down, 4 left, 8 right
    };
    // Without diagonals the plane has four sectors, and a vector exactly on a 45 degree edge goes
    // to the next sector counter-clockwise: (9000, -9000) is right, (-9000, -9000) is down. In the
    // last two rows 30000, 12000 lies at about 21.8 degrees and 30000, 12700 at about 22.9.
    const Case cases[] = {
        {0, 12001, true, 1},       {0, 12000, true, 0},       {9000, 9000, true, 1 | 8},
        {9000, 12000, false, 1},   {-12001, 0, true, 4},      {0, -12001, true, 2},
        {12001, 0, true, 8},       {-9000, -9000, true, 2 | 4}, {-9000, 9000, true, 1 | 4},
        {9000, -9000, true, 2 | 8}, {9000, -9000, false, 8},   {-9000, -9000, false, 2},
        {32767, -1, true, 8},      {-32768, -32768, true, 2 | 4},
        // Sector edges: 22.5 degrees up from right is still right only just below it.
        {30000, 12000, true, 8},   {30000, 12700, true, 1 | 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + (c.diagonals ? " diag" : ""));
        EXPECT_EQ(QuorvellaConnection::AnalogueToDirectionBits(c.x, c.y, 12000, c.diagonals), c.bits);
    }
}

// ---- Controller state mapping ----------------------------------------------------

TEST_F(InputTargetTest, DigitalStylesTurnSticksButtonsAndTriggersIntoSwitches)
{
    // In the expected joystick calls the third value is the stick, the fourth the bits that
    // changed and the last whether they went down.
    struct Case {
        const char16_t* map;
        uint16_t style;
        ControllerState state;
        std::vector<SinkCall> joystick;
    };
    ControllerState leftTrigger41;
    leftTrigger41.leftTrigger = 41;
    ControllerState leftTrigger40;
    leftTrigger40.leftTrigger = 40;
    // A trigger counts as pressed above 40, so 41 and 40 sit on either side of the edge. With
    // diagonals off, up and left held together on the d-pad become left alone.
    const Case cases[] = {
        {u"", 8, Stick(12001, 0), {{"joystick", 0, 0, 0x8, 0, true}}},
        {u"", 8, Stick(0, 12000), {}},
        {u"", 8, leftTrigger41, {{"joystick", 0, 0, 0x100, 0, true}}},
        {u"", 8, leftTrigger40, {}},
        {u"", 8, Stick(0, 0, 0x1000), {{"joystick", 0, 0, 0x10, 0, true}}},           // A -> button 1
        {u"", 8, Stick(0, 0, 0x0040), {{"joystick", 0, 0, 0x400, 0, true}}},          // left stick press
        {u"", 8, Stick(0, 0, 0x0030), {}},                                              // START, BACK
        {u"map{diagonals=0}", 8, Stick(0, 0, 0x1 | 0x4), {{"joystick", 0, 0, 0x4, 0, true}}},
        {u"", 8, Stick(0, 0, 0x1 | 0x4), {{"joystick", 0, 0, 0x5, 0, true}}},
        // Right stick feeds joystick 2.
        {u"", 8, []{ ControllerState s; s.rightY = -20000; return s; }(), {{"joystick", 0, 1, 0x2, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " buttons " << c.state.buttons << " lx "
                                        << c.state.leftX << " ly " << c.state.leftY);
        Make(0);
        Map(c.map, c.style);
        // The third argument is the elapsed time in seconds, the last whether a frame was
        // displayed, without which no analogue data is sent.
        target->MapControllerState(0, c.state, 0.001f, true);
        EXPECT_EQ(Only(sink.TakeCalls(), "joystick"), c.joystick);
        EXPECT_TRUE(Only(sink.Calls(), "analogue").empty());
    }
}

TEST_F(InputTargetTest, SeparatedPadAndTriggersDispatchTheirOwnSwitches)
{
    // With both options on, the left stick and the trigger are sources of their own and can be
    // mapped to keys, instead of being merged into the joystick's directions and buttons.
    Map(u"map{separatedpad=1;separatetriggers=1;j1.lstick.r->k.A;j1.trig.l->k.B}");
    ControllerState s = Stick(20000, 0);
    s.leftTrigger = 200;
    target->MapControllerState(0, s, 0.001f, true);
    target->MapControllerState(0, s, 0.001f, true);  // no change, no new signal
    EXPECT_EQ(Only(sink.TakeCalls(), "key"),
              (std::vector<SinkCall>{{"key", 0, int(kKeyA), 0, 0, true}, {"key", 0, int(kKeyB), 0, 0, true}}));
    // A state at rest is what releases the held switches; the releases arrive in the same order as
    // the presses.
    target->MapControllerState(0, ControllerState(), 0.001f, true);
    EXPECT_EQ(Only(sink.TakeCalls(), "key"),
              (std::vector<SinkCall>{{"key", 0, int(kKeyA), 0, 0, false}, {"key", 0, int(kKeyB), 0, 0, false}}));
}

// Stick 0 of the analogue calls: {x, y} as sent.
std::vector<std::pair<int, int>> LeftStickSends(const std::vector<SinkCall>& calls)
{
    std::vector<std::pair<int, int>> out;
    for (const SinkCall& call : calls)
        if (call.op == "analogue" && call.a == 0x300)
            out.emplace_back(call.values[0], call.values[1]);
    return out;
}

// The map gives the dead zone as a fraction of 12000, so 0.5 means 6000. Unlike the digital
// styles, a value exactly on the edge is sent. The scale applies only to the part beyond the dead
// zone: (32000 - 12000) x 0.5 + 12000 = 22000. Results are limited to 32767 either way, which is
// why -32768 comes out as -32767.
TEST_F(InputTargetTest, AnalogueDeadZoneAndScaleAtTheirEdges)
{
    struct Case {
        const char16_t* map;
        int16_t x;
        int expectedX;
    };
    const Case cases[] = {
        {u"map{analogueleftdeadzone=0.5}", 6000, 6000},
        {u"map{analogueleftdeadzone=0.5}", 5999, 0},
        {u"map{analogueleftdeadzone=0.5}", -6000, -6000},
        {u"", 11999, 0},
        {u"", 12000, 12000},
        {u"", 32767, 32767},
        {u"", -32768, -32767},
        {u"map{analoguexscale=2}", 22384, 32767},  // (22384 - 12000) x 2 + 12000 capped
        {u"map{analoguexscale=0.5}", 32000, 22000},
        {u"map{flipanaloguex=1}", 20000, -20000},
        {u"map{analogueleftdeadzone=0}", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x);
        Make(0);
        Map(c.map, 4);
        target->MapControllerState(0, Stick(c.x, 0), 0.001f, true);
        const auto sends = LeftStickSends(sink.TakeCalls());
        // Asserted and not just expected, because the lines below index the first element.
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_NEAR(sends[0].first, c.expectedX, 1);
        EXPECT_EQ(sends[0].second, 0);
    }
}

TEST_F(InputTargetTest, AnalogueOnlyStyleTurnsTheDpadIntoFullDeflection)
{
    Map(u"", 5);
    // D-pad right and up together give full deflection on both axes, not a vector shortened to the
    // length of one.
    target->MapControllerState(0, Stick(0, 0, 0x8 | 0x1), 0.001f, true);
    const auto calls = sink.TakeCalls();
    EXPECT_EQ(LeftStickSends(calls), (std::vector<std::pair<int, int>>{{32767, 32767}}));
    for (const SinkCall& call : Only(calls, "joystick"))
        EXPECT_EQ(call.b & 0xF, 0) << "direction switches are not sent";
}

TEST_F(InputTargetTest, AnalogueIsSentOnlyWhenAFrameWasDisplayed)
{
    Map(u"", 4);
    target->MapControllerState(0, Stick(20000, 0), 0.001f, false);
    EXPECT_TRUE(LeftStickSends(sink.TakeCalls()).empty());
}

TEST_F(InputTargetTest, DampingConvergesAQuarterOfTheWayEachTransmission)
{
    Map(u"map{damping a1=0.75}", 4);
    std::vector<int> xs;
    for (int i = 0; i < 40; ++i) {
        target->MapControllerState(0, Stick(32767, 0), 0.001f, true);
        // Using at(0) makes a missing transmission throw and fail the test instead of reading from
        // an empty list.
        xs.push_back(LeftStickSends(sink.TakeCalls()).at(0).first);
    }
    EXPECT_NEAR(xs[0], 0.25 * 32767, 1);
    EXPECT_NEAR(xs[1], 0.4375 * 32767, 1);
    for (size_t i = 1; i < xs.size(); ++i)
        EXPECT_GE(xs[i], xs[i - 1]);
    // After 40 steps 0.75 to the 40th is about 0.00001, which leaves less than one unit of 32767,
    // so the last value must be 32766 or more.
    EXPECT_GE(xs.back(), 32766);
    // Back to centre converges the same way.
    for (int i = 0; i < 40; ++i)
        target->MapControllerState(0, Stick(0, 0), 0.001f, true);
    EXPECT_LE(std::abs(LeftStickSends(sink.TakeCalls()).back().first), 1);
}

// The pointer's speed is 50 per second. The d-pad moves it at half of that, 0.5 x 50 x 0.1 = 2.5.
// The stick counts by the cube of its deflection, so full deflection moves it by 5. Stick up
// lowers y, as the pointer's y grows downwards.
TEST_F(InputTargetTest, JoyTrackMovesThePointerByHalfTheSpeedPlusTheCube)
{
    Map(u"map{analogueleftdeadzone=0}", 10);
    float x0, y0;
    target->GetPointerPosition(0, x0, y0);
    target->MapControllerState(0, Stick(0, 0, 0x8), 0.1f, true);  // d-pad right for 0.1 s
    float x1, y1;
    target->GetPointerPosition(0, x1, y1);
    EXPECT_FLOAT_EQ(x1 - x0, 0.5f * 50.0f * 0.1f);
    EXPECT_FLOAT_EQ(y1 - y0, 0.0f);
    target->MapControllerState(0, Stick(0, 32767), 0.1f, true);  // stick fully up: cube 1
    float x2, y2;
    target->GetPointerPosition(0, x2, y2);
    EXPECT_FLOAT_EQ(x2, x1);
    EXPECT_NEAR(y2 - y1, -50.0f * 0.1f, 1e-4);
}

// Regression: sizes are 0 until the first frame; the ratio must not become NaN.
TEST_F(InputTargetTest, ScreenSizeZeroNeverGivesNaN)
{
    // Dividing plainly would give NaN for 0 by 0 and infinity for 1280 by 0, so both shapes of a
    // missing size are tried before a real one.
    target->SetScreenDimensions(0, 0, 1.0f);
    EXPECT_FALSE(std::isnan(target->GetScreenRatio()));
    target->SetScreenDimensions(1280, 0, 1.0f);
    EXPECT_FALSE(std::isnan(target->GetScreenRatio()));
    EXPECT_FALSE(std::isinf(target->GetScreenRatio()));
    target->SetScreenDimensions(1280, 720, 1.0f);
    EXPECT_FLOAT_EQ(target->GetScreenRatio(), 1280.0f / 720.0f);
}

// ---- Queries and player selection ------------------------------------------------

// Regression: the server's player count indexed the four records unchecked.
TEST_F(InputTargetTest, ServerPlayerCountIsClampedToTheRecords)
{
    // The target is not rebuilt between the values, so GetPlayerCount has to ask the sink anew and
    // limit the answer to 0 to 4 on each call.
    for (auto [given, expected] : {std::pair{7, 4}, {-3, 0}, {0, 0}, {4, 4}, {2, 2}}) {
        sink.playerCount = given;
        EXPECT_EQ(target->GetPlayerCount(), expected) << given;
    }
    sink.playerCount = 100;
    Map(u"");
    PollAt(100000);  // polls four records, no more
}

// The sink still reports two players here. These styles ignore it: style 3 has no player, the
// others tested have one.
TEST_F(InputTargetTest, PlayerCountByGameStyle)
{
    for (auto [style, expected] : {std::pair{1, 1}, {2, 1}, {3, 0}, {9, 1}}) {
        Make(style);
        EXPECT_EQ(target->GetPlayerCount(), expected) << style;
    }
}

// Regression: the stick count came from the map or server unchecked, but only two stick records exist.
TEST_F(InputTargetTest, VirtualJoystickCountIsClampedToTheStickRecords)
{
    // Three sources of a count are tried: the map's 5 is cut to 2, style 4 overrides the map's 1
    // with 0, and byte 37 of a raw setup, here 200, is cut to 2 as well.
    Map(u"vj{count=5}", 8);
    EXPECT_EQ(target->GetVirtualJoystickCount(), 2);
    Map(u"vj{count=1}", 4);
    EXPECT_EQ(target->GetVirtualJoystickCount(), 0);  // style 4 has no virtual joystick
    RawInputSetup raw;
    raw.bytes[37] = 200;
    target->ReceiveRawInputSetup(raw);
    EXPECT_EQ(target->GetVirtualJoystickCount(), 2);
}

// Regression: raw mode looked the key map up with the application's key code,
// but the map is numbered by stream key.
TEST_F(InputTargetTest, RawIsKeyUsedReadsTheKeyMapByStreamKey)
{
    RawInputSetup raw;
    // The key map is a bit field starting at byte 4 of the setup. Stream key 36 is bit 4 of byte 4
    // + 36 / 8 = 8.
    raw.bytes[4 + kKeyA / 8] |= 1 << (kKeyA % 8);  // stream key A (36)
    target->ReceiveRawInputSetup(raw);
    EXPECT_TRUE(target->IsKeyUsed(65));   // 'A'
    EXPECT_FALSE(target->IsKeyUsed(66));  // 'B'
    EXPECT_FALSE(target->IsKeyUsed(36));  // no key code 36 in the table
    EXPECT_TRUE(target->UsesKeyboard());
}

// IsKeyUsed takes the application's code, and a key counts as used only when its mapping leads to
// a real key. D (68) has no entry, and 1000 lies outside the table altogether.
TEST_F(InputTargetTest, IsKeyUsedFollowsTheKeyboardMap)
{
    Map(u"vkeymap{k.A->k.B;k.C->k.NONE}");
    EXPECT_TRUE(target->IsKeyUsed(65));
    EXPECT_FALSE(target->IsKeyUsed(67));  // mapped to key 0
    EXPECT_FALSE(target->IsKeyUsed(68));
    EXPECT_FALSE(target->IsKeyUsed(1000));
}

TEST_F(InputTargetTest, PlayerGamepadsByGameStyleAndHostMode)
{
    struct Case {
        int style;
        int sinkCount;
        bool keyFirst;  // a key press first sets host mode 2 for player 0
        bool raw;
        int player;
        std::vector<int> ids;
    };
    // With two or more players, player n normally gets gamepad n. When player 0 hosts from the
    // keyboard, the pads move down by one: player 1 gets pad 0 and player 3 gets pad 2. With a
    // single player all pads are listed.
    const Case cases[] = {
        {0, 2, true, false, 0, {-1, 1}},
        {0, 2, true, false, 1, {0}},
        {0, 2, false, false, 0, {-1, 0}},
        {0, 2, false, false, 1, {1}},
        {0, 0, false, false, 0, {}},
        {0, 1, false, false, 2, {-1, 0, 1, 2, 3}},
        {0, 7, true, false, 3, {2}},
        {1, 1, false, false, 1, {-1, 0, 1, 2, 3}},
        {1, 1, true, false, 1, {}},
        {1, 1, true, false, 0, {-1, 0, 1, 2, 3}},
        {1, 1, false, true, 0, {-1, 0}},
        {1, 1, false, true, 1, {1}},
        {3, 2, false, false, 0, {}},
        {0, 2, false, false, 4, {}},
        {0, 2, false, false, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " count " << c.sinkCount << " key " << c.keyFirst
                                        << " raw " << c.raw << " player " << c.player);
        sink.playerCount = c.sinkCount;
        Make(c.style);
        Map(u"");
        if (c.raw)
            target->ReceiveRawInputSetup(RawInputSetup());
        // Comes after Make and Map, since the host is remembered in the target and a new target
        // has none.
        if (c.keyFirst)
            target->ReceiveKeyboardEvent(65, 0, true);
        GamepadIdList expected;
        for (int id : c.ids)
            expected.Add(id);
        EXPECT_EQ(target->GetPlayerGamepads(c.player), expected);
    }
}

// ---- Poll ----------------------------------------------------------------------

class PolledTargetTest : public InputTargetTest {
protected:
    // The base class runs first and builds a target without controllers. That target is then
    // replaced by one that has them, once the controllers have their clock and source.
    void SetUp() override
    {
        InputTargetTest::SetUp();
        controllers.TimeProvider().Override(&clock);
        controllers.AddSource(&source);
        pumped = &controllers;
        source.present[0] = true;
        sink.playerCount = 1;
        Make(0, &controllers);
        Map(u"");
    }
    // Replaces all buttons of that pad, so 0 lets go of everything. The target notices at the next
    // poll, when the controllers update.
    void Hold(int id, uint32_t buttons) { source.states[id].buttons = buttons; }

    // Declared before the controllers that point to it, so it outlives them.
    ScriptedSource source;
    // This member is destroyed before the base class's target, which points to it. The reset in
    // TearDown is what ends the target first, so a TearDown added here must still call the base
    // one.
    PlatformController controllers;
};

TEST_F(PolledTargetTest, ShortStartPressBecomesATapAndAPulse)
{
    // Pad bit 0x10 is START. While it is held, only the hot key state shows it and nothing is
    // sent, because the length of the press decides whether it becomes a tap.
    Hold(0, 0x10);
    for (uint64_t t = 100000; t <= 100300; t += 100)
        PollAt(t);
    EXPECT_TRUE(target->GetHotkeyStates().start);
    EXPECT_TRUE(Only(sink.TakeCalls(), "start").empty());
    EXPECT_EQ(target->GetHostMode(), QuorvellaConnection::HOST_MODE_GAMEPAD);  // one player: always 1
    EXPECT_EQ(target->GetHostPlayer(), 0);
    Hold(0, 0);
    PollAt(100301);  // release: tap requested
    PollAt(100302);  // tap pressed
    PollAt(100402);  // 100 ms: not yet
    EXPECT_TRUE(Only(sink.TakeCalls(), "start").empty());
    PollAt(100403);  // tap released: the pulse starts
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 0, 0, 0, 0, true}}));
    // The pulse began at 100403, so this poll comes 51 ms into it and ends it.
    PollAt(100454);
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 0, 0, 0, 0, false}}));
}

TEST_F(PolledTargetTest, RequestedStartTapPressesAndReleasesMoreThan100MsApart)
{
    // The request is just a flag until a poll takes it. From there the tap runs on poll times, and
    // the game sees one start when the tap is released.
    target->RequestStartTap();
    EXPECT_TRUE(target->IsStartTapRequested());
    PollAt(200000);  // pressed, the request taken
    EXPECT_FALSE(target->IsStartTapRequested());
    PollAt(200100);  // 100 ms: still down
    EXPECT_TRUE(Only(sink.TakeCalls(), "start").empty());
    PollAt(200101);  // released: the game's start goes out as one pulse
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 0, 0, 0, 0, true}}));
    PollAt(200152);
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 0, 0, 0, 0, false}}));
    PollAt(200400);  // one request, one tap
    EXPECT_TRUE(Only(sink.TakeCalls(), "start").empty());
}

TEST_F(PolledTargetTest, LongStartPressSendsNothing)
{
    Hold(0, 0x10);
    PollAt(100000);
    PollAt(101500);
    Hold(0, 0);
    // These polls reach far enough for a wrong tap to show: after a release at 101501 it would be
    // pressed at 101551 and give its start at 101701.
    for (uint64_t t = 101501; t < 101800; t += 50)
        PollAt(t);
    EXPECT_TRUE(Only(sink.TakeCalls(), "start").empty());
}

// Only player 0's START is held back to tell a tap from a long press. Player 1's goes out at the
// first poll after the release, without the 100 ms tap in between.
TEST_F(PolledTargetTest, SecondPlayersStartGoesOutAtOnce)
{
    sink.playerCount = 2;
    source.present[1] = true;
    Map(u"");
    Hold(1, 0x10);
    PollAt(100000);
    Hold(1, 0);
    PollAt(100001);
    EXPECT_EQ(Only(sink.TakeCalls(), "start"), (std::vector<SinkCall>{{"start", 1, 0, 0, 0, true}}));
}

TEST_F(PolledTargetTest, GamepadButtonsReachTheSinkAndAGoneGamepadAsksForTheSlot)
{
    sink.playerCount = 2;
    source.present[1] = true;
    Map(u"");
    Hold(1, 0x1000);
    PollAt(100000);
    EXPECT_EQ(Only(sink.TakeCalls(), "joystick"), (std::vector<SinkCall>{{"joystick", 1, 0, 0x10, 0, true}}));
    // The pad stops reporting altogether, which differs from reporting no buttons. Two polls
    // follow, and the single expected call shows that the slot is asked for once and not at every
    // poll.
    source.states.erase(1);
    PollAt(100001);
    PollAt(100002);
    const auto calls = sink.TakeCalls();
    EXPECT_EQ(Only(calls, "slot"), (std::vector<SinkCall>{{"slot", 1}}));
}

// Keyboard input is credited to player 0 even when the sink reports no players, while the held pad
// button must not be sent.
TEST_F(PolledTargetTest, NoPlayersStopsAfterTheKeyboard)
{
    sink.playerCount = 0;
    Map(u"");
    Hold(0, 0x1000);
    keys.down = 'A';
    PollAt(100000);
    const auto calls = sink.TakeCalls();
    EXPECT_EQ(Only(calls, "key"), (std::vector<SinkCall>{{"key", 0, int(kKeyA), 0, 0, true}}));
    EXPECT_TRUE(Only(calls, "joystick").empty());
}

// The pad button stays held through the suspension. It is not lost: the first poll after the
// resume sees it as a new press and sends it.
TEST_F(PolledTargetTest, SuspendedInputReadsNoKeysOrControllers)
{
    target->SuspendInput();
    Hold(0, 0x1000);
    keys.down = 'A';
    PollAt(100000);
    EXPECT_TRUE(sink.TakeCalls().empty());
    target->ResumeInput();
    keys.down = 0;
    PollAt(100001);
    EXPECT_EQ(Only(sink.TakeCalls(), "joystick").size(), 1u);
}

TEST_F(PolledTargetTest, QueuedPadChangesGoOutOnePerPollUnlessThePollDoesNotReadThatPad)
{
    ControllerState a;
    a.buttons = 0x1000;
    const ControllerState none;
    struct Case {
        const char* name;
        int players;
        int pad;          // whose changes queue up
        bool suspended;
        size_t sent;      // joystick calls once the queue is gone
    };
    // Only the first pad is read by a poll, so its press and release both go out. In the other
    // cases the changes have to be dropped, and the expected count is 0.
    const Case kCases[] = {
        {"player 0's pad", 1, 0, false, 2},
        {"while suspended", 1, 0, true, 0},
        {"a pad no player reads", 2, 3, false, 0},
    };
    uint64_t now = 100000;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sink.playerCount = c.players;
        Make(0, &controllers);
        Map(u"");
        source.states.clear();
        source.present = {{c.pad, true}};
        if (c.suspended)
            target->SuspendInput();
        // A press and release the controller pump handed over before a poll.
        source.queued = {{{c.pad, a}}, {{c.pad, none}}};
        // This extra update hands over both readings at once, so two changes are waiting before
        // the first poll.
        controllers.Update();
        PollAt(++now);
        // A change the poll cannot take must not stay queued: the polling
        // thread polls again at once while anything is.
        EXPECT_EQ(target->HasQueuedControllerChanges(), c.sent == 2);
        PollAt(++now);
        EXPECT_FALSE(target->HasQueuedControllerChanges());
        // Done in all cases, though just one is suspended, so that the last poll can show any
        // change that was kept back.
        target->ResumeInput();
        PollAt(++now);
        EXPECT_EQ(Only(sink.TakeCalls(), "joystick").size(), c.sent) << "nothing is replayed after a resume";
    }
}

// The key is still physically down in the second poll. Losing the focus alone must produce the
// release, or the game would keep the key held.
TEST_F(PolledTargetTest, LosingFocusReleasesHeldKeys)
{
    keys.down = 'A';
    PollAt(100000);
    keys.focused = false;
    PollAt(100001);
    EXPECT_EQ(Only(sink.TakeCalls(), "key"),
              (std::vector<SinkCall>{{"key", 0, int(kKeyA), 0, 0, true}, {"key", 0, int(kKeyA), 0, 0, false}}));
}

// Touch button 1 is the pad's A (0x1000) and 17 the left trigger at full value. Mapped, they
// become 0x10 and 0x100 and leave in a single call as 0x110. Releasing both must bring the
// on-screen state back to zero.
TEST_F(PolledTargetTest, OnScreenButtonsAndTriggersMergeIntoPlayerZero)
{
    target->ReceiveTouchButtonEvent(1, true);
    target->ReceiveTouchButtonEvent(17, true);
    EXPECT_EQ(target->GetOnScreenController().buttons, 0x1000u);
    EXPECT_EQ(target->GetOnScreenController().leftTrigger, 255);
    PollAt(100000);
    EXPECT_EQ(Only(sink.TakeCalls(), "joystick"), (std::vector<SinkCall>{{"joystick", 0, 0, 0x110, 0, true}}));
    target->ReceiveTouchButtonEvent(1, false);
    target->ReceiveTouchButtonEvent(17, false);
    target->ReceiveTouchButtonEvent(99, true);  // ignored
    EXPECT_TRUE(target->GetOnScreenController().IsZero());
}

// A stick to the right sets direction bit 8 in the typing word, and the game gets no joystick call
// for it.
TEST_F(PolledTargetTest, TypingModeTurnsTheStickIntoTheTypingWord)
{
    target->SetMapperMode(QuorvellaConnection::MAPPER_MODE_TYPING);
    source.states[0] = Stick(20000, 0);
    PollAt(100000);
    EXPECT_EQ(target->GetTypingButtons(), 8u);
    EXPECT_TRUE(Only(sink.TakeCalls(), "joystick").empty());
}

// RunInputFunctions takes what is queued at that moment. A function queued by a running one waits
// for the next run, so the count goes from 1 to 2 only at the second call.
TEST_F(InputTargetTest, QueuedFunctionsRunUnlockedAndMayQueueMore)
{
    int runs = 0;
    target->QueueInputFunction([&](CACInputTarget& t) {
        ++runs;
        t.QueueInputFunction([&](CACInputTarget&) { ++runs; });
    });
    target->RunInputFunctions();
    EXPECT_EQ(runs, 1);
    target->RunInputFunctions();
    EXPECT_EQ(runs, 2);
    CapturingLogDestination log;
    // Five more than fit: 5 are dropped, of which the first is logged and the other 4 are summed
    // up when the target is destroyed.
    for (size_t i = 0; i < CACInputTarget::kMaxQueuedInputFunctions + 5; ++i)
        target->QueueInputFunction([&](CACInputTarget&) { ++runs; });
    EXPECT_EQ(target->DroppedInputFunctions(), 5u);
    // The first drop in full, the rest counted.
    EXPECT_EQ(log.Count("Input function queue full: dropping input"), 1u);
    target->RunInputFunctions();
    EXPECT_EQ(runs, 2 + int(CACInputTarget::kMaxQueuedInputFunctions));
    // What is still counted when the target goes is said then.
    target.reset();
    EXPECT_TRUE(log.Contains("CACInputTarget: 4 more input functions (queue full) dropped in the last 0 ms (not "
                             "logged; the first: Input function queue full: dropping input)"));
    Make(0);
}

// ---- Raw records ---------------------------------------------------------------------


TEST_F(PolledTargetTest, RawRecordsHaveTheirExactBytes)
{
    RawInputSetup raw;
    raw.bytes[4 + kKeyA / 8] |= 1 << (kKeyA % 8);
    clock.Set(200000);
    target->ReceiveRawInputSetup(raw);
    // Two frames after the setup and then 10 ms give the 2 and the 10 found in the headers below.
    target->OnFrameDisplayed();
    target->OnFrameDisplayed();
    clock.Set(200010);
    sink.TakeCalls();

    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::vector<int32_t>> records;
    };
    // The values are picked to show the byte order. Multi-byte fields are little-endian, so -2
    // appears as 0xFE, 0xFF and 0x1234 as 0x34, 0x12.
    ControllerState pad;
    pad.buttons = 0x1010;
    pad.leftTrigger = 7;
    pad.leftX = -2;
    pad.rightY = 0x1234;
    // The cases share one target and run in this order, so it matters: "unchanged" and "same
    // reading" depend on the case before. A mode change adds a clear record (kind 8). Touch inputs
    // carry their number with 0x80 set, so 5 is 0x85 and 18 is 0x92. Keys travel with the
    // application's code 65, not stream key 36.
    const Case cases[] = {
        {"mapper mode", [&] { target->SetMapperMode(1); },
         {Cat(Header(18, 0, 2, 10), {1, 0}), Header(16, 8, 2, 10)}},
        {"mapper mode unchanged", [&] { target->SetMapperMode(1); }, {Cat(Header(18, 0, 2, 10), {1, 0})}},
        {"key event", [&] { target->ReceiveKeyboardEvent(65, 0, true); }, {Cat(Header(18, 1, 2, 10), {65, 1})}},
        {"touch button 5", [&] { target->ReceiveTouchButtonEvent(5, true); },
         {Cat(Header(19, 3, 2, 10), {0, 0x85, 1})}},
        {"touch trigger 18", [&] { target->ReceiveTouchButtonEvent(18, false); },
         {Cat(Header(19, 3, 2, 10), {0, 0x92, 0})}},
        {"start button", [&] { target->ReceiveStartButton(2, true); }, {Cat(Header(19, 3, 2, 10), {2, 0, 1})}},
        {"injected buttons", [&] { target->InjectJoystickButtons(1, 0, 0x30, true); },
         {Cat(Header(34, 4, 2, 10), {1, 0, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}},
        {"clear", [&] { target->ClearInput(QuorvellaConnection::ALL_INPUT_FORM_BITS); }, {Header(16, 8, 2, 10)}},
        {"gamepad poll", [&] { source.states[0] = pad; PumpAndPoll(); },
         {Cat(Header(34, 4, 2, 10),
              {0, 0, 0x10, 0x10, 0, 0, 7, 0, 0xFE, 0xFF, 0, 0, 0, 0, 0x34, 0x12, 0, 0})}},
        {"same reading again", [&] { PumpAndPoll(); }, {}},
        {"keyboard scan", [&] { source.states.erase(0); keys.down = 'A'; PumpAndPoll(); },
         {Cat(Header(18, 1, 2, 10), {65, 1})}},  // a gamepad that reports nothing sends nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        std::vector<std::vector<int32_t>> records;
        for (const SinkCall& call : Only(sink.TakeCalls(), "raw"))
            records.push_back(call.values);
        EXPECT_EQ(records, c.records);
    }
}

// With no key in the raw key map the game does not use the keyboard, so TAB has nothing to toggle
// and is passed on like other keys.
TEST_F(InputTargetTest, RawSetupWithoutKeysLeavesTheKeyboardTogglesOff)
{
    target->ReceiveRawInputSetup(RawInputSetup());
    StreamKeyState tab;
    tab.set(79);
    target->ScanKeyboard(tab);
    EXPECT_FALSE(target->GetHotkeyStates().keyboardToggleKey);
    EXPECT_EQ(Only(sink.TakeCalls(), "raw").size(), 1u);  // TAB went to the game
}

// ---- Virtual joystick and pointers ---------------------------------------------------

TEST_F(InputTargetTest, VirtualJoystickVectorBecomesSticksAndDpad)
{
    struct Case {
        const char16_t* map;
        int stick;
        float x, y;
        ControllerState expected;
    };
    // The touch vector's y points down and the pad's y up, so -0.6 becomes +19660 (0.6 x 32767,
    // fraction cut). Stick 0 also sets d-pad bits unless the map turns them off, and switching off
    // the thumb stick leaves both at rest. Stick 1 drives the right stick and sets no d-pad bits.
    const Case cases[] = {
        {u"", 0, 1.0f, 0.0f, Stick(32767, 0, 0x8)},
        {u"", 0, -0.6f, -0.6f, Stick(-19660, 19660, 0x4 | 0x1)},
        {u"map{diagonals=0}", 0, -0.6f, -0.6f, Stick(-19660, 19660, 0x4)},
        {u"vj{senddpad0=0}", 0, 1.0f, 0.0f, Stick(32767, 0)},
        {u"vj{sendthumb0=0}", 0, 1.0f, 0.0f, Stick(0, 0)},
        {u"", 1, 0.0f, 1.0f, []{ ControllerState s; s.rightY = -32768; return s; }()},
        {u"", 2, 1.0f, 1.0f, Stick(0, 0)},  // no stick 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stick " << c.stick << " " << c.x << "," << c.y);
        Make(0);
        Map(c.map);
        target->ReceiveVirtualJoystickEvent(c.stick, c.x, c.y);
        EXPECT_EQ(target->GetVirtualJoystickOutput(), c.expected);
    }
}

TEST_F(InputTargetTest, PointerClassSetsHostModeOnlyForTouchAndPen)
{
    for (auto [pointerClass, expected] : {std::pair{0, 2}, {2, 2}, {1, 0}, {0x81, 0}}) {
        Make(0);
        Map(u"");
        target->ReceivePointerEvent(1, pointerClass, 0.5f, 0.5f, 0, 1);
        // Turns "player 0 is the host" into 2 and "no host" into 0, to match the expected column.
        EXPECT_EQ(target->GetHostPlayer() == 0 ? 2 : 0, expected) << pointerClass;
    }
}

// Regression: a pointer whose "up" was lost stayed tracked for ever.
TEST_F(InputTargetTest, LostPointerTracksAreCappedAndDroppedWhenStale)
{
    Map(u"", 3);
    // The ids arrive 1 ms apart and none is lifted, which stands for 40 lost "up" events. The last
    // argument is the stage: 1 down, 0 move, -1 up.
    for (int id = 0; id < 40; ++id) {
        clock.Advance(1);
        target->ReceivePointerEvent(id, 1, 0.1f, 0.1f, 1, 1);
    }
    EXPECT_EQ(target->GetTouchTrackCount(), CACInputTarget::kMaxTouchTracks);
    // Goes past the limit even for the newest track, so the next event clears them all and leaves
    // just its own.
    clock.Advance(CACInputTarget::kStaleTouchTrackMs + 1);
    target->ReceivePointerEvent(100, 1, 0.1f, 0.1f, 1, 1);
    EXPECT_EQ(target->GetTouchTrackCount(), 1u);
    target->ReceivePointerEvent(100, 1, 0.1f, 0.1f, 1, -1);
    EXPECT_EQ(target->GetTouchTrackCount(), 0u);
    target->ReceivePointerEvent(101, 0x81, std::nanf(""), 0.1f, 1, 1);  // no position: dropped
    EXPECT_EQ(target->GetTouchTrackCount(), 0u);
}

// The first direction stays held while the second is added: after the turn only 0x2 is sent as
// new. Lifting the finger releases both at once, 0x8 | 0x2 = 0xA.
TEST_F(InputTargetTest, SwipeRightThenDownTurnsDiagonal)
{
    Map(u"", 8);
    target->SetScreenDimensions(100, 100, 1.0f);
    target->ReceivePointerEvent(1, 0x80, 0.5f, 0.5f, 1, 1);
    target->ReceivePointerEvent(1, 0x80, 0.6f, 0.5f, 1, 0);  // right
    EXPECT_EQ(Only(sink.TakeCalls(), "joystick"), (std::vector<SinkCall>{{"joystick", 0, 0, 0x8, 0, true}}));
    clock.Advance(10);
    target->ReceivePointerEvent(1, 0x80, 0.6f, 0.5f, 1, 0);  // still: the swipe timer starts
    clock.Advance(250);
    target->ReceivePointerEvent(1, 0x80, 0.6f, 0.5f, 1, 0);  // 0.2 s still: a new stroke from here
    target->ReceivePointerEvent(1, 0x80, 0.6f, 0.6f, 1, 0);  // down
    EXPECT_EQ(Only(sink.TakeCalls(), "joystick"), (std::vector<SinkCall>{{"joystick", 0, 0, 0x2, 0, true}}));
    target->ReceivePointerEvent(1, 0x80, 0.6f, 0.6f, 1, -1);
    EXPECT_EQ(Only(sink.TakeCalls(), "joystick"), (std::vector<SinkCall>{{"joystick", 0, 0, 0xA, 0, false}}));
}

TEST_F(InputTargetTest, TouchTapWithTapAndHoldGivesOneShotButton)
{
    Map(u"swipe{tapandhold=1}", 3);
    target->SetScreenDimensions(100, 100, 1.0f);
    // Down and up both happen before the pad state is mapped, with almost no movement. The button
    // must therefore be remembered and put into the next analogue transmission, or the tap would
    // be lost.
    target->ReceivePointerEvent(1, 0, 0.5f, 0.5f, 0, 1);
    target->ReceivePointerEvent(1, 0, 0.505f, 0.5f, 0, -1);
    target->MapControllerState(0, ControllerState(), 0.001f, true);
    const auto calls = Only(sink.TakeCalls(), "analogue");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().b & 0x10, 0x10);
}

TEST_F(InputTargetTest, RawPointerRecordsCarryClassAndStageBytes)
{
    // The clock does not move and no frame is displayed after this, so the expected headers carry
    // 0 for both.
    target->ReceiveRawInputSetup(RawInputSetup());
    sink.TakeCalls();
    // The stage -1 travels as the byte 0xFF, and of the buttons 0xF only the lowest three are
    // kept, giving 7. In the next call the class 3 is sent as 0.
    target->ReceivePointerEvent(1, 0x81, 0.25f, 0.5f, 0xF, -1);
    target->ReceivePointerEvent(1, 3, 0.0f, 0.0f, 1, 1);
    target->ReceiveVirtualJoystickEvent(1, 1.0f, -0.5f);
    const auto calls = Only(sink.TakeCalls(), "raw");
    ASSERT_EQ(calls.size(), 3u);
    // 0.25f = 0x3E800000, 0.5f = 0x3F000000, 1.0f = 0x3F800000, -0.5f = 0xBF000000
    EXPECT_EQ(calls[0].values, Cat(Header(34, 2, 0, 0), {0, 0, 0, 0, 0x81, 0xFF, 0, 0, 0x80, 0x3E, 0, 0, 0, 0x3F, 7, 0, 0, 0}));
    EXPECT_EQ(calls[1].values, Cat(Header(34, 2, 0, 0), {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(calls[2].values, Cat(Header(26, 5, 0, 0), {1, 1, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF}));
}

// ---- Threads -------------------------------------------------------------------------

// The main thread writes touch buttons and the virtual joystick, counts frames,
// reads hot keys and queues events while another thread polls: every shared
// value is published without a data race (run under ThreadSanitizer).
TEST(InputTargetThreads, MainThreadInputWhilePollsRun)
{
    FakeInputSink sink;
    sink.playerCount = 1;
    // This target takes no controllers and keeps its own clock, so the polls handle touch, virtual
    // stick and queued input on real time. The sink is declared first and outlives it.
    CACInputTarget target(&sink, 0, nullptr, 1);
    target.ReceiveInputSetup(SetupWithStyle(8));
    target.ResetMapper(u"vj{count=2}map{k.A->j1.b2}");
    target.NotePollingThreadStarted();
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        // Has to run on the polling thread itself, before its first poll, so that this thread is
        // the one recorded as the input thread.
        SaveInputThreadId();
        while (!stop.load()) {
            target.PollLocked();
            target.RunInputFunctions();
            polls.fetch_add(1);
        }
        // One last round after the stop flag. Everything was queued before the flag was set, so
        // this run takes whatever the loop had not reached, and the sum at the end depends on it.
        target.PollLocked();
        target.RunInputFunctions();
    });
    std::atomic<int> functionsRun{0};
    // Each round queues two functions, 4000 in all, while the other calls write the shared state
    // directly from this thread. The virtual stick's values stay within -1 to 1.
    for (int i = 0; i < 2000; ++i) {
        target.ReceiveTouchButtonEvent(1 + i % 8, i % 2 == 0);
        target.ReceiveTouchButtonEvent(17, i % 3 == 0);
        target.PublishVirtualJoystickOutput(Stick(int16_t(i * 13), int16_t(-i), uint32_t(i & 0xF)));
        target.ReceiveVirtualJoystickEvent(i % 2, float(i % 7) / 3.0f - 1.0f, float(i % 5) / 2.0f - 1.0f);
        target.QueueInputFunction([&, i](CACInputTarget& t) {
            // Pointer events go through the queue and so run on the polling thread, unlike the
            // touch buttons above, which are written from here.
            t.ReceivePointerEvent(i % 20, 0x80, 0.5f, 0.5f, 1, i % 3 - 1);
            functionsRun.fetch_add(1);
        });
        target.OnFrameDisplayed();
        (void)target.GetHotkeyStates();
        target.QueueInputFunction([&, i](CACInputTarget& t) {
            t.DispatchButton(0, K(kKeyA), i % 2 == 0);
            functionsRun.fetch_add(1);
        });
        target.SetScreenDimensions(640 + i % 3, 480, 1.0f);
    }
    // Let polls see the last writes before stopping (bounded: each poll counts).
    const int seen = polls.load();
    // Waits for two more polls, because the next one to finish may have begun before the last
    // writes. The spin limit keeps the test from hanging if the poller stalls.
    for (int spin = 0; spin < 1000000 && polls.load() < seen + 2; ++spin)
        std::this_thread::yield();
    stop = true;
    poller.join();
    // A full queue may drop functions when the poller falls behind, so neither number is fixed.
    // Run and dropped together must account for all 2 x 2000.
    EXPECT_EQ(functionsRun.load() + int(target.DroppedInputFunctions()), 4000);
    EXPECT_FALSE(sink.Calls().empty());
}

}  // namespace
