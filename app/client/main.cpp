// The client's process entry: every relative path of the client (pages,
// fonts, images, the certificate bundle) is relative to the executable's
// folder, the command line becomes the start-up parameters, and the front
// end is the build's own unless "--front-end=" names another, and
// "--log-file=" adds a log file ("--help" lists the options).
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ClientOptions.h"
#include "app/ClientRun.h"
#include "app/CommandDispatcher.h"
#include "app/QuorvellaScene.h"
#include "app/SingleInstance.h"
#include "core/log/CGLogFile.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "engine/window/WindowSystem.h"

int main(int argc, char** argv)
{
    // A quit asked for while the browser and the window start is kept, not
    // fatal: the frame loop (which holds the signals while it runs) ends at
    // its first close test, through the whole shutdown.
    struct sigaction quit = {};
    quit.sa_handler = [](int) { engine2d::RequestQuit(); };
    sigemptyset(&quit.sa_mask);
    sigaction(SIGINT, &quit, nullptr);
    sigaction(SIGTERM, &quit, nullptr);
    const ClientOptions options = ParseClientOptions(argc, argv);
    if (options.help) {
        std::fputs(ClientUsage(argv[0]).c_str(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "quorvella: %s (see --help)\n", options.error.c_str());
        return 2;
    }
    std::unique_ptr<CGLogFile> fileLog;
    if (!options.logFile.empty()) {
        // Opened before the working folder changes, so a relative name is the
        // caller's.
        fileLog = CGLogFile::Open(options.logFile, options.logLevel);
        if (!fileLog) {
            std::fprintf(stderr, "quorvella: cannot write the log file %s\n", options.logFile.c_str());
            return 2;
        }
    }
    char path[PATH_MAX + 1] = {};
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n > 0) {
        std::string folder(path, static_cast<size_t>(n));
        const size_t slash = folder.rfind('/');
        if (slash != std::string::npos && chdir(folder.substr(0, slash ? slash : 1).c_str()) != 0) {
            // The inherited folder stays: relative paths resolve against it.
        }
    }
    AddCommandTableToOwnWords();
    if (argc > 1)
        PlatformCache::GetInstance().SetStartupParams(JoinStartupParams(argc, argv));
    QuorvellaScene::SetFrontEndRoot(options.frontEnd.text.empty() ? ParseRootAddress(QV_FRONT_END_ROOT)
                                                                   : options.frontEnd);
    return RunClientApplication(argc, argv, options.browser);
}
