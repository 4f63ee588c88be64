// SDL2 keeps a per-thread record for every thread that calls it, and when it
// raises a thread's priority (the sound device's thread of a session that
// plays sound) it may ask RealtimeKit over a D-Bus connection that lives
// until SDL_Quit, which a scene never calls: the process's other users of
// SDL may still need it. Only allocations made inside those two libraries
// are silenced: a leak of ours still fails the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2-2.0.so.0\nleak:libdbus-1.so.3\n";
}
