#pragma once
// The file utilities on Linux: the resource root is the executable's folder;
// the writable folder is the user's XDG data home followed by the
// executable's name. Every operation may run on any thread.
#include "engine/platform/FileUtils.h"

namespace engine2d {

class FileUtilsLinux : public FileUtils {
public:
    bool init() override;
    std::string getNativeWritablePath() const override;
    bool fileExistsAt(const std::string& path) const override;
    bool directoryExistsAt(const std::string& path) const override;
    bool createDirectory(const std::string& path) override;
    bool removeDirectory(const std::string& path) override;
    bool removeFile(const std::string& path) override;
    bool renameFile(const std::string& oldPath, const std::string& newPath) override;
    bool renameInDirectory(const std::string& directory, const std::string& oldName,
                           const std::string& newName) override;
    long long getFileSize(const std::string& path) override;
    std::vector<std::string> listFiles(const std::string& directory) override;
    void listFilesRecursively(const std::string& directory, std::vector<std::string>* files) override;

    // The executable's folder, ending with "/"; computed once per process.
    static const std::string& resourceRoot();
};

}  // namespace engine2d
