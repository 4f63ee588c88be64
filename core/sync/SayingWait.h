#pragma once
// A bounded wait on a condition variable that is never silent: one line once
// it has waited longer than it should (what it waits for), and one line when
// it gives up at its bound (what was given up). Every wait of the client's
// start and exit that depends on another thread or process goes through it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct SayingWait {
    const char* what;                     // "the GTK thread's start (gtk_init_check on display :1)"
    std::chrono::milliseconds slowAfter;  // the "still waiting" line
    std::chrono::milliseconds bound;      // given up here
    const char* givenUp;                  // what the caller does then ("ending without it")
};

// Waits on `changed` (with `lock` held on entry and on return) until `done`
// is true or the wait's bound passes. True when done.
bool WaitSaying(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                const std::function<bool()>& done, const SayingWait& wait);

// The same two lines for a wait that is polled (by a frame loop) rather than
// blocked on. One thread.
class SayingWatch {
public:
    // now: the watch's start on the caller's clock (the one Expired is given).
    void Start(std::string what, std::chrono::milliseconds slowAfter, std::chrono::milliseconds bound,
               const char* givenUp, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    void Stop() { m_active = false; }
    bool Active() const { return m_active; }
    // Time the watched work spent waiting on the watcher itself: not counted
    // against it (the bound and the slow line move on by it).
    void Excuse(std::chrono::steady_clock::duration waited)
    {
        if (waited > std::chrono::steady_clock::duration::zero())
            m_start += waited;
    }
    // True once, when the bound has passed (its line written; the watch
    // stops); writes the slow line on the way.
    bool Expired(std::chrono::steady_clock::time_point now);

private:
    bool m_active = false;
    bool m_saidSlow = false;
    std::string m_what;
    std::chrono::milliseconds m_slowAfter{0}, m_bound{0};
    const char* m_givenUp = "";
    std::chrono::steady_clock::time_point m_start;
};
