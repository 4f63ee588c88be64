#pragma once
// The main thread's time for work that outside input can multiply (the
// page's calls, operations a page or a server queues): each kind may take
// kOutsideWorkMs of a kFrameMs frame, about half of a 60 Hz frame, so a
// flood waits for later frames instead of holding one. The page-work pump
// and the frame's queued operations both derive their bounds from these;
// the client's own work is never held to them.
#include <cstdint>

struct FrameBudget {
    static constexpr uint32_t kFrameMs = 16;
    static constexpr uint32_t kOutsideWorkMs = 8;
};
