// A page that floods the client with calls, seen from outside the window:
// the client (Release) on a private Xvfb on testfront/flood.html, its
// presents counted from the X server's damage reports on its window, and
// the memory of the client and of its browser's processes sampled every
// 250 ms. First a quiet spell (the page animates and calls nothing), then
// the flood, then 12 s after it. Both spells are timed from the page's own
// lines in the client's log (its mark line at its load, and its line as the
// flood begins), by their stamps: on a busy machine the page loaded 1.6 to
// 3.5 s after the window's first present, and a quiet spell timed from that
// present held the page's load.
// /backend: 0 WebKitGTK, 1 the headless shell.
// /kind: 0 logMessage padded with an unknown parameter to the largest call
//   (4 MiB of UTF-8, less 64), 1 logMessage all message of that size, 2 a
//   dictionary set of that size, 3 an avatar (a noisy 1024x1024 PNG),
//   4 one padded logMessage alone (the flood is one call).
// /game: 1 plays the test card under the flood.
// /quiet_s: how long the page waits after its load before it floods.
// Counters: quiet_fps; flood_low10s_fps, the lowest presents a second of any
// 10 s of the flood, and low10s_pct, that against quiet; quiet_gap_ms and
// flood_gap_ms, the longest time between presents in each; client_mb and
// browser_mb at the start, their highest during the flood (_peak) and 12 s
// after (_after); calls, what the page said it sent; page_quiet_fps and
// page_low10s_fps, the page's own animation frames a second (its script's
// flood leaves it fewer to draw, whatever the client does).
// page_mark_ms, the page's mark line after the window's first present.
// QV_FLOOD_SECONDS sets the flood's length (default 60). Skipped where Xvfb,
// or the headless shell for /backend:1, is missing.
#include <benchmark/benchmark.h>

#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDisplay.h"
#include "bench/BenchProcesses.h"
#include "core/os/osa_time.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "tests/support/ClientProcess.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kSettleMs = 2000, kAfterMs = 12000, kSampleMs = 250;
// How long past its quiet spell the page may be in beginning its flood.
constexpr double kPageLateMs = 60000;

double NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Resident kilobytes of a process.
long RssKb(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// Resident kilobytes of every process below `root` (not itself): the
// browser's processes.
long BelowRssKb(pid_t root)
{
    const std::map<pid_t, pid_t> parents = ProcessParents();
    long total = 0;
    for (const auto& [pid, parent] : parents)
        if (pid != root && InProcessTree(parents, pid, root))
            total += RssKb(pid);
    return total;
}

// The client's window and its damage: one report each time it goes from
// undamaged to damaged, taken back at once, is one present.
class PresentCounter {
public:
    ~PresentCounter()
    {
        if (m_damage)
            XDamageDestroy(m_display, m_damage);
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Open(double timeoutMs)
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        m_display = XOpenDisplay(nullptr);
        int error = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_event, &error))
            return false;
        const double end = NowMs() + timeoutMs;
        while (NowMs() < end) {
            if (const Window window = LargestWindow()) {
                m_damage = XDamageCreate(m_display, window, XDamageReportNonEmpty);
                XSync(m_display, False);
                return true;
            }
            usleep(50000);
        }
        return false;
    }
    // Waits up to `ms` for reports; gives the moments of the presents seen.
    void Collect(double ms, std::vector<double>& presents)
    {
        const double end = NowMs() + ms;
        const int fd = ConnectionNumber(m_display);
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_event + XDamageNotify) {
                    presents.push_back(NowMs());
                    XDamageSubtract(m_display, m_damage, 0, 0);
                }
            }
            XFlush(m_display);
            const double left = end - NowMs();
            if (left <= 0)
                return;
            fd_set read;
            FD_ZERO(&read);
            FD_SET(fd, &read);
            timeval wait{0, static_cast<long>(std::min(left, 5.0) * 1000)};
            select(fd + 1, &read, nullptr, nullptr, &wait);
        }
    }

private:
    Window LargestWindow()
    {
        Window root = 0, parent = 0, *children = nullptr, best = 0;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        long area = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable &&
                static_cast<long>(a.width) * a.height > area) {
                area = static_cast<long>(a.width) * a.height;
                best = children[i];
            }
        }
        if (children)
            XFree(children);
        return area >= 640L * 360 ? best : 0;
    }

    Display* m_display = nullptr;
    int m_event = 0;
    Damage m_damage = 0;
};

// The client on one backend (0 WebKitGTK, 1 the headless shell) at the page.
bool StartClient(ClientProcess& client, int backend, const std::string& page)
{
    std::vector<std::string> extra;
    if (backend == 1)
        extra.push_back("--browser=chromium");
    return client.Start(page, extra);
}

bool StartDisplay(benchmark::State& state, int backend, XvfbServer& xvfb)
{
    return StartBenchDisplay(state, backend == 1, xvfb, kWidth, kHeight);
}

