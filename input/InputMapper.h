#pragma once
// The pure input mapper: a player's controller state, keys and buttons go in
// with the player's compiled map, and what the game must be told comes out
// as a list of mapped signals, in the order the sink is to hear them. It
// keeps each player's signal state (joystick words, analogue levels, latches,
// cycle positions) but holds no lock, starts no thread, reads no clock and
// calls no sink: the input target's poll feeds it and carries the signals out.
//
// Threading: a player's state belongs to whoever drives the mapper for that
// player (the input target's polling thread); nothing here is shared.
#include <cstdint>
#include <map>
#include <vector>

#include "input/ControllerState.h"
#include "input/PlayerInputMap.h"

namespace QuorvellaConnection {

enum InputMapperMode : int { MAPPER_MODE_GAME = 0, MAPPER_MODE_TYPING = 1 };

// Four flags of a stick position: up, down, left, right.
struct StickDirections {
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
};
StickDirections AnalogueToDirections(int16_t x, int16_t y, int deadZone, bool diagonals);
// 1 up, 2 down, 4 left, 8 right.
uint32_t AnalogueToDirectionBits(int16_t x, int16_t y, int deadZone, bool diagonals);

// One thing the sink (or the target's own start, delay and mouse state) is to
// be told. Fields unused by a kind stay zero.
struct MappedSignal {
    enum Kind : uint8_t {
        JOYSTICK_BITS,  // index: joystick 0-1; bits; on: set or cleared
        ANALOGUE,       // index: stick 0-2; x, y
        KEY,            // index: stream key; on: pressed
        START,          // on: pressed (the target runs the start pulse)
        COIN,           // on: pressed (player 0's coin switch)
        DELAY,          // entry: to append to the player's pending delays; index: its place in the list; level, digital
        MOUSE_TRACK,    // dx, dy: tracked-pointer movement; bits: the tracked buttons
        MOUSE_BUTTONS,  // bits: word 1's buttons now; previousBits: at the last transmission
    };
    Kind kind = JOYSTICK_BITS;
    int index = 0;
    bool on = false;
    uint32_t bits = 0;
    uint32_t previousBits = 0;
    int32_t x = 0;
    int32_t y = 0;
    float dx = 0.0f;
    float dy = 0.0f;
    float level = 0.0f;
    bool digital = false;
    InputDelayEntry entry{};

    static MappedSignal JoystickBits(int joystick, uint32_t bits, bool set);
    static MappedSignal Analogue(int stick, int32_t x, int32_t y);
    static MappedSignal Key(int key, bool pressed);
    static MappedSignal Start(bool pressed);
    static MappedSignal Coin(bool pressed);
    static MappedSignal Delay(const InputDelayEntry& entry, uint32_t index, float level, bool digital);
    static MappedSignal MouseTrack(float dx, float dy, uint32_t tracked);
    static MappedSignal MouseButtons(uint32_t now, uint32_t previous);
    bool operator==(const MappedSignal&) const = default;
};
using MappedSignals = std::vector<MappedSignal>;

// A player's signal state, kept between calls.
struct PlayerSignalState {
    uint32_t joystick[2] = {};               // the words signals build
    uint32_t sentJoystick[2] = {};           // the words last transmitted
    uint32_t previousControllerWord[2] = {}; // the controller's words, for switch edges
    uint8_t stickFlags[2][4] = {};           // separated stick directions: left, right, up, down
    uint8_t triggerFlags[2] = {};            // separated triggers
    uint8_t latch[6] = {};                   // an axis latched by a digital source
    float axes[6] = {};
    float damped[6] = {};
    uint32_t lastWord1Buttons = 0;
    // Per mapper mode, one position per cycle list of that mode.
    std::map<int, std::vector<uint32_t>> cyclePositions;

    // The signal words, levels and latches, as a new map or a clear leaves them.
    void ClearSignals();
};

// What a call needs to know besides the map: the game style decides whether
// start and coin act, the control style how sticks are read, the mapper mode
// which of the player's maps applies.
struct MapperContext {
    int gameStyle = 0;
    int controlStyle = 0;
    int mapperMode = MAPPER_MODE_GAME;
};

// What a virtual-joystick stick vector does to the virtual controller.
struct VirtualJoystickOutput {
    bool setStick = false;  // the stick's axes take x, y
    int16_t x = 0;
    int16_t y = 0;
    bool setDpad = false;   // the d-pad bits become dpad
    uint32_t dpad = 0;
};

// A pointer's swipe: where it is and where its current swipe started, when it
// went down (or its latch last moved), and the latch: a direction, once
// taken, holds until the pointer rests or turns after a while.
struct SwipeTrack {
    float x = 0, y = 0;
    uint32_t downMs = 0;
    uint32_t swipeTimerMs = 0;  // when the rest began; 0: not resting
    float startX = 0, startY = 0;
    bool swipeLatched = false;
    uint32_t swipeBits = 0;  // the directions the last swipe came to rest with
};

namespace InputMapper {

// The stick dead zone of the direction switches and the typing word.
inline constexpr int kStickDeadZone = 12000;
// A trigger above this level counts as a pressed switch.
inline constexpr uint8_t kTriggerSwitchLevel = 40;

// Looks code up in the player's map of the mode and performs each target; an
// unmapped code performs itself, thresholded.
void Dispatch(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state, int player,
              uint32_t code, float level, bool digital, MappedSignals& out);
void DispatchButton(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state, int player,
                    uint32_t code, bool pressed, MappedSignals& out);
// Performs one target code.
void DispatchSignal(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state, int player,
                    uint32_t code, float level, bool digital, MappedSignals& out);
// The switch codes of a joystick word's set bits, each dispatched.
void DispatchJoystickSwitches(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state,
                              int player, int joystick, uint32_t mask, bool pressed, MappedSignals& out);
// remembered and codes are in the order left, right, up, down.
void DispatchStickDirections(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state,
                             int player, int16_t x, int16_t y, int deadZone, bool diagonals, uint8_t* remembered[4],
                             const uint32_t codes[4], MappedSignals& out);
// One poll's step for a player: the merged controller state becomes signals;
// transmit is whether analogue sticks go out (a frame was displayed).
void MapControllerState(const MapperContext& context, const PlayerInputMap& map, PlayerSignalState& state,
                        int player, const ControllerState& controller, float dt, bool transmit, MappedSignals& out);

// Typing mode's button word for the pad's state: face buttons, d-pad and the left stick's directions.
uint32_t TypingButtons(const ControllerState& controller);
// A virtual-joystick stick vector (x, y in -1..1) under player 0's map.
VirtualJoystickOutput MapVirtualJoystick(const PlayerInputMap& map, int stick, float x, float y);
// The d-pad bits of a swipe at angle degrees in screen terms (0 right, 90 down, 0-360).
uint32_t SwipeDirectionBits(float angleDegrees, bool diagonals);
// A held pointer moved to x, y (screen fractions) at now: the d-pad
// directions it gives, from the current ones. screenRatio is the picture's
// width over its height (0 before the first frame, taken as 1). The caller
// moves the track's x, y to the pointer afterwards.
uint32_t SwipeStep(SwipeTrack& track, float x, float y, uint32_t now, float screenRatio, bool diagonals,
                   uint32_t directions);

}  // namespace InputMapper
}  // namespace QuorvellaConnection
