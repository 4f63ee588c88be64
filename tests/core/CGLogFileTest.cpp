#include "core/log/CGLogFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "support/TempPath.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything written to the FIFO until its writer closes it; bounded by a
// wait for each piece, so a writer that never closes cannot hold the test.
std::string DrainUntilClosed(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            return text;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

// A flood of lines cannot fill the disk: past its bound the file moves
// aside once and a new one starts, so the log takes at most twice the bound.
// Only a regular file still at its path is moved aside, and only a file this
// run created is ever emptied: a symbolic link's target, a shared file that a
// /dev/stderr-style path reaches, keep every line (theirs and others'), with
// one line saying the bound cannot be kept; a FIFO stays a FIFO (written on as
// it is), however often the bound is reached.
TEST(CGLogFile, APageFloodKeepsTheFileWithinItsBound)
{
    enum class Kind { Regular, RegularWithOlderAside, ExistedBefore, SymbolicLink, SharedDescriptor, MovedAway, Fifo };
    struct Case {
        const char* name;
        Kind kind;
        int lines;
        bool rotated;
        bool bounded;           // the file read holds at most the bound
        const char* firstLine;  // the line the file read starts with after the flood, or empty
        const char* saidOnce;   // a line the file read holds once, or empty
    };
    constexpr uint64_t kBound = 16 * 1024;
    const char kUnbounded[] = "Log file reached 16384 bytes: PATH cannot be moved aside and is not this run's own "
                              "file, so it is not emptied: the bound cannot be kept\n";
    const Case kCases[] = {
        {"a few lines", Kind::Regular, 10, false, true, "", ""},
        // A line takes some 180 bytes: 120 reach the bound once.
        {"moved aside once", Kind::Regular, 120, true, true,
         "Log file reached 16384 bytes: the lines before are in PATH.1\n", ""},
        {"moved aside over an older .1", Kind::RegularWithOlderAside, 120, true, true,
         "Log file reached 16384 bytes: the lines before are in PATH.1 (an older one there was replaced)\n", ""},
        {"a flood", Kind::Regular, 2000, true, true,
         "Log file reached 16384 bytes: the lines before are in PATH.1 (an older one there was replaced)\n", ""},
        // Moved aside whole: what was there is in the .1 (checked below).
        {"a file that was there before the run", Kind::ExistedBefore, 120, true, true,
         "Log file reached 16384 bytes: the lines before are in PATH.1\n", ""},
        {"a symbolic link", Kind::SymbolicLink, 2000, false, false, "another program's line\n", kUnbounded},
        {"a /dev/stderr-style path to a shared appended file", Kind::SharedDescriptor, 2000, false, false,
         "another program's line\n", kUnbounded},
        // This run's own file, renamed by someone since: it cannot be moved
        // aside, and emptying it loses no one else's lines.
        {"a file this run created, moved from its path", Kind::MovedAway, 2000, false, true,
         "Log file reached 16384 bytes and cannot be moved aside: the lines before were dropped\n", ""},
        {"a FIFO", Kind::Fifo, 2000, false, true, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = ProcessTempPath("bounded.log");
        const std::string target = ProcessTempPath("bounded-target.log");
        const std::string moved = ProcessTempPath("bounded-moved.log");
        for (const std::string& p : {path, path + ".1", target, moved})
            std::remove(p.c_str());
        std::string read = path;  // the file whose lines the row checks
        int shared = -1;
        if (c.kind == Kind::RegularWithOlderAside) {
            std::ofstream(path + ".1") << "older\n";
        }
        if (c.kind == Kind::ExistedBefore) {
            std::ofstream(path) << "another program's line\n";
        }
        if (c.kind == Kind::SymbolicLink) {
            std::ofstream(target) << "another program's line\n";
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        if (c.kind == Kind::SharedDescriptor) {
            // As a shell's 2>>shared.log: a descriptor appending to a file
            // that others write too, named by its /proc link.
            std::ofstream(target) << "another program's line\n";
            shared = open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(shared, 0);
            path = "/proc/self/fd/" + std::to_string(shared);
            read = target;
        }
        if (c.kind == Kind::MovedAway)
            read = moved;
        int reader = -1;
        std::string piped;
        std::thread drain;
        if (c.kind == Kind::Fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            // Opened first, without waiting for a writer, so the log's open
            // finds a reader; drained while the flood runs.
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        {
            std::unique_ptr<CGLogFile> file = CGLogFile::Open(path, CGLOG_IMPORTANT, kBound);
            ASSERT_TRUE(file);
            if (c.kind == Kind::MovedAway) {
                ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
            }
            if (reader >= 0)
                drain = std::thread([reader, &piped] { piped = DrainUntilClosed(reader); });
            const std::string filler(100, 'x');
            for (int i = 0; i < c.lines; ++i)
                CGLog(CGLOG_ERROR, "flood %d %s", i, filler.c_str());
        }
        const std::string lastLine = "flood " + std::to_string(c.lines - 1) + " ";
        auto named = [&](std::string text) {
            if (const size_t at = text.find("PATH"); at != std::string::npos)
                text.replace(at, 4, path);
            return text;
        };
        if (c.kind == Kind::Fifo) {
            struct stat info {};
            ASSERT_EQ(lstat(path.c_str(), &info), 0);
            drain.join();
            close(reader);
            EXPECT_TRUE(S_ISFIFO(info.st_mode));
            EXPECT_NE(piped.find(lastLine), std::string::npos);
            const std::string said = "Log file reached 16384 bytes: " + path + " is not a regular file, so it is "
                                     "not moved aside\n";
            EXPECT_NE(piped.find(said), std::string::npos);
            EXPECT_EQ(piped.find(said), piped.rfind(said)) << "said once";
        } else {
            if (c.kind != Kind::SharedDescriptor && c.kind != Kind::MovedAway) {
                struct stat info {};
                ASSERT_EQ(lstat(path.c_str(), &info), 0);
                EXPECT_EQ(S_ISLNK(info.st_mode), c.kind == Kind::SymbolicLink);
            }
            const std::string current = ReadAll(read);
            if (c.bounded)
                EXPECT_LE(current.size(), kBound + 512);
            else
                EXPECT_NE(current.find("flood 0 "), std::string::npos) << "every line kept";
            EXPECT_NE(current.find(lastLine), std::string::npos);
            const std::string first = named(c.firstLine);
            if (!first.empty()) {
                EXPECT_EQ(current.rfind(first, 0), 0u) << current.substr(0, 200);
            }
            const std::string said = named(c.saidOnce);
            if (!said.empty()) {
                EXPECT_NE(current.find(said), std::string::npos);
                EXPECT_EQ(current.find(said), current.rfind(said)) << "said once";
            }
        }
        if (shared >= 0)
            close(shared);
        const std::string aside = ReadAll(path + ".1");
        EXPECT_LE(aside.size(), kBound + 512);
        EXPECT_EQ(aside.size() > 10, c.rotated) << "nothing but a regular file is moved aside";
        if (c.kind == Kind::ExistedBefore) {
            EXPECT_EQ(aside.rfind("another program's line\n", 0), 0u) << "moved aside whole";
        }
        for (const std::string& p : {path, path + ".1", target, moved})
            std::remove(p.c_str());
    }
}

// Threads that log at once each flush the file themselves: their batches are
// written one at a time, so every line reaches the file whole, in one of the
// two files, even while the file is being moved aside under them.
TEST(CGLogFile, ThreadsLoggingAtOnceWriteWholeLinesAcrossAMoveAside)
{
    constexpr uint64_t kBound = 8 * 1024;
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 300;
    const std::string path = ProcessTempPath("threads.log");
    for (const std::string& p : {path, path + ".1"})
        std::remove(p.c_str());
    {
        std::unique_ptr<CGLogFile> file = CGLogFile::Open(path, CGLOG_IMPORTANT, kBound);
        ASSERT_TRUE(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLinesEach; ++i)
                    CGLog(CGLOG_ERROR, "thread %d line %d end", t, i);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    // What the two files hold: whole lines only, each ending as it was logged.
    for (const std::string& p : {path, path + ".1"}) {
        std::istringstream lines(ReadAll(p));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("thread ") != std::string::npos) {
                EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
                EXPECT_EQ(line.find("thread "), line.rfind("thread ")) << line;
            }
        }
        EXPECT_LE(ReadAll(p).size(), kBound + 512);
    }
    for (const std::string& p : {path, path + ".1"})
        std::remove(p.c_str());
}
