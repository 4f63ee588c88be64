/*
 * Forwards Winsock-shaped socket calls to a SocketApi backend: the installed override if there is
 * one, otherwise a POSIX backend built on first use. Select is emulated by merging the three sets
 * into one poll list, then filtering the results back into each set by Winsock's rules. Select,
 * recv and send record the bad arguments they refuse through the backend's own last error, so
 * osa_socket_error() gives the reason whichever layer failed. Start-up and clean-up share a
 * mutex-guarded count, so the first user starts the backend and the last one cleans it up.
 */
#include "core/os/osa_socket.h"

#include "platform/net/SocketApi.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <vector>

namespace {

SocketApi& SystemApi()
{
    static const std::unique_ptr<SocketApi> api = CreatePosixSocketApi();
    return *api;
}

std::atomic<SocketApi*> g_override{nullptr};

SocketApi& Api()
{
    // Acquire pairs with the exchange in osa_socket_set_api: a thread that sees the new pointer
    // also sees the object built behind it.
    SocketApi* api = g_override.load(std::memory_order_acquire);
    return api ? *api : SystemApi();
}

// The start-up count. Start-up and clean-up run when connections are made and
// destroyed; the lock keeps two first users from both starting the library.
std::mutex g_startupMutex;
int g_startupCount = 0;
bool g_startupResult = false;

int PollTimeoutMs(const osa_timeval* timeout)
{
    // Poll takes a negative time-out as a wait without limit.
    if (!timeout)
        return -1;
    // Round part milliseconds up so a short wait never becomes a busy poll.
    const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    // Long waits are capped, not wrapped: 2,147,484 s is 2,147,484,000 ms, just above INT_MAX, and
    // a wrapped negative value would wait for ever.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Gives each socket one entry however many sets hold it, because ReadyEventsOf stops at the first
// match. A socket in the read and write sets is polled once for POLLIN | POLLOUT.
void AddInterest(std::vector<pollfd>& entries, osa_socket_t socket, short events)
{
    for (pollfd& entry : entries) {
        if (entry.fd == socket) {
            entry.events = static_cast<short>(entry.events | events);
            return;
        }
    }
    entries.push_back(pollfd{socket, events, 0});
}

short ReadyEventsOf(const std::vector<pollfd>& entries, osa_socket_t socket)
{
    for (const pollfd& entry : entries)
        if (entry.fd == socket)
            return entry.revents;
    return 0;
}

// Keeps the sockets of the set for which ready(revents) holds; returns how many.
template <typename Ready>
unsigned FilterSet(osa_fd_set* set, const std::vector<pollfd>& entries, Ready ready)
{
    if (!set)
        return 0;
    unsigned kept = 0;
    // Compacts in place: kept never passes i, so no unread entry is overwritten. Sockets 5, 7, 9
    // with 7 idle become 5, 9.
    for (unsigned i = 0; i < set->fd_count; ++i)
        if (ready(ReadyEventsOf(entries, set->fd_array[i])))
            set->fd_array[kept++] = set->fd_array[i];
    set->fd_count = kept;
    return kept;
}

}   // namespace

void osa_fd_zero(osa_fd_set* set)
{
    set->fd_count = 0;
}

void osa_fd_add(osa_socket_t socket, osa_fd_set* set)
{
    if (osa_fd_isset(socket, set) || set->fd_count >= OSA_FD_SETSIZE)
        return;
    set->fd_array[set->fd_count++] = socket;
}

void osa_fd_remove(osa_socket_t socket, osa_fd_set* set)
{
    for (unsigned i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == socket) {
            // The last socket fills the gap, so order is not kept: removing 5 from 5, 7, 9 leaves
            // 9, 7.
            set->fd_array[i] = set->fd_array[--set->fd_count];
            return;
        }
    }
}

bool osa_fd_isset(osa_socket_t socket, const osa_fd_set* set)
{
    // Bounds the scan to the array even if the set's count is too large.
    const unsigned count = set->fd_count < OSA_FD_SETSIZE ? set->fd_count : OSA_FD_SETSIZE;
    for (unsigned i = 0; i < count; ++i)
        if (set->fd_array[i] == socket)
            return true;
    return false;
}

int osa_getaddrinfo(const char* host, const char* service, addrinfo** result)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_PASSIVE matters only for a null host, which then resolves to the wildcard address for
    // binding.
    hints.ai_flags = AI_PASSIVE;
    return Api().GetAddrInfo(host, service, &hints, result);
}

void osa_freeaddrinfo(addrinfo* list)
{
    Api().FreeAddrInfo(list);
}

osa_socket_t osa_socket_create(int family, int type, int protocol)
{
    return Api().Socket(family, type, protocol);
}

int osa_socket_bind(osa_socket_t socket, const sockaddr* address, socklen_t length)
{
    return Api().Bind(socket, address, length);
}

int osa_socket_listen(osa_socket_t socket, int backlog)
{
    return Api().Listen(socket, backlog);
}

osa_socket_t osa_socket_accept(osa_socket_t socket, sockaddr* address, socklen_t* length)
{
    return Api().Accept(socket, address, length);
}

int osa_socket_connect(osa_socket_t socket, const sockaddr* address, socklen_t length)
{
    return Api().Connect(socket, address, length);
}

