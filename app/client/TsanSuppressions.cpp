// Linked into the client's ThreadSanitizer build only. The GL driver (Mesa's
// software rasteriser under a virtual display) and WebKitGTK's libraries are
// not instrumented: the checker sees only their calls into the thread
// library, never the ordering behind them, and reports their own locks,
// barriers and atomics as races. Only races with such a library's code on a
// stack are silenced: a race of ours still fails the run.
#include "platform/browser/webkit/WebKitSanitizerLists.h"

QV_WEBKIT_TSAN_GC_SIGNAL

extern "C" const char* __tsan_default_suppressions()
{
    return "race:*_dri.so\n" QV_WEBKIT_RACE_SUPPRESSIONS;
}
