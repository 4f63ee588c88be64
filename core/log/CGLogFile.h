#pragma once
// A log destination that appends every line from its level up to a file the
// user named on a command line, written as each line comes so that nothing is
// lost when the program is stopped. Registered by Open, unregistered before
// the file closes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/log/CGLogDestination.h"

class CGLogFile final : public CGLogDestination {
public:
    // Null (with errno set) when the file cannot be opened for appending.
    static std::unique_ptr<CGLogFile> Open(const std::string& path, int level);
    ~CGLogFile() override;

    void WriteLines(std::vector<CGLogLineRecord>& batch) override;
    void AddDebugDetails() override {}

private:
    CGLogFile(FILE* file, int level);
    FILE* m_file;
};
