#pragma once
// A private X server for window tests: Xvfb on a free display number (it
// picks one and reports it through -displayfd), 24-bit, no TCP. DISPLAY is
// set for the process while it runs (and given back after); it is stopped and
// reaped when this goes, and dies with the thread that started it (start it
// from one that lives).
// Start answers false, with the reason, when Xvfb is missing or silent.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/ProcessWaits.h"

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool Installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }

    bool Start(int width, int height, std::string* why)
    {
        if (!Installed()) {
            *why = "Xvfb is not installed (apt-get install xvfb)";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            *why = "no pipe";
            return false;
        }
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            // A test that crashes must not leave its server behind holding
            // the test runner's output pipe open (the runner would wait for
            // it until its time-out): the server dies with this process and
            // keeps none of its streams. Its chatter about missing fonts and
            // keymaps is not the test's.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
                dup2(null, STDERR_FILENO) < 0)
                _exit(127);
            close(fds[0]);
            execv(argv[0], const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            pid_ = 0;
            *why = "Xvfb did not start";
            return false;
        }
        // The display number, then a line feed, once the server accepts clients.
        std::string number;
        const bool reported = ReadLineWithin(fds[0], kDisplayServerMs, &number) && !number.empty();
        close(fds[0]);
        if (!reported) {
            *why = "Xvfb reported no display" + Within(kDisplayServerMs);
            Stop();
            return false;
        }
        display_ = ":" + number;
        if (const char* before = getenv("DISPLAY"))
            previousDisplay_ = before, hadDisplay_ = true;
        setenv("DISPLAY", display_.c_str(), 1);
        ownsDisplayVariable_ = true;
        return true;
    }

    void Stop()
    {
        // DISPLAY names the server that was there before, not a dead one: a
        // browser that lives on in the process starts its later helpers
        // (WebKit's web process) on the DISPLAY of the moment.
        if (ownsDisplayVariable_) {
            if (hadDisplay_)
                setenv("DISPLAY", previousDisplay_.c_str(), 1);
            else
                unsetenv("DISPLAY");
            ownsDisplayVariable_ = hadDisplay_ = false;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            WaitForExitWithin(pid_, kProcessExitMs, &status);
        }
        pid_ = 0;
    }

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
    bool ownsDisplayVariable_ = false;
};
