#pragma once
// The process's application object and its frame loop, which the client runs
// in from launch to exit: pace, one Director pass, the window's events, the
// controllers, and the browser's message-loop work once per period. The
// application derives from it (launch, background, foreground) and sets the
// hooks below. Main thread only, except frameAvailable and browserWorkWaiting.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace engine2d {

class ApplicationProtocol {
public:
    virtual ~ApplicationProtocol() = default;
    virtual bool launchFinished() = 0;
    virtual void enteredBackground() = 0;
    virtual void enteringForeground() = 0;
    virtual void setFrameIntervalWithReason(float seconds, int reason) = 0;
    virtual void setFrameInterval(float seconds) = 0;
    virtual void setGLContextAttributes() {}
    virtual int currentLanguage() = 0;
    virtual const char* currentLanguageCode() = 0;
    virtual int targetPlatform() = 0;
    virtual std::string versionString() = 0;
    virtual bool openUrl(const std::string& url) = 0;
    // Called on the streaming engine thread for every decoded frame.
    virtual void frameAvailable(int /*frameNumber*/) {}
    virtual void useSlowBrowserPump() {}
    virtual void useFullBrowserPump() {}
    virtual void useFastBrowserPump() {}
};

class Application : public ApplicationProtocol {
public:
    // The loop's time: a counter and its ticks per second, and a sleep in
    // whole milliseconds. Steady clock in nanoseconds and sleep_for by default.
    struct Clock {
        std::function<int64_t()> counter;
        int64_t frequency = 0;
        std::function<void(int64_t ms)> sleepMs;
    };
    // Pump modes: the browser works on one frame in (period + 1).
    static constexpr uint32_t kSlowPumpPeriod = 29;
    static constexpr uint32_t kFastPumpPeriod = 2;

    Application();
    ~Application() override;
    static Application* getInstance();

    // The frame loop: 1 when the launch fails, 0 after a normal end.
    int run();

    void setFrameIntervalWithReason(float seconds, int reason) override { (void)reason, setFrameInterval(seconds); }
    void setFrameInterval(float seconds) override;
    int currentLanguage() override;
    const char* currentLanguageCode() override;
    int targetPlatform() override { return 0; }
    std::string versionString() override;
    // http and https only, opened by xdg-open without a shell. Returns once
    // the launcher has started: it is never waited for here (the frame loop
    // reaps it), so a slow or stuck handler cannot hold the main thread.
    bool openUrl(const std::string& url) override;
    // Reaps the launchers that have ended; the number still running. Any thread.
    static void reapUrlLaunchers();
    static size_t runningUrlLaunchers();
    void useSlowBrowserPump() override;
    void useFullBrowserPump() override;
    void useFastBrowserPump() override;

    // Set by the application: its back action (every Escape key-down), the
    // browser's message-loop work, the controllers' poll.
    std::function<void()> backButtonPressed;
    std::function<void()> browserMessageLoopWork;
    std::function<void()> pollJoysticks;
    // Set by the application: the wait between frames, at most us
    // microseconds, for the window's events (delivered as they come, so a
    // key reaches the page at once, not at the next frame), which
    // wakeWaitForEvents ends early from any thread. Null: the clock's sleep.
    std::function<void(int64_t us)> waitForEvents;
    std::function<void()> wakeWaitForEvents;
    // Any thread: the browser has work for the main thread (a new frame of
    // the page, a call from it). With the browser pumped every frame, the
    // wait between frames ends and the work is done then, so the page's
    // frame is in its texture for the next draw rather than the one after.
    static void browserWorkWaiting();

    void setClock(Clock clock);
    int64_t getFrameIntervalTicks() const { return m_frameIntervalTicks; }
    uint32_t getBrowserPumpPeriod() const { return m_browserPumpPeriod; }
    bool isUnpaced() const { return m_unpaced; }
    // The process-wide browser pump counter.
    static uint32_t browserPumpCounter();
    static void setBrowserPumpCounter(uint32_t value);

    // The language of a locale name such as "de_DE.UTF-8": the engine's
    // number and the two-letter code ("en" when there is none).
    static int languageOfLocale(const char* locale);
    static std::string languageCodeOfLocale(const char* locale);
    // What openUrl hands the URL to; tests replace it. Null restores xdg-open.
    static void setUrlLauncher(std::function<bool(const std::string& url)> launcher);

private:
    static const char* localeName();

    Clock m_clock;
    int64_t m_frameIntervalTicks = 0;
    uint32_t m_browserPumpPeriod = 0;
    bool m_unpaced = false;
    std::atomic<bool> m_browserWorkWaiting{false};
    bool m_waitOpen = false;  // while the loop runs; guarded by the wake mutex
    char m_languageCode[3] = {0, 0, 0};
};

}  // namespace engine2d
