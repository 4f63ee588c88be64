/*
 * Forwards socket calls to the system and keeps the reason for a failure in a per-thread variable
 * until LastError reads it. Most calls pass their result through Track, which copies errno at
 * once; address lookup and the bad-descriptor case in Poll store their code directly. Accept,
 * Poll, Recv and Send resume after a signal, whereas Connect and Close report the interruption.
 * The object has no state of its own, so threads can share it.
 */
#include "platform/net/SocketApi.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace {

// errno is clobbered by any later library call (a log line, an allocation);
// like WSAGetLastError the reason must survive until the caller asks for it.
thread_local int t_lastError = 0;

// Must wrap the system call directly, before anything else can change errno. Success leaves the
// stored error alone, so LastError tells something about a call only after that call failed.
template <typename T>
T Track(T result)
{
    if (result < 0)
        t_lastError = errno;
    return result;
}

class PosixSocketApi final : public SocketApi {
public:
    bool Startup() override { return true; }
    void Cleanup() override {}

    int GetAddrInfo(const char* host, const char* service, const addrinfo* hints,
                    addrinfo** result) override
    {
        *result = nullptr;
        // The lookup reports its reason through the return value rather than errno, so Track would
        // store the wrong code.
        const int error = getaddrinfo(host, service, hints, result);
        if (error != 0)
            t_lastError = error;
        return error;
    }

    void FreeAddrInfo(addrinfo* list) override
    {
        if (list)
            freeaddrinfo(list);
    }

    int Socket(int family, int type, int protocol) override
    {
        // Setting close-on-exec in the creating call leaves no gap in which another thread could
        // fork and exec with the descriptor still inheritable.
        return Track(socket(family, type | SOCK_CLOEXEC, protocol));
    }

    int Bind(int s, const sockaddr* address, socklen_t length) override
    {
        return Track(bind(s, address, length));
    }

    int Listen(int s, int backlog) override { return Track(listen(s, backlog)); }

    int Accept(int s, sockaddr* address, socklen_t* length) override
    {
        int result;
        do {
            result = accept4(s, address, length, SOCK_CLOEXEC);
        } while (result < 0 && errno == EINTR);
        return Track(result);
    }

    int Connect(int s, const sockaddr* address, socklen_t length) override
    {
        // EINTR is not retried: the attempt carries on in the background, as
        // a non-blocking one does, and the caller's wait shows its outcome.
        return Track(connect(s, address, length));
    }

    int Poll(pollfd* entries, size_t count, int timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        // A negative timeout waits without limit and is passed to poll unchanged; the deadline
        // then goes unused.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        int remaining = timeoutMs;
        for (;;) {
            const int result = poll(entries, static_cast<nfds_t>(count), remaining);
            if (result < 0 && errno == EINTR) {
                // Without this, repeated signals would restart the full wait. A 1000 ms wait
                // interrupted after 300 ms continues with about 700. Once the time is up, one more
                // poll with 0 still picks up sockets that are ready.
                if (timeoutMs >= 0) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                    remaining = left.count() > 0 ? static_cast<int>(left.count()) : 0;
                }
                continue;
            }
            if (result < 0)
                return Track(result);
            // poll counts an invalid descriptor as a ready entry and returns success, so the
            // entries have to be searched. One such entry fails the call even when others are
            // ready, and errno says nothing about it.
            for (size_t i = 0; i < count; ++i) {
                if (entries[i].revents & POLLNVAL) {
                    t_lastError = EBADF;
                    return -1;
                }
            }
            return result;
        }
    }

    ssize_t Recv(int s, void* buffer, size_t size, int flags) override
    {
        // An interrupted recv has transferred nothing, so repeating it loses no data. A result of
        // 0, the peer's orderly close on a stream, passes through as success.
        ssize_t result;
        do {
            result = recv(s, buffer, size, flags);
        } while (result < 0 && errno == EINTR);
        return Track(result);
    }

    ssize_t Send(int s, const void* data, size_t length, int flags) override
    {
        // A partial send is returned as it is, so the caller has to send the remaining bytes
        // itself.
        ssize_t result;
        do {
            result = send(s, data, length, flags);
        } while (result < 0 && errno == EINTR);
        return Track(result);
    }

    int Shutdown(int s, int how) override { return Track(shutdown(s, how)); }

    // Not retried on EINTR: Linux releases the descriptor even then.
    int Close(int s) override { return Track(close(s)); }

    int SetOption(int s, int level, int name, const void* value, socklen_t length) override
    {
        return Track(setsockopt(s, level, name, value, length));
    }

    int SetNonBlocking(int s, bool nonBlocking) override
    {
        // The current flags are read first so that changing O_NONBLOCK preserves the others; when
        // it already has the wanted value, the second fcntl is skipped.
        const int flags = fcntl(s, F_GETFL, 0);
        if (flags < 0)
            return Track(flags);
        const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return wanted == flags ? 0 : Track(fcntl(s, F_SETFL, wanted));
    }

    int LastError() override { return t_lastError; }
    void SetLastError(int error) override { t_lastError = error; }
};

}   // namespace

// Several instances would share the same last error on a thread, since it lives outside the class.
std::unique_ptr<SocketApi> CreatePosixSocketApi()
{
    return std::make_unique<PosixSocketApi>();
}
