// The main() of every test binary. CTest runs a binary's tests in a few
// processes (shards) instead of one process per test, so a test that hangs
// must still be named: a watchdog thread ends the process with the running
// test's name once one test has run longer than QV_TEST_TIMEOUT seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Long enough for the slowest end-to-end test on a loaded 2-core machine
// under TSan (above the longest chain of the bounds of ProcessWaits.h a test
// makes: a display, then a browser's launch), short enough that a hang ends
// well inside CTest's own bound.
constexpr int kDefaultTimeoutSeconds = 300;

int TimeoutSeconds()
{
    const char* text = std::getenv("QV_TEST_TIMEOUT");
    if (text == nullptr || *text == '\0')
        return kDefaultTimeoutSeconds;
    const int seconds = std::atoi(text);
    return seconds > 0 ? seconds : kDefaultTimeoutSeconds;
}

class Watchdog : public ::testing::EmptyTestEventListener {
public:
    explicit Watchdog(int seconds) : m_limit(seconds), m_thread([this] { Run(); }) {}

    // Joins the thread: called before the listener is deleted.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = std::string(info.test_suite_name()) + "." + info.name();
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_running = true;
        m_wake.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (!m_running) {
                m_wake.wait(lock);
                continue;
            }
            const auto deadline = m_deadline;
            if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout && m_running &&
                m_deadline == deadline && !m_stopping) {
                const std::string line = "\nTIMEOUT: " + m_name + " ran longer than " +
                                         std::to_string(m_limit.count()) + " s\n";
                // Straight to the descriptors: the hung test may hold stdio's lock.
                (void)!::write(STDOUT_FILENO, line.data(), line.size());
                (void)!::write(STDERR_FILENO, line.data(), line.size());
                // No exit handlers: they would wait on the hung test's threads.
                ::_exit(124);
            }
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_name;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;  // last: starts once the members above exist
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto* watchdog = new Watchdog(TimeoutSeconds());
    ::testing::UnitTest::GetInstance()->listeners().Append(watchdog);
    const int result = RUN_ALL_TESTS();
    watchdog->Stop();
    return result;
}
