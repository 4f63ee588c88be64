#pragma once
// A fixed, endless input pattern for test sessions: joystick 1 of player 0
// moves around a loop (up-right, up-left, down-left, down-right, right, a
// step every 250 ms) while its fire button is pressed four times a second.
// Created by the scene with the current time and the session; Update runs on
// the scene's main thread once per frame.
#include <cstdint>
#include <functional>

#include "core/sync/TimedCallSequence.h"

namespace QuorvellaConnection {

class NativeAC;

class TestInputSequence {
public:
    static constexpr uint32_t kMoveStepMs = 250;
    static constexpr uint32_t kFireStepMs = 125;

    // Where the injections go: NativeAC::InjectInput (player, code, bits, pressed).
    using Injector = std::function<void(int player, int code, uint32_t bits, bool pressed)>;

    // The session is not owned and must outlive the sequence.
    TestInputSequence(uint32_t nowMs, NativeAC* session);
    TestInputSequence(uint32_t nowMs, Injector injector);
    void Update(uint32_t nowMs);

private:
    void Inject(uint32_t bits, bool pressed);

    TimedCallSequence m_movement;
    TimedCallSequence m_fire;
    Injector m_inject;
};

}  // namespace QuorvellaConnection
