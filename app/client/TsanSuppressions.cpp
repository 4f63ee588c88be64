// Linked into the client's ThreadSanitizer build only. The GL driver (Mesa's
// software rasteriser under a virtual display) is not instrumented: the
// checker sees only its calls into the thread library, never the ordering
// behind them, and reports its own locks and barriers as races. Only races
// with a driver's code on a stack are silenced: a race of ours still fails
// the run.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:*_dri.so\n";
}
