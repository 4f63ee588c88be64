// The embedded local demo: what `scripts/run` starts where no service exists.
// It brings the client's services up and logs to the console.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/CGLog.h"
#include "tools/demo/ConsoleLogDestination.h"

static constexpr const char* kVersion = "2.1.2986.0";

int main(int argc, char** argv)
{
    int level = CGLOG_IMPORTANT;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: %s [--verbose]\n  Runs the local demo and logs to stdout.\n", argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--verbose") == 0)
            level = CGLOG_NONE;
    }

    ConsoleLogDestination console(level);
    CGLogAddDestination(&console);
    CGLogSetThreadName("MainThread");
    CGLog(CGLOG_V_IMPORTANT, "Quorvella %s: local demo (no service configured)", kVersion);
    CGLog(CGLOG_IMPORTANT, "Demo finished");
    CGLogRemoveDestination(&console);
    return EXIT_SUCCESS;
}
