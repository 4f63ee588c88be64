#pragma once
// How long a test waits on an outside process it starts: one bound per kind
// of process, all here. Each holds on a 2-core machine at load 30 (28 busy
// loops on the test's two cores), where a process gets about a fifteenth of a
// core and one made of several (a browser) less; the times noted were
// measured there under ASan. A bound costs nothing when the event comes, so
// it is set by that machine with room to spare, and a wait that runs out
// names what it waited for and the bound (Within). Waits on the test's own
// threads keep their own bounds. The watchdog of TestMain.cpp stays above
// the longest chain of these a passing test makes (a display, then a
// browser's launch).
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// Xvfb reporting its display: 8-12 s there (1.7 s on an idle machine).
inline constexpr uint32_t kDisplayServerMs = 60000;
// A browser backend's launch up to its first page, or its restart: its
// processes start, sandboxed, and the first page fills the engine's caches.
// WebKitGTK's took up to 80 s there, Chromium's shell's 20 s.
inline constexpr uint32_t kBrowserLaunchMs = 180000;
// A running browser's answer: a page loaded, a message, a frame. 1-3 s there.
inline constexpr uint32_t kBrowserAnswerMs = 60000;
// A test server program (the streaming server, the HTTPS server) saying its
// port, or answering once it has: Python alone can take seconds to start.
inline constexpr uint32_t kTestServerMs = 60000;
// The client program reaching its next step: a log line, a picture, its
// exit. Its own bounds come first there (WebKit's 20 s on a page's load).
inline constexpr uint32_t kClientProgramMs = 90000;
// A helper program (openssl, tshark) run to its end.
inline constexpr uint32_t kHelperProgramMs = 60000;
// A process told to stop (SIGTERM) ending.
inline constexpr uint32_t kProcessExitMs = 30000;

// " within N s", for the failure line of a wait.
inline std::string Within(uint32_t boundMs)
{
    return " within " + std::to_string((boundMs + 999) / 1000) + " s";
}

// A helper's shell command run under timeout(1), which ends it at the
// helpers' bound with status 124 (HelperRanOut tells it from a failure).
inline std::string BoundedHelper(const std::string& command)
{
    return "timeout -k 5 " + std::to_string((kHelperProgramMs + 999) / 1000) + " " + command;
}
inline bool HelperRanOut(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 124;
}

// One line of a child's output pipe, without its line feed; false when none
// came within the bound (or the pipe closed first).
inline bool ReadLineWithin(int fd, uint32_t boundMs, std::string* line)
{
    line->clear();
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(boundMs);
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1 || read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
}

// The child's wait status once it ended within the bound; else it is killed
// (SIGKILL), reaped, and the answer is false.
inline bool WaitForExitWithin(pid_t pid, uint32_t boundMs, int* status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (waitpid(pid, status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
