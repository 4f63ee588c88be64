#pragma once
// Decodes large move-to-front inputs on a few threads. The input is cut into
// segments; each is decoded as if its table started as the identity
// (MoveToFrontDecodeSymbolic), which needs nothing from the segments before
// it. The caller then chains the tables (segment k really started from the
// table segments 0..k-1 left) and every segment is re-mapped through its real
// start table. The output is byte-identical to one decode of the whole input.
//
// The caller and the helpers claim segments one at a time, so a helper the
// scheduler runs late only does less: on a busy machine the caller may decode
// every segment itself and lose no more than the re-mapping.
//
// Helpers start on the first input large enough to be split and stay parked
// between calls. Decode is for one caller at a time (the stage's coder
// thread); Stop wakes and joins every helper and is called by the owner before
// it is destroyed (the destructor only finds nothing running).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/stages/MoveToFrontDecode.h"

class CThread;

class MoveToFrontPool {
public:
    // Below this one core is faster alone: the vector paths decode 256 KB in
    // about 0.2 ms, and on a busy machine waking a helper, or waiting for one
    // the scheduler preempted mid-segment, costs as much.
    static constexpr size_t kMinSegmentBytes = 256 * 1024;
    // Segments several times the thread count even out helpers that start
    // late; more only add tables to chain.
    static constexpr int kMaxSegments = 16;
    // Three helpers besides the caller: enough to take a 256 KB packet well
    // past 1 GB/s without claiming most of an 8-core machine.
    static constexpr int kMaxWorkers = 3;

    // workers < 0: up to kMaxWorkers, one fewer than the CPUs (none on a
    // single CPU). minSegmentBytes is at least 1. A helper the system cannot
    // start is done without: the others (or the caller alone) claim its share.
    explicit MoveToFrontPool(int workers = -1, size_t minSegmentBytes = kMinSegmentBytes);
    ~MoveToFrontPool();
    MoveToFrontPool(const MoveToFrontPool&) = delete;
    MoveToFrontPool& operator=(const MoveToFrontPool&) = delete;

    // Same contract as MoveToFrontDecodeWith: in and out may be the same
    // buffer but must not otherwise overlap; false (nothing written) when the
    // path is not available. Inputs too small to split, and every input after
    // Stop, are decoded on the calling thread alone.
    bool Decode(MoveToFrontPath path, const uint8_t* in, uint8_t* out, size_t n);
    // Wakes and joins the helpers; they are not started again.
    void Stop();
    // Helpers currently running (0 before the first split input and after Stop).
    int RunningWorkers() const;
    // How many segments an input of n bytes is cut into (1: not split).
    int SegmentCount(size_t n) const;

private:
    enum class Phase { Decode, Remap };
    struct Job {
        Phase phase = Phase::Decode;
        MoveToFrontPath path = MoveToFrontPath::Scalar;
        const uint8_t* in = nullptr;
        uint8_t* out = nullptr;
        size_t n = 0;
        int segments = 1;
    };

    bool StartWorkers();
    static void* WorkerEntry(void* pool);
    void WorkerLoop();
    // Claims and runs segments of round `round` until none is left.
    void RunClaims(const Job& job, uint64_t round);
    // Segment `segment` of the job: its decode or its re-mapping.
    void RunSegment(const Job& job, int segment);
    // Hands the job to the helpers, claims segments here too, waits for all.
    void RunRound(const Job& job, int firstSegment);

    const int m_workerCount;
    const size_t m_minSegmentBytes;

    std::mutex m_callerMutex;  // "MoveToFrontPoolCaller": one Decode or Stop at a time
    mutable std::mutex m_mutex;  // "MoveToFrontPoolLock": the round state below
    std::condition_variable m_wake;  // helpers: a new round or stop
    std::condition_variable m_done;  // caller: the round's last segment finished
    uint64_t m_round = 0;
    Job m_job;
    int m_nextSegment = 0;  // next unclaimed segment of the round
    int m_pending = 0;      // segments of the round not finished yet
    bool m_stopping = false;
    bool m_stopped = false;
    bool m_started = false;
    std::vector<std::unique_ptr<CThread>> m_threads;

    // Written in a round by the thread that ran the segment, read by the
    // caller after the round (ordered by m_mutex).
    uint8_t m_finals[kMaxSegments][256];
    // Written by the caller between rounds, read in the next one.
    uint8_t m_starts[kMaxSegments][256];
};
