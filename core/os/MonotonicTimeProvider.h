#pragma once
// Time provider on the monotonic clock: rates and durations must not jump
// when the wall clock is set.
#include "core/os/osa_time.h"

class MonotonicTimeProvider : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return osa_get_monotonic_ms(); }
};
