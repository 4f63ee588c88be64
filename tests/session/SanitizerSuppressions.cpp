// SDL2 keeps a per-thread record (its error text and thread-local storage)
// for every thread that calls it and frees it only for threads SDL created
// itself. The engine thread opens the sound device, so the session tests
// that play sound leave SDL's record of that thread behind; that one report
// is silenced here, nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2-2.0.so.0\n";
}
