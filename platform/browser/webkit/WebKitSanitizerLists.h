#pragma once
// What WebKitGTK's libraries cannot pass under the sanitizers, by library
// name only, for every program that runs the browser in its process (the
// client's sanitizer builds and the test binaries):
// what GTK, its accessibility bridge, fontconfig and JavaScriptCore keep
// until the process ends, and the races ThreadSanitizer reports inside those
// uninstrumented libraries (their own locks and atomics are invisible to
// it), and GLib's own lock order (its type system takes its locks in its own
// order on whichever thread first uses a type), and JavaScriptCore's own
// signal handler (it stops its threads for the collector with a signal; the
// errno it saves is invisible to ThreadSanitizer). A leak or a race with a
// frame of ours on both sides is still reported.
#define QV_WEBKIT_LEAK_SUPPRESSIONS          \
    "leak:libatk-bridge-2.0.so.0\n"          \
    "leak:libjavascriptcoregtk-4.1.so.0\n"   \
    "leak:libfontconfig.so.1\n"              \
    "leak:libdbus-1.so.3\n"                  \
    "leak:libpango-1.0.so.0\n"               \
    "leak:libexpat.so.1\n"

#define QV_WEBKIT_RACE_SUPPRESSIONS                   \
    "race:libjavascriptcoregtk-4.1.so.0\n"            \
    "race:libwebkit2gtk-4.1.so.0\n"                   \
    "race:libglib-2.0.so.0\n"                         \
    "race:libgobject-2.0.so.0\n"                      \
    "race:libfontconfig.so.1\n"                       \
    "called_from_lib:libjavascriptcoregtk-4.1.so.0\n" \
    "called_from_lib:libwebkit2gtk-4.1.so.0\n"        \
    "signal:libjavascriptcoregtk-4.1.so.0\n"          \
    "deadlock:libglib-2.0.so.0\n"                     \
    "deadlock:libgobject-2.0.so.0\n"                  \
    "mutex:libglib-2.0.so.0\n"

// JavaScriptCore's collector stops the GTK thread with a signal and waits
// for its handler. ThreadSanitizer holds an asynchronous signal until the
// thread next enters a blocking call it watches, and the waits called from
// JavaScriptCore are ignored above: a thread parked in one (waiting for the
// very collection) never runs the handler, and both wait for ever. A signal
// the checker counts as synchronous (SIGSYS) reaches the handler at once.
// Set before WebKit's first use in the process; the web process, outside
// the checker, keeps its own.
// That signal runs its handler at once even inside the checker's own
// runtime, which is not safe against it: the concurrent collector's thread
// stopped the GTK thread while the checker was freeing a large block there
// (a page's 4 MB call), and the process died (SEGV in MetaMap::FreeRange).
// The concurrent collector is off in these builds, so the collector's own
// thread stops no other; the web processes, which inherit it, only collect
// less concurrently.
// The collector also marks on one thread here. Its marking helpers are
// threads that end when idle, and WebKit's own exit work for such a thread
// ran after the checker had let the thread go (seen on those helpers only);
// the checker's allocator is not safe there: an allocation in that work
// kills the process with a read at 0x418 and no stack, as a run of the
// real-browser tests died once while earlier pages' helpers were ending.
#if defined(__SANITIZE_THREAD__)
#include <signal.h>
#include <stdlib.h>
extern "C" bool JSConfigureSignalForGC(int signal);
inline bool QvWebKitTsanGc()
{
    setenv("JSC_useConcurrentGC", "0", 1);
    setenv("JSC_numberOfGCMarkers", "1", 1);
    return JSConfigureSignalForGC(SIGSYS);
}
#define QV_WEBKIT_TSAN_GC_SIGNAL \
    [[maybe_unused]] static const bool qvWebKitGcSignal = QvWebKitTsanGc();
#else
#define QV_WEBKIT_TSAN_GC_SIGNAL
#endif
