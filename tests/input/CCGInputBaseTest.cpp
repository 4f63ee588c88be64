// The input base: the sink hears only about changes, player and stick numbers
// are checked at every entry, the mouse-axis rules of each control style, the
// 16-bit scaling, and the keyboard tables with their platform seams.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "FakeInputSink.h"
#include "input/CCGInputBase.h"
#include "input/KeyStateSource.h"
#include "input/ProcessKeyTable.h"

namespace {

// Concrete base for the tests: the three dispatch overrides do nothing, because the tests call the
// base's own entry points directly and look at what reaches the sink.
class TestInputBase : public CCGInputBase {
public:
    using CCGInputBase::CCGInputBase;
    void Dispatch(int, uint32_t, float, bool) override {}
    void DispatchButton(int, uint32_t, bool) override {}
    void DispatchSignal(int, uint32_t, float, bool) override {}
};

// Writes the 16-bit fields low byte first: capabilities in bytes 0 and 1, style in bytes 2 and 3.
// Style 10 gives byte 2 = 10 and byte 3 = 0. The full default mask means that a test limits axes
// only when it asks to.
InputSetup MakeSetup(uint16_t style, uint16_t capabilities = 0xFFFF, uint8_t flags = 0, uint8_t mouseMode = 0)
{
    InputSetup setup;
    setup.bytes[0] = capabilities & 0xFF;
    setup.bytes[1] = capabilities >> 8;
    setup.bytes[2] = style & 0xFF;
    setup.bytes[3] = style >> 8;
    setup.bytes[24] = flags;
    setup.bytes[27] = mouseMode;
    return setup;
}

class InputBaseTest : public testing::Test {
protected:
    // Declared before the base, which takes its address: members are built in this order and
    // destroyed in reverse, so the sink outlives the base.
    FakeInputSink sink;
    TestInputBase base{&sink};
};

TEST(PlayerInputState, ResetKeepsOnlyThePauseFlag)
{
    PlayerInputState record;
    // The fill makes each byte non-zero, so anything the reset skips, padding included, shows up
    // in the memcmp below.
    std::memset(&record, 0xAB, sizeof(record));
    record.paused = 1;
    ResetPlayerInputState(record);
    EXPECT_EQ(record.paused, 1);
    // The kept flag is cleared by hand so that the whole record can be compared with an all-zero
    // one.
    record.paused = 0;
    PlayerInputState zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof(record)), 0);
}

TEST_F(InputBaseTest, JoystickBitsReachTheSinkOnlyAsChanges)
{
    base.SetJoystickBits(1, 0, 0x10, true);
    base.SetJoystickBits(1, 0, 0x10, true);        // already set: nothing
    base.SetJoystickBits(1, 0, 0x30, true);        // one new bit: the delta as given
    base.SetJoystickBits(1, 1, 0x1, false);        // already clear: nothing
    base.SetJoystickBits(1, 0, 0x10, false);
    EXPECT_EQ(sink.TakeCalls(), (std::vector<SinkCall>{{"joystick", 1, 0, 0x10, 0, true},
                                                       {"joystick", 1, 0, 0x30, 0, true},
                                                       {"joystick", 1, 0, 0x10, 0, false}}));
    // The record went 0x10, then 0x30, and clearing 0x10 leaves 0x20. The sink was given the
    // caller's 0x30, not just the new bit, so the record is the place to read the resulting state.
    EXPECT_EQ(base.GetPlayerInputState(1).joystick[0], 0x20);
}

TEST_F(InputBaseTest, CoinAndStartReachTheSinkOnlyAsChanges)
{
    base.SetCoinState(0, 1);
    base.SetCoinState(0, 1);
    base.SetStartState(3, 1);
    base.SetStartState(3, 0);
    base.SetStartState(3, 0);
    EXPECT_EQ(sink.TakeCalls(), (std::vector<SinkCall>{{"coin", 0, 0, 0, 0, true},
                                                       {"start", 3, 0, 0, 0, true},
                                                       {"start", 3, 0, 0, 0, false}}));
}

