/*
 * Decodes a long move-to-front input on several threads in two rounds. The first decodes each
 * segment as if its table were the identity; the caller then chains the resulting tables in order,
 * and the second round maps the later segments through their real start tables. Helpers and the
 * caller claim segments from one shared counter under m_mutex, while m_callerMutex admits one
 * Decode or Stop at a time. Short inputs, or a stopped pool, use the plain decode on the calling
 * thread.
 */
#include "media/stages/MoveToFrontPool.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/log/CGLog.h"
#include "core/sync/CThread.h"

namespace {

int DefaultWorkers()
{
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may answer 0 when unknown; the clamp turns the resulting -1 into no
    // helpers.
    return std::clamp(cpus - 1, 0, MoveToFrontPool::kMaxWorkers);
}

// Segment k of `count` over n bytes; the last one takes the remainder.
void SegmentBounds(size_t n, int count, int k, size_t* begin, size_t* end)
{
    // 10 bytes in 3 segments give 0-3, 3-6 and 6-10.
    const size_t length = n / static_cast<size_t>(count);
    *begin = length * static_cast<size_t>(k);
    *end = k == count - 1 ? n : *begin + length;
}

}  // namespace

MoveToFrontPool::MoveToFrontPool(int workers, size_t minSegmentBytes)
    : m_workerCount(workers < 0 ? DefaultWorkers() : std::min(workers, kMaxWorkers)),
      m_minSegmentBytes(std::max<size_t>(minSegmentBytes, 1))
{
}

MoveToFrontPool::~MoveToFrontPool()
{
    Stop();
}

int MoveToFrontPool::SegmentCount(size_t n) const
{
    if (m_workerCount == 0)
        return 1;
    // With a minimum of 1000 bytes, 2500 bytes make 2 segments; an input below the minimum still
    // makes 1.
    return static_cast<int>(std::clamp<size_t>(n / m_minSegmentBytes, 1, kMaxSegments));
}

int MoveToFrontPool::RunningWorkers() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<int>(m_threads.size());
}

bool MoveToFrontPool::Decode(MoveToFrontPath path, const uint8_t* in, uint8_t* out, size_t n)
{
    if (!MoveToFrontPathAvailable(path))
        return false;
    // Held across both rounds, because m_job, m_starts and m_finals belong to a single decode.
    std::lock_guard<std::mutex> caller(m_callerMutex);
    const int segments = SegmentCount(n);
    if (segments < 2 || !StartWorkers())
        return MoveToFrontDecodeWith(path, in, out, n);

    Job job;
    job.path = path;
    job.in = in;
    job.out = out;
    job.n = n;
    job.segments = segments;
    RunRound(job, 0);

    // Segment 0 started from the identity, so its table is already real; each
    // later one started from what its predecessor really left.
    std::memcpy(m_starts[1], m_finals[0], 256);
    // Must run in ascending order: each start table is built from the one before it.
    for (int k = 2; k < segments; ++k)
        MoveToFrontComposeTables(m_starts[k - 1], m_finals[k - 1], m_starts[k]);

    job.phase = Phase::Remap;
    // Segment 0 is skipped, as its bytes are already final.
    RunRound(job, 1);
    return true;
}

void MoveToFrontPool::Stop()
{
    std::lock_guard<std::mutex> caller(m_callerMutex);
    std::vector<std::unique_ptr<CThread>> threads;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
        m_stopped = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    // m_mutex is released by now, since a waiting helper has to retake it before it can see
    // m_stopping and return.
    for (auto& thread : threads)
        thread->Terminate();
}

bool MoveToFrontPool::StartWorkers()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_stopped)
            return false;
        // Also true when few or no helpers started: the caller claims segments itself, so a round
        // still completes.
        if (m_started)
            return true;
        m_started = true;
    }
    // Started outside the lock: a helper takes it as soon as it runs.
    std::vector<std::unique_ptr<CThread>> threads;
    for (int i = 0; i < m_workerCount; ++i) {
        auto thread = std::make_unique<CThread>();
        if (!thread->Start(&MoveToFrontPool::WorkerEntry, this, "MTFWorker")) {
            CGLog(3, "MoveToFrontPool: helper thread %d of %d did not start, decoding with fewer", i + 1,
                  m_workerCount);
            break;
        }
        threads.push_back(std::move(thread));
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto& thread : threads)
        m_threads.push_back(std::move(thread));
    return true;
}

void* MoveToFrontPool::WorkerEntry(void* pool)
{
    static_cast<MoveToFrontPool*>(pool)->WorkerLoop();
    return nullptr;
}

void MoveToFrontPool::WorkerLoop()
{
    CGLogSetThreadName("MTFWorker");
    uint64_t seen = 0;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_wake.wait(hold, [&] { return m_stopping || m_round != seen; });
            if (m_stopping)
                return;
            seen = m_round;
            // Copied under the lock, because a later round overwrites m_job.
            job = m_job;
        }
        RunClaims(job, seen);
    }
}

void MoveToFrontPool::RunClaims(const Job& job, uint64_t round)
{
    for (;;) {
        int segment = 0;
        {
            // A helper that woke late may hold an old round's job: the round
            // number keeps it off the segments of a newer one.
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_round != round || m_nextSegment >= job.segments)
                return;
            segment = m_nextSegment++;
        }
        RunSegment(job, segment);
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            // m_pending counts unfinished segments, not unclaimed ones, so whoever finishes last
            // wakes the caller.
            last = --m_pending == 0;
        }
        if (last)
            m_done.notify_one();
    }
}

void MoveToFrontPool::RunSegment(const Job& job, int segment)
{
    size_t begin = 0;
    size_t end = 0;
    SegmentBounds(job.n, job.segments, segment, &begin, &end);
    if (job.phase == Phase::Decode)
        MoveToFrontDecodeSymbolic(job.path, job.in + begin, job.out + begin, end - begin, m_finals[segment]);
    else
        MoveToFrontRemap(job.path, job.out + begin, end - begin, m_starts[segment]);
}

void MoveToFrontPool::RunRound(const Job& job, int firstSegment)
{
    uint64_t round = 0;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The job, both counters and the new round number change under one lock, so no thread can
        // pair an old job with new counters.
        m_job = job;
        m_nextSegment = firstSegment;
        m_pending = job.segments - firstSegment;
        round = ++m_round;
    }
    m_wake.notify_all();
    RunClaims(job, round);
    std::unique_lock<std::mutex> hold(m_mutex);
    // Running out of segments to claim is not the end: helpers may still be writing theirs, and
    // the tables and output are complete only at zero.
    m_done.wait(hold, [&] { return m_pending == 0; });
}
