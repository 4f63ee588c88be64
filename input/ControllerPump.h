#pragma once
// The one thread that owns SDL and the PlatformController: "ControllerPump"
// runs PlatformController::Update twice a millisecond during a session (once
// a frame without one), which reads the
// sources, raises the listener's events and hands each change to the change
// sinks (the input polling thread's inbox), so no other thread updates the
// controllers.
//
// Start and Stop run on the owner's thread; Stop wakes and joins the thread,
// and the owner calls it before the PlatformController or its sources go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/sync/CThread.h"

class PlatformController;

class ControllerPump {
public:
    explicit ControllerPump(PlatformController& controllers);
    ~ControllerPump();  // stops the thread if the owner did not
    ControllerPump(const ControllerPump&) = delete;
    ControllerPump& operator=(const ControllerPump&) = delete;

    bool Start();
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    // Updates completed since the start.
    uint64_t UpdateCount() const { return m_updates.load(); }

    // SDL offers no wake-up for pad input without a video subsystem, so the
    // pump looks twice a millisecond: a change waits at most that long before
    // the polling thread hears of it, against a pad-to-wire goal of 2 ms. An
    // update without input costs a few microseconds.
    static constexpr std::chrono::microseconds kInterval{500};
    // While no session runs only the front end hears the pads, and it takes
    // input once a frame: polling at the frame rate saves the idle menu most
    // of a fast poll's cost (7% of a core at kInterval).
    static constexpr std::chrono::microseconds kIdleInterval{16667};

    // Whether a session runs (it starts true: the fast rate); any thread.
    // Becoming true wakes the pump at once, so the session's first input
    // waits no idle interval.
    void SetSessionRunning(bool running);
    std::chrono::microseconds CurrentInterval() const { return m_sessionRunning.load() ? kInterval : kIdleInterval; }

private:
    static void* Entry(void* argument);
    void Loop();

    PlatformController& m_controllers;
    CThread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stop = false;  // guarded by m_wakeMutex
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_sessionRunning{true};
    std::atomic<uint64_t> m_updates{0};
};
