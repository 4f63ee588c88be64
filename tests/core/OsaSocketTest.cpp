/*
 * Checks the socket layer twice: first its own rules against a scripted backend, then its
 * behaviour over real loopback connections. The scripted tests set the result or error the backend
 * is to give, call the layer, and compare both the return value and the calls that were recorded.
 * The loopback tests build connected pairs from a listener opened during set-up and wait through
 * the layer's own select with a time limit. The backend pointer and the start-up count outlive a
 * single test, so each fixture restores what it changed. Socket sets are also tested alone,
 * without a backend or a connection.
 */
#include "core/os/osa_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "support/FakeSocketApi.h"

// ---------------------------------------------------------------------------
// The layer's own rules, against a scripted backend.

namespace {

class OsaSocketFakeTest : public testing::Test {
protected:
    // The backend must be in place before the test body makes its first call, or that call would
    // miss the recorder.
    void SetUp() override { osa_socket_set_api(&m_api); }
    // Null removes the pointer to a member that is about to be destroyed. The loopback tests
    // install no backend of their own, so they rely on this to reach real sockets.
    void TearDown() override { osa_socket_set_api(nullptr); }

    // GoogleTest builds a new fixture for each test, so the counters and the recorded calls start
    // afresh.
    FakeSocketApi m_api;
};

}   // namespace

// The counts hold only if no earlier user is left in the process: with one outstanding, the first
// call would not reach the backend and startups would stay 0.
TEST_F(OsaSocketFakeTest, NetworkStartupIsCountedAndRetriedAfterFailure)
{
    m_api.startupResult = false;
    EXPECT_FALSE(osa_network_startup());
    EXPECT_EQ(m_api.startups, 1);

    m_api.startupResult = true;
    EXPECT_TRUE(osa_network_startup());   // a failed start-up is tried again
    EXPECT_TRUE(osa_network_startup());
    // Three calls so far gave two backend start-ups, one failed and one successful. The third only
    // added a user.
    EXPECT_EQ(m_api.startups, 2);

    osa_network_cleanup();
    EXPECT_EQ(m_api.cleanups, 0);         // one user still holds it
    osa_network_cleanup();
    EXPECT_EQ(m_api.cleanups, 1);

    EXPECT_TRUE(osa_network_startup());   // starts afresh after the last clean-up
    EXPECT_EQ(m_api.startups, 3);
    osa_network_cleanup();
    EXPECT_EQ(m_api.cleanups, 2);
}

// Asking for neither direction returns false without a backend call. Other combinations map to one
// shutdown mode and pass on the backend's success or failure.
TEST_F(OsaSocketFakeTest, ShutdownModeByDirections)
{
    struct Case {
        bool receive, send;
        int mode;   // -1: no call
    };
    const Case kCases[] = {
        {false, false, -1},
        {true, false, SHUT_RD},
        {false, true, SHUT_WR},
        {true, true, SHUT_RDWR},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "receive " << c.receive << " send " << c.send);
        // Cleared for each row, so that the size check and index 0 below refer to this row's first
        // call.
        m_api.calls.clear();
        m_api.result = 0;
        EXPECT_EQ(osa_socket_shutdown(7, c.receive, c.send), c.mode >= 0);
        if (c.mode < 0) {
            EXPECT_TRUE(m_api.calls.empty());
            continue;
        }
        // This check is fatal because the lines below index the first record.
        ASSERT_EQ(m_api.calls.size(), 1u);
        EXPECT_EQ(m_api.calls[0].name, "shutdown");
        EXPECT_EQ(m_api.calls[0].socket, 7);
        EXPECT_EQ(m_api.calls[0].arg, c.mode);
        // The same request now fails in the backend, which must turn the returned true into false.
        m_api.result = -1;
        EXPECT_FALSE(osa_socket_shutdown(7, c.receive, c.send));
    }
}

