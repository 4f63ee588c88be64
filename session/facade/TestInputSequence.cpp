/*
 * Plays two endless timed sequences, one for movement and one for the fire button, and turns their
 * steps into press and release injections. Update passes the same time to both, so they run
 * independently, and each due step goes through Inject to the one injector.
 */
#include "session/facade/TestInputSequence.h"

#include "session/facade/NativeAC.h"

namespace QuorvellaConnection {

namespace {
// Joystick bits of the signal vocabulary.
constexpr uint32_t kUp = 1;
constexpr uint32_t kDown = 2;
constexpr uint32_t kLeft = 4;
constexpr uint32_t kRight = 8;
constexpr uint32_t kFire = 16;
}  // namespace

TestInputSequence::TestInputSequence(uint32_t nowMs, NativeAC* session)
    : TestInputSequence(nowMs, [session](int player, int code, uint32_t bits, bool pressed) {
          if (session)
              session->InjectInput(player, code, bits, pressed);
      })
{
}

TestInputSequence::TestInputSequence(uint32_t nowMs, Injector injector)
    : m_movement(nowMs), m_fire(nowMs), m_inject(std::move(injector))
{
    // Each step changes one direction and leaves the other held. The held bits go 1+8 (up-right),
    // 1+4, 2+4, 2+8, then 8 alone, so a press must keep its matching release later in the loop.
    m_movement.AddCall([this] { Inject(kUp, true); Inject(kRight, true); })
        .AddDelay(kMoveStepMs)
        .AddCall([this] { Inject(kRight, false); Inject(kLeft, true); })
        .AddDelay(kMoveStepMs)
        .AddCall([this] { Inject(kUp, false); Inject(kDown, true); })
        .AddDelay(kMoveStepMs)
        .AddCall([this] { Inject(kLeft, false); Inject(kRight, true); })
        .AddDelay(kMoveStepMs)
        .AddCall([this] { Inject(kDown, false); Inject(kRight, true); })
        .AddLoop();
    m_fire.AddCall([this] { Inject(kFire, true); })
        .AddDelay(kFireStepMs)
        .AddCall([this] { Inject(kFire, false); })
        .AddDelay(kFireStepMs)
        .AddLoop();
}

void TestInputSequence::Inject(uint32_t bits, bool pressed)
{
    if (m_inject)
        m_inject(0, 0, bits, pressed);
}

void TestInputSequence::Update(uint32_t nowMs)
{
    m_movement.Update(nowMs);
    m_fire.Update(nowMs);
}

}  // namespace QuorvellaConnection
