#pragma once
// The per-player record of a player's game controls as the input path last set
// them. The input base keeps four for what it decided, the engine client four of
// its own for what it transmitted; both act only on a change. The record has no
// lock of its own: its owner guards it.
#include <cstdint>

struct PlayerInputState {
    // Stick 0 and stick 1: 0x1 up, 0x2 down, 0x4 left, 0x8 right, 0x10 << n button n.
    uint16_t joystick[2];
    uint8_t coin;
    uint8_t start;
    int32_t axes[6];  // each within -32768..32767
    uint16_t analogueButtons;
    // Reserved for the engine client's copies; the input path only clears it.
    uint32_t engineState[4];
    uint8_t paused;
    // Reserved for the engine client's copies; the input path only clears it.
    uint32_t moreEngineState[4];
};

// Zeroes every field except `paused`, which survives a reset.
void ResetPlayerInputState(PlayerInputState& record);
