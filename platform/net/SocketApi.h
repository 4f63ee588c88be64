#pragma once
// What the osa_ socket layer needs of the system's sockets, shaped like the
// Winsock calls it stands in for: -1 on failure with the reason read back
// through LastError (errno values; getaddrinfo returns its EAI_ code). One real
// backend over POSIX sockets and a fake for tests. Every call may be made from
// any thread; the last error is kept per thread.
#include <cstddef>
#include <memory>
#include <sys/socket.h>
#include <sys/types.h>

struct addrinfo;
struct pollfd;

class SocketApi {
public:
    virtual ~SocketApi() = default;

    // Library start-up and clean-up. POSIX needs none; the backend still
    // reports success so the counted start-up above it behaves as on Windows.
    virtual bool Startup() = 0;
    virtual void Cleanup() = 0;

    // 0 or an EAI_ code; a list it returns goes back through FreeAddrInfo.
    virtual int GetAddrInfo(const char* host, const char* service, const addrinfo* hints,
                            addrinfo** result) = 0;
    virtual void FreeAddrInfo(addrinfo* list) = 0;

    virtual int Socket(int family, int type, int protocol) = 0;
    virtual int Bind(int socket, const sockaddr* address, socklen_t length) = 0;
    virtual int Listen(int socket, int backlog) = 0;
    virtual int Accept(int socket, sockaddr* address, socklen_t* length) = 0;
    virtual int Connect(int socket, const sockaddr* address, socklen_t length) = 0;
    // poll(2); an entry that is not an open socket (POLLNVAL) fails the whole
    // call with EBADF, as select does on Windows for a bad handle.
    virtual int Poll(pollfd* entries, size_t count, int timeoutMs) = 0;
    virtual ssize_t Recv(int socket, void* buffer, size_t size, int flags) = 0;
    virtual ssize_t Send(int socket, const void* data, size_t length, int flags) = 0;
    virtual int Shutdown(int socket, int how) = 0;
    virtual int Close(int socket) = 0;
    virtual int SetOption(int socket, int level, int name, const void* value, socklen_t length) = 0;
    virtual int SetNonBlocking(int socket, bool nonBlocking) = 0;

    virtual int LastError() = 0;
    virtual void SetLastError(int error) = 0;
};

// The backend over the system's sockets. Sockets it creates or accepts are
// close-on-exec, so the browser's child processes never hold a connection open.
std::unique_ptr<SocketApi> CreatePosixSocketApi();
