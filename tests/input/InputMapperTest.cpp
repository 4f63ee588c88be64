// The pure input mapper, one table: each case compiles a map for the four
// players, feeds a few inputs (pad states, signal codes, on-screen buttons,
// virtual-joystick vectors) and compares every signal the mapper hands out,
// in order, with the player it is for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InputMapTestSupport.h"
#include "input/CCGInputBase.h"
#include "input/ControlStyles.h"
#include "input/InputMapParser.h"
#include "input/InputMapper.h"
#include "input/SignalCode.h"

namespace {

using namespace QuorvellaConnection;
using namespace ButtonLayout;

// The same numbers as KEY_A, KEY_B, KEY_C, KEY_1 and KEY_2 in the support header. K() wraps one
// into a signal code for input and for delay entries, while KeyOut takes the bare number.
constexpr uint32_t kKeyA = 36;
constexpr uint32_t kKeyB = 37;
constexpr uint32_t kKeyC = 38;
constexpr uint32_t kKey1 = 12;
constexpr uint32_t kKey2 = 13;
using inputtest::J1;
using inputtest::K;
// The poll's step length; only the tracked pointer reads it.
constexpr float kDt = 0.1f;

// One input to the mapper, where kind decides which fields count: PAD reads pad and transmit, CODE
// reads code and level, ON_SCREEN reads item, and VIRTUAL_STICK reads item, x and y. player picks
// the map and state for PAD and CODE. The other two kinds run on player 0's map and state, so
// their player has to stay 0.
struct Step {
    enum Kind { PAD, CODE, ON_SCREEN, VIRTUAL_STICK } kind = PAD;
    int player = 0;
    ControllerState pad{};
    bool transmit = false;
    uint32_t code = 0;
    float level = 0.0f;
    int item = 0;  // the on-screen button, or the virtual stick
    float x = 0.0f, y = 0.0f;
};

// transmit goes straight to MapControllerState. The analogue cases show what it decides: with
// true, a d-pad left goes out as three Analogue signals, and with false the same pad sends
// nothing.
Step Pad(uint32_t buttons, int player = 0, bool transmit = false)
{
    Step s;
    s.pad.buttons = buttons;
    s.player = player;
    s.transmit = transmit;
    return s;
}
// Built on Pad, so it is a PAD step for player 0 without transmit, and the right stick and both
// triggers rest at 0.
Step Stick(int16_t lx, int16_t ly, uint32_t buttons = 0)
{
    Step s = Pad(buttons);
    s.pad.leftX = lx;
    s.pad.leftY = ly;
    return s;
}
Step RightStick(int16_t rx, int16_t ry)
{
    Step s = Pad(0);
    s.pad.rightX = rx;
    s.pad.rightY = ry;
    return s;
}
Step Triggers(uint8_t left, uint8_t right)
{
    Step s = Pad(0);
    s.pad.leftTrigger = left;
    s.pad.rightTrigger = right;
    return s;
}
// A level of 1 serves as a press and 0 as a release. Values between them, such as 0.3 and 0.6,
// probe the threshold for unmapped sources.
Step Code(uint32_t code, float level = 1.0f, int player = 0)
{
    Step s;
    s.kind = Step::CODE;
    s.code = code;
    s.level = level;
    s.player = player;
    return s;
}
Step OnScreen(int button)
{
    Step s;
    s.kind = Step::ON_SCREEN;
    s.item = button;
    return s;
}
// y grows downwards as on a screen, so (0, -1) on stick 1 is expected as kUp on the second
// joystick.
Step VirtualStick(int stick, float x, float y)
{
    Step s;
    s.kind = Step::VIRTUAL_STICK;
    s.item = stick;
    s.x = x;
    s.y = y;
    return s;
}

// The defaulted comparison covers the player as well as the signal, so the right signal sent for
// the wrong player still fails.
struct Out {
    int player;
    MappedSignal signal;
    bool operator==(const Out&) const = default;
};
// joystick counts from 0 here, while the map language and J1 count from 1: the target j1.up is
// expected as Bits(0, kUp, true), and the right stick, joystick 2, as Bits(1, ...).
Out Bits(int joystick, uint32_t bits, bool set, int player = 0)
{
    return {player, MappedSignal::JoystickBits(joystick, bits, set)};
}
Out KeyOut(uint32_t key, bool pressed, int player = 0)
{
    return {player, MappedSignal::Key(static_cast<int>(key), pressed)};
}

// Spells out the fields for failure messages. The bit words are in decimal and show the new word
// before the previous one, so a mask of 0x10 reads as 16.
std::string Describe(const Out& out)
{
    const MappedSignal& s = out.signal;
    return "p" + std::to_string(out.player) + " kind " + std::to_string(int(s.kind)) + " index " +
           std::to_string(s.index) + " on " + std::to_string(s.on) + " bits " + std::to_string(s.bits) + "/" +
           std::to_string(s.previousBits) + " xy " + std::to_string(s.x) + "," + std::to_string(s.y) + " d " +
           std::to_string(s.dx) + "," + std::to_string(s.dy);
}

// The last two fields default to game style 0 in game mode. Initialisation goes by position, so a
// typing-mode case has to write the 0 for gameStyle before its mode.
struct MapperCase {
    const char* name;
    const char16_t* map;
    int controlStyle;
    std::vector<Step> steps;
    std::vector<Out> expected;
    int gameStyle = 0;
    int mode = MAPPER_MODE_GAME;
};

TEST(InputMapper, TurnsInputIntoSignalsUnderEachPlayersMap)
{
    // An expected list is the complete output of a case, so an empty one claims that nothing is
    // sent. Steps share the player's state, which is how Pad(0) after Pad(kUp) comes out as a
    // release. Limits are probed from both sides: triggers at 40 and then 41 give one signal, as
    // do stick values of 12000 and then 12001.
    const MapperCase kCases[] = {
        // Control styles: a digital joystick sends every bit, the others keep
        // the directions back and let word 1's buttons drive the mouse.
        {"digital style sends the d-pad", u"", 8, {Pad(kUp), Pad(0)}, {Bits(0, kUp, true), Bits(0, kUp, false)}},
        {"button style keeps directions back", u"", 0, {Pad(kUp | kPadA)},
         {{0, MappedSignal::MouseButtons(WordButton(0), 0)}, Bits(0, WordButton(0), true)}},
        {"analogue style turns the d-pad into full deflection", u"", 4, {Pad(kLeft, 0, true)},
         {{0, MappedSignal::Analogue(0, -32767, 0)},
          {0, MappedSignal::Analogue(1, 0, 0)},
          {0, MappedSignal::Analogue(2, -32768, -32768)}}},
        {"analogue style sends sticks only with a new frame", u"", 4, {Pad(kLeft, 0, false)}, {}},
        {"tracked style moves the pointer by the cube and tracks buttons 1 and 2", u"", 10,
         {Stick(32767, 0), Stick(0, 0, kPadA)},
         {{0, MappedSignal::MouseTrack(kDt * 50.0f, 0.0f, 0)},
          {0, MappedSignal::MouseTrack(0.0f, 0.0f, 1)},
          {0, MappedSignal::MouseButtons(WordButton(0), 0)},
          Bits(0, WordButton(0), true)}},
        // Bit layouts: face buttons, shoulders, stick presses, triggers.
        {"face buttons are buttons 1-4", u"", 8, {Pad(kPadA | kPadY)}, {Bits(0, WordButton(0) | WordButton(3), true)}},
        {"shoulders and stick presses are buttons 5-8", u"", 8,
         {Pad(kPadLeftShoulder | kPadRightShoulder | kPadLeftStickPress | kPadRightStickPress)},
         {Bits(0, WordButton(4) | WordButton(5) | WordButton(6) | WordButton(7), true)}},
        {"START and BACK are not in the word", u"", 8, {Pad(kPadStart | kPadBack)}, {}},
        {"a trigger past 40 is button 5", u"", 8, {Triggers(40, 0), Triggers(41, 0)},
         {Bits(0, kWordLeftTrigger, true)}},
        {"separate triggers dispatch their own switch", u"map{separatetriggers=1;j1.trig.l->k.B}", 8,
         {Triggers(255, 0), Triggers(0, 0)}, {KeyOut(kKeyB, true), KeyOut(kKeyB, false)}},
        // Directions and diagonals.
        {"stick diagonal with diagonals", u"", 8, {Stick(30000, 20000)}, {Bits(0, kUp | kRight, true)}},
        {"stick diagonal without diagonals", u"map{diagonals=0}", 8, {Stick(30000, 20000)}, {Bits(0, kRight, true)}},
        {"d-pad diagonal without diagonals keeps the horizontal", u"map{diagonals=0}", 8, {Pad(kUp | kLeft)},
         {Bits(0, kLeft, true)}},
        {"the dead zone edge is still centred", u"", 8, {Stick(12000, 0), Stick(12001, 0)}, {Bits(0, kRight, true)}},
        {"the right stick is joystick 2", u"", 8, {RightStick(-30000, 0)}, {Bits(1, kLeft, true)}},
        {"a separated stick dispatches its own direction", u"map{separatedpad=1;j1.lstick.r->k.A}", 8,
         {Stick(30000, 0), Stick(0, 0)}, {KeyOut(kKeyA, true), KeyOut(kKeyA, false)}},
        {"sticky keys keep the last direction", u"map{stickykeys=1}", 8, {Pad(kUp), Pad(0)}, {Bits(0, kUp, true)}},
        // Keyboard keys and pad buttons through the map.
        {"an unmapped key acts as itself", u"", 8, {Code(K(kKeyB)), Code(K(kKeyB), 0.0f)},
         {KeyOut(kKeyB, true), KeyOut(kKeyB, false)}},
        {"a key fans out to its targets in order", u"map{k.A->k.B+k.C}", 8, {Code(K(kKeyA))},
         {KeyOut(kKeyB, true), KeyOut(kKeyC, true)}},
        {"a key on a direction goes out with the next pad step", u"map{k.A->j1.up}", 8, {Code(K(kKeyA)), Pad(0)},
         {Bits(0, kUp, true)}},
        {"a pad button on a key", u"map{j1.b.a->k.A}", 8, {Pad(kPadA), Pad(0)},
         {KeyOut(kKeyA, true), KeyOut(kKeyA, false)}},
        {"start in game style 0", u"map{j1.b.a->start}", 8, {Pad(kPadA), Pad(0)},
         {{0, MappedSignal::Start(true)}, {0, MappedSignal::Start(false)}}},
        {"start does nothing in other game styles", u"map{j1.b.a->start}", 8, {Pad(kPadA), Pad(0)}, {}, 1},
        {"coin from any player is the coin switch", u"map{k.A->coin}", 8, {Code(K(kKeyA), 1.0f, 2)},
         {{2, MappedSignal::Coin(true)}}},
        {"a delay is handed over with its entry", u"map{k.A->delay(100,k.C)}", 8, {Code(K(kKeyA))},
         {{0, MappedSignal::Delay({100, K(kKeyC), 0}, 0, 1.0f, true)}}},
        {"a cycle steps on a press and performs its item on press and release",
         u"map{cycle k.1,k.2->[k.A,k.B,k.C]}", 8, {Code(K(kKey1)), Code(K(kKey1), 0.0f), Code(K(kKey2))},
         {KeyOut(kKeyB, true), KeyOut(kKeyB, false), KeyOut(kKeyA, true)}},
        // Typing mode against game mode.
        {"game mode reads the map block", u"map{k.A->k.B}vkeymap{k.A->k.C}", 8, {Code(K(kKeyA))},
         {KeyOut(kKeyB, true)}},
        {"typing mode reads the keyboard block", u"map{k.A->k.B}vkeymap{k.A->k.C}", 8, {Code(K(kKeyA))},
         {KeyOut(kKeyC, true)}, 0, MAPPER_MODE_TYPING},
        {"typing mode passes pad codes through", u"map{j1.b.a->k.A}", 8, {Pad(kPadA)}, {Bits(0, WordButton(0), true)},
         0, MAPPER_MODE_TYPING},
        // Unmapped input.
        {"an unmapped source is thresholded at half", u"", 8, {Code(J1(8), 0.3f), Pad(0), Code(J1(8), 0.6f), Pad(0)},
         {Bits(0, WordButton(8), true)}},
        {"codes that name nothing do nothing", u"", 8,
         {Code(SignalCode::Make(SignalCode::KIND_JOYSTICK, 0x020000)),
          Code(SignalCode::Make(SignalCode::KIND_JOYSTICK, 0x000900)), Code(K(0)), Code(SignalCode::Visual(2, 5)),
          Code(SignalCode::Analogue(6, SignalCode::ANALOGUE_UNIT_SCALE)), Pad(0)},
         {}},
        {"a source mapped to nothing is dropped", u"map{k.A->none}", 8, {Code(K(kKeyA))}, {}},
        // Multiple players.
        {"players keep their own words", u"", 8, {Pad(kPadA, 0), Pad(0, 1), Pad(kPadB, 1)},
         {Bits(0, WordButton(0), true, 0), Bits(0, WordButton(1), true, 1)}},
        {"a player's own map block", u"player2:map{j1.b.a->k.A}", 8, {Pad(kPadA, 0), Pad(kPadA, 1)},
         {Bits(0, WordButton(0), true, 0), KeyOut(kKeyA, true, 1)}},
        // On-screen buttons and the virtual joystick feed the pad state.
        {"on-screen button 1 is the pad's A", u"", 8, {OnScreen(1)}, {Bits(0, WordButton(0), true)}},
        {"on-screen button 8 is the right stick press", u"", 8, {OnScreen(8)}, {Bits(0, WordButton(7), true)}},
        {"on-screen codes outside 1-8 press nothing", u"", 8, {OnScreen(0), OnScreen(9), OnScreen(17)}, {}},
        {"the virtual stick right is d-pad and stick right", u"", 8, {VirtualStick(0, 1.0f, 0.0f)},
         {Bits(0, kRight, true)}},
        {"the virtual stick without its thumb sends nothing", u"vj{sendthumb0=0}", 8, {VirtualStick(0, 1.0f, 0.0f)},
         {}},
        {"the virtual stick diagonal without diagonals", u"map{diagonals=0}", 8, {VirtualStick(0, -0.6f, -0.6f)},
         {Bits(0, kLeft, true)}},
        {"the second virtual stick is the right stick, screen up is up", u"", 8, {VirtualStick(1, 0.0f, -1.0f)},
         {Bits(1, kUp, true)}},
    };
    for (const MapperCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Maps and states are made afresh for each case, so no held button or cycle position
        // carries over into the next one.
        PlayerInputMap maps[INPUT_PLAYER_COUNT];
        PlayerSignalState states[INPUT_PLAYER_COUNT];
        for (int p = 0; p < INPUT_PLAYER_COUNT; ++p) {
            std::u16string error;
            // The same text is parsed once per player, with p choosing whose blocks apply: a
            // player2 block reaches index 1 only, so player 0 still sends button 1 there while
            // player 1 sends key A. ASSERT_TRUE leaves the whole test, so a map that does not
            // parse also ends the cases after it.
            ASSERT_TRUE(ParseInputMap(c.map, maps[p], error, false, p));
            // One position per compiled cycle, hence after the parse, and kept apart for the two
            // modes. With [k.A,k.B,k.C] starting at 0, pressing k.1 steps to 1 and presses B, its
            // release releases B, and k.2 steps back to 0 and presses A.
            states[p].cyclePositions[MAPPER_MODE_GAME].assign(maps[p].cycles.size(), 0);
            states[p].cyclePositions[MAPPER_MODE_TYPING].assign(maps[p].keyboardCycles.size(), 0);
        }
        // The order here is game style, then control style, the reverse of MapperCase. Both are
        // ints, so swapping them would still compile.
        const MapperContext context{c.gameStyle, c.controlStyle, c.mode};
        // Both pads live as long as the case, not the step, so a later step starts from what the
        // earlier ones left in them. They are separate from step.pad but feed the same state of
        // player 0.
        ControllerState onScreen;
        ControllerState virtualStick;
        std::vector<Out> got;
        for (const Step& step : c.steps) {
            const int p = step.player;
            // Emptied for each step by being declared here; otherwise the signals of earlier steps
            // would be gathered again below.
            MappedSignals out;
            switch (step.kind) {
            case Step::PAD:
                InputMapper::MapControllerState(context, maps[p], states[p], p, step.pad, kDt, step.transmit, out);
                break;
            case Step::CODE:
                // A code that lands on a key gives its signal at once. One that lands on a
                // joystick bit gives none here: it waits in the player's state until the next
                // MapControllerState, which is why such cases end with a Pad(0) step.
                InputMapper::Dispatch(context, maps[p], states[p], p, step.code, step.level, true, out);
                break;
            case Step::ON_SCREEN:
                // The buttons are replaced, not added to, so a new on-screen step lets go of the
                // button before it.
                onScreen.buttons = OnScreenButtonBits(step.item);
                InputMapper::MapControllerState(context, maps[0], states[0], 0, onScreen, kDt, false, out);
                break;
            case Step::VIRTUAL_STICK: {
                const VirtualJoystickOutput vj = InputMapper::MapVirtualJoystick(maps[0], step.item, step.x, step.y);
                // setStick and setDpad tell which part of the pad the result covers. A part whose
                // flag is off keeps its earlier value, so with sendthumb0=0 the pad stays at rest
                // and nothing is sent. Item 0 writes the left stick and any other item the right
                // one.
                if (vj.setStick) {
                    (step.item == 0 ? virtualStick.leftX : virtualStick.rightX) = vj.x;
                    (step.item == 0 ? virtualStick.leftY : virtualStick.rightY) = vj.y;
                }
                // Clearing only the direction bits first drops the previous direction and keeps
                // other buttons. When d-pad and stick both point right, they still share one
                // kRight bit in the word, so the case expects a single signal.
                if (vj.setDpad)
                    virtualStick.buttons = (virtualStick.buttons & ~kPadDirections) | vj.dpad;
                InputMapper::MapControllerState(context, maps[0], states[0], 0, virtualStick, kDt, false, out);
                break;
            }
            }
            for (const MappedSignal& signal : out) {
                // A mouse-button report that changes nothing is left out of the expectations.
                if (signal.kind == MappedSignal::MOUSE_BUTTONS && signal.bits == signal.previousBits)
                    continue;
                // The signals of all steps go into one list, so the expectations fix the order
                // across steps. The player stored is the step's own.
                got.push_back({p, signal});
            }
        }
        // A wrong count does not stop the case, so the pairs below are still compared and the
        // surplus is still listed.
        EXPECT_EQ(got.size(), c.expected.size());
        // The shorter length keeps the index inside both lists: with three signals got and two
        // expected, signals 0 and 1 are compared here and signal 2 is reported by the loop after
        // this one. With too few signals that loop does not run, and the size check is what fails.
        for (size_t i = 0; i < std::min(got.size(), c.expected.size()); ++i)
            EXPECT_EQ(got[i], c.expected[i]) << "signal " << i << ": got " << Describe(got[i]) << ", expected "
                                             << Describe(c.expected[i]);
        for (size_t i = c.expected.size(); i < got.size(); ++i)
            ADD_FAILURE() << "extra signal " << Describe(got[i]);
    }
}

TEST(InputMapper, TypingButtonsAndSwipeDirections)
{
    ControllerState pad;
    // The word merges two sources: kUp comes from the d-pad and kLeft from the stick's deflection,
    // while kPadStart leaves no bit.
    pad.buttons = kPadA | kPadStart | kUp;
    pad.leftX = -30000;
    EXPECT_EQ(InputMapper::TypingButtons(pad), WordButton(0) | kUp | kLeft) << "START is not part of the word";

    struct Case {
        float angle;
        bool diagonals;
        uint32_t bits;
    };
    // Angles are in degrees and turn clockwise on the screen from the right: 90 is down, 180 left,
    // 270 up. Without diagonals the directions meet halfway, so 44 is still right and 46 is down,
    // and 359 wraps round to right. With diagonals 45 gives two bits, while 20 is near enough to
    // the axis to stay right alone.
    const Case kCases[] = {
        {0.0f, false, kRight}, {44.0f, false, kRight}, {46.0f, false, kDown}, {180.0f, false, kLeft},
        {270.0f, false, kUp},  {359.0f, false, kRight}, {45.0f, true, kRight | kDown}, {135.0f, true, kLeft | kDown},
        {225.0f, true, kLeft | kUp}, {315.0f, true, kRight | kUp}, {20.0f, true, kRight},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.angle) + (c.diagonals ? " diagonals" : ""));
        EXPECT_EQ(InputMapper::SwipeDirectionBits(c.angle, c.diagonals), c.bits);
    }
}

