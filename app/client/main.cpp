// The client's process entry: every relative path of the client (pages,
// fonts, images, the certificate bundle) is relative to the executable's
// folder, the command line becomes the start-up parameters, and the front
// end is the build's own unless "--front-end=" names another.
#include <unistd.h>

#include <climits>
#include <string>

#include "app/ClientRun.h"
#include "app/FrontEndRoot.h"
#include "app/QuorvellaScene.h"
#include "app/SingleInstance.h"
#include "core/PlatformCache.h"
#include "core/StringUtils.h"

int main(int argc, char** argv)
{
    char path[PATH_MAX + 1] = {};
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n > 0) {
        std::string folder(path, static_cast<size_t>(n));
        const size_t slash = folder.rfind('/');
        if (slash != std::string::npos && chdir(folder.substr(0, slash ? slash : 1).c_str()) != 0) {
            // The inherited folder stays: relative paths resolve against it.
        }
    }
    if (argc > 1)
        PlatformCache::GetInstance().SetStartupParams(JoinStartupParams(argc, argv));
    QuorvellaScene::SetFrontEndRoot(UTF8ToWide(ChooseFrontEndRoot(argc, argv, QV_FRONT_END_ROOT)));
    return RunClientApplication(argc, argv);
}
