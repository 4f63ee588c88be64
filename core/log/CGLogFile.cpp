#include "core/log/CGLogFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/log/CGLog.h"

std::unique_ptr<CGLogFile> CGLogFile::Open(const std::string& path, int level, uint64_t maxBytes)
{
    FILE* file = std::fopen(path.c_str(), "ae");
    if (!file)
        return nullptr;
    struct stat info {};
    const uint64_t size = fstat(fileno(file), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    std::unique_ptr<CGLogFile> log(new CGLogFile(file, level, path, size, maxBytes));
    CGLogAddDestination(log.get());
    return log;
}

// Flushed at every line from its own level up: the file is for someone
// reading it while the program runs, or after it was killed.
CGLogFile::CGLogFile(FILE* file, int level, std::string path, uint64_t size, uint64_t maxBytes)
    : CGLogDestination(level, level, 1), m_file(file), m_path(std::move(path)), m_size(size), m_maxBytes(maxBytes)
{
}

CGLogFile::~CGLogFile()
{
    CGLogRemoveDestination(this);
    std::fclose(m_file);
}

bool CGLogFile::Rotate()
{
    // Only the regular file this log opened is moved aside: a FIFO, a
    // device or a symbolic link given as the path (or a file put in its
    // place since) would otherwise be renamed and replaced by a new file.
    struct stat open {}, named {};
    if (fstat(fileno(m_file), &open) != 0 || lstat(m_path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        return false;
    const std::string aside = m_path + ".1";
    struct stat older {};
    const bool replacing = lstat(aside.c_str(), &older) == 0;
    if (std::rename(m_path.c_str(), aside.c_str()) != 0)
        return false;
    FILE* fresh = std::fopen(m_path.c_str(), "ae");
    if (!fresh)
        return false;   // the old stream still writes to the renamed file
    std::fclose(m_file);
    m_file = fresh;
    m_size = 0;
    // Written here, not logged: this runs inside the logger's delivery.
    const int n = std::fprintf(m_file, "Log file reached %llu bytes: the lines before are in %s%s\n",
                               static_cast<unsigned long long>(m_maxBytes), aside.c_str(),
                               replacing ? " (an older one there was replaced)" : "");
    m_size += n > 0 ? static_cast<uint64_t>(n) : 0;
    return true;
}

void CGLogFile::KeepWithinBound()
{
    m_size = 0;
    struct stat open {};
    if (fstat(fileno(m_file), &open) != 0 || !S_ISREG(open.st_mode)) {
        // A FIFO or a device keeps nothing on disk: the lines go on as they come.
        if (!m_saidUnbounded) {
            std::fprintf(m_file, "Log file reached %llu bytes: %s is not a regular file, so it is not moved aside\n",
                         static_cast<unsigned long long>(m_maxBytes), m_path.c_str());
            m_saidUnbounded = true;
        }
        return;
    }
    // A regular file that cannot be moved aside (reached through a link,
    // replaced at its path, or in a folder that refuses the rename) starts
    // again from empty: appending, the next line goes to its start.
    if (ftruncate(fileno(m_file), 0) != 0)
        return;
    const int n = std::fprintf(m_file, "Log file reached %llu bytes and cannot be moved aside: the lines before "
                                       "were dropped\n",
                               static_cast<unsigned long long>(m_maxBytes));
    m_size += n > 0 ? static_cast<uint64_t>(n) : 0;
}

void CGLogFile::WriteLines(std::vector<CGLogLineRecord>& batch)
{
    for (const CGLogLineRecord& line : batch) {
        if (m_size >= m_maxBytes && !Rotate())
            KeepWithinBound();
        const int n = std::fprintf(m_file, "%s\n", line.text.c_str());
        m_size += n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    std::fflush(m_file);
    batch.clear();
}
