#pragma once
// The machine's processes as a tree, read from /proc: the window
// benchmarks' figures are a program's and every process it started (its
// browser, web and network processes).
#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/ClientProcess.h"

// Every process's parent, as /proc says now.
inline std::map<pid_t, pid_t> ProcessParents()
{
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            // The name may hold blanks and brackets: the fields follow its last ')'.
            const std::string stat = ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 4 > stat.size())
                continue;
            parents[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
        }
        closedir(proc);
    }
    return parents;
}

// True when `pid` is `root` or a process below it.
inline bool InProcessTree(const std::map<pid_t, pid_t>& parents, pid_t pid, pid_t root)
{
    for (pid_t p = pid; p > 1;) {
        if (p == root)
            return true;
        auto up = parents.find(p);
        if (up == parents.end())
            return false;
        p = up->second;
    }
    return false;
}