TEST_F(InputBaseTest, RefusesPlayersAndSticksOutOfRange)
{
    const int32_t values[3] = {1, 2, 3};
    const bool relative[3] = {true, true, true};
    // Style 6 with the full mask enables three axes, so SubmitMouseAxes would send something for a
    // valid player. Without this set-up its silence would prove nothing about the player check.
    base.ReceiveInputSetup(MakeSetup(6));
    for (int player : {-1, 4, 1000}) {
        base.SetJoystickBits(player, 0, 0x10, true);
        base.SetCoinState(player, 1);
        base.SetStartState(player, 1);
        base.SendAnalogue(player, 0, 1, 1);
        base.SubmitMouseAxes(player, 1, 0, values, relative);
        EXPECT_FALSE(base.SendKey(player, 36, true));
        EXPECT_FALSE(base.RequestLocalPlayerSlot(player));
    }
    // SetJoystickBits knows sticks 0 and 1 only, so 2 is the first refused here, while
    // SendAnalogue also takes stick 2 and first refuses 3.
    for (int stick : {-1, 2, 31, 32}) {
        base.SetJoystickBits(0, stick, 0x10, true);
    }
    base.SendAnalogue(0, 3, 1, 1);
    base.SendAnalogue(0, -1, 1, 1);
    // For SetPaused -1 means all players, so -2 is the first negative value that must be refused.
    base.SetPaused(4, true);
    base.SetPaused(-2, true);
    EXPECT_TRUE(sink.Calls().empty());
    EXPECT_FALSE(base.IsPaused(0));
    EXPECT_FALSE(base.IsPaused(4));
    EXPECT_FALSE(base.IsPaused(-2));
    // The out-of-range calls must not have landed in a valid player's record either. The OR is 0
    // only when all four fields are 0.
    for (int player = 0; player < 4; ++player) {
        const PlayerInputState state = base.GetPlayerInputState(player);
        EXPECT_EQ(state.joystick[0] | state.joystick[1] | state.coin | state.start, 0);
    }
}

TEST_F(InputBaseTest, PauseOfPlayerMinusOneMarksAllAndTellsPlayerZero)
{
    // One call marks four records but makes a single sink call, reported for player 0.
    base.SetPaused(-1, true);
    for (int player = 0; player < 4; ++player)
        EXPECT_TRUE(base.IsPaused(player));
    EXPECT_TRUE(base.IsPaused(-1));
    // Releasing player 2 alone is enough for IsPaused(0) to turn false, so the answer for one
    // player is not independent of the others.
    base.SetPaused(2, false);
    EXPECT_FALSE(base.IsPaused(0));
    EXPECT_EQ(sink.TakeCalls(), (std::vector<SinkCall>{{"pause", 0, 1}, {"pause", 2, 0}}));
}

// Each stick owns two neighbouring mask bits, 0x300 shifted left by twice the stick number: stick
// 1 gives 0xC00 and stick 2 gives 0x3000. Values are cut to the 16-bit range before they are sent,
// so 40000 arrives as 32767.
TEST_F(InputBaseTest, SendAnalogueClampsAndPicksTheStickMask)
{
    base.SendAnalogue(0, 0, 40000, -40000);
    base.SendAnalogue(2, 1, 5, -5);
    base.SendAnalogue(3, 2, -32768, 32767);
    EXPECT_EQ(sink.TakeCalls(),
              (std::vector<SinkCall>{{"analogue", 0, 0x300, 0, 0, false, {32767, -32768, 0}},
                                     {"analogue", 2, 0xC00, 0, 0, false, {5, -5, 0}},
                                     {"analogue", 3, 0x3000, 0, 0, false, {-32768, 32767, 0}}}));
    EXPECT_EQ(base.GetPlayerInputState(0).axes[0], 0);  // not stored
}

