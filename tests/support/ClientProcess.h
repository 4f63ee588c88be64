#pragma once
// The client as its own process for end-to-end tests and benchmarks: its
// folders (home, runtime, data, cache, config) in a fresh place, no sound
// device, its log in a file the caller reads, and a bounded stop by SIGTERM.
// QV_CLIENT_PATH names the executable.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProcessWaits.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ClientProcess {
public:
    ClientProcess()
    {
        char pattern[] = "/tmp/qv_client_XXXXXX";
        m_folder = mkdtemp(pattern);
    }
    ~ClientProcess()
    {
        Stop();
        // QV_KEEP_CLIENT_LOGS=DIR keeps every client's log there, for a
        // failure on a machine one cannot watch (a loaded repeat, CI).
        if (const char* keep = std::getenv("QV_KEEP_CLIENT_LOGS"); keep && *keep) {
            std::error_code ignored;
            std::filesystem::copy_file(LogPath(), std::string(keep) + "/" + m_folder.substr(m_folder.rfind('/') + 1) + ".log",
                                       ignored);
        }
        std::filesystem::remove_all(m_folder);
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts the client on the front end ("ms-appx-web:///..." or https).
    // Extra arguments follow; extra environment entries ("NAME=value")
    // replace the defaults and the inherited entries of the same name (sound
    // goes nowhere by default).
    bool Start(const std::string& frontEnd, const std::vector<std::string>& extraArgs = {},
               const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> env = {"HOME=" + m_folder, "XDG_RUNTIME_DIR=" + m_folder + "/run",
                                        "XDG_DATA_HOME=" + m_folder + "/data", "XDG_CACHE_HOME=" + m_folder + "/cache",
                                        "XDG_CONFIG_HOME=" + m_folder + "/config",
                                        "SDL_JOYSTICK_HIDAPI=0", "SDL_JOYSTICK_DISABLE_UDEV=1"};
        std::filesystem::create_directories(m_folder + "/run");
        std::filesystem::permissions(m_folder + "/run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // The leak checker stays out of the client's exit here: the session
        // bus connection SDL opens and what the GL driver's compiled code
        // hangs on it live until the process ends, and the driver's stacks
        // cannot be told apart from ours. The client's own objects are
        // leak-checked by the in-process tests.
        // The quarantine of freed blocks is kept small too. At its default
        // (256 MB) the checker recycles freed blocks in batches of a tenth of
        // it, on whichever thread's free crosses the bound. On a loaded run
        // the engine thread spent 0.2-0.9 s of its own CPU on one such batch
        // inside a video packet, which the client rightly logs as an error.
        // With 16 MB the batches are small and recent blocks are still
        // checked for use after free.
        const std::string ownAsan = ":detect_leaks=0:quarantine_size_mb=16";
        std::string asan = "ASAN_OPTIONS=" + ownAsan.substr(1);
        auto namedInExtra = [&extraEnv](const std::string& name) {
            for (const std::string& entry : extraEnv)
                if (entry.compare(0, name.size() + 1, name + "=") == 0)
                    return true;
            return false;
        };
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "ASAN_OPTIONS")
                asan = entry + ownAsan;
            else if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name.rfind("SDL_", 0) != 0 &&
                     !namedInExtra(name))
                env.push_back(entry);
        }
        env.push_back(asan);
        // A default named again (a second client sharing the first's
        // XDG_RUNTIME_DIR) gives way: the first entry of a name is the one read.
        for (auto it = env.begin(); it != env.end();)
            it = namedInExtra(it->substr(0, it->find('='))) ? env.erase(it) : it + 1;
        bool soundNamed = false;
        for (const std::string& entry : extraEnv) {
            env.push_back(entry);
            soundNamed = soundNamed || entry.rfind("SDL_AUDIODRIVER=", 0) == 0;
        }
        if (!soundNamed)
            env.push_back("SDL_AUDIODRIVER=dummy");
        std::vector<std::string> args = {QV_CLIENT_PATH, "--front-end=" + frontEnd, "--log-file=" + LogPath()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (captureStderr)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, StderrPath().c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&m_pid, QV_CLIENT_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // Set before Start: the client's stderr goes to StderrPath() instead of
    // the test's own.
    bool captureStderr = false;
    std::string StderrPath() const { return m_folder + "/stderr"; }
    std::string Stderr() const { return ReadFile(StderrPath()); }
    // The exit code once the client ended by itself, or -1 when it did not
    // within the bound (it is then stopped).
    int WaitForExit(uint32_t timeoutMs = kClientProgramMs)
    {
        if (m_pid <= 0)
            return m_code;
        int status = 0;
        if (!WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs)) {
            m_missed = "the client did not end" + Within(timeoutMs);
            Stop();
            return -1;
        }
        m_pid = 0;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_code;
    }
    const std::string& Folder() const { return m_folder; }
    std::string LogPath() const { return m_folder + "/client.log"; }
    std::string Log() const { return ReadFile(LogPath()); }
    bool WaitForLog(const std::string& fragment, uint32_t timeoutMs = kClientProgramMs) const
    {
        return WaitForLogFrom(fragment, 0, timeoutMs) != std::string::npos;
    }
    // Where the fragment shows in the log at or after offset from, once it
    // does; npos when it did not within the bound or the client ended.
    size_t WaitForLogFrom(const std::string& fragment, size_t from, uint32_t timeoutMs = kClientProgramMs) const
    {
        size_t at = std::string::npos;
        // Every 20 ms: the log grows to megabytes, and reading it back every
        // millisecond took a core from the client it waits for.
        const bool timedOut = !WaitUntil(
            [&] {
                at = Log().find(fragment, from);
                return at != std::string::npos || !Running();
            },
            timeoutMs, 20);
        if (at == std::string::npos)
            at = Log().find(fragment, from);
        if (at == std::string::npos)
            m_missed = "the client's log had no '" + fragment + "'" +
                       (timedOut ? Within(timeoutMs) : std::string(" when the client ended"));
        return at;
    }
    // For the failure line of a wait that ran out: what it waited for, for
    // how long, and the client's log.
    std::string Missed() const { return m_missed + "; the client's log:\n" + Log(); }
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // The exit code after SIGTERM, or -1 when it did not end within the
    // bound or ended by a signal (Missed() says which). The client's bound,
    // not a plain process's: a start under way first finishes its step
    // (GTK's start alone may take 20 s), then the exit takes the browser's
    // view down and ends GTK's thread, each bounded at 10 s.
    int Stop()
    {
        if (m_pid <= 0)
            return m_code;
        kill(m_pid, SIGTERM);
        int status = 0;
        if (!WaitForExitWithin(m_pid, kClientProgramMs, &status)) {
            m_code = -1;
            m_missed = "the client did not end after SIGTERM" + Within(kClientProgramMs);
        } else if (!WIFEXITED(status)) {
            m_code = -1;
            m_missed = "the client ended by signal " + std::to_string(WTERMSIG(status)) + " after SIGTERM";
        } else {
            m_code = WEXITSTATUS(status);
        }
        m_pid = 0;
        return m_code;
    }

private:
    std::string m_folder;
    pid_t m_pid = 0;
    int m_code = -1;
    mutable std::string m_missed;  // the last wait that ran out
};
