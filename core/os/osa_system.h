#pragma once
// The rest of the thin operating-system layer beside the sockets: sleeping,
// the time of day and raw memory blocks. Callable from any thread.
#include <cstddef>
#include <cstdint>

struct osa_timeval32 {
    uint32_t tv_sec;    // seconds since 1970-01-01 UTC
    uint32_t tv_usec;
};

struct osa_timezone {
    int tz_minuteswest;
    int tz_dsttime;     // 1 when the local zone observes daylight saving time
};

void osa_sleep(uint32_t milliseconds);

// What the calling thread has done so far: its CPU time, the times it
// waited (on a lock, an event, I/O) and the times it was preempted. Two
// readings around a slow piece of work tell waiting from computing from
// being starved of a core. False (all zero) where the system cannot say.
struct osa_thread_times {
    uint64_t cpuMs = 0;
    uint64_t waits = 0;
    uint64_t preemptions = 0;
    // Of the waits, those for a page of code or a mapped file read from disk:
    // under heavy disk load one can stall a thread for a second.
    uint64_t diskFaults = 0;
};
bool osa_get_thread_times(osa_thread_times* times);

// Fills whichever of the two is given; always returns 0.
int osa_gettimeofday(osa_timeval32* tv, osa_timezone* tz);

// A block of at least bytes (zero-filled when asked); its usable size is
// stored through size when given. Null when memory is exhausted.
void* osa_global_alloc(size_t bytes, bool zeroed, size_t* size);
// Null on success, as GlobalFree reports it.
void* osa_global_free(void* block);
