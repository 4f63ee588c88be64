#pragma once
// A scripted SocketApi: records every call and answers from its fields, so the
// osa_ layer's own rules (start-up counting, shutdown modes, send flags, the
// select/poll translation) can be checked without a network. Install it with
// osa_socket_set_api and restore with osa_socket_set_api(nullptr). Single
// test thread only.
#include <map>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>

#include "platform/net/SocketApi.h"

class FakeSocketApi final : public SocketApi {
public:
    struct Call {
        std::string name;
        int socket = -1;
        int arg = 0;        // backlog, shutdown mode, option name, flags ...
        size_t length = 0;
    };

    // Scripted answers.
    bool startupResult = true;
    int result = 0;                   // for calls that return 0 / -1 / a socket
    int errorOnFailure = 0;           // becomes the last error when result < 0
    ssize_t ioResult = -2;            // Recv/Send: -2 means "all of it"
    std::map<int, short> readyEvents; // Poll: revents per socket

    // What was asked.
    int startups = 0;
    int cleanups = 0;
    std::vector<Call> calls;
    std::vector<pollfd> lastPoll;
    int lastPollTimeout = 0;
    addrinfo lastHints{};

    bool Startup() override
    {
        ++startups;
        return startupResult;
    }
    void Cleanup() override { ++cleanups; }

    int GetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** out) override
    {
        calls.push_back({std::string("getaddrinfo ") + (host ? host : "(null)") + " " + (service ? service : "")});
        lastHints = *hints;
        *out = nullptr;
        return result;
    }
    void FreeAddrInfo(addrinfo*) override { calls.push_back({"freeaddrinfo"}); }

    int Socket(int family, int type, int protocol) override { return Record("socket", family, type + protocol); }
    int Bind(int s, const sockaddr*, socklen_t length) override { return Record("bind", s, 0, length); }
    int Listen(int s, int backlog) override { return Record("listen", s, backlog); }
    int Accept(int s, sockaddr*, socklen_t*) override { return Record("accept", s); }
    int Connect(int s, const sockaddr*, socklen_t length) override { return Record("connect", s, 0, length); }

    int Poll(pollfd* entries, size_t count, int timeoutMs) override
    {
        calls.push_back({"poll", -1, timeoutMs, count});
        lastPollTimeout = timeoutMs;
        int ready = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto it = readyEvents.find(entries[i].fd);
            entries[i].revents = it == readyEvents.end() ? 0 : it->second;
            ready += entries[i].revents != 0;
        }
        lastPoll.assign(entries, entries + count);
        return result < 0 ? Fail() : ready;
    }

    ssize_t Recv(int s, void*, size_t size, int flags) override { return Io("recv", s, size, flags); }
    ssize_t Send(int s, const void*, size_t length, int flags) override { return Io("send", s, length, flags); }
    int Shutdown(int s, int how) override { return Record("shutdown", s, how); }
    int Close(int s) override { return Record("close", s); }
    int SetOption(int s, int, int name, const void*, socklen_t length) override
    {
        return Record("setsockopt", s, name, length);
    }
    int SetNonBlocking(int s, bool on) override { return Record("nonblocking", s, on ? 1 : 0); }

    int LastError() override { return m_lastError; }
    void SetLastError(int error) override { m_lastError = error; }

    size_t CountOf(const std::string& name) const
    {
        size_t n = 0;
        for (const Call& c : calls)
            n += c.name == name;
        return n;
    }

private:
    int Fail()
    {
        m_lastError = errorOnFailure;
        return -1;
    }

    int Record(const char* name, int s, int arg = 0, size_t length = 0)
    {
        calls.push_back({name, s, arg, length});
        return result < 0 ? Fail() : result;
    }

    ssize_t Io(const char* name, int s, size_t length, int flags)
    {
        calls.push_back({name, s, flags, length});
        if (ioResult == -1)
            return Fail();
        return ioResult == -2 ? static_cast<ssize_t>(length) : ioResult;
    }

    int m_lastError = 0;
};
