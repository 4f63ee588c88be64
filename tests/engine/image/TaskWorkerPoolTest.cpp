/*
 * Checks that file operations and plain tasks run on a worker thread while their callbacks wait in
 * the scheduler until the main thread runs them. A test starts work, waits for the expected number
 * of queued operations, runs them itself and then looks at what the callbacks recorded. The
 * fixture shares one scheduler between the pool, the file utilities and the test, and the pool has
 * to go before that scheduler does. Other cases cover what is dropped when a worker or the pool
 * stops, and what happens with no scheduler.
 */
#include "engine/image/TaskWorkerPool.h"

#include "engine/base/Scheduler.h"
#include "engine/image/ImageHooks.h"
#include "engine/platform/EngineTempDir.h"
#include "engine/platform/FileUtils.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine2d::FileUtils;
using engine2d::Scheduler;
using engine2d::TaskWorkerPool;

class TaskWorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler = new Scheduler;
        // The asynchronous file calls take no scheduler argument, so they find this one through
        // the hook.
        engine2d::ImageHooks::setSchedulerSource([this] { return scheduler; });
        files = FileUtils::getInstance();
        files->setSearchPaths({temp.path() + "/"});
    }
    void TearDown() override
    {
        // The pool goes first: its tasks hold the raw scheduler pointer and could still queue a
        // callback after the scheduler was released.
        TaskWorkerPool::destroyInstance();
        engine2d::ImageHooks::setSchedulerSource(nullptr);
        scheduler->release();
        FileUtils::destroyInstance();
    }

    // Waits until `count` operations are queued on the main thread, then runs them.
    bool runQueued(size_t count)
    {
        // The count is a minimum, and runAllOperations is called only once it is reached. A false
        // result means the wait failed and no callback was run by this call.
        if (!WaitUntil([&] { return scheduler->getQueuedOperationCount() >= count; }))
            return false;
        scheduler->runAllOperations();
        return true;
    }

    EngineTempDir temp;
    Scheduler* scheduler = nullptr;
    FileUtils* files = nullptr;
};

TEST_F(TaskWorkerPoolTest, FileResultsArriveOnTheMainThreadInCallOrder)
{
    temp.write("one.txt", "first");
    temp.write("two.txt", "second");
    // Writing a file inside it is what creates the directory "sub".
    temp.write("sub/x", "");
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> got;
    auto record = [&](std::string text) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        got.push_back(text);
    };
    files->readStringAsync("one.txt", record);
    files->readStringAsync("two.txt", record);
    files->readStringAsync("missing.txt", record);
    // Each result starts at a value the expected answer differs from, so a callback that never ran
    // would show up as a failure.
    bool exists = false, directoryIsFile = true, relativeExists = false;
    long long missingSize = 7;
    files->fileExistsAsync("one.txt", [&](bool b) { relativeExists = b; });
    files->fileExistsAsync(temp.path() + "/sub", [&](bool b) { directoryIsFile = b; });
    files->directoryExistsAsync(temp.path() + "/sub", [&](bool b) { exists = b; });
    files->getFileSizeAsync("missing.txt", [&](long long n) { missingSize = n; });
    // Each operation queues its result and then the worker's own callback.
    ASSERT_TRUE(runQueued(14));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", ""}));
    EXPECT_TRUE(relativeExists);
    EXPECT_FALSE(directoryIsFile) << "a directory is not a file";
    EXPECT_TRUE(exists);
    EXPECT_EQ(missingSize, files->getFileSize(temp.file("missing.txt")));
}

TEST_F(TaskWorkerPoolTest, WritesRenamesAndDirectoriesRunOnTheWorker)
{
    bool wrote = false, renamed = false, made = false, removed = false;
    files->createDirectoryAsync(temp.file("d/"), [&](bool b) { made = b; });
    files->writeStringAsync("hello", temp.file("d/a.txt"), [&](bool b) { wrote = b; });
    files->renameFileAsync(temp.file("d/a.txt"), temp.file("d/b.txt"), [&](bool b) { renamed = b; });
    files->removeFileAsync(temp.file("d/b.txt"), [&](bool b) { removed = b; });
    // Four operations, each queuing a result and a worker callback: 4 x 2 = 8. The steps depend on
    // each other, so the rename succeeds only if the directory and the file were made first.
    ASSERT_TRUE(runQueued(8));
    EXPECT_TRUE(made);
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(removed);
}

