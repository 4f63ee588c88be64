/*
 * Wraps Linux and C library calls for sleeping, the calling thread's resource usage, the wall
 * clock and heap blocks. The calls need no set order; the only state kept here is the once-only
 * loading of the time zone data.
 */
#include "core/os/osa_system.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

void osa_sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool osa_get_thread_times(osa_thread_times* times)
{
    if (!times)
        return false;
    *times = osa_thread_times{};
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return false;
    const auto ms = [](const timeval& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_usec) / 1000;
    };
    // User and system time are each cut to whole milliseconds before adding, so 1.9 ms and 1.9 ms
    // give 2.
    times->cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    times->waits = static_cast<uint64_t>(usage.ru_nvcsw);
    times->preemptions = static_cast<uint64_t>(usage.ru_nivcsw);
    times->diskFaults = static_cast<uint64_t>(usage.ru_majflt);
    return true;
}

int osa_gettimeofday(osa_timeval32* tv, osa_timezone* tz)
{
    if (tv) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tv->tv_sec = static_cast<uint32_t>(now.tv_sec);
        tv->tv_usec = static_cast<uint32_t>(now.tv_nsec / 1000);
    }
    if (tz) {
        // The zone data is loaded once per process, like _tzset on first use.
        static std::once_flag zoneLoaded;
        std::call_once(zoneLoaded, [] { tzset(); });
        // The C library's timezone is in seconds west of UTC, so a zone one hour east gives -3600
        // / 60 = -60.
        tz->tz_minuteswest = static_cast<int>(timezone / 60);
        tz->tz_dsttime = daylight;
    }
    return 0;
}

void* osa_global_alloc(size_t bytes, bool zeroed, size_t* size)
{
    // A zero-byte request still yields a distinct block, as GlobalAlloc does.
    const size_t request = bytes ? bytes : 1;
    void* block = zeroed ? std::calloc(1, request) : std::malloc(request);
    // Stores the size asked for, so a zero-byte request reports 0; a failed allocation leaves size
    // untouched.
    if (block && size)
        *size = bytes;
    return block;
}

void* osa_global_free(void* block)
{
    std::free(block);
    return nullptr;
}
