// The web tests run WebKitGTK in this process. What its libraries cannot
// pass is silenced by name, nothing else: one type check
// (tests/support/UbsanSuppressions.txt says why) and the shared lists.
// Allocations are traced through the libraries' own frames (they keep no
// frame pointers), so a leak is silenced only when one of those libraries
// made it: a leak of ours still fails the run.
#include "platform/browser/webkit/WebKitSanitizerLists.h"

QV_WEBKIT_TSAN_GC_SIGNAL

#ifndef QV_SOURCE_DIR
#error "QV_SOURCE_DIR must name the source tree"
#endif

extern "C" const char* __ubsan_default_options()
{
    return "suppressions=" QV_SOURCE_DIR "/tests/support/UbsanSuppressions.txt";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return QV_WEBKIT_LEAK_SUPPRESSIONS;
}

extern "C" const char* __tsan_default_suppressions()
{
    return QV_WEBKIT_RACE_SUPPRESSIONS;
}
