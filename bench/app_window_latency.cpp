// A key in the menu as the player sees it: the window's own pixels on a
// private Xvfb, read back by the X server, side by side with a bare
// WebKitGTK window on the same page (testfront/keypixel.html) and the same
// cores (pin the whole run, e.g. taskset -c 6,7: the X server, the bench's
// reader and the program under test then share them alike).
// /0 the client on WebKitGTK, /1 the client on the headless shell, /2 the
// bare WebKitGTK window (bench/webkit_window).
// - key_*_ms: an XTest key press at a random moment to the first changed
//   pixel in the middle of the window (read every millisecond);
// - page_*_ms: the page's keydown handler to that pixel, from the clock the
//   handler stamps into the colour (milliseconds, the wall clock both share);
// - anim_fps: a CSS colour animation's distinct frames seen in the window a
//   second; cpu_cores: the CPU the program and all its child processes
//   (browser, web and network processes) spend meanwhile, in cores.
// Skipped where Xvfb, or the headless shell for /1, is missing.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchDisplay.h"
#include "bench/BenchLatency.h"
#include "bench/BenchProcesses.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "tests/support/ClientProcess.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kPresses = 200;
// The page's colour before any key.
constexpr unsigned long kStartColour = 0x0a141e;

double WallMs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void SleepUs(long us)
{
    timespec t{us / 1000000, (us % 1000000) * 1000};
    nanosleep(&t, nullptr);
}

// User + system ticks of a process and of every process below it.
long TreeTicks(pid_t root)
{
    const std::map<pid_t, pid_t> parents = ProcessParents();
    long total = 0;
    for (const auto& [pid, parent] : parents) {
        if (!InProcessTree(parents, pid, root))
            continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; fields >> field && i <= 15; ++i)
            if (i == 14 || i == 15)
                total += std::stol(field);
    }
    return total;
}

// The program under test: the client, or the bare window.
class Subject {
public:
    bool Start(int kind, bool animate, std::string* why)
    {
        const std::string query = animate ? "?animate" : "";
        if (kind == 2) {
            const std::string uri = "file://" QV_SOURCE_DIR "/testfront/keypixel.html" + query;
            std::vector<std::string> args = {QV_BARE_WEBKIT_WINDOW_PATH, uri, std::to_string(kWidth),
                                             std::to_string(kHeight)};
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            if (posix_spawn(&m_barePid, QV_BARE_WEBKIT_WINDOW_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
                *why = "the bare window did not start";
                return false;
            }
            return true;
        }
        m_client = std::make_unique<ClientProcess>();
        std::vector<std::string> extra;
        if (kind == 1)
            extra.push_back("--browser=chromium");
        if (!m_client->Start("ms-appx-web:///testfront/keypixel.html" + query, extra)) {
            *why = "the client did not start";
            return false;
        }
        return true;
    }
    pid_t Pid() const { return m_client ? m_client->Pid() : m_barePid; }
    ~Subject()
    {
        if (m_barePid > 0) {
            kill(m_barePid, SIGTERM);
            waitpid(m_barePid, nullptr, 0);
        }
    }

private:
    std::unique_ptr<ClientProcess> m_client;
    pid_t m_barePid = 0;
};

// The X side: the largest mapped top-level window, its middle pixel, keys.
class Probe {
public:
    ~Probe()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Open()
    {
        // A window that goes or changes size between the look-up and the
        // read fails that read, which Xlib's default handler would end the
        // process for: the read answers "no pixel" instead.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        m_display = XOpenDisplay(nullptr);
        return m_display != nullptr;
    }
    // Finds the window and waits (bounded) for a colour of the page in it.
    bool WaitForPage(const std::function<bool(unsigned long)>& isPage, int timeoutMs)
    {
        const double end = WallMs() + timeoutMs;
        while (WallMs() < end) {
            if (FindWindow() && isPage(Pixel())) {
                XWarpPointer(m_display, None, m_window, 0, 0, 0, 0, m_w / 2, m_h / 2);
                XSetInputFocus(m_display, m_window, RevertToPointerRoot, CurrentTime);
                XSync(m_display, False);
                return true;
            }
            SleepUs(20000);
        }
        return false;
    }
    unsigned long Pixel()
    {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_x + m_w / 2, m_y + m_h / 2, 1, 1,
                                  AllPlanes, ZPixmap);
        if (!image)
            return ~0ul;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }
    void PressKey()
    {
        const KeyCode code = XKeysymToKeycode(m_display, XK_a);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XFlush(m_display);
    }

private:
    bool FindWindow()
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return false;
        long best = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable)
                continue;
            if (static_cast<long>(a.width) * a.height > best) {
                best = static_cast<long>(a.width) * a.height;
                m_window = children[i];
                m_x = std::max(0, a.x);
                m_y = std::max(0, a.y);
                m_w = std::min(a.width, kWidth - m_x);
                m_h = std::min(a.height, kHeight - m_y);
            }
        }
        if (children)
            XFree(children);
        return best > 0;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    int m_x = 0, m_y = 0, m_w = 0, m_h = 0;
};

