#pragma once
// A log destination that appends every line from its level up to a file the
// user named on a command line, written as each line comes so that nothing is
// lost when the program is stopped. Registered by Open, unregistered before
// the file closes.
//
// The file has a bound: once it holds maxBytes, it is renamed to the same
// name with ".1" (replacing an older one) and a new file starts with a line
// saying so. So the log of a run, however long or flooded, takes at most
// twice the bound on disk. Only a regular file still at its path is renamed.
// One that cannot be starts again from empty only when this run created it;
// any other (a symbolic link's target, a shared file reached through
// /dev/stderr, a file that was there before) keeps every line, as a FIFO or
// a device does, with one line saying the bound cannot be kept.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/log/CGLogDestination.h"

class CGLogFile final : public CGLogDestination {
public:
    // Large enough for a long session's ordinary log many times over.
    static constexpr uint64_t kMaxBytes = 64ull * 1024 * 1024;

    // Null (with errno set) when the file cannot be opened for appending.
    static std::unique_ptr<CGLogFile> Open(const std::string& path, int level, uint64_t maxBytes = kMaxBytes);
    ~CGLogFile() override;

    void WriteLines(std::vector<CGLogLineRecord>& batch) override;
    void AddDebugDetails() override {}

private:
    CGLogFile(FILE* file, int level, std::string path, uint64_t size, uint64_t maxBytes);
    // Moves the full file aside and opens a new one; false, with nothing
    // renamed, when the path is not the regular file open here or the move
    // failed.
    bool Rotate();
    // The bound when the file cannot be moved aside.
    void KeepWithinBound();

    FILE* m_file;
    const std::string m_path;
    uint64_t m_size;  // bytes in the file; written on the logger's flush only
    const uint64_t m_maxBytes;
    bool m_saidUnbounded = false;  // the line that the bound cannot be kept
    bool m_created = false;        // the open file was made by this run (not there before)
};
