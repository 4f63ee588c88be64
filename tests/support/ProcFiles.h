#pragma once
// Reading /proc while what it lists changes: a process or thread that ends
// as it is read is skipped, never an error of the test's. Plain reads and
// readdir only: a stream's buffer throws on a read's ESRCH, and a directory
// iterator may throw on an entry that went.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// A file of /proc, or what was read of it before its process ended.
inline std::string ReadProcFile(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

// The names in a folder of /proc ("." and ".." left out).
inline std::vector<std::string> ProcFolder(const char* path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path)) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// The names this process's threads give themselves (their comm, without its
// newline); a thread that ends as it is read is left out.
inline std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    for (const std::string& task : ProcFolder("/proc/self/task")) {
        std::string name = ReadProcFile("/proc/self/task/" + task + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}
