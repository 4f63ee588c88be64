#pragma once
// Bounded polling for tests: true as soon as the condition holds, false once
// the time is up. The default bound is generous: it costs nothing when the
// condition comes, and a sanitizer build on a loaded machine is slow.
#include <chrono>
#include <cstdint>
#include <thread>

template <typename Condition>
bool WaitUntil(Condition condition, uint32_t timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
