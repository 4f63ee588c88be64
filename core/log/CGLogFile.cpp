#include "core/log/CGLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/log/CGLog.h"

namespace {

// Opens the path for appending; *created says whether this call made the
// file. Exclusive creation first: it fails on anything already there (a
// symbolic link included, wherever it points), so only a file made here
// counts as this run's own.
FILE* OpenAppending(const std::string& path, bool* created)
{
    *created = true;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        *created = false;
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "a");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace

std::unique_ptr<CGLogFile> CGLogFile::Open(const std::string& path, int level, uint64_t maxBytes)
{
    bool created = false;
    FILE* file = OpenAppending(path, &created);
    if (!file)
        return nullptr;
    struct stat info {};
    const uint64_t size = fstat(fileno(file), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    std::unique_ptr<CGLogFile> log(new CGLogFile(file, level, path, size, maxBytes));
    log->m_created = created;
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
    bool created = false;
    FILE* fresh = OpenAppending(m_path, &created);
    if (!fresh)
        return false;   // the old stream still writes to the renamed file
    std::fclose(m_file);
    m_file = fresh;
    m_created = created;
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
    const bool regular = fstat(fileno(m_file), &open) == 0 && S_ISREG(open.st_mode);
    // Emptied only when it is this run's own file and no other name shares
    // it: a link's target, a file that was there before (a shared file that
    // --log-file=/dev/stderr reaches, say) holds other programs' lines too.
    if (!regular || !m_created || open.st_nlink > 1) {
        // The lines go on as they come, past the bound, said once.
        if (!m_saidUnbounded) {
            if (!regular)
                std::fprintf(m_file,
                             "Log file reached %llu bytes: %s is not a regular file, so it is not moved aside\n",
                             static_cast<unsigned long long>(m_maxBytes), m_path.c_str());
            else
                std::fprintf(m_file,
                             "Log file reached %llu bytes: %s cannot be moved aside and is not this run's own file, "
                             "so it is not emptied: the bound cannot be kept\n",
                             static_cast<unsigned long long>(m_maxBytes), m_path.c_str());
            m_saidUnbounded = true;
        }
        return;
    }
    // This run's file that cannot be moved aside (replaced at its path, or
    // in a folder that refuses the rename) starts again from empty:
    // appending, the next line goes to its start.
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