TEST_F(InputBaseTest, SinkCallsAreSkippedWithoutASink)
{
    base.SetSink(nullptr);
    base.SetJoystickBits(0, 0, 0x10, true);
    // SendKey reports success for a valid player even with no sink, while a slot request needs the
    // sink's answer and so fails.
    EXPECT_TRUE(base.SendKey(0, 36, true));
    EXPECT_FALSE(base.RequestLocalPlayerSlot(0));
    EXPECT_EQ(base.GetSinkPlayerCount(), 0);
    base.Tick(5);
    EXPECT_EQ(base.GetPlayerInputState(0).joystick[0], 0x10);  // the record still changes
    base.SetSink(&sink);
    // The bit was recorded while no sink was attached, so setting it again is no change. A sink
    // attached later is not told about state that was set before it came.
    base.SetJoystickBits(0, 0, 0x10, true);
    EXPECT_TRUE(sink.Calls().empty());
    EXPECT_TRUE(base.RequestLocalPlayerSlot(1));
    EXPECT_TRUE(base.SendKey(2, 95, false));
    EXPECT_EQ(base.GetSinkPlayerCount(), 2);
    // The sink call records the text length in UTF-16 units, 5 for this string, followed by the
    // second argument.
    base.SendInputMap(u"map{}", 3);
    base.SendRaw(nullptr);
    base.Tick(77);
    EXPECT_EQ(sink.TakeCalls(), (std::vector<SinkCall>{{"slot", 1},
                                                       {"key", 2, 95, 0, 0, false},
                                                       {"inputMap", 0, 5, 3},
                                                       {"raw", 0, 0, 0, 0, false},
                                                       {"tick", 0, 77}}));
}

TEST_F(InputBaseTest, SetupCopiesAndMouseMode)
{
    EXPECT_FALSE(base.IsInputTarget());
    EXPECT_EQ(base.GetMouseMode(), 0);
    // The input target's default set-up.
    const uint8_t defaults[28] = {0xff, 0xff, 0x08, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0, 0,
                                  0,    0,    0,    0,    0,    0,    0x00, 0x00, 0xff, 0xff, 0x04, 0x00, 0x01, 0x00};
    const InputSetup setup = InputSetup::FromBytes(defaults, sizeof(defaults));
    EXPECT_EQ(setup.CapabilityMask(), 0xFFFF);
    EXPECT_EQ(setup.ControlStyle(), 8);
    EXPECT_EQ(setup.MouseScaleX(), 0);
    EXPECT_EQ(setup.Flags(), 4);
    EXPECT_EQ(setup.MouseMode(), 0);
    EXPECT_TRUE(base.ReceiveInputSetup(MakeSetup(3, 0xFFFF, 0, 7)));
    EXPECT_EQ(base.GetMouseMode(), 7);
    RawInputSetup raw = RawInputSetup::FromBytes(nullptr, 0);
    // The key bitmap starts at byte 4 with eight keys to a byte, lowest bit first: key 95 is byte
    // 4 + 11 = 15, bit 7.
    raw.bytes[4 + 95 / 8] = 1 << (95 % 8);
    raw.bytes[37] = 2;
    EXPECT_TRUE(base.ReceiveRawInputSetup(raw));
    EXPECT_TRUE(base.GetRawInputSetup().UsesKey(95));
    EXPECT_FALSE(base.GetRawInputSetup().UsesKey(94));
    // Key 300 would fall on byte 41, beyond byte 37 which holds the joystick count, so UsesKey has
    // to refuse it instead of reading past the bitmap.
    EXPECT_FALSE(base.GetRawInputSetup().UsesKey(300));
    EXPECT_EQ(base.GetRawInputSetup().VirtualJoystickCount(), 2);
}

TEST_F(InputBaseTest, StyleAxesFollowTheCapabilityMask)
{
    struct Case {
        uint16_t style;
        uint16_t capabilities;
        bool enabled[3];
        bool relative[3];
    };
    // The style picks the candidate axes and the mask can only take some away: 0x0030 leaves the
    // first, 0x00C0 the second and 0x0300 the third. The relative flags depend on the style alone
    // and stay the same when an axis is masked out.
    const Case cases[] = {
        {3, 0xFFFF, {1, 1, 0}, {0, 0, 1}},
        {3, 0x00C0, {0, 1, 0}, {0, 0, 1}},
        {4, 0x0030, {1, 0, 0}, {1, 1, 1}},
        {5, 0xFFFF, {1, 0, 0}, {1, 0, 1}},
        {6, 0x0300, {0, 0, 1}, {1, 1, 1}},
        {10, 0xFFFF, {1, 1, 0}, {1, 1, 1}},
        {11, 0xFFFF, {1, 1, 0}, {1, 1, 1}},
        {8, 0xFFFF, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        base.ReceiveInputSetup(MakeSetup(c.style, c.capabilities));
        bool enabled[3], relative[3];
        int axisId[3];
        base.GetStyleAxes(enabled, relative, axisId);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(enabled[j], c.enabled[j]) << j;
            EXPECT_EQ(relative[j], c.relative[j]) << j;
        }
    }
}

