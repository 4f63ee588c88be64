// Linked into the client's sanitizer build only: it runs WebKitGTK, whose
// libraries cannot pass one check (tests/support/UbsanSuppressions.txt says
// why); that check is silenced by name, nothing else.
extern "C" const char* __ubsan_default_options()
{
    return "suppressions=" QV_SOURCE_DIR "/tests/support/UbsanSuppressions.txt";
}
