// One client per user, with real processes: the client itself started as a
// second instance hands its command line over and ends with 0; a killed
// first instance leaves nothing stale; other users, oversized and NUL-holding
// texts are refused. Every wait is bounded; paths live in a fresh folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/SingleInstance.h"
#include "support/ProcessWaits.h"
#include "support/SecretText.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace {

class TempRuntimeDir {
public:
    TempRuntimeDir()
    {
        char pattern[] = "/tmp/qv_instance_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempRuntimeDir() { std::filesystem::remove_all(path); }
    std::string folder() const { return path + "/quorvella"; }
    std::string path;
};

// Starts the client with the arguments, XDG_RUNTIME_DIR set and no display.
pid_t StartClient(const std::string& runtimeDir, const std::vector<std::string>& args)
{
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir, "HOME=" + runtimeDir, "DISPLAY="};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) && std::strncmp(*e, "DISPLAY=", 8) && std::strncmp(*e, "HOME=", 5))
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings = {QV_CLIENT_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Its error output goes to a file beside the instance folder, for the
    // failure message (StderrOf).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (runtimeDir + "/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = posix_spawn(&pid, QV_CLIENT_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string StderrOf(const std::string& runtimeDir)
{
    std::ifstream file(runtimeDir + "/stderr");
    std::stringstream text;
    text << file.rdbuf();
    return text.str().substr(0, 4000);
}

// The exit code, or -1 when the process did not end within the bound.
int WaitExit(pid_t pid, uint32_t timeoutMs = kClientProgramMs)
{
    int status = 0;
    if (!WaitForExitWithin(pid, timeoutMs, &status)) {
        ADD_FAILURE() << "process " << pid << " did not end" << Within(timeoutMs);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a second client with the arguments and takes its hand-over as the
// first instance: what was received; the second must end with 0.
std::vector<std::string> HandOverOfASecondClient(SingleInstance& first, const std::string& runtimeDir,
                                                 const std::vector<std::string>& args)
{
    std::vector<std::string> received;
    const pid_t second = StartClient(runtimeDir, args);
    EXPECT_GT(second, 0);
    if (second <= 0)
        return received;
    EXPECT_TRUE(WaitUntil(
        [&] {
            first.Poll([&](const std::string& text) { received.push_back(text); });
            return !received.empty();
        },
        kClientProgramMs))
        << "the second client handed nothing over" << Within(kClientProgramMs);
    EXPECT_EQ(WaitExit(second), 0) << StderrOf(runtimeDir);
    return received;
}

// The processes this one has adopted (as a subreaper) since the last call:
// reaped zombies and live children alike.
std::vector<pid_t> AdoptedChildren()
{
    std::vector<pid_t> adopted;
    for (pid_t child; (child = waitpid(-1, nullptr, WNOHANG)) > 0;)
        adopted.push_back(child);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        FILE* file = fopen((entry.path() / "stat").c_str(), "r");
        if (!file)
            continue;
        int pid = 0, parent = 0;
        char state = 0;
        // "pid (comm) state ppid": comm may hold blanks; read after the last ')'.
        char line[512] = {};
        const bool read = fgets(line, sizeof line, file) != nullptr;
        fclose(file);
        const char* close = read ? strrchr(line, ')') : nullptr;
        if (close && sscanf(line, "%d", &pid) == 1 && sscanf(close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid())
            adopted.push_back(pid);
    }
    return adopted;
}

}  // namespace

// What the second instance starts becomes this process's child when it ends
// (a subreaper adopts orphans), so none adopted means it started no browser,
// or anything else.
TEST(SingleInstance, SecondClientHandsItsCommandLineOverEndsWithZeroAndStartsNothing)
{
    struct Case { std::vector<std::string> args; std::string bytes; };
    const Case cases[] = {
        {{"-EpicPortal", "deep link"}, "-EpicPortal \"deep link\""},
        {{}, ""},  // nothing to hand over: only raises the window
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TempRuntimeDir dir;
        SingleInstance first(dir.folder());
        ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
        const std::vector<std::string> received = HandOverOfASecondClient(first, dir.path, c.args);
        EXPECT_TRUE(AdoptedChildren().empty()) << "the second instance left a process behind";
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], c.bytes);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A second start's parameters reach the running client whole (its page may
// need them), but neither the second start's own log, at its most verbose
// level, nor its terminal shows a secret of any form an address takes.
TEST(SingleInstance, SecondStartShowsNoAddressSecretOnStderrOrInItsLog)
{
    const std::vector<std::string> forms = {
        "quorvella:join?token=CANARY8",
        "quorvella:join;token=CANARY8",
        "QuorVella:Join#sig=CANARY8",
        "https%3A%2F%2Fx.example%2F%3Fsig%3DCANARY8",
        "https%253A%252F%252Fx.example%252Fa%253Bsas%253DCANARY8",
        "ms-appx-web:index.html?token=CANARY8",
        "token=CANARY8",
        "TOKEN%3DCANARY8",
        "-AUTH_PASSWORD=CANARY8",
        "quorvella://play/CANARY8/x",
        "https:user:CANARY8@x.example",
        "token:CANARY8",
        "-password",
        "CANARY8",
        "Authorization: Bearer CANARY8",
        "{\"sas\":\"CANARY8\"}",
    };
    TempRuntimeDir dir;
    SingleInstance first(dir.folder());
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    std::vector<std::string> args = {"--log-file=" + dir.path + "/second.log", "--log-level=1"};
    args.insert(args.end(), forms.begin(), forms.end());
    const std::vector<std::string> received = HandOverOfASecondClient(first, dir.path, args);
    ASSERT_EQ(received.size(), 1u);
    for (const std::string& form : forms)
        EXPECT_NE(received[0].find(form), std::string::npos) << form;
    std::ifstream file(dir.path + "/second.log");
    std::stringstream log;
    log << file.rdbuf();
    EXPECT_NE(log.str().find("-AUTH_PASSWORD=**** quorvella://play?... ****@x.example **** **** ****"), std::string::npos) << log.str();
    EXPECT_FALSE(ShowsSecret(log.str(), "CANARY8")) << log.str();
    EXPECT_FALSE(ShowsSecret(StderrOf(dir.path), "CANARY8")) << StderrOf(dir.path);
}

// A refused option is echoed on the terminal in the log's form, whatever
// form the address in it takes.
TEST(SingleInstance, RefusedOptionShowsNoAddressSecretOnStderr)
{
    const char* const kOptions[] = {
        "--front-end=ms-appx-web:index.html?token=CANARY8",
        "--front-end=quorvella:join;token=CANARY8",
        "--front-end=HTTPS://user:CANARY8@x.example",
        "--front-end=https%3A%2F%2Fx.example%2F%3Fsig%3DCANARY8",
        "--front-end=token=CANARY8",
        "--nosuch=quorvella:join#token=CANARY8",
        "--front-end=https://user:CANARY8\\@play.quorvella.com/",
        "--front-end=https:\\\\user:CANARY8@play.quorvella.com/",
        "--front-end=https:user:CANARY8@play.quorvella.com",
        "--front-end=https://play.quorvella.com:CANARY8/",
        "--token=\"a b CANARY8\"",
    };
    for (const char* option : kOptions) {
        SCOPED_TRACE(option);
        TempRuntimeDir dir;
        const pid_t client = StartClient(dir.path, {option});
        ASSERT_GT(client, 0);
        EXPECT_EQ(WaitExit(client), 2) << StderrOf(dir.path);
        const std::string shown = StderrOf(dir.path);
        EXPECT_NE(shown.find("quorvella: "), std::string::npos) << shown;
        EXPECT_FALSE(ShowsSecret(shown, "CANARY8")) << shown;
    }
}

TEST(SingleInstance, FirstClientWithoutAWindowEndsWithOne)
{
    TempRuntimeDir dir;
    const pid_t client = StartClient(dir.path, {});
    ASSERT_GT(client, 0);
    EXPECT_EQ(WaitExit(client), 1) << StderrOf(dir.path);
}

TEST(SingleInstance, KilledFirstInstanceLeavesNothingStale)
{
    TempRuntimeDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        SingleInstance first(dir.folder());
        const char role = first.Acquire() == SingleInstance::Role::First ? 'F' : 'x';
        (void)!write(ready[1], &role, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char role = 0;
    ASSERT_EQ(read(ready[0], &role, 1), 1);
    close(ready[0]);
    EXPECT_EQ(role, 'F');
    {
        SingleInstance next(dir.folder());
        EXPECT_EQ(next.Acquire(), SingleInstance::Role::Second);
    }
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    SingleInstance next(dir.folder());
    EXPECT_EQ(next.Acquire(), SingleInstance::Role::First);
    // And it answers: the old socket was replaced.
    std::string got = "none";
    std::thread sender([&] {
        EXPECT_EQ(SingleInstance(dir.folder()).HandOver("again"), SingleInstance::HandOverResult::Taken);
    });
    EXPECT_TRUE(WaitUntil([&] {
        next.Poll([&](const std::string& t) { got = t; });
        return got != "none";
    }));
    sender.join();
    EXPECT_EQ(got, "again");
}

TEST(SingleInstance, AnotherUserCannotConnect)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempRuntimeDir dir;
    SingleInstance first(dir.folder());
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        _exit(SingleInstance(dir.folder()).HandOver("intruder") == SingleInstance::HandOverResult::Taken ? 1 : 0);
    }
    EXPECT_EQ(WaitExit(other), 0);
    int accepted = 0;
    first.Poll([&](const std::string&) { ++accepted; });
    EXPECT_EQ(accepted, 0);
}

TEST(SingleInstance, OversizedAndNulHoldingTextsAreRefused)
{
    TempRuntimeDir dir;
    SingleInstance first(dir.folder());
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    struct Case { const char* what; uint32_t length; std::string body; };
    const Case cases[] = {
        {"over the cap", SingleInstance::kMaxTextBytes + 1, ""},
        {"NUL inside", 5, std::string("ab\0cd", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> answer{-2};
        std::thread sender([&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, first.socketPath().c_str(), sizeof address.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const uint8_t length[4] = {uint8_t(c.length), uint8_t(c.length >> 8), uint8_t(c.length >> 16),
                                           uint8_t(c.length >> 24)};
                // The first instance may refuse and close before the body is
                // written: no SIGPIPE for the test process.
                (void)!send(fd, length, 4, MSG_NOSIGNAL);
                (void)!send(fd, c.body.data(), c.body.size(), MSG_NOSIGNAL);
                uint8_t a = 9;
                answer.store(read(fd, &a, 1) == 1 ? a : -1);
            }
            close(fd);
        });
        int accepted = 0;
        bool served = false;
        WaitUntil([&] {
            first.Poll([&](const std::string&) { ++accepted; });
            served = answer.load() != -2;
            return served;
        });
        sender.join();
        EXPECT_EQ(answer.load(), 0);  // refused
        EXPECT_EQ(accepted, 0);
    }
}

// A second start learns what became of its hand-over, and says it to the
// user: a first instance that is stopped (or busy) past the answer's wait
// still reads the waiting bytes when it runs again, so that start is not
// "nothing started".
TEST(SingleInstance, HandOverSaysWhatBecameOfIt)
{
    using Result = SingleInstance::HandOverResult;
    enum class First { Polls, Listens, LockOnly };
    struct Case {
        const char* what;
        std::string text;
        First first;
        Result result;
        const char* said;
    };
    const Case kCases[] = {
        {"taken", "-deep link", First::Polls, Result::Taken, "it took this start"},
        {"over the cap", std::string(SingleInstance::kMaxTextBytes + 1, 'x'), First::Polls, Result::TooLong,
         "this start's parameters are 65537 bytes, over the 65536 it takes: nothing was handed over"},
        {"refused", std::string("ab\0cd", 5), First::Polls, Result::Refused, "refused this start (its log says why)"},
        {"no listener", "-x", First::LockOnly, Result::NotReached, "did not answer: nothing was handed over"},
        {"stopped first", "-late", First::Listens, Result::NoAnswer, "may still take it when it runs again"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempRuntimeDir dir;
        std::unique_ptr<SingleInstance> first;
        int lock = -1;
        if (c.first == First::LockOnly) {
            ASSERT_EQ(mkdir(dir.folder().c_str(), 0700), 0);
            lock = open((dir.folder() + "/" + SingleInstance::kName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                        0600);
            ASSERT_GE(lock, 0);
            ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        } else {
            first = std::make_unique<SingleInstance>(dir.folder());
            ASSERT_EQ(first->Acquire(), SingleInstance::Role::First);
        }
        std::atomic<bool> done{false};
        Result result = Result::Taken;
        std::thread sender([&] {
            result = SingleInstance(dir.folder()).HandOver(c.text);
            done = true;
        });
        std::vector<std::string> received;
        EXPECT_TRUE(WaitUntil([&] {
            if (c.first == First::Polls)
                first->Poll([&](const std::string& text) { received.push_back(text); });
            return done.load();
        }));
        sender.join();
        EXPECT_EQ(result, c.result);
        const std::string said = SingleInstance::DescribeHandOver(result, c.text.size());
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(received.size(), c.result == Result::Taken ? 1u : 0u);
        if (c.first == First::Listens) {
            // Running again, it takes the start the sender gave up waiting on.
            first->Poll([&](const std::string& text) { received.push_back(text); });
            EXPECT_EQ(received, std::vector<std::string>{c.text});
        }
        if (lock >= 0)
            close(lock);
    }
}

TEST(SingleInstance, APollServesOneSenderAndLeavesTheRestForTheNextFrames)
{
    TempRuntimeDir dir;
    SingleInstance first(dir.folder());
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
    // Three senders whose whole hand-over is already waiting.
    std::vector<int> senders;
    for (const char* text : {"one", "two", "three"}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, first.socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const uint32_t n = static_cast<uint32_t>(std::strlen(text));
        const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        ASSERT_EQ(send(fd, length, 4, MSG_NOSIGNAL), 4);
        ASSERT_EQ(send(fd, text, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
        senders.push_back(fd);
    }
    std::vector<std::string> received;
    auto poll = [&] { return first.Poll([&](const std::string& text) { received.push_back(text); }); };
    EXPECT_EQ(poll(), 1);
    EXPECT_EQ(received, (std::vector<std::string>{"one"}));
    EXPECT_EQ(poll(), 1);
    EXPECT_EQ(poll(), 1);
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two", "three"}));
    for (int fd : senders) {
        uint8_t answer = 9;
        EXPECT_EQ(read(fd, &answer, 1), 1);
        EXPECT_EQ(answer, 1);   // accepted
        close(fd);
    }
}
