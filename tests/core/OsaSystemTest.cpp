#include "core/os/osa_system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

TEST(OsaTimeOfDayTest, NullArgumentsDoNothing)
{
    EXPECT_EQ(osa_gettimeofday(nullptr, nullptr), 0);
}

TEST(OsaTimeOfDayTest, SecondsSince1970AndTheLocalZone)
{
    // The bounds are read from the clock the call reads: time() reads the
    // kernel's coarse copy, up to a tick behind, so across a second's turn
    // the call's second was one past the "after" it took.
    const auto seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    const time_t before = seconds();
    osa_timeval32 tv{};
    osa_timezone tz{12345, 12345};
    EXPECT_EQ(osa_gettimeofday(&tv, &tz), 0);
    const time_t after = seconds();
    EXPECT_GE(static_cast<time_t>(tv.tv_sec), before);
    EXPECT_LE(static_cast<time_t>(tv.tv_sec), after);
    EXPECT_LT(tv.tv_usec, 1000000u);
    EXPECT_EQ(tz.tz_minuteswest, static_cast<int>(timezone / 60));
    EXPECT_TRUE(tz.tz_dsttime == 0 || tz.tz_dsttime == 1);
}

TEST(OsaSleepTest, SleepsAtLeastTheTime)
{
    const auto start = std::chrono::steady_clock::now();
    osa_sleep(5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

TEST(OsaGlobalAllocTest, ZeroedBlocksAndSizes)
{
    struct Case {
        size_t bytes;
        bool zeroed;
    };
    const Case kCases[] = {{1420, true}, {1420, false}, {1, true}, {0, true}, {0, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.bytes << (c.zeroed ? " zeroed" : " fixed"));
        size_t size = 12345;
        auto* block = static_cast<unsigned char*>(osa_global_alloc(c.bytes, c.zeroed, &size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(size, c.bytes);
        if (c.zeroed) {
            for (size_t i = 0; i < c.bytes; ++i)
                ASSERT_EQ(block[i], 0) << i;
        }
        for (size_t i = 0; i < c.bytes; ++i)
            block[i] = 0xAB;   // the whole block is usable
        EXPECT_EQ(osa_global_free(block), nullptr);
    }
    void* block = osa_global_alloc(16, false, nullptr);
    ASSERT_NE(block, nullptr);
    osa_global_free(block);
}

// A sleep is a wait; a page of a mapped file that is not in memory is a wait
// for the disk too, counted apart (it is what stalls a thread for seconds
// under heavy disk load).
TEST(OsaThreadTimesTest, CountsWaitsAndPagesReadFromDisk)
{
    EXPECT_FALSE(osa_get_thread_times(nullptr));
    osa_thread_times before, after;
    ASSERT_TRUE(osa_get_thread_times(&before));
    osa_sleep(5);
    ASSERT_TRUE(osa_get_thread_times(&after));
    EXPECT_GE(after.waits, before.waits + 1);

    // A file dropped from the page cache, then read through a mapping (a
    // memory file system cannot drop its pages: then only the sum is checked).
    const char* folder = getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/osa-thread-times-XXXXXX";
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    unlink(path.c_str());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const std::vector<char> bytes(64 * page, 'x');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    void* mapped = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    unsigned char resident = 1;
    ASSERT_EQ(mincore(mapped, page, &resident), 0);
    ASSERT_TRUE(osa_get_thread_times(&before));
    unsigned sum = 0;
    for (size_t at = 0; at < bytes.size(); at += page)
        sum += static_cast<const volatile char*>(mapped)[at];
    ASSERT_TRUE(osa_get_thread_times(&after));
    EXPECT_EQ(sum, 64u * 'x');
    if (resident & 1)
        std::printf("the file system kept the dropped pages: the disk fault is not checked\n");
    else
        EXPECT_GE(after.diskFaults, before.diskFaults + 1);
    munmap(mapped, bytes.size());
    close(fd);
}
