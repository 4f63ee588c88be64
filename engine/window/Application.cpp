#include "engine/window/Application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log/CGLogDropSummary.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/window/EngineWiring.h"
#include "engine/base/EngineLog.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/window/WindowSystem.h"

extern char** environ;

namespace engine2d {

namespace {

Application* g_application = nullptr;
uint32_t g_browserPumpCounter = 0;
// Guards g_application and its m_waitOpen against browserWorkWaiting from
// other threads, so a wake never reaches an application or a window that is
// going away.
std::mutex g_wakeMutex;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Launchers started and not yet reaped: xdg-open may take seconds (or
// never end, when its handler stays in front), so nobody waits for it; the
// frame loop reaps what has ended. Any thread.
std::mutex g_launchersMutex;
std::vector<pid_t> g_launchers;

bool spawnXdgOpen(const std::string& url)
{
    Application::reapUrlLaunchers();
    // No shell: the URL is one argument of the program.
    char program[] = "xdg-open";
    std::string arg = url;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    std::lock_guard<std::mutex> guard(g_launchersMutex);
    g_launchers.push_back(pid);
    return true;
}

std::function<bool(const std::string&)>& urlLauncher()
{
    static std::function<bool(const std::string&)> launcher = spawnXdgOpen;
    return launcher;
}

void onQuitSignal(int) { RequestQuit(); }

// SIGINT and SIGTERM ask the window to close while this lives; the old
// handlers come back when it goes, and a request it saw is spent.
class QuitSignals {
public:
    QuitSignals()
    {
        struct sigaction quit = {};
        quit.sa_handler = onQuitSignal;
        sigemptyset(&quit.sa_mask);
        sigaction(SIGINT, &quit, &m_oldInt);
        sigaction(SIGTERM, &quit, &m_oldTerm);
    }
    ~QuitSignals()
    {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
        ClearQuitRequest();
    }
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    struct sigaction m_oldInt = {}, m_oldTerm = {};
};

bool anyLaunchers()
{
    std::lock_guard<std::mutex> guard(g_launchersMutex);
    return !g_launchers.empty();
}

struct LanguageEntry {
    const char* code;
    int number;
};
// The engine's language numbers by ISO 639-1 code.
const LanguageEntry kLanguages[] = {
    {"ar", 12}, {"bg", 18}, {"zh", 1}, {"de", 4},  {"es", 5},  {"fr", 2},  {"hu", 10}, {"it", 3},  {"ja", 9},
    {"ko", 8},  {"nl", 6},  {"nb", 13}, {"nn", 13}, {"no", 13}, {"pl", 14}, {"pt", 11}, {"ro", 17}, {"ru", 7},
    {"tr", 15}, {"uk", 16},
};

}  // namespace

Application::Application()
{
    m_clock.counter = steadyNs;
    m_clock.frequency = 1000000000;
    m_clock.sleepMs = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    {
        std::lock_guard<std::mutex> guard(g_wakeMutex);
        g_application = this;
    }
    Director::setFrameIntervalHandler([](float seconds, int reason) {
        if (g_application)
            g_application->setFrameIntervalWithReason(seconds, reason);
    });
}

Application::~Application()
{
    Director::setFrameIntervalHandler(nullptr);
    std::lock_guard<std::mutex> guard(g_wakeMutex);
    if (g_application == this)
        g_application = nullptr;
    AutoreleasePoolManager::destroyInstance();
}

Application* Application::getInstance() { return g_application; }

void Application::setClock(Clock clock)
{
    if (clock.counter && clock.frequency > 0 && clock.sleepMs)
        m_clock = std::move(clock);
}

uint32_t Application::browserPumpCounter() { return g_browserPumpCounter; }

void Application::browserWorkWaiting()
{
    // The wake is called under the lock: the loop closes the gate under it
    // before its window can go.
    std::lock_guard<std::mutex> guard(g_wakeMutex);
    Application* app = g_application;
    if (!app || !app->m_waitOpen || app->m_browserWorkWaiting.exchange(true))
        return;
    if (app->wakeWaitForEvents)
        app->wakeWaitForEvents();
}

void Application::setBrowserPumpCounter(uint32_t value) { g_browserPumpCounter = value; }

void Application::setFrameInterval(float seconds)
{
    // Single precision, as the loop has always computed it: 1/60 s at 10^7
    // ticks per second is 166,666 ticks, at 10^9 it is 16,666,668.
    const float frequency = static_cast<float>(static_cast<double>(m_clock.frequency));
    m_frameIntervalTicks = static_cast<int64_t>(frequency * seconds);
}

void Application::useSlowBrowserPump()
{
    m_browserPumpPeriod = kSlowPumpPeriod;
    m_unpaced = true;
}

void Application::useFullBrowserPump()
{
    m_browserPumpPeriod = 0;
    m_unpaced = false;
}

void Application::useFastBrowserPump()
{
    m_browserPumpPeriod = kFastPumpPeriod;
    m_unpaced = true;
}

int Application::run()
{
    int64_t last = m_clock.counter();
    // Before the launch: it opens the window, starts the browser's view and
    // the controllers, which takes a while; a quit asked for meanwhile ends
    // the loop at its first close test.
    QuitSignals quitSignals;
    setGLContextAttributes();
    // The launch makes the Director, which makes its caches from this wiring.
    InstallEngineWiring();
    if (!launchFinished())
        return 1;
    Director* director = Director::getInstance();
    GLView* view = director ? director->getOpenGLView() : nullptr;
    if (!view) {
        log("The application launched without a view");
        return 1;
    }
    view->retain();
    const int64_t frequency = m_clock.frequency;
    {
        std::lock_guard<std::mutex> guard(g_wakeMutex);
        m_waitOpen = true;
    }

    while (!view->windowShouldClose()) {
        int64_t now = last;
        if (!m_unpaced) {
            now = m_clock.counter();
            const int64_t elapsed = now - last;
            if (elapsed < m_frameIntervalTicks) {
                if (waitForEvents) {
                    // The window's wait keeps to the microsecond: nothing to spin.
                    waitForEvents((m_frameIntervalTicks - elapsed) * 1000000 / frequency);
                } else {
                    const int64_t ms = (m_frameIntervalTicks - elapsed) * 1000 / frequency;
                    // Sleeps end a millisecond early; the last two are spun out here.
                    if (ms - 1 > 1)
                        m_clock.sleepMs(ms - 1);
                }
                // The frame's pump comes after its draw: what the browser
                // has now is taken now, ready for the draw.
                if (m_browserPumpPeriod == 0 && m_browserWorkWaiting.load() && browserMessageLoopWork) {
                    m_browserWorkWaiting = false;
                    browserMessageLoopWork();
                }
                continue;
            }
        }
        last = now;
        if (anyLaunchers())
            reapUrlLaunchers();
        // Read each pass: a purge destroys the Director for good.
        if (Director* d = Director::getInstance())
            d->mainLoop();
        // A flood of the page's commands or calls that stopped is counted
        // now, not when the next one comes.
        CGLogDropSummary::FlushAllDue();
        view->pollEvents();
        if (pollJoysticks)
            pollJoysticks();
        if (g_browserPumpCounter < m_browserPumpPeriod) {
            ++g_browserPumpCounter;
        } else {
            m_browserWorkWaiting = false;
            if (browserMessageLoopWork)
                browserMessageLoopWork();
            g_browserPumpCounter = 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(g_wakeMutex);
        m_waitOpen = false;
    }
    if (view->isWindowReady()) {
        if (Director* d = Director::getInstance()) {
            d->end();
            d->mainLoop();
        }
    }
    view->release();
    // What is still running is left to end on its own (init reaps it once
    // this process has gone).
    reapUrlLaunchers();
    return 0;
}

const char* Application::localeName()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "";
}

std::string Application::languageCodeOfLocale(const char* locale)
{
    if (!locale || !std::isalpha(static_cast<unsigned char>(locale[0])) ||
        !std::isalpha(static_cast<unsigned char>(locale[1])))
        return "en";
    // "C" and "POSIX" have no language; a third letter means a three-letter code.
    if (std::isalpha(static_cast<unsigned char>(locale[2])))
        return "en";
    std::string code;
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(locale[0])));
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(locale[1])));
    return code;
}