TEST_F(TaskWorkerPoolTest, CallbacksWaitForTheMainThread)
{
    // Atomic because the worker writes it; called can be a plain bool because only the main thread
    // touches it.
    std::atomic<bool> taskRan{false};
    bool called = false;
    TaskWorkerPool::getInstance()->worker(0).enqueue([&] { taskRan = true; }, [&](void*) { called = true; }, nullptr,
                                                     scheduler);
    ASSERT_TRUE(WaitUntil([&] { return scheduler->getQueuedOperationCount() == 1; }));
    EXPECT_TRUE(taskRan);
    EXPECT_FALSE(called) << "queued, not run on the worker";
    scheduler->runAllOperations();
    EXPECT_TRUE(called);
}

TEST_F(TaskWorkerPoolTest, QueuedTasksAreDroppedWhenTheWorkerStops)
{
    auto worker = std::make_unique<TaskWorkerPool::Worker>();
    // The first task spins until release is set, which keeps the second one in the queue while
    // stop() is called.
    std::atomic<bool> release{false}, started{false}, secondRan{false};
    int callbacks = 0;
    worker->enqueue(
        [&] {
            started = true;
            while (!release)
                std::this_thread::yield();
        },
        [&](void*) { ++callbacks; }, nullptr, scheduler);
    worker->enqueue([&] { secondRan = true; }, [&](void*) { ++callbacks; }, nullptr, scheduler);
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // stop() gets its own thread because this one must stay free to set release; the running task
    // cannot finish until then.
    std::thread stopper([&] { worker->stop(); });
    ASSERT_TRUE(WaitUntil([&] { return worker->queuedTasks() == 0; })) << "stop drops what has not started";
    release = true;
    stopper.join();
    // Work handed to a stopped worker is neither run nor reported.
    worker->enqueue([&] { secondRan = true; }, [&](void*) { ++callbacks; }, nullptr, scheduler);
    worker.reset();
    EXPECT_FALSE(secondRan);
    scheduler->runAllOperations();
    EXPECT_EQ(callbacks, 1) << "only the task that was running reports";
}

TEST_F(TaskWorkerPoolTest, DestroyingThePoolDropsItsQueue)
{
    std::atomic<int> ran{0};
    TaskWorkerPool* pool = TaskWorkerPool::getInstance();
    for (int i = 0; i < 200; ++i)
        pool->worker(0).enqueue([&] { ++ran; }, [](void*) {}, nullptr, scheduler);
    TaskWorkerPool::destroyInstance();
    // How many of the 200 tasks ran depends on timing, but each one that ran queued exactly one
    // callback: if 37 ran, 37 operations are waiting.
    const int atDestruction = ran.load();
    EXPECT_LE(atDestruction, 200);
    EXPECT_EQ(scheduler->getQueuedOperationCount(), static_cast<size_t>(atDestruction));
    EXPECT_NE(TaskWorkerPool::getInstance(), nullptr) << "a later use makes a new pool";
}

TEST(FileUtilsAsyncWithoutExecutor, RunsAtOnce)
{
    // Without a scheduler the callback runs inside the call itself, so got is already "abc" when
    // readStringAsync returns. A plain TEST is used because the fixture would install a scheduler.
    engine2d::ImageHooks::setSchedulerSource(nullptr);
    EngineTempDir temp;
    temp.write("a.txt", "abc");
    std::string got = "unset";
    FileUtils::getInstance()->readStringAsync(temp.file("a.txt"), [&](std::string s) { got = s; });
    EXPECT_EQ(got, "abc");
    FileUtils::destroyInstance();
}

} // namespace