// The client's log lines begin with their stamp: the low 32 bits of the
// wall clock's milliseconds (osa_get_time_ms). Read against this program's
// monotonic clock from one reading of both, taken after the line was written.
class LogClock {
public:
    LogClock() : m_stamp(static_cast<uint32_t>(osa_get_time_ms())), m_now(NowMs()) {}
    // When the first line at or after `from` holding `fragment` was written,
    // on NowMs's clock; negative when there is no such line.
    double LineAt(const std::string& log, const std::string& fragment, size_t from = 0) const
    {
        const size_t at = log.find(fragment, from);
        if (at == std::string::npos)
            return -1;
        const size_t begin = log.rfind('\n', at);
        const char* line = log.c_str() + (begin == std::string::npos ? 0 : begin + 1);
        char* end = nullptr;
        const unsigned long stamp = std::strtoul(line, &end, 10);
        if (end == line)
            return -1;
        // Unsigned, so a wrap of the 32 bits between the two reads still subtracts.
        return m_now - static_cast<double>(m_stamp - static_cast<uint32_t>(stamp));
    }

private:
    uint32_t m_stamp;
    double m_now;
};

double LongestGap(const std::vector<double>& presents, double from, double to)
{
    double last = from, longest = 0;
    for (double t : presents) {
        if (t < from || t > to)
            continue;
        longest = std::max(longest, t - last);
        last = t;
    }
    return std::max(longest, to - last);
}

double Rate(const std::vector<double>& presents, double from, double to)
{
    const auto n = std::count_if(presents.begin(), presents.end(), [&](double t) { return t >= from && t < to; });
    return static_cast<double>(n) * 1000.0 / (to - from);
}