bool Prepare(benchmark::State& state, int kind, XvfbServer& xvfb)
{
    return StartBenchDisplay(state, kind == 1, xvfb, kWidth, kHeight);
}

void KeyPresses(benchmark::State& state, int kind)
{
    Subject subject;
    Probe probe;
    std::string why;
    if (!subject.Start(kind, false, &why) || !probe.Open() || 
        !probe.WaitForPage([](unsigned long c) { return c == kStartColour; }, 60000)) {
        state.SkipWithError(why.empty() ? "the page never showed in the window" : why.c_str());
        return;
    }
    SleepUs(1000000);  // past the page's first frames
    std::mt19937 random(58);
    std::uniform_int_distribution<long> gapUs(100000, 300000);
    std::vector<int64_t> keyToPixel, pageToPixel;
    int missed = 0;
    unsigned long before = probe.Pixel();
    for (int press = 0; press < kPresses; ++press) {
        SleepUs(gapUs(random));
        const double sent = WallMs();
        probe.PressKey();
        unsigned long now = before;
        double seen = sent;
        while ((now = probe.Pixel()) == before && (seen = WallMs()) - sent < 2000)
            SleepUs(1000);
        seen = WallMs();
        if (now == before) {
            ++missed;
            continue;
        }
        before = now;
        // The handler's clock, modulo 65536 ms, against the moment it was seen.
        const uint32_t stamp = static_cast<uint32_t>((now >> 8) & 0xffff);
        const uint32_t seenMod = static_cast<uint32_t>(static_cast<int64_t>(seen) % 65536);
        const uint32_t pageMs = (seenMod - stamp) & 0xffff;
        keyToPixel.push_back(static_cast<int64_t>((seen - sent) * 1e6));
        if (pageMs < 5000)
            pageToPixel.push_back(static_cast<int64_t>(pageMs) * 1000000);
    }
    std::vector<int64_t> page = pageToPixel;
    ReportLatencies(state, page, "presses_page", true);
    const double pageP50 = state.counters["p50_us"] / 1000.0, pageP99 = state.counters["p99_us"] / 1000.0;
    ReportLatencies(state, keyToPixel, "presses", true);
    for (const char* name : {"p50", "p90", "p99"})
        state.counters[std::string("key_") + name + "_ms"] = state.counters[std::string(name) + "_us"] / 1000.0;
    for (const char* name : {"p50_us", "p90_us", "p99_us", "max_us"})
        state.counters.erase(name);
    state.counters["page_p50_ms"] = pageP50;
    state.counters["page_p99_ms"] = pageP99;
    state.counters["missed"] = missed;
}

void Animation(benchmark::State& state, int kind)
{
    Subject subject;
    Probe probe;
    std::string why;
    // The animation runs through greys; black is also the page's background.
    auto animating = [](unsigned long c) {
        const unsigned long r = c >> 16, g = (c >> 8) & 0xff, b = c & 0xff;
        return r == g && g == b && r != 0 && r != 0xff;
    };
    if (!subject.Start(kind, true, &why) || !probe.Open() || !probe.WaitForPage(animating, 60000)) {
        state.SkipWithError(why.empty() ? "the animation never showed in the window" : why.c_str());
        return;
    }
    SleepUs(2000000);  // past the page's load
    const long hz = sysconf(_SC_CLK_TCK);
    const long ticksBefore = TreeTicks(subject.Pid());
    const double start = WallMs();
    unsigned long last = probe.Pixel();
    int frames = 0;
    while (WallMs() - start < 5000) {
        const unsigned long now = probe.Pixel();
        if (now != last)
            ++frames, last = now;
        SleepUs(1000);
    }
    const double seconds = (WallMs() - start) / 1000.0;
    const long ticks = TreeTicks(subject.Pid()) - ticksBefore;
    state.counters["anim_fps"] = frames / seconds;
    state.counters["cpu_cores"] = static_cast<double>(ticks) / static_cast<double>(hz) / seconds;
}

void BM_WindowKeyToPixel(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    XvfbServer xvfb;
    if (!Prepare(state, kind, xvfb))
        return;
    for (auto _ : state)
        KeyPresses(state, kind);
}
BENCHMARK(BM_WindowKeyToPixel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_WindowAnimation(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    XvfbServer xvfb;
    if (!Prepare(state, kind, xvfb))
        return;
    for (auto _ : state)
        Animation(state, kind);
}
BENCHMARK(BM_WindowAnimation)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
