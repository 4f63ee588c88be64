#pragma once
// Bounded polling for tests: true as soon as the condition holds, false once
// the time is up. The default bound is generous: it costs nothing when the
// condition comes, and a sanitizer build on a loaded machine is slow.
#include <chrono>
#include <cstdint>
#include <thread>

// A condition that costs something (reading a log file, grabbing the screen)
// gives a longer pollMs: polled every millisecond it took a core from the
// process it waits for, which on a 2-core machine made that process slower.
template <typename Condition>
bool WaitUntil(Condition condition, uint32_t timeoutMs = 30000, uint32_t pollMs = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
