#pragma once
// Pumps (the browser's message loop, and whatever else the caller's frame
// would run) until a condition holds or the bound passes; false on the bound.
#include <chrono>
#include <thread>

template <typename Pump, typename Condition>
bool PumpUntil(Pump pump, Condition condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pump();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
