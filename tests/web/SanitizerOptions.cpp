// The web tests run WebKitGTK in this process. What its libraries cannot
// pass is silenced by name, nothing else: one type check
// (tests/support/UbsanSuppressions.txt says why), what GTK, its
// accessibility bridge, fontconfig and JavaScriptCore keep until the process
// ends, and, under ThreadSanitizer, the races it reports inside those
// uninstrumented libraries (their own locks and atomics are invisible to
// it), and GLib's own lock order. A race with a frame of ours on both sides
// is still reported. Allocations are traced through the libraries' own frames (they keep
// no frame pointers), so a leak is silenced only when one of those
// libraries made it: a leak of ours still fails the run.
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
    return "leak:libatk-bridge-2.0.so.0\n"
           "leak:libjavascriptcoregtk-4.1.so.0\n"
           "leak:libfontconfig.so.1\n"
           "leak:libdbus-1.so.3\n"
           "leak:libpango-1.0.so.0\n"
           "leak:libexpat.so.1\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libjavascriptcoregtk-4.1.so.0\n"
           "race:libwebkit2gtk-4.1.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libfontconfig.so.1\n"
           "called_from_lib:libjavascriptcoregtk-4.1.so.0\n"
           "called_from_lib:libwebkit2gtk-4.1.so.0\n"
           // GLib's type system takes its own locks in its own order on
           // whichever thread first uses a type.
           "deadlock:libglib-2.0.so.0\n"
           "deadlock:libgobject-2.0.so.0\n"
           "mutex:libglib-2.0.so.0\n";
}
