#pragma once
// A clock that reads what the test set: the log's stamps and its timed
// batches move only when the test moves it, from any thread.
#include <atomic>
#include <cstdint>

#include "core/os/osa_time.h"

class FixedClock : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return now.load(); }
    std::atomic<uint64_t> now{0};
};