void BM_WindowPageFlood(benchmark::State& state)
{
    const int backend = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const bool game = state.range(2) != 0;
    const double quietMs = 1000.0 * static_cast<double>(state.range(3));
    const char* seconds = std::getenv("QV_FLOOD_SECONDS");
    const double floodMs = kind == 4 ? 4000 : 1000.0 * (seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60);
    static const char* const kKinds[] = {"logpad", "log", "dict", "avatar", "logpad"};
    XvfbServer xvfb;
    if (!StartDisplay(state, backend, xvfb))
        return;
    for (auto _ : state) {
        ClientProcess client;
        // One call alone: a flood as short as the page's first burst cannot be.
        const std::string page = "ms-appx-web:///testfront/flood.html?kind=" + std::string(kKinds[kind]) +
                                 "&quietMs=" + std::to_string(static_cast<int>(quietMs)) +
                                 "&floodMs=" + std::to_string(kind == 4 ? 1 : static_cast<int>(floodMs)) +
                                 (game ? "&game=1" : "");
        PresentCounter counter;
        if (!StartClient(client, backend, page) || !counter.Open(60000)) {
            state.SkipWithError("the client's window never showed");
            return;
        }
        // The window's first present; the page loads some time after it.
        const double start = NowMs();
        std::vector<double> presents;
        struct Sample {
            double at;
            long client, browser;
        };
        std::vector<Sample> samples;
        auto collect = [&] {
            counter.Collect(kSampleMs, presents);
            samples.push_back({NowMs(), RssKb(client.Pid()), BelowRssKb(client.Pid())});
        };
        // Until the page says its flood begins (its log is still small), then
        // the flood and the time after it from that line's stamp.
        const std::string begins = "flood of " + std::string(kKinds[kind]) + " begins";
        double floodStart = -1, pageMark = -1;
        while (floodStart < 0 && NowMs() < start + quietMs + kPageLateMs) {
            collect();
            const std::string log = ReadFile(client.LogPath());
            const LogClock clock;
            pageMark = clock.LineAt(log, "flood page loaded: ");
            floodStart = clock.LineAt(log, begins);
        }
        if (floodStart < 0 || pageMark < 0) {
            state.SkipWithError(pageMark < 0 ? "the page's mark line never came" : "the page never began its flood");
            return;
        }
        const double floodEnd = floodStart + floodMs, end = floodEnd + kAfterMs;
        while (NowMs() < end)
            collect();
        // The quiet spell: from the page's load, after a settling time, to its flood.
        const double quietFrom = std::min(pageMark + kSettleMs, floodStart);
        const double quietRate = Rate(presents, quietFrom, floodStart);
        double low = 1e9;
        const double window = std::min(10000.0, floodMs);
        for (double from = floodStart; from + window <= floodEnd + 1; from += 1000)
            low = std::min(low, Rate(presents, from, from + window));
        auto at = [&](double t) {
            Sample s{};
            for (const Sample& sample : samples)
                if (sample.at <= t)
                    s = sample;
            return s;
        };
        long clientPeak = 0, browserPeak = 0;
        for (const Sample& s : samples)
            if (s.at >= floodStart && s.at <= floodEnd + 1000) {
                clientPeak = std::max(clientPeak, s.client);
                browserPeak = std::max(browserPeak, s.browser);
            }
        const Sample before = at(floodStart), after = at(end);
        state.counters["quiet_fps"] = quietRate;
        state.counters["flood_low10s_fps"] = low;
        state.counters["low10s_pct"] = quietRate > 0 ? 100.0 * low / quietRate : 0;
        state.counters["quiet_gap_ms"] = LongestGap(presents, quietFrom, floodStart);
        state.counters["flood_gap_ms"] = LongestGap(presents, floodStart, floodEnd + (kind == 4 ? 0 : 1000));
        state.counters["client_mb"] = before.client / 1024.0;
        state.counters["client_mb_peak"] = clientPeak / 1024.0;
        state.counters["client_mb_after"] = after.client / 1024.0;
        state.counters["browser_mb"] = before.browser / 1024.0;
        state.counters["browser_mb_peak"] = browserPeak / 1024.0;
        state.counters["browser_mb_after"] = after.browser / 1024.0;
        state.counters["page_mark_ms"] = pageMark - start;
        client.Stop();
        const std::string log = ReadFile(client.LogPath());
        const size_t ended = log.find("flood ended: ");
        state.counters["calls"] = ended == std::string::npos ? -1 : std::atof(log.c_str() + ended + 13);
        // The page's own frames a second from its load: the window can
        // present no more than the page draws.
        const size_t said = log.find("page frames a second: ");
        if (said != std::string::npos) {
            std::vector<double> perSecond;
            for (const char* p = log.c_str() + said + 22; *p >= '0' && *p <= '9';) {
                char* next = nullptr;
                perSecond.push_back(std::strtod(p, &next));
                p = *next == ',' ? next + 1 : next;
            }
            const auto mean = [&](size_t from, size_t to) {
                double sum = 0;
                size_t n = 0;
                for (size_t k = from; k < to && k < perSecond.size(); ++k, ++n)
                    sum += perSecond[k];
                return n ? sum / static_cast<double>(n) : 0.0;
            };
            const size_t pageQuietFrom = static_cast<size_t>(kSettleMs / 1000), floodFrom = static_cast<size_t>(quietMs / 1000);
            const size_t floodSeconds = static_cast<size_t>(floodMs / 1000), span = std::min<size_t>(10, floodSeconds);
            double pageLow = 1e9;
            for (size_t k = floodFrom; k + span <= floodFrom + floodSeconds; ++k)
                pageLow = std::min(pageLow, mean(k, k + span));
            const double pageQuiet = mean(pageQuietFrom, floodFrom);
            state.counters["page_quiet_fps"] = pageQuiet;
            state.counters["page_low10s_fps"] = pageLow;
        }
        state.counters["untrusted_lines"] = 0;
        for (size_t at2 = log.find("untrusted"); at2 != std::string::npos; at2 = log.find("untrusted", at2 + 1))
            state.counters["untrusted_lines"] += 1;
    }
}
BENCHMARK(BM_WindowPageFlood)
    ->ArgNames({"backend", "kind", "game", "quiet_s"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}, {0, 1}, {10}})
    // The page waits twice as long before its one call: a quiet spell that a
    // late load cannot reach into.
    ->Args({0, 4, 0, 20})
    ->Args({1, 4, 0, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A page that sends 1.5 s of 4 KiB stored values, then one more and at once
// reloads, five times: every such last value is stored (read from the
// client's settings file), and no call is refused as from an untrusted
// frame. Counters: stored (of 5), done (the page's fifth round came),
// untrusted_lines.
void BM_WindowStoreThenNavigate(benchmark::State& state)
{
    const int backend = static_cast<int>(state.range(0));
    XvfbServer xvfb;
    if (!StartDisplay(state, backend, xvfb))
        return;
    for (auto _ : state) {
        ClientProcess client;
        if (!StartClient(client, backend, "ms-appx-web:///testfront/flood.html?kind=storenav")) {
            state.SkipWithError("the client did not start");
            return;
        }
        const double end = NowMs() + 60000;
        while (NowMs() < end && ReadFile(client.LogPath()).find("navigations done") == std::string::npos)
            usleep(200000);
        usleep(500000);
        client.Stop();
        const std::string log = ReadFile(client.LogPath());
        // What the client kept, from its settings file: a flood's own lines
        // are counted past the log's bound, so the log may not name them.
        std::string settings;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(client.Folder()))
            if (entry.path().filename() == "UserDefault.xml")
                settings += ReadFile(entry.path().string());
        int stored = 0;
        for (int round = 1; round <= 5; ++round)
            stored += settings.find(">stored" + std::to_string(round) + "<") != std::string::npos;
        state.counters["stored"] = stored;
        state.counters["done"] = log.find("navigations done") != std::string::npos;
        double untrusted = 0;
        for (size_t at = log.find("untrusted"); at != std::string::npos; at = log.find("untrusted", at + 1))
            untrusted += 1;
        state.counters["untrusted_lines"] = untrusted;
    }
}
BENCHMARK(BM_WindowStoreThenNavigate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
