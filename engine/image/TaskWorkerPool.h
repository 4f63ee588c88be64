#pragma once
// The process-wide pool of three workers that run the file utilities'
// asynchronous operations. Each worker runs its tasks one at a time in the
// order they were added; after each task its callback is handed to the
// Director's scheduler as an unnamed queued operation, so callbacks run on
// the main thread. getInstance and destroyInstance are main-thread only;
// enqueue may be called from any thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace engine2d {

class Scheduler;

class TaskWorkerPool {
public:
    static constexpr int kWorkerCount = 3;

    class Worker {
    public:
        // Starts the worker's thread.
        Worker();
        // Calls stop() first: nothing of the worker runs afterwards.
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;

        // Adds a task; after it runs, callback(parameter) is queued on
        // `scheduler` (when not null). Dropped silently once stopping began.
        void enqueue(std::function<void()> task, std::function<void(void*)> callback, void* parameter,
                     Scheduler* scheduler);
        // Drops every queued task and callback, wakes the thread and joins it;
        // a running task finishes first and its callback is still queued.
        void stop();
        // Tasks added and not yet started.
        size_t queuedTasks();

    private:
        struct Callback {
            std::function<void(void*)> function;
            void* parameter = nullptr;
            Scheduler* scheduler = nullptr;
        };
        void run();

        std::deque<std::function<void()>> _taskQueue;
        std::deque<Callback> _callbackQueue; // same length as the task queue
        std::mutex _mutex;                   // guards both queues and _stop
        std::condition_variable _condition;
        bool _stop = false;
        std::thread _thread; // last: started once everything above exists
    };

    static TaskWorkerPool* getInstance();
    static void destroyInstance();

    Worker& worker(int index) { return *_workers[index]; }

private:
    TaskWorkerPool();
    ~TaskWorkerPool();

    std::unique_ptr<Worker> _workers[kWorkerCount];
};

} // namespace engine2d
