#include "core/os/osa_thread.h"

#include <unistd.h>

uint32_t osa_get_current_thread_id()
{
    // Cached per thread: the id is read on every lock and log line.
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}