// A peer that closes must never raise SIGPIPE in the client.
TEST_F(OsaSocketFakeTest, SendAlwaysSuppressesTheBrokenPipeSignal)
{
    const char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(osa_socket_send(5, data, 4, 0), 4);
    EXPECT_EQ(osa_socket_send(5, data, 3, MSG_DONTWAIT), 3);
    ASSERT_EQ(m_api.calls.size(), 2u);
    EXPECT_EQ(m_api.calls[0].arg, MSG_NOSIGNAL);
    // The caller's own flag survives: the layer adds its flag to the given ones and does not
    // replace them.
    EXPECT_EQ(m_api.calls[1].arg, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A negative length converted to an unsigned size would become a huge one, so it has to be refused
// before the system call. The error must still be readable through osa_socket_error, as after a
// real failure.
TEST_F(OsaSocketFakeTest, NegativeLengthsFailWithoutReachingTheSystem)
{
    char buffer[4] = {};
    EXPECT_EQ(osa_socket_send(5, buffer, -1, 0), -1);
    EXPECT_EQ(osa_socket_error(), EINVAL);
    EXPECT_EQ(osa_socket_recv(5, buffer, -1, 0), -1);
    EXPECT_EQ(osa_socket_error(), EINVAL);
    EXPECT_TRUE(m_api.calls.empty());
}

TEST_F(OsaSocketFakeTest, ErrorsOfTheBackendReachTheCaller)
{
    // ioResult scripts the transfer calls, while result, used further down, scripts connect.
    m_api.ioResult = -1;
    m_api.errorOnFailure = EWOULDBLOCK;
    char buffer[4];
    EXPECT_EQ(osa_socket_recv(5, buffer, 4, 0), -1);
    EXPECT_TRUE(osa_socket_would_block(osa_socket_error()));

    m_api.result = -1;
    m_api.errorOnFailure = EINPROGRESS;
    EXPECT_EQ(osa_socket_connect(5, nullptr, 0), -1);
    EXPECT_TRUE(osa_socket_connect_pending(osa_socket_error()));
    // A pending connect is kept apart from would-block: EINPROGRESS satisfies the first test and
    // not the second.
    EXPECT_FALSE(osa_socket_would_block(osa_socket_error()));
}

TEST_F(OsaSocketFakeTest, ErrorClassification)
{
    struct Case {
        int error;
        bool wouldBlock, connectPending;
    };
    // Would-block errors also count as a pending connect, as in Winsock, where a non-blocking
    // connect in progress reports would-block. The reverse does not hold for EINPROGRESS. Zero,
    // meaning no error, is neither.
    const Case kCases[] = {
        {EAGAIN, true, true},
        {EWOULDBLOCK, true, true},
        {EINPROGRESS, false, true},
        {ECONNREFUSED, false, false},
        {EPIPE, false, false},
        {0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(osa_socket_would_block(c.error), c.wouldBlock);
        EXPECT_EQ(osa_socket_connect_pending(c.error), c.connectPending);
    }
}

TEST_F(OsaSocketFakeTest, AddressLookupAsksForIPv4StreamTCPPassive)
{
    // A non-null junk pointer, not dereferenced here. It makes the null check below prove that the
    // call overwrote it, which a null start could not show.
    addrinfo* list = reinterpret_cast<addrinfo*>(1);
    EXPECT_EQ(osa_getaddrinfo("example.test", "99", &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(m_api.calls[0].name, "getaddrinfo example.test 99");
    EXPECT_EQ(m_api.lastHints.ai_family, AF_INET);
    EXPECT_EQ(m_api.lastHints.ai_socktype, SOCK_STREAM);
    EXPECT_EQ(m_api.lastHints.ai_protocol, IPPROTO_TCP);
    // The passive flag matters when the host is null: the lookup then gives the wildcard address,
    // fit for binding. With a host name it has no effect.
    EXPECT_EQ(m_api.lastHints.ai_flags, AI_PASSIVE);

    // Lookup errors are EAI codes handed back as the return value, not through the socket error.
    m_api.result = EAI_NONAME;
    EXPECT_EQ(osa_getaddrinfo(nullptr, "99", &list), EAI_NONAME);
    EXPECT_EQ(m_api.calls[1].name, "getaddrinfo (null) 99");
}

// Error and hang-up bits from poll are translated into the three sets. The result counts set
// memberships, not sockets, so one socket that is both readable and writable gives 2.
TEST_F(OsaSocketFakeTest, SelectMapsReadinessTheWinsockWay)
{
    struct Case {
        const char* name;
        bool askRead, askWrite, askExcept;
        short revents;
        int result;
        bool inRead, inWrite, inExcept;
    };
    // In the failed connect row poll reports POLLOUT with POLLERR; the error puts the socket in
    // the exception set and keeps it out of the write set, so the result is 1. In the reset row
    // the socket is in the read and exception sets, giving 2.
    const Case kCases[] = {
        {"nothing ready", true, true, true, 0, 0, false, false, false},
        {"data", true, true, true, POLLIN, 1, true, false, false},
        {"room to send", true, true, true, POLLOUT, 1, false, true, false},
        {"both", true, true, true, POLLIN | POLLOUT, 2, true, true, false},
        {"peer closed reads as readable", true, false, false, POLLHUP, 1, true, false, false},
        {"failed connect: exception, not write", false, true, true, POLLOUT | POLLERR | POLLHUP, 1, false, false, true},
        {"reset connection: readable and exception", true, true, true, POLLIN | POLLERR | POLLHUP, 2, true, false, true},
        {"urgent data", false, false, true, POLLPRI, 1, false, false, true},
        {"ready but not asked", false, true, false, POLLIN, 0, false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Scripts what poll reports for socket 9, the one socket used in this test.
        m_api.readyEvents = {{9, c.revents}};
        osa_fd_set readSet, writeSet, exceptSet;
        osa_fd_zero(&readSet);
        osa_fd_zero(&writeSet);
        osa_fd_zero(&exceptSet);
        if (c.askRead) osa_fd_add(9, &readSet);
        if (c.askWrite) osa_fd_add(9, &writeSet);
        if (c.askExcept) osa_fd_add(9, &exceptSet);
        osa_timeval timeout{0, 0};
        // The first argument is 0 although the socket is 9, so it cannot be an upper bound on
        // socket numbers as in POSIX select. The sets are rewritten in place with what is ready.
        EXPECT_EQ(osa_socket_select(0, &readSet, &writeSet, &exceptSet, &timeout), c.result);
        EXPECT_EQ(osa_fd_isset(9, &readSet), c.inRead);
        EXPECT_EQ(osa_fd_isset(9, &writeSet), c.inWrite);
        EXPECT_EQ(osa_fd_isset(9, &exceptSet), c.inExcept);
        // One poll entry per socket, whatever the number of sets it is in.
        ASSERT_EQ(m_api.lastPoll.size(), 1u);
        // POLLERR and POLLHUP are not among the requested events because poll reports them without
        // being asked.
        const short asked = static_cast<short>((c.askRead ? POLLIN : 0) | (c.askWrite ? POLLOUT : 0)
                                               | (c.askExcept ? POLLPRI : 0));
        EXPECT_EQ(m_api.lastPoll[0].events, asked);
    }
}

TEST_F(OsaSocketFakeTest, SelectTimeOutInMilliseconds)
{
    struct Case {
        bool given;
        long sec, usec;
        int ms;
    };
    // Without a time-out poll gets -1 and waits for ever. Otherwise seconds and microseconds are
    // added: 1 s and 9000 us give 1000 + 9 = 1009. 3000000 s would be 3000000000 ms, more than an
    // int holds, so it is capped at the largest int.
    const Case kCases[] = {
        {false, 0, 0, -1},
        {true, 0, 0, 0},
        {true, 1, 9000, 1009},
        {true, 0, 1, 1},          // part milliseconds round up, never a busy wait
        {true, 0, 999999, 1000},
        {true, 3000000, 0, 2147483647},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.sec << " s " << c.usec << " us");
        osa_fd_set readSet;
        osa_fd_zero(&readSet);
        osa_fd_add(3, &readSet);
        const osa_timeval timeout{c.sec, c.usec};
        EXPECT_EQ(osa_socket_select(0, &readSet, nullptr, nullptr, c.given ? &timeout : nullptr), 0);
        EXPECT_EQ(m_api.lastPollTimeout, c.ms);
        // A time-out leaves the set empty, so a caller has to fill it again before the next
        // select.
        EXPECT_EQ(readSet.fd_count, 0u);
    }
}

TEST_F(OsaSocketFakeTest, SelectRefusesCallsWithoutValidSockets)
{
    osa_fd_set empty;
    osa_fd_zero(&empty);
    const osa_timeval timeout{0, 1000};
    // With no socket in any set the call fails at once, as in Winsock, where POSIX select would
    // sleep for the time-out.
    EXPECT_EQ(osa_socket_select(0, &empty, nullptr, nullptr, &timeout), -1);
    EXPECT_EQ(osa_socket_error(), EINVAL);
    EXPECT_EQ(osa_socket_select(0, nullptr, nullptr, nullptr, &timeout), -1);

    osa_fd_set invalid;
    osa_fd_zero(&invalid);
    // The set does store the invalid socket: had it been ignored, the set would be empty and the
    // error EINVAL, not EBADF.
    osa_fd_add(OSA_INVALID_SOCKET, &invalid);
    EXPECT_EQ(osa_socket_select(0, &invalid, nullptr, nullptr, &timeout), -1);
    EXPECT_EQ(osa_socket_error(), EBADF);

    osa_fd_set one;
    osa_fd_zero(&one);
    osa_fd_add(4, &one);
    // A negative value passed on to poll would mean waiting without limit, so it is refused first.
    const osa_timeval negative{-1, 0};
    EXPECT_EQ(osa_socket_select(0, &one, nullptr, nullptr, &negative), -1);
    EXPECT_EQ(osa_socket_error(), EINVAL);
    // None of the refusals above got as far as poll.
    EXPECT_EQ(m_api.CountOf("poll"), 0u);

    // The arguments are valid from here on, so this failure comes from poll itself and its error
    // must reach the caller.
    m_api.result = -1;
    m_api.errorOnFailure = EBADF;
    EXPECT_EQ(osa_socket_select(0, &one, nullptr, nullptr, &timeout), -1);
    EXPECT_EQ(osa_socket_error(), EBADF);
}

TEST(OsaFdSetTest, AddsOnceAndIgnoresSocketsBeyondItsSize)
{
    osa_fd_set set;
    osa_fd_zero(&set);
    osa_fd_add(5, &set);
    osa_fd_add(5, &set);
    EXPECT_EQ(set.fd_count, 1u);
    // Socket 5 already takes one place, so OSA_FD_SETSIZE - 1 of these fit and the remaining 11
    // are dropped silently.
    for (int s = 100; s < 100 + static_cast<int>(OSA_FD_SETSIZE) + 10; ++s)
        osa_fd_add(s, &set);
    EXPECT_EQ(set.fd_count, OSA_FD_SETSIZE);
    EXPECT_TRUE(osa_fd_isset(5, &set));
    EXPECT_FALSE(osa_fd_isset(100 + static_cast<int>(OSA_FD_SETSIZE), &set));
    osa_fd_remove(5, &set);
    EXPECT_FALSE(osa_fd_isset(5, &set));
    EXPECT_EQ(set.fd_count, OSA_FD_SETSIZE - 1);
    // Removing one socket from a full set must leave the others in place.
    EXPECT_TRUE(osa_fd_isset(100, &set));
}

// ---------------------------------------------------------------------------
// Real sockets over loopback, through the osa_ layer. Every wait is bounded.

namespace {

// An upper limit against hanging, not an expected duration: a wait ends as soon as its event
// arrives.
constexpr long kWaitMs = 5000;

// Owns the sockets a test opens. Helpers register them through Track, so an assertion that leaves
// a test early does not leak them.
class OsaSocketLoopbackTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(osa_network_startup());
        // Set only after a successful start-up. TearDown also runs when SetUp fails, and must not
        // give back a use that was never counted.
        m_started = true;
        m_listener = Listen(&m_port);
        ASSERT_NE(m_listener, OSA_INVALID_SOCKET);
    }

    void TearDown() override
    {
        // Sockets are closed while the network layer is still started, before its clean-up.
        for (osa_socket_t s : m_sockets)
            osa_socket_close(s);
        if (m_started)
            osa_network_cleanup();
    }

    // An invalid socket passes through unrecorded, so a create or accept call can be wrapped
    // directly and its result checked afterwards.
    osa_socket_t Track(osa_socket_t s)
    {
        if (s != OSA_INVALID_SOCKET)
            m_sockets.push_back(s);
        return s;
    }

    // Call this before closing a socket by hand. Otherwise TearDown would close the same number
    // again, and by then it might belong to another descriptor.
    void Forget(osa_socket_t s) { std::erase(m_sockets, s); }

    // A socket bound to 127.0.0.1 on a free port; listening when asked.
    osa_socket_t Bound(uint16_t* port, bool listen)
    {
        addrinfo* list = nullptr;
        if (osa_getaddrinfo("127.0.0.1", "0", &list) != 0 || !list)
            return OSA_INVALID_SOCKET;
        const osa_socket_t s = Track(osa_socket_create(list->ai_family, list->ai_socktype, list->ai_protocol));
        // The steps stop at the first failure. The socket stays tracked in that case, so TearDown
        // closes it. The backlog is the largest int, which the kernel lowers to its own limit.
        const bool ok = s != OSA_INVALID_SOCKET && osa_socket_bind(s, list->ai_addr, list->ai_addrlen) == 0
                     && (!listen || osa_socket_listen(s, 2147483647) == 0);
        // Freed only now because bind reads its address from the list.
        osa_freeaddrinfo(list);
        if (!ok)
            return OSA_INVALID_SOCKET;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // Port 0 let the kernel choose, so the real port has to be read back from the socket.
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        *port = ntohs(address.sin_port);
        return s;
    }

    osa_socket_t Listen(uint16_t* port) { return Bound(port, true); }

    // Starts a non-blocking connect; the outcome shows in a later select.
    osa_socket_t StartConnect(uint16_t port)
    {
        addrinfo* list = nullptr;
        if (osa_getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &list) != 0 || !list)
            return OSA_INVALID_SOCKET;
        const osa_socket_t s = Track(osa_socket_create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        int result = -1;
        if (s != OSA_INVALID_SOCKET && osa_socket_set_nonblocking(s, true) == 0) {
            result = osa_socket_connect(s, list->ai_addr, list->ai_addrlen);
            // Saved at once, because freeing the list could change the error.
            if (result != 0)
                m_connectError = osa_socket_error();
        }
        osa_freeaddrinfo(list);
        // Loopback may complete the connect immediately, so success and pending are both accepted.
        return result == 0 || osa_socket_connect_pending(m_connectError) ? s : OSA_INVALID_SOCKET;
    }

    // Select on one socket: bit 1 read, 2 write, 4 exception; -1 on failure.
    static int Wait(osa_socket_t s, bool read, bool write, bool except, long ms = kWaitMs)
    {
        osa_fd_set sets[3];
        const bool asked[3] = {read, write, except};
        for (int i = 0; i < 3; ++i) {
            osa_fd_zero(&sets[i]);
            if (asked[i])
                osa_fd_add(s, &sets[i]);
        }
        // Splits the milliseconds: 5000 becomes 5 s and 0 us, 20 becomes 0 s and 20000 us.
        const osa_timeval timeout{ms / 1000, (ms % 1000) * 1000};
        const int result = osa_socket_select(0, &sets[0], &sets[1], &sets[2], &timeout);
        if (result < 0)
            return -1;
        // Zero means the time ran out. Readable and writable together give 1 + 2 = 3.
        return (osa_fd_isset(s, &sets[0]) ? 1 : 0) | (osa_fd_isset(s, &sets[1]) ? 2 : 0)
             | (osa_fd_isset(s, &sets[2]) ? 4 : 0);
    }

    // Connects a client and accepts it: {client, server side}.
    bool Pair(osa_socket_t* client, osa_socket_t* server)
    {
        *client = StartConnect(m_port);
        // Exactly 2 means writable without an exception, which is how a completed connect shows. A
        // failed one would set bit 4.
        if (*client == OSA_INVALID_SOCKET || Wait(*client, false, true, true) != 2)
            return false;
        // The listener turns readable once a connection is queued, so the accept below does not
        // block.
        if (Wait(m_listener, true, false, false) != 1)
            return false;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        *server = Track(osa_socket_accept(m_listener, reinterpret_cast<sockaddr*>(&peer), &length));
        return *server != OSA_INVALID_SOCKET && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }

    bool m_started = false;
    osa_socket_t m_listener = OSA_INVALID_SOCKET;
    uint16_t m_port = 0;
    int m_connectError = 0;
    std::vector<osa_socket_t> m_sockets;
};

}   // namespace

TEST_F(OsaSocketLoopbackTest, ExchangesDataBothWaysAndSeesTheClose)
{
    osa_socket_t client, server;
    ASSERT_TRUE(Pair(&client, &server));

    EXPECT_EQ(osa_socket_send(client, "hello", 5, 0), 5);
    // Fatal, because a receive with nothing to read could block without limit.
    ASSERT_EQ(Wait(server, true, false, false), 1);
    char buffer[16] = {};
    EXPECT_EQ(osa_socket_recv(server, buffer, sizeof buffer, 0), 5);
    // The buffer started zeroed, so the five received bytes are followed by a terminator.
    EXPECT_STREQ(buffer, "hello");

    EXPECT_EQ(osa_socket_send(server, "world!", 6, 0), 6);
    ASSERT_EQ(Wait(client, true, false, false), 1);
    EXPECT_EQ(osa_socket_recv(client, buffer, sizeof buffer, 0), 6);
    EXPECT_EQ(std::string(buffer, 6), "world!");

    // Closes the client's sending direction only. The server then becomes readable, and its
    // receive returns 0 to mark the end of the stream.
    EXPECT_TRUE(osa_socket_shutdown(client, false, true));
    ASSERT_EQ(Wait(server, true, false, false) & 1, 1);
    EXPECT_EQ(osa_socket_recv(server, buffer, sizeof buffer, 0), 0);   // the peer closed
}

TEST_F(OsaSocketLoopbackTest, EmptyNonBlockingSocketWouldBlock)
{
    osa_socket_t client, server;
    ASSERT_TRUE(Pair(&client, &server));
    char buffer[4];
    // StartConnect made the client non-blocking, so the receive returns at once instead of waiting
    // for data.
    EXPECT_EQ(osa_socket_recv(client, buffer, sizeof buffer, 0), -1);
    EXPECT_TRUE(osa_socket_would_block(osa_socket_error()));
    EXPECT_EQ(Wait(client, true, false, false, 20), 0);   // time-out: nothing ready
}

// Without MSG_NOSIGNAL each of these sends would raise SIGPIPE and end the
// test process instead of failing with EPIPE.
TEST_F(OsaSocketLoopbackTest, SendToAClosedPeerFailsWithoutKillingTheProcess)
{
    osa_socket_t client, server;
    ASSERT_TRUE(Pair(&client, &server));
    const linger abortive{1, 0};   // close with a reset
    ASSERT_EQ(osa_socket_setsockopt(server, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    Forget(server);
    ASSERT_EQ(osa_socket_close(server), 0);

    int lastError = 0;
    // One send is not enough. It can succeed before the reset has arrived, or fail with ECONNRESET
    // when it picks up the reset itself; later sends give EPIPE. The waits add up to about a
    // second at most.
    for (int attempt = 0; attempt < 100 && lastError != EPIPE; ++attempt) {
        if (osa_socket_send(client, "x", 1, 0) < 0)
            lastError = osa_socket_error();
        else
            Wait(client, true, false, false, 10);
    }
    EXPECT_EQ(lastError, EPIPE);

    // A second pair tests EPIPE without timing: after the client shuts its own sending side, the
    // very next send has to fail.
    osa_socket_t other, otherServer;
    ASSERT_TRUE(Pair(&other, &otherServer));
    ASSERT_TRUE(osa_socket_shutdown(other, false, true));
    EXPECT_EQ(osa_socket_send(other, "x", 1, 0), -1);
    EXPECT_EQ(osa_socket_error(), EPIPE);
}

TEST_F(OsaSocketLoopbackTest, RefusedConnectShowsAsExceptionNotAsWritable)
{
    uint16_t freePort = 0;
    // Keeping the port bound stops another process from taking it and listening there during the
    // test.
    const osa_socket_t placeholder = Bound(&freePort, false);   // bound but not listening: refuses
    ASSERT_NE(placeholder, OSA_INVALID_SOCKET);

    addrinfo* list = nullptr;
    ASSERT_EQ(osa_getaddrinfo("127.0.0.1", std::to_string(freePort).c_str(), &list), 0);
    const osa_socket_t s = Track(osa_socket_create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_EQ(osa_socket_set_nonblocking(s, true), 0);
    const int result = osa_socket_connect(s, list->ai_addr, list->ai_addrlen);
    // Read before the list is freed, which could change it.
    const int error = osa_socket_error();
    osa_freeaddrinfo(list);
    if (result == -1 && error == ECONNREFUSED)
        GTEST_SKIP() << "the refusal came back at once";
    ASSERT_TRUE(osa_socket_connect_pending(error)) << error;

    // Exactly 4: the write bit must stay clear although poll also marks a refused socket as
    // writable.
    EXPECT_EQ(Wait(s, false, true, true), 4);
    int soError = 0;
    socklen_t length = sizeof soError;
    // Reading SO_ERROR clears it, so finding the refusal here shows that the select did not
    // consume it.
    getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length);
    EXPECT_EQ(soError, ECONNREFUSED);
}

TEST_F(OsaSocketLoopbackTest, SelectFailsOnAClosedSocket)
{
    osa_socket_t client, server;
    ASSERT_TRUE(Pair(&client, &server));
    Forget(client);
    ASSERT_EQ(osa_socket_close(client), 0);
    // For a closed descriptor poll does not fail but marks the entry invalid, so the layer has to
    // turn that into -1 and EBADF.
    EXPECT_EQ(Wait(client, true, false, false, 10), -1);
    EXPECT_EQ(osa_socket_error(), EBADF);
    EXPECT_EQ(osa_socket_close(client), -1);
    EXPECT_EQ(osa_socket_error(), EBADF);
}

// fd_set holds only FD_SETSIZE (1024) descriptors; a process with many files
// open (the browser's) gets socket numbers beyond that, which select must
// still handle without writing past a set.
TEST_F(OsaSocketLoopbackTest, SelectHandlesSocketNumbersAboveFdSetSize)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Leaves room above descriptor 1500, which is requested below.
    const rlim_t wanted = 1600;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted)
            GTEST_SKIP() << "cannot open descriptors above 1024 here";
        // Starting from a copy keeps the hard limit. Raising the soft limit up to it needs no
        // privilege, and the change lasts for the rest of the process.
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    osa_socket_t client, server;
    ASSERT_TRUE(Pair(&client, &server));
    // Gives the lowest free number from 1500 up, referring to the same connection as server. Data
    // the client sends can therefore be received through it.
    const int high = fcntl(server, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    // The duplicate is a descriptor of its own and needs its own close.
    Track(high);

    EXPECT_EQ(Wait(high, true, false, false, 20), 0);
    EXPECT_EQ(osa_socket_send(client, "ab", 2, 0), 2);
    // Readable and writable together: 1 + 2.
    EXPECT_EQ(Wait(high, true, true, false), 3);
    char buffer[2];
    EXPECT_EQ(osa_socket_recv(high, buffer, 2, 0), 2);
}

TEST_F(OsaSocketLoopbackTest, ResolvingAnUnknownServiceGivesTheError)
{
    addrinfo* list = nullptr;
    // The numeric host resolves without a name server, so the error comes from the service name.
    EXPECT_EQ(osa_getaddrinfo("127.0.0.1", "no-such-service", &list), EAI_SERVICE);
    EXPECT_EQ(list, nullptr);
}
