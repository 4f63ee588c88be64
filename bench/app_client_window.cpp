// The client's window as a player meets it, on a private X server, with the
// test front end and the test card (60 frames a second):
// - CreateGameViewToFirstPicture: from the page's createGameView reaching the
//   dispatcher to the first delivered picture set into the game texture, by
//   the client's own log clock (the swap follows within a frame), over
//   repeated sessions (p50/p99/max ms);
// - MainThreadCpuWhilePlaying: the main thread's CPU time per wall second
//   while the test card plays (percent of one core).
// Skipped where Xvfb or the headless shell is missing.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLatency.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "tests/support/ClientProcess.h"
#include "tests/support/XvfbServer.h"


namespace {

// The client's log clock (ms, first column) of each line holding the fragment.
std::vector<uint32_t> LineTimes(const std::string& log, const std::string& fragment)
{
    std::vector<uint32_t> times;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(fragment) != std::string::npos)
            times.push_back(static_cast<uint32_t>(std::stoul(line)));
    return times;
}

// CPU time (user + system, in clock ticks) of one thread of a process.
long ThreadTicks(pid_t pid, pid_t tid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

bool Ready(benchmark::State& state, XvfbServer& xvfb)
{
    if (!XvfbServer::Installed() || CdpBrowser::FindBinary().empty()) {
        state.SkipWithError("needs Xvfb and chromium-headless-shell");
        return false;
    }
    std::string why;
    if (!xvfb.Start(1280, 720, &why)) {
        state.SkipWithError(why.c_str());
        return false;
    }
    return true;
}

void BM_CreateGameViewToFirstPicture(benchmark::State& state)
{
    XvfbServer xvfb;
    if (!Ready(state, xvfb))
        return;
    std::vector<int64_t> samples;
    for (auto _ : state) {
        // Each session: the page plays the test card, Escape-free: the client
        // is restarted per session, so every one starts cold in the scene.
        for (int session = 0; session < 8; ++session) {
            ClientProcess client;
            if (!client.Start("ms-appx-web:///testfront/index.html?play=testcard") ||
                !client.WaitForLog("Frame invalid timer stopped, because valid frame arrived")) {
                state.SkipWithError("the test card never showed");
                break;
            }
            const std::string log = client.Log();
            const std::vector<uint32_t> asked = LineTimes(log, "Callback: 'quorvella://noServer");
            const std::vector<uint32_t> shown = LineTimes(log, "Frame invalid timer stopped");
            if (!asked.empty() && !shown.empty())
                samples.push_back(static_cast<int64_t>(static_cast<int32_t>(shown[0] - asked[0])) * 1000000);
        }
    }
    ReportLatencies(state, samples, "sessions", false);
    for (const char* name : {"p50_us", "p99_us", "max_us"})
        state.counters[std::string(name).replace(4, 2, "ms")] = state.counters[name] / 1000.0;
}
BENCHMARK(BM_CreateGameViewToFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MainThreadCpuWhilePlaying(benchmark::State& state)
{
    XvfbServer xvfb;
    if (!Ready(state, xvfb))
        return;
    ClientProcess client;
    if (!client.Start("ms-appx-web:///testfront/index.html?play=testcard") ||
        !client.WaitForLog("Frame invalid timer stopped, because valid frame arrived")) {
        state.SkipWithError("the test card never showed");
        return;
    }
    const long hz = sysconf(_SC_CLK_TCK);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));   // past the layout's first frames
        const long before = ThreadTicks(client.Pid(), client.Pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const long after = ThreadTicks(client.Pid(), client.Pid());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["main_thread_cpu_percent"] = 100.0 * static_cast<double>(after - before) / hz / wall;
    }
}
BENCHMARK(BM_MainThreadCpuWhilePlaying)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