// A held, flagged pointer's moves, as the target feeds them: the swipe's
// directions after each move, the track following the pointer.
TEST(InputMapper, SwipeLatchesTurnsAndRests)
{
    // ms is an absolute time on the same scale as downMs, and directions is the result expected
    // after this move.
    struct Move {
        float x, y;
        uint32_t ms;
        uint32_t directions;
    };
    struct Case {
        const char* name;
        bool diagonals;
        std::vector<Move> moves;
    };
    // Positions are fractions, and the pointer starts at (0.5, 0.5). Moving 0.01 gives no
    // direction and 0.1 latches one. The time limits are probed to the millisecond: a direction
    // latched at 1000 holds through 1200 and turns at 1201, and a rest from 1100 counts when it
    // lasts until 1300 but not until 1299.
    const Case kCases[] = {
        {"a small move gives nothing", true, {{0.51f, 0.5f, 1000, 0}}},
        {"a swipe latches its first direction", true, {{0.6f, 0.5f, 1000, kRight}, {0.6f, 0.7f, 1050, kRight}}},
        {"a latched direction turns after the latch time", true,
         {{0.6f, 0.5f, 1000, kRight}, {0.6f, 0.7f, 1199, kRight}, {0.6f, 0.9f, 1200, kRight},
          {0.6f, 0.95f, 1201, kDown}}},
        {"a rest then a right angle makes a diagonal", true,
         {{0.6f, 0.5f, 1000, kRight}, {0.6f, 0.5f, 1100, kRight}, {0.6f, 0.5f, 1300, kRight},
          {0.6f, 0.6f, 1310, kRight | kDown}}},
        {"without diagonals the right angle is the new direction", false,
         {{0.6f, 0.5f, 1000, kRight}, {0.6f, 0.5f, 1100, kRight}, {0.6f, 0.5f, 1300, kRight},
          {0.6f, 0.6f, 1310, kDown}}},
        {"a rest shorter than the latch time keeps the swipe's start", true,
         {{0.6f, 0.5f, 1000, kRight}, {0.6f, 0.5f, 1100, kRight}, {0.6f, 0.5f, 1299, kRight},
          {0.6f, 0.6f, 1310, kRight}}},
        {"screen up is up", true, {{0.5f, 0.4f, 1000, kUp}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SwipeTrack track;
        // The last position and the swipe's start begin at the same point, so the first move is
        // measured from where the pointer went down.
        track.x = track.startX = 0.5f;
        track.y = track.startY = 0.5f;
        track.downMs = 1000;
        uint32_t directions = 0;
        for (const Move& move : c.moves) {
            SCOPED_TRACE(move.ms);
            // The previous result goes back in as the directions now held, so each move depends on
            // the ones before it and a wrong result can show again in later moves.
            directions = InputMapper::SwipeStep(track, move.x, move.y, move.ms, 1.0f, c.diagonals, directions);
            EXPECT_EQ(directions, move.directions);
            // The track takes the new position after the call, so SwipeStep is entered with the
            // previous position in the track and the new one in its arguments.
            track.x = move.x;
            track.y = move.y;
        }
    }
}

}  // namespace
