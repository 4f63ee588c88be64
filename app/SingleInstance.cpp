/*
 * Decides by a file lock which process is the user's first instance, and carries a later start's
 * parameters to it over a local socket. Acquire comes first: on success the lock holder opens the
 * socket and then serves senders through Poll, while a process that finds the lock held calls
 * HandOver. Both sides share ReadAll and WriteAll, and the message is a length, the text, then one
 * answer byte. The two descriptors live as long as the object, and the destructor gives up the
 * socket before the lock.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/log/CGLog.h"

namespace {

constexpr uint8_t kAccepted = 1;
constexpr uint8_t kRefused = 0;
constexpr uint32_t kConnectRetryStepMs = 20;

// Taken from the steady clock, so a change of the system time neither shortens nor stretches a
// deadline.
uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Reads exactly n bytes before the deadline.
bool ReadAll(int fd, uint8_t* out, size_t n, uint64_t deadline)
{
    size_t got = 0;
    // With n at 0 the loop is skipped and the read succeeds at once, which is how an empty text
    // gets through.
    while (got < n) {
        const uint64_t now = NowMs();
        if (now >= deadline)
            return false;
        pollfd p{fd, POLLIN, 0};
        // Each round waits only for what remains of the deadline, so a peer sending one byte at a
        // time cannot extend it.
        const int rc = poll(&p, 1, static_cast<int>(deadline - now));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        // Asks for no more than is missing, so reading the 4 length bytes leaves the text in the
        // socket for the next call.
        const ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means the peer closed its end before all n bytes came.
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t n)
{
    size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process.
        const ssize_t w = send(fd, bytes + sent, n - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        sent += static_cast<size_t>(w);
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path needs one more byte for its terminator. With Linux's 108-byte sun_path, 107
    // characters fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder) : m_folder(folder.empty() ? DefaultFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    if (m_listenFd >= 0) {
        close(m_listenFd);
        // Only the lock holder may remove the socket: the next first instance replaces it anyway.
        unlink(socketPath().c_str());
    }
    // Closed last, since this releases the lock. If the lock went first, a new first instance
    // could bind its socket and the unlink above would then remove it.
    if (m_lockFd >= 0)
        close(m_lockFd);
}

std::string SingleInstance::DefaultFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty value is ignored, so the folder does not depend on the working
    // directory. The fallback carries the user id to keep users apart.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/quorvella";
    return "/tmp/quorvella-" + std::to_string(getuid());
}

std::string SingleInstance::socketPath() const { return m_folder + "/" + kName + ".sock"; }

bool SingleInstance::PrepareFolder()
{
    // An existing folder is no error here; the checks below decide whether it can be used. mkdir
    // makes only the last part of the path, so its parent must exist.
    if (mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        CGLog(CGLOG_ERROR, "Single instance: cannot make %s (%s)", m_folder.c_str(), std::strerror(errno));
        return false;
    }
    struct stat info {};
    // lstat: a symbolic link planted in place of the folder is refused too.
    if (lstat(m_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        CGLog(CGLOG_ERROR, "Single instance: %s is not a folder", m_folder.c_str());
        return false;
    }
    // The mask 077 picks out the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050
    // and is refused.
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        CGLog(CGLOG_ERROR, "Single instance: %s is not private to this user", m_folder.c_str());
        return false;
    }
    return true;
}

// The role starts as Alone and changes only on the outcome of flock. Once the lock is held the
// role stays First even if the socket cannot be set up; m_listenFd is then -1 and Poll returns 0.
SingleInstance::Role SingleInstance::Acquire()
{
    m_role = Role::Alone;
    if (!PrepareFolder()) {
        CGLog(CGLOG_ERROR, "Single instance: no lock can be made; running without one");
        return m_role;
    }
    const std::string lockPath = m_folder + "/" + kName + ".lock";
    // O_CLOEXEC keeps the descriptor out of programs this process executes: an inherited copy
    // would hold the lock after this process had ended.
    m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0) {
        CGLog(CGLOG_ERROR, "Single instance: cannot open the lock (%s); running without one", std::strerror(errno));
        return m_role;
    }
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno; the value separates a lock held elsewhere
        // from a real failure.
        const int error = errno;
        close(m_lockFd);
        m_lockFd = -1;
        if (error == EWOULDBLOCK) {
            m_role = Role::Second;
            return m_role;
        }
        CGLog(CGLOG_ERROR, "Single instance: cannot lock (%s); running without one", std::strerror(error));
        return m_role;
    }
    m_role = Role::First;
    sockaddr_un address;
    if (!FillAddress(socketPath(), address)) {
        CGLog(CGLOG_ERROR, "Single instance: socket path too long; a second start cannot reach this one");
        return m_role;
    }
    // Whatever is there is left from a holder that died: the lock is ours.
    unlink(address.sun_path);
    // Non-blocking, so that accept4 in Poll returns at once when nobody is waiting.
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 8) != 0) {
        CGLog(CGLOG_ERROR, "Single instance: cannot listen (%s)", std::strerror(errno));
        if (m_listenFd >= 0)
            close(m_listenFd);
        m_listenFd = -1;
    }
    return m_role;
}

SingleInstance::HandOverResult SingleInstance::HandOver(const std::string& text)
{
    if (text.size() > kMaxTextBytes)
        return HandOverResult::TooLong;
    sockaddr_un address;
    if (!FillAddress(socketPath(), address))
        return HandOverResult::NotReached;
    const uint64_t connectDeadline = NowMs() + kConnectRetryMs;
    int fd = -1;
    for (;;) {
        // Every attempt gets a new socket, because one whose connect failed cannot be relied on
        // for another try.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return HandOverResult::NotReached;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        close(fd);
        fd = -1;
        // Checked after a failed attempt, so at least one is made. With 20 ms steps inside 1000 ms
        // there are at most about 50 tries.
        if (NowMs() >= connectDeadline)
            return HandOverResult::NotReached;
        // The first instance holds the lock but may not listen yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryStepMs));
    }
    const uint32_t n = static_cast<uint32_t>(text.size());
    // Lowest byte first, whatever the machine's own order: 300 is sent as 44, 1, 0, 0 and ServeOne
    // puts it together as 44 + 256.
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)};
    if (!WriteAll(fd, length, 4) || !WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        close(fd);
        return HandOverResult::NotReached;
    }
    uint8_t ack = kRefused;
    const bool answered = ReadAll(fd, &ack, 1, NowMs() + kAckWaitMs);
    close(fd);
    if (!answered)
        return HandOverResult::NoAnswer;
    return ack == kAccepted ? HandOverResult::Taken : HandOverResult::Refused;
}

std::string SingleInstance::DescribeHandOver(HandOverResult result, size_t textBytes)
{
    switch (result) {
    case HandOverResult::Taken:
        return "another instance of the client is running for this user: it took this start";
    case HandOverResult::TooLong:
        return "another instance of the client is running for this user, but this start's parameters are " +
               std::to_string(textBytes) + " bytes, over the " + std::to_string(kMaxTextBytes) +
               " it takes: nothing was handed over";
    case HandOverResult::Refused:
        return "another instance of the client is running for this user and refused this start (its log says "
               "why): nothing started";
    case HandOverResult::NotReached:
        return "another instance of the client holds the lock for this user but did not answer: nothing was "
               "handed over (end it, or wait for it to end, and start again)";
    // Leaves the switch for the return below it, which also covers a value outside the enum.
    case HandOverResult::NoAnswer:
        break;
    }
    // The bytes wait in its socket: a start made again now would reach it twice.
    return "another instance of the client holds the lock for this user but did not answer within " +
           std::to_string(kAckWaitMs / 1000) +
           " s: it was handed this start and may still take it when it runs again (start again only if it does "
           "not)";
}

int SingleInstance::Poll(const std::function<void(const std::string&)>& onHandOver)
{
    int accepted = 0;
    if (m_listenFd < 0)
        return 0;
    for (int served = 0; served < kMaxHandOversPerPoll; ++served) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // A refused or broken sender uses up a place in this call's limit but does not raise
        // accepted.
        ServeOne(fd, onHandOver, &accepted);
        close(fd);
    }
    return accepted;
}

void SingleInstance::ServeOne(int fd, const std::function<void(const std::string&)>& onHandOver, int* accepted)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the check does not rest on anything the sender
    // writes.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        CGLog(CGLOG_ERROR, "Single instance: refused a hand-over from another user");
        return;
    }
    // One deadline covers the length and the text together, not 250 ms for each.
    const uint64_t deadline = NowMs() + kReceiveWaitMs;
    uint8_t length[4];
    if (!ReadAll(fd, length, 4, deadline)) {
        CGLog(CGLOG_ERROR, "Single instance: a hand-over ended before its length");
        return;
    }
    // The bytes are promoted to int before shifting. The top one is cast first because a value of
    // 128 or more shifted by 24 would not fit a signed int.
    const uint32_t n = length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<uint32_t>(length[3]) << 24);
    uint8_t answer = kRefused;
    // Tested before the string is made, so a sender's claimed length cannot cause a large
    // allocation. Exactly 65536 bytes still pass.
    if (n > kMaxTextBytes) {
        CGLog(CGLOG_ERROR, "Single instance: refused a hand-over of %u bytes", n);
        WriteAll(fd, &answer, 1);
        return;
    }
    std::string text(n, '\0');
    if (!ReadAll(fd, reinterpret_cast<uint8_t*>(text.data()), n, deadline)) {
        CGLog(CGLOG_ERROR, "Single instance: a hand-over ended early");
        return;
    }
    if (text.find('\0') != std::string::npos) {
        CGLog(CGLOG_ERROR, "WM_COPYDATA message length does not match the provided length. Ignoring.");
        WriteAll(fd, &answer, 1);
        return;
    }
    answer = kAccepted;
    // Answered before the callback runs, so slow work in onHandOver does not use up the sender's
    // wait.
    WriteAll(fd, &answer, 1);
    ++*accepted;
    onHandOver(text);
}

std::string JoinStartupParams(int argc, const char* const argv[])
{
    std::string joined;
    bool first = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // Skipped before first is touched, so a leading option leaves no stray blank. The
        // arguments client, --x, a b, c give "a b" c.
        if (arg.compare(0, 2, "--") == 0)
            continue;
        if (!first)
            joined += ' ';
        first = false;
        if (arg.empty() || arg.find_first_of(" \t") != std::string::npos)
            joined += '"' + arg + '"';
        else
            joined += arg;
    }
    return joined;
}
