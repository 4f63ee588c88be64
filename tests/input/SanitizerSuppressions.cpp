// SDL2 takes two of its internal locks in one order when a virtual joystick is
// attached and in the other when a mapping is added. Every SDL call of ours is
// made under "SDLCalls", so the two never run at once and cannot deadlock;
// ThreadSanitizer's lock-order report about SDL's own locks is silenced here.
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libSDL2-2.0.so.0\n";
}
