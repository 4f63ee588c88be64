// Linked into the player's AddressSanitizer builds only (the test and fuzz
// trees). SDL2 keeps what it allocates when it opens a sound device (its
// per-thread error text among it) until the process ends, so the leak
// checker would fail every session that played sound. Only allocations made
// inside SDL's own library are silenced: a leak of ours still fails the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2-2.0.so.0\n";
}
