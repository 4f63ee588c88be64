#include "platform/browser/webkit/WebKitSanitizerLists.h"

QV_WEBKIT_TSAN_GC_SIGNAL

// SDL2 keeps a per-thread record for every thread that calls it, and when it
// raises a thread's priority (the sound device's thread of a session that
// plays sound) it may ask RealtimeKit over a D-Bus connection that lives
// until SDL_Quit, which a scene never calls: the process's other users of
// SDL may still need it. The test front end runs in WebKitGTK in this
// process, whose libraries keep what they made until the process ends, and
// whose uninstrumented locks and atomics ThreadSanitizer cannot see (the
// shared lists say more). Only allocations and races inside
// those libraries are silenced: a leak or race of ours still fails the run.
#ifndef QV_SOURCE_DIR
#error "QV_SOURCE_DIR must name the source tree"
#endif

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2-2.0.so.0\n" QV_WEBKIT_LEAK_SUPPRESSIONS;
}

extern "C" const char* __ubsan_default_options()
{
    return "suppressions=" QV_SOURCE_DIR "/tests/support/UbsanSuppressions.txt";
}

extern "C" const char* __tsan_default_suppressions()
{
    return QV_WEBKIT_RACE_SUPPRESSIONS;
}
