/*
 * Runs tasks on background threads and passes their callbacks on to a scheduler. enqueue puts a
 * task and its callback in two parallel queues under one mutex; run, the loop of the worker's
 * thread, takes the front of both, calls the task unlocked and then queues the callback. stop sets
 * a flag that makes enqueue refuse and run return.
 */
#include "engine/image/TaskWorkerPool.h"

#include "core/log/CGLog.h"
#include "engine/base/Scheduler.h"

namespace engine2d {

namespace {
TaskWorkerPool* g_pool = nullptr;
} // namespace

TaskWorkerPool::Worker::Worker() : _thread(&Worker::run, this) {}

TaskWorkerPool::Worker::~Worker() { stop(); }

void TaskWorkerPool::Worker::enqueue(std::function<void()> task, std::function<void(void*)> callback, void* parameter,
                                     Scheduler* scheduler)
{
    {
        std::lock_guard<std::mutex> hold(_mutex);
        if (_stop)
            return;
        _taskQueue.push_back(std::move(task));
        // Pushed even when the callback or scheduler is null: the fronts of the two queues must
        // belong together.
        _callbackQueue.push_back(Callback{std::move(callback), parameter, scheduler});
    }
    _condition.notify_one();
}

void TaskWorkerPool::Worker::stop()
{
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _stop = true;
        _taskQueue.clear();
        _callbackQueue.clear();
    }
    _condition.notify_all();
    // False on a second stop, as when the destructor follows an explicit one.
    if (_thread.joinable())
        _thread.join();
}

size_t TaskWorkerPool::Worker::queuedTasks()
{
    std::lock_guard<std::mutex> hold(_mutex);
    return _taskQueue.size();
}

void TaskWorkerPool::Worker::run()
{
    CGLogSetThreadName("TaskWorker");
    for (;;) {
        std::function<void()> task;
        Callback callback;
        {
            std::unique_lock<std::mutex> hold(_mutex);
            // The condition is checked under the lock, so a wake-up without work just waits again.
            _condition.wait(hold, [this] { return _stop || !_taskQueue.empty(); });
            if (_taskQueue.empty())
                return; // stopping, nothing left
            task = std::move(_taskQueue.front());
            _taskQueue.pop_front();
            callback = std::move(_callbackQueue.front());
            _callbackQueue.pop_front();
        }
        // Run without the lock, so a long task does not hold up enqueue.
        if (task)
            task();
        if (callback.scheduler && callback.function) {
            auto function = std::move(callback.function);
            void* parameter = callback.parameter;
            callback.scheduler->queueUnnamedOperation([function, parameter] { function(parameter); });
        }
    }
}

TaskWorkerPool::TaskWorkerPool()
{
    for (auto& worker : _workers)
        worker = std::make_unique<Worker>();
}

TaskWorkerPool::~TaskWorkerPool()
{
    // Each reset joins its thread, so this waits for running tasks.
    for (int i = kWorkerCount - 1; i >= 0; --i)
        _workers[i].reset();
}

TaskWorkerPool* TaskWorkerPool::getInstance()
{
    if (!g_pool)
        g_pool = new TaskWorkerPool;
    return g_pool;
}

void TaskWorkerPool::destroyInstance()
{
    delete g_pool;
    g_pool = nullptr;
}

} // namespace engine2d
