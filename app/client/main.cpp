// The client's process entry: every relative path of the client (pages,
// fonts, images, the certificate bundle) is relative to the executable's
// folder, the command line becomes the start-up parameters, and the front
// end is the build's own unless "--front-end=" names another, and
// "--log-file=" adds a log file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ClientRun.h"
#include "app/FrontEndRoot.h"
#include "app/QuorvellaScene.h"
#include "app/SingleInstance.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogDestination.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"

namespace {

// Every line from level 4 up, appended to the file as it comes.
class FileLog final : public CGLogDestination {
public:
    explicit FileLog(FILE* file) : CGLogDestination(CGLOG_IMPORTANT, CGLOG_IMPORTANT, 1), m_file(file) {}
    ~FileLog() override
    {
        CGLogRemoveDestination(this);
        fclose(m_file);
    }
    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        for (const CGLogLineRecord& line : batch)
            std::fprintf(m_file, "%s\n", line.text.c_str());
        std::fflush(m_file);
        batch.clear();
    }
    void AddDebugDetails() override {}

private:
    FILE* m_file;
};

// The file "--log-file=" names (the last one given), opened before the
// working folder changes, so a relative name is the caller's.
std::unique_ptr<FileLog> OpenLogFile(int argc, char** argv)
{
    static const std::string kOption = "--log-file=";
    std::string path;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).compare(0, kOption.size(), kOption) == 0)
            path = argv[i] + kOption.size();
    if (path.empty())
        return nullptr;
    FILE* file = std::fopen(path.c_str(), "ae");
    if (!file) {
        std::fprintf(stderr, "quorvella: cannot write the log file %s\n", path.c_str());
        return nullptr;
    }
    auto log = std::make_unique<FileLog>(file);
    CGLogAddDestination(log.get());
    return log;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<FileLog> fileLog = OpenLogFile(argc, argv);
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