int Application::languageOfLocale(const char* locale)
{
    const std::string code = languageCodeOfLocale(locale);
    for (const auto& entry : kLanguages)
        if (code == entry.code)
            return entry.number;
    return 0;
}

int Application::currentLanguage() { return languageOfLocale(localeName()); }

const char* Application::currentLanguageCode()
{
    const std::string code = languageCodeOfLocale(localeName());
    m_languageCode[0] = code[0];
    m_languageCode[1] = code[1];
    m_languageCode[2] = 0;
    return m_languageCode;
}

std::string Application::versionString()
{
#ifdef QV_VERSION_TEXT
    return QV_VERSION_TEXT;
#else
    return "";
#endif
}

void Application::setUrlLauncher(std::function<bool(const std::string&)> launcher)
{
    urlLauncher() = launcher ? std::move(launcher) : spawnXdgOpen;
}

void Application::reapUrlLaunchers()
{
    std::lock_guard<std::mutex> guard(g_launchersMutex);
    g_launchers.erase(std::remove_if(g_launchers.begin(), g_launchers.end(),
                                     [](pid_t pid) {
                                         int status = 0;
                                         const pid_t done = waitpid(pid, &status, WNOHANG);
                                         // Ended, or not ours to wait for any more.
                                         return done == pid || (done < 0 && errno == ECHILD);
                                     }),
                      g_launchers.end());
}

size_t Application::runningUrlLaunchers()
{
    std::lock_guard<std::mutex> guard(g_launchersMutex);
    return g_launchers.size();
}

bool Application::openUrl(const std::string& url)
{
    // Page text must not open files or start programs: web addresses only,
    // without control characters or spaces that a handler might split on.
    auto startsWith = [&](const char* scheme) {
        const size_t n = std::strlen(scheme);
        if (url.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://"))
        return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return urlLauncher()(url);
}

}  // namespace engine2d
