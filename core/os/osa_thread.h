#pragma once
// The operating system's id of the calling thread (gettid): 32-bit and never 0,
// so 0 can stand for "no thread" in lock bookkeeping. Callable from any thread.
#include <cstdint>

uint32_t osa_get_current_thread_id();
