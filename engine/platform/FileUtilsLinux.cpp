/*
 * Carries out the file operations with POSIX calls and reports failure through return values. init
 * takes the resource root from the running executable's path, and fileExistsAt puts that root
 * before relative paths, so init must come first. Removal, renaming and size pass a relative path
 * straight to the system, which takes it from the working directory. Directory creation walks a
 * path downwards and directory removal walks a tree depth first, each in a helper. The listing
 * methods resolve their argument through fullPathFor before opening it.
 */
#include "engine/platform/FileUtilsLinux.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace engine2d {

namespace {

std::string executablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return "";
    return std::string(buffer, static_cast<size_t>(n));
}

// The user's data home by the XDG rule: $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share; "" when neither is known.
std::string dataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share";
    return "";
}

// Creates each missing folder along path, from the top down, by growing a prefix one component at
// a time: "/a/b" goes through "/", "/a/" and "/a/b". The result is false if an existing component
// is not a folder or a new one cannot be made; folders made before that stay.
bool makeDirectories(const std::string& path)
{
    std::string prefix;
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash + 1;
        prefix += path.substr(start, end - start);
        start = end;
        if (prefix == "/")
            continue;
        struct stat info{};
        if (stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return false;
            continue;
        }
        // EEXIST is accepted because another thread or process may create the folder between the
        // stat and this call.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Deletes depth first, as rmdir takes only an empty folder. The first failure ends the walk, and
// what was deleted before it stays deleted.
bool removeTree(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return rmdir(path.c_str()) == 0;
    bool allWell = true;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string entryPath = path + (path.back() == '/' ? "" : "/") + name;
        struct stat info{};
        // lstat does not follow links, so a link to a folder found here is unlinked itself and the
        // folder it points to is left alone.
        if (lstat(entryPath.c_str(), &info) != 0) {
            allWell = false;
            break;
        }
        allWell = S_ISDIR(info.st_mode) ? removeTree(entryPath) : unlink(entryPath.c_str()) == 0;
        if (!allWell)
            break;
    }
    closedir(dir);
    return allWell && rmdir(path.c_str()) == 0;
}

}  // namespace

const std::string& FileUtilsLinux::resourceRoot()
{
    static const std::string root = [] {
        const std::string exe = executablePath();
        const size_t slash = exe.find_last_of('/');
        return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
    }();
    return root;
}

bool FileUtilsLinux::init()
{
    _defaultResourceRoot = resourceRoot();
    return FileUtils::init();
}

std::string FileUtilsLinux::getNativeWritablePath() const
{
    const std::string exe = executablePath();
    const size_t slash = exe.find_last_of('/');
    const std::string home = dataHome();
    // Without a data home the executable's folder serves instead; without an executable path the
    // result is empty.
    if (slash == std::string::npos || home.empty())
        return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
    std::string name = exe.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Cuts the extension: "game.bin" becomes "game", while the leading dot of a name such as
    // ".game" does not count as one.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    std::string path = home + "/" + name + "/";
    makeDirectories(path);  // used whatever the creation says, as the next open will tell
    return path;
}

bool FileUtilsLinux::fileExistsAt(const std::string& path) const
{
    if (path.empty())
        return false;
    const std::string full = isAbsolutePath(path) ? path : _defaultResourceRoot + path;
    struct stat info{};
    // Anything but a folder counts as a file. stat follows links, so a link whose target is gone
    // does not exist here.
    return stat(full.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool FileUtilsLinux::directoryExistsAt(const std::string& path) const
{
    struct stat info{};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileUtilsLinux::createDirectory(const std::string& path)
{
    if (directoryExists(path))
        return true;
    struct stat info{};
    if (!path.empty() && stat(path.c_str(), &info) == 0)
        return true;
    return makeDirectories(path);
}

bool FileUtilsLinux::removeDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    return removeTree(path);
}

bool FileUtilsLinux::removeFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

bool FileUtilsLinux::renameFile(const std::string& oldPath, const std::string& newPath)
{
    // rename() replaces an existing target in one step.
    return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

bool FileUtilsLinux::renameInDirectory(const std::string& directory, const std::string& oldName,
                                       const std::string& newName)
{
    // The parts are joined as they are, so directory must end with "/": "save" and "a" would give
    // "savea".
    return renameFile(directory + oldName, directory + newName);
}

long long FileUtilsLinux::getFileSize(const std::string& path)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<long long>(info.st_size);
}

std::vector<std::string> FileUtilsLinux::listFiles(const std::string& directory)
{
    std::vector<std::string> files;
    std::string full = fullPathFor(directory);
    if (full.empty())
        full = directory;
    if (!directoryExists(full))
        return files;
    std::string base = full;
    if (base.size() > 1 && base.back() == '/')
        base.pop_back();
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr)
        return files;
    while (dirent* entry = readdir(dir)) {
        std::string path = base + "/" + entry->d_name;
        // Folders, and links to folders, get a trailing slash, which tells them from files in the
        // result.
        if (directoryExistsAt(path))
            path += '/';
        files.push_back(std::move(path));
    }
    closedir(dir);
    return files;
}

void FileUtilsLinux::listFilesRecursively(const std::string& directory, std::vector<std::string>* files)
{
    std::string full = fullPathFor(directory);
    if (full.empty())
        full = directory;
    if (!directoryExists(full))
        return;
    std::string base = full;
    if (base.size() > 1 && base.back() == '/')
        base.pop_back();
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        // Skipping "." and ".." keeps the recursion from entering this folder or its parent again;
        // other names that start with a dot are left out too.
        if (entry->d_name[0] == '.')
            continue;
        std::string path = base + "/" + entry->d_name;
        struct stat info{};
        // lstat: a link to a parent folder must not make the walk endless.
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            path += '/';
            // The folder goes in before its contents. Entries are appended, so whatever the list
            // already holds stays.
            files->push_back(path);
            listFilesRecursively(path, files);
        } else {
            files->push_back(std::move(path));
        }
    }
    closedir(dir);
}

}  // namespace engine2d
