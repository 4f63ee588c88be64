#include "core/log/CGLogFile.h"

#include "core/log/CGLog.h"

std::unique_ptr<CGLogFile> CGLogFile::Open(const std::string& path, int level)
{
    FILE* file = std::fopen(path.c_str(), "ae");
    if (!file)
        return nullptr;
    std::unique_ptr<CGLogFile> log(new CGLogFile(file, level));
    CGLogAddDestination(log.get());
    return log;
}

// Flushed at every line from its own level up: the file is for someone
// reading it while the program runs, or after it was killed.
CGLogFile::CGLogFile(FILE* file, int level) : CGLogDestination(level, level, 1), m_file(file) {}

CGLogFile::~CGLogFile()
{
    CGLogRemoveDestination(this);
    std::fclose(m_file);
}

void CGLogFile::WriteLines(std::vector<CGLogLineRecord>& batch)
{
    for (const CGLogLineRecord& line : batch)
        std::fprintf(m_file, "%s\n", line.text.c_str());
    std::fflush(m_file);
    batch.clear();
}
