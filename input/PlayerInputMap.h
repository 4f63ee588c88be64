#pragma once
// The compiled input map of one player: the settings of the vj, swipe, map and
// vkeymap blocks and the two signal maps. A map lives as long as the input
// target and is recompiled by every new map text: the signal maps are rebuilt
// from scratch, the settings of the blocks present are overwritten (absent
// blocks keep theirs), and delays, cycles and damping are appended to, never
// cleared, so codes compiled earlier keep their meaning.
#include <cstdint>
#include <map>
#include <vector>

struct InputDelayEntry {
    int32_t delayMs;
    uint32_t target;  // a signal code, never itself a delay
    int32_t pulseMs;  // 0 when the item gave none

    bool operator==(const InputDelayEntry&) const = default;
};

using SignalTargetList = std::vector<uint32_t>;
// Source signal code -> its targets, in order.
using SignalMap = std::map<uint32_t, SignalTargetList>;
using CycleList = std::vector<SignalTargetList>;

struct PlayerInputMap {
    // vj block
    int32_t count = 1;
    bool autocenter0 = true;
    bool autocenter1 = true;
    bool sendthumb0 = true;
    bool senddpad0 = true;
    // swipe block
    bool tapandhold = false;
    bool tapandswipe = false;
    float mouseboost = 1.0f;
    bool onlyifpressed = false;
    float mousetrackingspeed = 50.0f;
    float touchscaling = 1.0f;
    // map block
    bool diagonals = true;
    bool stickykeys = false;
    bool flipanaloguex = false;
    bool flipanaloguey = false;
    bool forceanalogue = false;
    bool separatedpad = false;
    bool separatetriggers = false;
    float analoguexscale = 1.0f;
    float analogueyscale = 1.0f;
    float analogueleftdeadzone = 1.0f;
    float analoguerightdeadzone = 1.0f;
    std::map<int, float> damping;  // axis 0-5 -> damping factor
    bool initialstart = true;
    std::vector<InputDelayEntry> delays;
    CycleList cycles;
    bool autojoystick = false;
    bool autoanalogue = false;
    bool autocoinstart = false;
    int32_t automapfire = 1;
    bool autocursorjoy = true;
    bool autowsadcursor = false;
    bool autowsadjoy = true;  // on in a fresh record, off by default in a map block
    // vkeymap block
    std::vector<InputDelayEntry> keyboardDelays;
    CycleList keyboardCycles;
    bool shifttoggles = true;

    SignalMap signalMap;    // the map block's sources; codes refer to delays and cycles
    SignalMap keyboardMap;  // key codes; codes refer to keyboardDelays and keyboardCycles

    bool operator==(const PlayerInputMap&) const = default;
};
