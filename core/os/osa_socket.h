#pragma once
// The socket layer the connections, pings, RTP thread and connectivity tests
// use instead of the system: Winsock-shaped calls over POSIX sockets. Results
// keep Winsock's meanings (-1 on failure, the reason from osa_socket_error());
// error codes are errno values, so would-block is EWOULDBLOCK/EAGAIN and a
// connect still under way is EINPROGRESS. Every function may be called from
// any thread; none logs.
#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>

struct addrinfo;
class SocketApi;

typedef int osa_socket_t;
constexpr osa_socket_t OSA_INVALID_SOCKET = -1;

// Winsock's own select set: a counted list, so a socket number above the
// system's FD_SETSIZE cannot overrun it. 64 is Winsock's default set size.
constexpr unsigned OSA_FD_SETSIZE = 64;
struct osa_fd_set {
    unsigned fd_count;
    osa_socket_t fd_array[OSA_FD_SETSIZE];
};
void osa_fd_zero(osa_fd_set* set);
// Adds once; a full set ignores further sockets, as FD_SET does on Windows.
void osa_fd_add(osa_socket_t socket, osa_fd_set* set);
void osa_fd_remove(osa_socket_t socket, osa_fd_set* set);
bool osa_fd_isset(osa_socket_t socket, const osa_fd_set* set);

struct osa_timeval {
    long tv_sec;
    long tv_usec;
};

// Resolves with hints IPv4, stream, TCP, passive. 0 or an EAI_ code; the list
// is released with osa_freeaddrinfo.
int osa_getaddrinfo(const char* host, const char* service, addrinfo** result);
void osa_freeaddrinfo(addrinfo* list);

osa_socket_t osa_socket_create(int family, int type, int protocol);
int osa_socket_bind(osa_socket_t socket, const sockaddr* address, socklen_t length);
int osa_socket_listen(osa_socket_t socket, int backlog);
osa_socket_t osa_socket_accept(osa_socket_t socket, sockaddr* address, socklen_t* length);
int osa_socket_connect(osa_socket_t socket, const sockaddr* address, socklen_t length);
// Winsock select: count is ignored, the sets are rewritten to hold only the
// ready sockets, the result is the total of ready entries, 0 on time-out, -1
// on failure (also when no set holds a socket). A null time-out waits without
// limit. A failed connect shows in the exception set, a finished one in the
// write set; a closed or reset peer shows as readable.
int osa_socket_select(int count, osa_fd_set* readSet, osa_fd_set* writeSet, osa_fd_set* exceptSet,
                      const osa_timeval* timeout);
// Bytes read, 0 when the peer closed, -1.
int osa_socket_recv(osa_socket_t socket, char* buffer, int size, int flags);
// Bytes sent or -1. A peer that has gone gives -1 (EPIPE), never a signal.
int osa_socket_send(osa_socket_t socket, const char* data, int length, int flags);
// Neither direction: false without touching the socket.
bool osa_socket_shutdown(osa_socket_t socket, bool receive, bool send);
int osa_socket_close(osa_socket_t socket);
// setsockopt and the FIONBIO switch, for the connection's socket options.
int osa_socket_setsockopt(osa_socket_t socket, int level, int name, const void* value, socklen_t length);
int osa_socket_set_nonblocking(osa_socket_t socket, bool nonBlocking);

// The calling thread's last socket error (WSAGetLastError).
int osa_socket_error();
// True for the would-block codes of a non-blocking send, recv or accept.
bool osa_socket_would_block(int error);
// True when a non-blocking connect has started and will finish later.
bool osa_socket_connect_pending(int error);

// Counted start-up: only the first successful call starts the library (a
// no-op on POSIX); a failed start-up is tried again by the next call.
bool osa_network_startup();
// Callers call it once per successful osa_network_startup.
void osa_network_cleanup();

// Test seam: routes every osa_ socket call to the given backend (not owned;
// it must outlive its use). Null restores the system backend. Returns the
// backend in use before. Install it before any socket call is in flight.
SocketApi* osa_socket_set_api(SocketApi* api);