int osa_socket_select(int /*count*/, osa_fd_set* readSet, osa_fd_set* writeSet, osa_fd_set* exceptSet,
                      const osa_timeval* timeout)
{
    SocketApi& api = Api();
    // Must come before the conversion: -1 s would become -1000 ms, which poll treats as no
    // time-out at all.
    if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) {
        api.SetLastError(EINVAL);
        return -1;
    }
    std::vector<pollfd> entries;
    const struct {
        osa_fd_set* set;
        short events;
    } kSets[] = {{readSet, POLLIN}, {writeSet, POLLOUT}, {exceptSet, POLLPRI}};
    for (const auto& s : kSets) {
        if (!s.set)
            continue;
        const unsigned count = s.set->fd_count < OSA_FD_SETSIZE ? s.set->fd_count : OSA_FD_SETSIZE;
        // The capped count is written back because FilterSet later loops up to fd_count without a
        // bound of its own.
        s.set->fd_count = count;
        for (unsigned i = 0; i < count; ++i) {
            if (s.set->fd_array[i] < 0) {
                // poll would skip it silently; select reports a bad socket.
                api.SetLastError(EBADF);
                return -1;
            }
            AddInterest(entries, s.set->fd_array[i], s.events);
        }
    }
    if (entries.empty()) {
        // Winsock refuses a select without sockets rather than sleeping.
        api.SetLastError(EINVAL);
        return -1;
    }

    const int result = api.Poll(entries.data(), entries.size(), PollTimeoutMs(timeout));
    // A failure leaves the sockets in the sets. On a time-out every revents is 0, so the filters
    // below empty the sets and the total is 0.
    if (result < 0)
        return -1;
    // Winsock's meanings: a closed or reset peer is readable; a pending error
    // (a failed connect) belongs to the exception set and not to the write set.
    unsigned ready = FilterSet(readSet, entries, [](short r) { return (r & (POLLIN | POLLHUP | POLLERR)) != 0; });
    ready += FilterSet(writeSet, entries, [](short r) { return (r & POLLOUT) != 0 && (r & POLLERR) == 0; });
    ready += FilterSet(exceptSet, entries, [](short r) { return (r & (POLLPRI | POLLERR)) != 0; });
    // A socket counts once per set it stays in. If a failed connect reports POLLOUT | POLLERR and
    // is in all three sets, it leaves the write set, stays in the other two and adds 2.
    return static_cast<int>(ready);
}

int osa_socket_recv(osa_socket_t socket, char* buffer, int size, int flags)
{
    SocketApi& api = Api();
    // Checked before the cast, which would turn -1 into the largest size_t.
    if (size < 0) {
        api.SetLastError(EINVAL);
        return -1;
    }
    return static_cast<int>(api.Recv(socket, buffer, static_cast<size_t>(size), flags));
}

int osa_socket_send(osa_socket_t socket, const char* data, int length, int flags)
{
    SocketApi& api = Api();
    if (length < 0) {
        api.SetLastError(EINVAL);
        return -1;
    }
    // Without MSG_NOSIGNAL a peer that has closed raises SIGPIPE and ends the process.
    return static_cast<int>(api.Send(socket, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

bool osa_socket_shutdown(osa_socket_t socket, bool receive, bool send)
{
    static const int kModes[4] = {-1, SHUT_RD, SHUT_WR, SHUT_RDWR};
    // Receive adds 1 and send adds 2, so send alone picks entry 2, SHUT_WR, and neither picks the
    // -1 that is refused below.
    const int mode = kModes[(receive ? 1 : 0) + (send ? 2 : 0)];
    if (mode < 0)
        return false;
    return Api().Shutdown(socket, mode) == 0;
}

int osa_socket_close(osa_socket_t socket)
{
    return Api().Close(socket);
}

int osa_socket_setsockopt(osa_socket_t socket, int level, int name, const void* value, socklen_t length)
{
    return Api().SetOption(socket, level, name, value, length);
}

int osa_socket_set_nonblocking(osa_socket_t socket, bool nonBlocking)
{
    return Api().SetNonBlocking(socket, nonBlocking);
}

int osa_socket_error()
{
    return Api().LastError();
}

bool osa_socket_would_block(int error)
{
    // POSIX lets the two codes differ, so both are tested.
    return error == EWOULDBLOCK || error == EAGAIN;
}

bool osa_socket_connect_pending(int error)
{
    return error == EINPROGRESS || error == EWOULDBLOCK || error == EAGAIN;
}

bool osa_network_startup()
{
    std::lock_guard<std::mutex> lock(g_startupMutex);
    // While the count is above 0 the stored result is true and is reused; a failure leaves the
    // count at 0.
    if (g_startupCount == 0)
        g_startupResult = Api().Startup();
    if (g_startupResult)
        ++g_startupCount;
    return g_startupResult;
}

void osa_network_cleanup()
{
    std::lock_guard<std::mutex> lock(g_startupMutex);
    // Only the step from 1 to 0 cleans up: after two successful start-ups, the first call just
    // lowers the count to 1.
    if (g_startupCount-- == 1)
        Api().Cleanup();
}

SocketApi* osa_socket_set_api(SocketApi* api)
{
    SocketApi* previous = g_override.exchange(api, std::memory_order_acq_rel);
    // With no override the system backend is returned instead of null, so the result can be passed
    // back later to restore the same routing.
    return previous ? previous : &SystemApi();
}