// One SubmitMouseAxes call and its outcome. In the mask 0x100, 0x200 and 0x400 stand for the
// first, second and third axis, and 0x80 says that the buttons changed. A call with only 0x80
// carries no axis values to check.
struct MouseStep {
    uint16_t set, clear;
    int32_t values[3];
    bool relative[3];
    // Expected sink call; mask 0 means none.
    uint16_t mask;
    std::vector<int32_t> sent;  // the leading values (one per axis bit)
};

// The steps of a case run in order on one base, so each starts from the axes and buttons the
// earlier ones stored.
struct MouseCase {
    const char* name;
    uint16_t style, capabilities;
    uint8_t flags;
    std::vector<MouseStep> steps;
};

// A value is sent only when it differs from the stored one, which starts at 0. On an absolute axis
// a relative move is added first: 100 + 10 sends 110, and an absolute 110 afterwards sends
// nothing. On a relative axis the move itself is compared, so repeating the same move is silent.
TEST_F(InputBaseTest, SubmitMouseAxesSendsChangedAxesInOrder)
{
    // Button changes are judged against stored buttons too: setting 0x10 twice sends 0x80 once. At
    // the clamp, 32767 + 32767 is still 32767, hence no call. When only the third axis changes,
    // its 9 becomes the first value and the mask 0x400 tells which axis it is. Under flag bit 0
    // the first 5, 5 is stored unsent, so the button press sends 0x80 alone and the later 6 goes
    // out with the release as 0x180.
    const MouseCase cases[] = {
        {"style 5 is X only", 5, 0xFFFF, 0, {{0, 0, {10, 20, 30}, {1, 1, 1}, 0x100, {10}}}},
        {"X lacking its capability sends nothing", 3, 0x00C0, 0, {{1, 0, {100, 200, 0}, {0, 0, 0}, 0, {}}}},
        {"absolute axes, relative moves add to the stored value", 3, 0xFFFF, 0,
         {{0, 0, {100, 200, 5}, {0, 0, 0}, 0x300, {100, 200}},
          {0, 0, {10, 0, 0}, {1, 1, 0}, 0x100, {110}},
          {0, 0, {110, 200, 0}, {0, 0, 0}, 0, {}},
          {0x10, 0, {110, 200, 0}, {0, 0, 0}, 0x80, {}},
          {0x10, 0, {110, 200, 0}, {0, 0, 0}, 0, {}},
          {0, 0x10, {-5, 200, 0}, {0, 0, 0}, 0x180, {-5}}}},
        {"values are clamped to 16 bits", 3, 0xFFFF, 0,
         {{0, 0, {100000, -100000, 0}, {0, 0, 0}, 0x300, {32767, -32768}},
          {0, 0, {32767, 0, 0}, {1, 1, 0}, 0, {}}}},
        {"relative axes given an absolute value send 0", 4, 0xFFFF, 0,
         {{0, 0, {50, 60, 0}, {0, 0, 0}, 0, {}}, {0, 0, {50, 60, 0}, {1, 1, 0}, 0x300, {50, 60}}}},
        {"changed axes move to the front", 6, 0xFFFF, 0,
         {{0, 0, {1, 2, 3}, {1, 1, 1}, 0x700, {1, 2, 3}},
          {0, 0, {1, 0, 3}, {1, 1, 1}, 0x200, {0}},
          {0, 0, {1, 0, 9}, {1, 1, 1}, 0x400, {9}}}},
        {"flag bit 0 holds axes back until the buttons change", 4, 0xFFFF, 1,
         {{0, 0, {5, 5, 0}, {1, 1, 1}, 0, {}},
          {0x1, 0, {5, 5, 0}, {1, 1, 1}, 0x80, {}},
          {0, 0x1, {6, 5, 0}, {1, 1, 1}, 0x180, {6}}}},
        {"a style without axes sends nothing", 8, 0xFFFF, 0, {{0x10, 0, {5, 5, 5}, {1, 1, 1}, 0, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sink and base for each case, so that stored axes and buttons start from zero.
        FakeInputSink caseSink;
        TestInputBase caseBase(&caseSink);
        caseBase.ReceiveInputSetup(MakeSetup(c.style, c.capabilities, c.flags));
        int index = 0;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "step " << index++);
            caseBase.SubmitMouseAxes(2, step.set, step.clear, step.values, step.relative);
            // Taking the calls also empties the sink, so each step sees just its own.
            const auto calls = caseSink.TakeCalls();
            if (step.mask == 0) {
                EXPECT_TRUE(calls.empty());
                continue;
            }
            // ASSERT rather than EXPECT, because the lines below index the first call and would
            // read an empty vector.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].op, "analogue");
            EXPECT_EQ(calls[0].player, 2);
            EXPECT_EQ(calls[0].a, step.mask);
            EXPECT_EQ(calls[0].b, step.set);
            EXPECT_EQ(calls[0].c, step.clear);
            // Guards the iterator range below, which reads as many values as the step expects.
            ASSERT_GE(calls[0].values.size(), step.sent.size());
            EXPECT_EQ(std::vector<int32_t>(calls[0].values.begin(), calls[0].values.begin() + step.sent.size()),
                      step.sent);
        }
    }
}

// Holding an axis back does not undo the move: the record takes the new value at once. A later
// button change therefore does not deliver the move, since the axis no longer differs from its
// stored value.
TEST_F(InputBaseTest, FlagBitZeroStillStoresTheMovedValue)
{
    base.ReceiveInputSetup(MakeSetup(3, 0xFFFF, 1));
    const int32_t moved[3] = {400, 500, 0};
    const bool absolute[3] = {false, false, false};
    base.SubmitMouseAxes(0, 0, 0, moved, absolute);
    EXPECT_TRUE(sink.Calls().empty());
    EXPECT_EQ(base.GetPlayerInputState(0).axes[0], 400);
    EXPECT_EQ(base.GetPlayerInputState(0).axes[1], 500);
}

TEST(ScaleToInt16, ScalesIntoSixteenBitsAndClamps)
{
    struct Case {
        int32_t value, min, max, expected;
    };
    // The results follow (value - min) * 65535 / (max - min) - 32768, then a clamp. For 128 in
    // 0..255 that is 128 * 257 - 32768 = 128. The extreme rows need more than 32 bits on the way:
    // INT32_MIN..INT32_MAX is 4294967295 wide. The last row has min above max and must still
    // scale.
    const Case cases[] = {
        {0, 0, 255, -32768},
        {255, 0, 255, 32767},
        {128, 0, 255, 128},
        {41, 0, 255, -22231},
        {1, 0, 2, 0},          // -0.5 truncates toward zero
        {-10, 0, 255, -32768},
        {500, 0, 255, 32767},
        {40000, 5, 5, 32767},  // min equal to max only clamps
        {-5, 5, 5, -5},
        {INT32_MAX, 0, 1, 32767},  // far outside the range: clamped, no overflow
        {INT32_MIN, 0, 1, -32768},
        {INT32_MAX, INT32_MIN, INT32_MAX, 32767},
        {0, INT32_MAX, INT32_MIN, 0},
    };
    for (const auto& c : cases) {
        // ScaleToInt16 changes its argument in place, so it works on a copy and the failure
        // message can still show the input.
        int32_t value = c.value;
        ScaleToInt16(value, c.min, c.max);
        EXPECT_EQ(value, c.expected) << c.value << " in " << c.min << ".." << c.max;
    }
}

TEST(StreamKeys, VirtualKeyTablesRoundTrip)
{
    int rows = 0;
    std::map<int, int> streamKeysSeen;
    // A row with virtual key 0 ends the table, which is also why 0 can serve as the "no key"
    // answer of StreamKeyToVirtualKey.
    for (const VirtualKeyStreamKey* row = VirtualKeyToStreamKeyTable; row->virtualKey; ++row, ++rows) {
        EXPECT_EQ(StreamKeyToVirtualKey(row->streamKey), row->virtualKey) << int(row->streamKey);
        ++streamKeysSeen[row->streamKey];
    }
    EXPECT_EQ(rows, 90);
    EXPECT_EQ(streamKeysSeen[21], 2);  // virtual key 189 is listed twice
    // Checks both directions: a stream key with a row must have a virtual key, and one without a
    // row must give 0. It uses count because operator[] would insert the missing keys.
    for (int key = 0; key < STREAM_KEY_COUNT; ++key)
        EXPECT_EQ(StreamKeyToVirtualKey(key) != 0, streamKeysSeen.count(key) == 1) << key;
    EXPECT_EQ(StreamKeyToVirtualKey(1), 27);
    EXPECT_EQ(StreamKeyToVirtualKey(71), 121);
    EXPECT_EQ(StreamKeyToVirtualKey(102), 13);
    EXPECT_EQ(StreamKeyToVirtualKey(-1), 0);
    EXPECT_EQ(StreamKeyToVirtualKey(108), 0);
    EXPECT_EQ(StreamKeyToVirtualKey(1000), 0);
}

// Scan codes of a French AZERTY layout for the letters that move, US ones otherwise.
unsigned AzertyScanCode(unsigned virtualKey)
{
    // Scan codes name physical positions. On a US keyboard 16 is Q, 30 is A, 17 is W, 44 is Z and
    // 21 is Y, so here A trades places with Q and W with Z, while Y stays.
    switch (virtualKey) {
    case 'A': return 16;
    case 'Q': return 30;
    case 'W': return 44;
    case 'Z': return 17;
    case 'Y': return 21;
    default: return 0x7F;
    }
}

// On this layout only Y and Z trade places; A, Q and W keep their US scan codes.
unsigned QwertzScanCode(unsigned virtualKey)
{
    switch (virtualKey) {
    case 'Y': return 44;
    case 'Z': return 21;
    case 'A': return 30;
    case 'Q': return 16;
    case 'W': return 17;
    default: return 0x7F;
    }
}

TEST(StreamKeys, AdjustKeyForLayoutFollowsThePhysicalKey)
{
    for (int key = 0; key < STREAM_KEY_COUNT; ++key)
        EXPECT_EQ(AdjustKeyForLayout(key), key) << "identity by default, key " << key;

    // Stream key 36 is virtual key 'A', which this layout puts at scan code 16, the US position of
    // Q, so the result is Q's stream key 52. The mapping function is global and stays in force
    // until it is replaced.
    SetVirtualKeyToScanCode(AzertyScanCode);
    EXPECT_EQ(AdjustKeyForLayout(36), 52);  // the key labelled A sits where US has Q
    EXPECT_EQ(AdjustKeyForLayout(52), 36);
    EXPECT_EQ(AdjustKeyForLayout(58), 61);
    EXPECT_EQ(AdjustKeyForLayout(61), 58);
    EXPECT_EQ(AdjustKeyForLayout(60), 60);
    EXPECT_EQ(AdjustKeyForLayout(37), 37);  // not one of the moving letters
    SetVirtualKeyToScanCode(QwertzScanCode);
    EXPECT_EQ(AdjustKeyForLayout(60), 61);
    EXPECT_EQ(AdjustKeyForLayout(61), 60);
    EXPECT_EQ(AdjustKeyForLayout(36), 36);
    // Puts the default mapping back, so that later tests in this process do not inherit the QWERTZ
    // one.
    SetVirtualKeyToScanCode(nullptr);
    EXPECT_EQ(AdjustKeyForLayout(36), 36);
}

// Stands in for the real keyboard: a virtual key counts as down while it is listed, and focus is a
// plain switch.
class FakeKeyState : public KeyStateSource {
public:
    bool focused = true;
    std::vector<uint8_t> down;
    bool IsAppFocused() override { return focused; }
    bool IsVirtualKeyDown(uint8_t virtualKey) override
    {
        return std::find(down.begin(), down.end(), virtualKey) != down.end();
    }
};

class KeyboardStateTest : public testing::Test {
protected:
    void SetUp() override { SetKeyStateSource(&keys); }
    // The source is a global pointer to a member of this fixture, so it must be reset before the
    // fixture is destroyed or it would dangle.
    void TearDown() override { SetKeyStateSource(nullptr); }
    FakeKeyState keys;
};

TEST_F(KeyboardStateTest, EveryVirtualKeyReadsAsItsStreamKey)
{
    for (const VirtualKeyStreamKey* row = VirtualKeyToStreamKeyTable; row->virtualKey; ++row) {
        // Replaces the whole list, so exactly one virtual key is down and any other stream key
        // that lights up is an error.
        keys.down = {row->virtualKey};
        StreamKeyState state;
        state.set(127);  // not in the table: left alone
        ReadKeyboardState(state);
        StreamKeyState expected;
        expected.set(row->streamKey);
        expected.set(127);
        EXPECT_EQ(state, expected) << int(row->virtualKey);
    }
}

TEST_F(KeyboardStateTest, ReadingSetsAndClearsTheTableKeys)
{
    // These map to stream keys 36, 102 and 21. The last has two table rows, and both must agree
    // that it is down.
    keys.down = {'A', 13, 189};
    StreamKeyState state;
    state.set(95);  // SPACE was down and is not any more
    ReadKeyboardState(state);
    StreamKeyState expected;
    expected.set(36);
    expected.set(102);
    expected.set(21);
    EXPECT_EQ(state, expected);
}

// Without focus the read changes nothing in either direction: A is not added although it is held,
// and 95 is not cleared although it is up.
TEST_F(KeyboardStateTest, UnfocusedLeavesTheSetAlone)
{
    keys.focused = false;
    keys.down = {'A'};
    StreamKeyState state;
    state.set(95);
    ReadKeyboardState(state);
    StreamKeyState expected;
    expected.set(95);
    EXPECT_EQ(state, expected);
}

TEST(ProcessKeyTable, HoldsKeysUntilReleased)
{
    // One instance serves the whole process and keeps its keys between tests, so each test that
    // presses keys has to release them.
    ProcessKeyTable& table = ProcessKeyTable::GetInstance();
    table.SetVirtualKeyDown(65, true);
    // 255 is the highest value a virtual key byte can hold, the upper edge of the table.
    table.SetVirtualKeyDown(255, true);
    EXPECT_TRUE(table.IsVirtualKeyDown(65));
    EXPECT_TRUE(table.IsVirtualKeyDown(255));
    EXPECT_FALSE(table.IsVirtualKeyDown(66));
    table.SetVirtualKeyDown(65, false);
    EXPECT_FALSE(table.IsVirtualKeyDown(65));
    table.ReleaseAllKeys();
    EXPECT_FALSE(table.IsVirtualKeyDown(255));
}

TEST(ProcessKeyTable, KeysAreNotReadBeforeTheWindowHasTheFocus)
{
    SetKeyStateSource(nullptr);
    // A is held in the process table, so an empty result can only come from the focus check, not
    // from a lack of pressed keys.
    ProcessKeyTable::GetInstance().SetVirtualKeyDown('A', true);
    StreamKeyState state;
    ReadKeyboardState(state);  // no main window in this process: not focused
    EXPECT_TRUE(state.none());
    ProcessKeyTable::GetInstance().ReleaseAllKeys();
}

TEST(InputThread, OnlyTheSavedThreadIsTheInputThread)
{
    bool onSavedThread = false;
    std::thread worker([&] {
        SaveInputThreadId();
        onSavedThread = CCGInputBase::IsInputThread();
    });
    // The join also orders the worker's write to the flag before the read below, so a plain bool
    // is enough.
    worker.join();
    EXPECT_TRUE(onSavedThread);
    EXPECT_FALSE(CCGInputBase::IsInputThread());
}

// Each player has one thread, so its set and clear strictly alternate and each call is a real
// change. A lost update would make a call look like no change and lower the count.
TEST(InputBaseConcurrency, ConcurrentSettersKeepEveryChange)
{
    FakeInputSink sink;
    TestInputBase base(&sink);
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int player = 0; player < 4; ++player) {
        threads.emplace_back([&base, player] {
            for (int i = 0; i < kRounds; ++i) {
                base.SetJoystickBits(player, i % 2, 0x10, true);
                base.SetJoystickBits(player, i % 2, 0x10, false);
            }
        });
    }
    // The pause thread writes to all four records while the others change their joystick bits, so
    // neither kind of update may overwrite the other.
    threads.emplace_back([&base] {
        for (int i = 0; i < kRounds; ++i)
            base.SetPaused(-1, i % 2 == 0);
    });
    for (auto& thread : threads)
        thread.join();
    int joystickCalls = 0;
    for (const auto& call : sink.Calls())
        joystickCalls += call.op == "joystick";
    // 4 players * 2000 rounds * 2 calls = 16000.
    EXPECT_EQ(joystickCalls, 4 * kRounds * 2);
    // The last round is i = 1999, which is odd, so the final call releases the pause.
    EXPECT_FALSE(base.IsPaused(-1));
}

}  // namespace
