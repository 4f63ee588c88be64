/*
 * Runs one connection or listener on its own thread as a state machine that takes one step per
 * pass: initial, then listening, connecting or active, later disconnect, and from there back to
 * initial or to the thread's end. Callers copy packets into three priority lists under
 * m_transmitLock; the thread moves them one at a time into m_current and sends them. Received
 * bytes land in one buffer, are cut into packets and reach the receiver in batches. Two eventfds
 * cut the waits short, one for newly queued packets and one for stopping.
 */
#include "session/net/CCGConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"

namespace {

// Kernel buffers just under 128 KiB: room for a burst of control packets
// without the sender blocking.
constexpr int kSocketBufferBytes = 131071;
// Waits are a little over a second and deliberately odd, so the connection's
// periodic work does not fall into step with other one-second timers.
constexpr uint32_t kWaitMs = 1009;
// Delays of the retry paths, in ms.
constexpr int kListenRetryDelayMs = 1013;
constexpr int kConnectRetryDelayMs = 1021;
// Waited after a lost link, before the initial state opens a new socket; without it a peer that
// drops each link at once would be hammered with attempts.
constexpr int kReconnectDelayMs = 497;
constexpr int kAcceptFailedDelayMs = 13;
constexpr int kListenExceptionDelayMs = 7;
// Items written and reads made per pass, so reading and writing alternate
// under load.
constexpr int kItemsPerPass = 5;
// One read takes what the socket has, up to this: a burst of a few hundred
// small control packets in one system call, and more than a largest packet
// (6 + 1420 bytes) so one always fits.
constexpr size_t kReceiveBufferBytes = 32768;
// Packets handed to the receiver in one call (its lock and counters once per
// batch, not per packet).
constexpr size_t kReceiveBatch = 64;
// While the receiver is backlogged the socket is not read; the connection
// looks again this often: short against the engine's drain, long enough not
// to spin.
constexpr uint32_t kBackloggedPollMs = 10;
// Longest host and service texts kept. CreateFromSocket sizes its name buffers one byte larger for
// the terminating zero.
constexpr size_t kMaxHost = 255;
constexpr size_t kMaxService = 15;

// Copies the text and cuts it to the limit in bytes. The text must not be null, which is why
// SetParameters tests each argument first.
std::string Truncated(const char* text, size_t limit)
{
    std::string copy(text);
    if (copy.size() > limit)
        copy.resize(limit);
    return copy;
}

}  // namespace

// Construction can fail in parts without throwing: the network start, the receive buffer and both
// eventfds may each be missing. Start checks all of them and refuses to run, so a half-built
// object can still be destroyed normally.
CCGConnection::CCGConnection()
    : m_networkStarted(osa_network_startup()), m_receiveBuffer(new (std::nothrow) uint8_t[kReceiveBufferBytes])
{
    // Non-blocking, so that resetting an event whose counter is already zero returns at once and
    // does not hang the thread.
    m_sendEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_stopEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CCGConnection::~CCGConnection()
{
    // The thread must be gone first: it uses the socket, the buffer, the current item and both
    // eventfds, and everything below takes those away.
    StopThreadAndWait();
    m_refusalLines.FlushOpen();
    DiscardReceived();
    m_current.reset();
    {
        CCritSectLock lock(m_transmitLock);
        for (auto& list : m_transmitLists)
            list.clear();
    }
    // A connection deleted while its socket is still open (an accepted one
    // that found no sink, or one never closed) must not leak the descriptor.
    CloseSocket();
    // The descriptors may be -1 if their creation failed in the constructor.
    if (m_sendEvent >= 0)
        ::close(m_sendEvent);
    if (m_stopEvent >= 0)
        ::close(m_stopEvent);
    // Balances the startup call only if that succeeded, and comes after the socket is closed.
    if (m_networkStarted)
        osa_network_cleanup();
}

// A null host or service keeps the earlier value. Nothing is locked here while the thread reads
// these fields, so call this before Start.
void CCGConnection::SetParameters(int mode, int transportKind, const char* host, const char* service)
{
    if (host)
        m_host = Truncated(host, kMaxHost);
    if (service)
        m_service = Truncated(service, kMaxService);
    m_transportKind = transportKind;
    m_mode = mode;
}

bool CCGConnection::Start()
{
    if (!m_networkStarted || m_sendEvent < 0 || m_stopEvent < 0 || !m_receiveBuffer)
        return false;
    // The same lock is held while the thread is stopped, so a start and a stop cannot work on the
    // thread object at the same time.
    CCritSectLock lock(m_threadLock);
    if (!m_thread.Start(&CCGConnection::ThreadEntry, this, "CCGConnection"))
        return false;
    m_thread.SetPriority(0);
    return true;
}

// Wakes the thread from whichever wait it is in: m_wake ends the delay between passes, the stop
// event ends a select on the socket. The flag is set before the signals, so a thread woken by one
// of them finds it set and leaves its loop.
void CCGConnection::StopThreadAndWait()
{
    m_stop.exchange(true);
    m_wake.Set();
    // This event is not read back after a wait, so it stays readable and a wait entered just after
    // the signal returns at once too.
    SignalEvent(m_stopEvent);
    SignalEvent(m_sendEvent);
    CCritSectLock lock(m_threadLock);
    m_thread.Terminate();
    m_thread.Close();
}

// The socket is closed only after the thread has been stopped, because the thread uses m_socket
// without a lock. Destroying the object later repeats these steps without harm, since a closed
// socket is marked invalid.
void CCGConnection::Close()
{
    StopThreadAndWait();
    CloseSocket();
    m_refusalLines.FlushOpen();
}

// Can be called repeatedly: the handle becomes invalid after the first close, so a descriptor
// number that the system has since given to something else is not closed by mistake.
void CCGConnection::CloseSocket()
{
    if (m_socket == OSA_INVALID_SOCKET)
        return;
    osa_socket_shutdown(m_socket, true, true);
    osa_socket_close(m_socket);
    m_socket = OSA_INVALID_SOCKET;
}

void* CCGConnection::ThreadEntry(void* argument)
{
    static_cast<CCGConnection*>(argument)->ThreadLoop();
    return nullptr;
}

// Makes one state step per pass and then sleeps for the delay the step asked for. Zero means go on
// at once, as after a state change. The stop flag is tested again before the sleep, so a step that
// ends the thread does not wait out its delay first.
void CCGConnection::ThreadLoop()
{
    CGLogSetThreadName("CCGConnection");
    CGLog(CGLOG_IMPORTANT, "NetworkThreadProc: Start");
    while (!m_stop.load()) {
        const int delay = NetworkThreadProc();
        if (delay > 0 && !m_stop.load())
            m_wake.Wait(static_cast<uint32_t>(delay));
        ThreadFreezePoint();
    }
    CGLog(CGLOG_IMPORTANT, "NetworkThreadProc: End");
}

// Runs the handler of the current state and returns the pause before the next pass in ms.
// Connecting and active take no delay because they do their waiting inside select, where socket
// readiness and a stop request can end it early.
int CCGConnection::NetworkThreadProc()
{
    int delay = 0;
    switch (m_state.load()) {
    case STATE_INITIAL:
        StepInitial(&delay);
        break;
    case STATE_LISTENING:
        StepListening(&delay);
        break;
    case STATE_CONNECTING:
        StepConnecting();
        break;
    case STATE_ACTIVE:
        StepActive();
        break;
    case STATE_DISCONNECT:
        StepDisconnect(&delay);
        break;
    default:
        // A pause of 1 ms keeps the loop from spinning on a state that has no handler.
        delay = 1;
        break;
    }
    CGLogTopic(g_logLevelConnectionThread, "ConnectionThread: Loop done.");
    return delay;
}

// Opens what the mode needs and picks the next state. Listening and outgoing connections create a
// socket here, while an accepted one already has its socket and becomes active directly. After a
// lost link that is to be retried, the machine comes back to this state.
void CCGConnection::StepInitial(int* delay)
{
    switch (m_mode) {
    case CG_CONN_LISTEN:
        if (CreateListenSocket(m_service.c_str())) {
            CGLog(CGLOG_IMPORTANT, "CGConnection::NetworkThreadProc() CG_CONN_LISTEN Now STATE_LISTENING");
            m_state = STATE_LISTENING;
            *delay = 0;
        } else {
            CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() CreateListenSocket() failed, delay and retry");
            *delay = kListenRetryDelayMs;
        }
        return;
    case CG_CONN_OUT:
        if (CreateOutSocket()) {
            m_state = STATE_CONNECTING;
            CGLog(CGLOG_IMPORTANT, "CGConnection::NetworkThreadProc() CG_CONN_OUT Now STATE_CONNECTING");
            *delay = 1;
            return;
        }
        CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() CreateOutSocket() failed");
        // The sink's answer decides: true, or no sink at all, means try again after 1021 ms; false
        // ends the thread. The state stays initial, so the next pass repeats the whole attempt,
        // including the name lookup.
        if (!m_statusSink || m_statusSink->ConnectResult(this, false)) {
            *delay = kConnectRetryDelayMs;
        } else {
            CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() Retry not set, so aborting");
            m_stop.exchange(true);
            *delay = 1;
        }
        return;
    case CG_CONN_IN:
        CGLog(CGLOG_IMPORTANT, "CGConnection::NetworkThreadProc() CG_CONN_IN Now STATE_ACTIVE");
        m_state = STATE_ACTIVE;
        m_everActive = true;
        DiscardReceived();
        *delay = 0;
        return;
    default:
        CGLog(CGLOG_ERROR,
              "CGConnection::NetworkThreadProc() STATE_INITIAL bad switch result. Terminating thread.");
        // The thread cannot wait for itself, so it only sets the flag and lets ThreadLoop fall out
        // of its loop.
        m_stop.exchange(true);
        *delay = 1;
        return;
    }
}

// Starts a connection attempt without waiting for it. True means only that a socket exists and the
// attempt was made; StepConnecting learns the outcome. On false no socket is left open. Only the
// first address of the lookup is tried.
bool CCGConnection::CreateOutSocket()
{
    if (m_host.empty() || m_service.empty() || m_transportKind != TRANSPORT_STREAM) {
        CGLog(CGLOG_CRITICAL, "CGConnection::CreateOutSocket() bad parameters");
        return false;
    }
    addrinfo* addresses = nullptr;
    if (osa_getaddrinfo(m_host.c_str(), m_service.c_str(), &addresses) != 0 || !addresses) {
        CGLog(CGLOG_ERROR, "CGConnection::CreateOutSocket() getaddrinfo() failed");
        if (addresses)
            osa_freeaddrinfo(addresses);
        CloseSocket();
        return false;
    }
    bool ok = false;
    m_socket = osa_socket_create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == OSA_INVALID_SOCKET) {
        CGLog(CGLOG_ERROR, "CGConnection::CreateOutSocket() osa_socket_create() failed");
    } else if (!SetSocketOptions()) {
        CGLog(CGLOG_ERROR, "CGConnection::CreateOutSocket() SetSocketOptions() failed");
    } else {
        // The socket is already non-blocking, so a connect normally returns -1 with a pending
        // error, which is no failure.
        if (osa_socket_connect(m_socket, addresses->ai_addr, addresses->ai_addrlen) == -1 &&
            !osa_socket_connect_pending(osa_socket_error())) {
            // The attempt goes on: the failure shows in the connecting state.
            CGLog(CGLOG_ERROR, "CGConnection::CreateOutSocket() osa_socket_connect() failed");
        }
        ok = true;
    }
    // Freed only now because the connect call reads the address out of this list.
    osa_freeaddrinfo(addresses);
    if (!ok)
        CloseSocket();
    return ok;
}

// Looks up the local address, then creates, configures, binds and listens, stopping at the first
// step that fails. On false the socket is closed again, so StepInitial can retry from nothing.
bool CCGConnection::CreateListenSocket(const char* service)
{
    addrinfo* addresses = nullptr;
    const char* host = m_host.empty() ? nullptr : m_host.c_str();
    if (osa_getaddrinfo(host, service, &addresses) != 0 || !addresses) {
        LogNumbered(CGLOG_IMPORTANT, 524, "CGConnection::CreateListenSocket() getaddrinfo() failed");
        if (addresses)
            osa_freeaddrinfo(addresses);
        return false;
    }
    bool ok = false;
    m_socket = osa_socket_create(addresses->ai_family, addresses->ai_socktype, addresses->ai_protocol);
    if (m_socket == OSA_INVALID_SOCKET) {
        LogNumbered(CGLOG_IMPORTANT, 518, "CGConnection::CreateListenSocket() osa_create_socket() failed");
    } else if (!SetSocketOptions()) {
        CGLog(CGLOG_ERROR, "CGConnection::CreateListenSocket() SetSocketOptions() failed");
    } else if (osa_socket_bind(m_socket, addresses->ai_addr, addresses->ai_addrlen) == -1) {
        CGLog(CGLOG_ERROR, "CGConnection::CreateListenSocket() osa_socket_bind() failed");
    } else if (osa_socket_listen(m_socket, 2147483647) == -1) {  // the system's maximum backlog
        CGLog(CGLOG_ERROR, "CGConnection::CreateListenSocket() osa_socket_listen() failed");
    } else {
        ok = true;
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        // Asks the system for the port really bound, which matters for service "0", where the
        // system picks one. If the query fails or the address is not IPv4, m_listeningPort keeps
        // its earlier value.
        if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0 && bound.sin_family == AF_INET)
            m_listeningPort = ntohs(bound.sin_port);
    }
    osa_freeaddrinfo(addresses);
    if (!ok)
        CloseSocket();
    return ok;
}

// Waits for a caller and accepts at most one connection per pass; with a delay of zero the next
// pass takes the next one at once. A time-out or a stop request leaves the state as it is, and a
// failed accept costs a 13 ms pause but keeps the listener open.
void CCGConnection::StepListening(int* delay)
{
    const int state = WaitSocket(true, false, true, kWaitMs);
    if (state == -1 || (state & CGSOCK_EXCEPTION)) {
        CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_LISTENING TestSocketState() returned exception, "
                           "disconnect");
        m_state = STATE_DISCONNECT;
        *delay = kListenExceptionDelayMs;
        return;
    }
    if (!(state & CGSOCK_READABLE)) {
        *delay = 1;
        return;
    }
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);  // room for a 16-byte IPv4 address
    const osa_socket_t accepted = osa_socket_accept(m_socket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (accepted == OSA_INVALID_SOCKET) {
        CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_LISTENING osa_socket_accept() failed");
        *delay = kAcceptFailedDelayMs;
        return;
    }
    std::unique_ptr<CCGConnection> connection =
        CreateFromSocket(this, accepted, reinterpret_cast<sockaddr*>(&peer), peerLength);
    if (!connection) {
        CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_LISTENING allocation failed");
        // CreateFromSocket gave up without taking the socket, so the accepted descriptor is still
        // this function's to close.
        osa_socket_close(accepted);
    } else if (m_newConnectionSink) {
        CGLog(CGLOG_IMPORTANT, "CGConnection::NetworkThreadProc() STATE_LISTENING connection received");
        // Ownership passes to the sink here. The new connection's thread is not started by this
        // code.
        m_newConnectionSink->AddConnection(std::move(connection));
    } else {
        CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_LISTENING no connection sink");
        connection.reset();  // closes the accepted socket with it
    }
    *delay = 0;
}

// Wraps an accepted socket in a new connection. Ownership of the socket moves to the result only
// on success; when null is returned the caller must still close it.
std::unique_ptr<CCGConnection> CCGConnection::CreateFromSocket(CCGConnection* listener, osa_socket_t socket,
                                                               const sockaddr* peer, socklen_t peerLength)
{
    // Log lines carry the listener's letter, because the new connection has no mode of its own
    // until further down.
    const char* letter = listener ? listener->ModeLetter() : "?";
    std::unique_ptr<CCGConnection> connection(new (std::nothrow) CCGConnection());
    if (!connection) {
        CGLog(CGLOG_ERROR, "%d:%s:%s", 265, letter, "CCGConnection::CreateFromSocket() Allocate failed");
        return nullptr;
    }
    connection->m_socket = socket;
    if (!connection->SetSocketOptions()) {
        CGLog(CGLOG_ERROR, "%d:%s:%s", 275, letter, "CCGConnection::CreateFromSocket() SetSocketOptions() failed");
        // Must happen before the return: the unique_ptr destroys the connection there, and its
        // destructor would close a descriptor that the caller closes again.
        connection->m_socket = OSA_INVALID_SOCKET;  // the caller still owns it
        return nullptr;
    }
    connection->m_mode = CG_CONN_IN;
    connection->m_transportKind = listener ? listener->m_transportKind : TRANSPORT_STREAM;
    if (peer) {
        char host[kMaxHost + 1] = {};
        char service[kMaxService + 1] = {};
        // Numeric forms need no name lookup, so a slow DNS server cannot hold up the listener's
        // thread.
        int flags = NI_NUMERICHOST | NI_NUMERICSERV;
        if (connection->m_transportKind == TRANSPORT_DATAGRAM)
            flags |= NI_DGRAM;
        if (getnameinfo(peer, peerLength, host, sizeof(host), service, sizeof(service), flags) == 0) {
            connection->m_host = host;
            connection->m_service = service;
        } else {
            // Not fatal: the connection works without the peer's name, and only m_host and
            // m_service stay unset.
            CGLog(CGLOG_ERROR, "%d:%s:%s", 297, letter, "CCGConnection::CreateFromSocket() getnameinfo() failed");
        }
    }
    return connection;
}

// Waits for the pending connect to settle, which select shows as a writable socket. If neither
// result comes within the wait, the state does not change and the next pass waits again. The sink
// is called on this connection's thread, before the state changes.
void CCGConnection::StepConnecting()
{
    const int state = WaitSocket(false, true, true, kWaitMs);
    if (state == -1 || (state & CGSOCK_EXCEPTION)) {
        CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_CONNECTING TestSocketState() failed / socket "
                           "exception. moving to STATE_DISCONNECT");
        if (m_statusSink)
            m_statusSink->ConnectResult(this, false);
        m_state = STATE_DISCONNECT;
    } else if (state & CGSOCK_WRITEABLE) {
        if (m_statusSink)
            m_statusSink->ConnectResult(this, true);
        CGLog(CGLOG_IMPORTANT,
              "CGConnection::NetworkThreadProc() STATE_CONNECTING with CGSOCK_WRITEABLE : result was %d : moving to "
              "STATE_ACTIVE",
              state);
        m_everActive = true;
        m_state = STATE_ACTIVE;
        // A new link starts a new byte stream, so half a packet from an earlier one must not be
        // joined to it.
        DiscardReceived();
    }
}

// One pass of a live link: deliver leftover bytes, pick an item to send, wait for the socket, then
// send before receiving. The wait has three forms: with a backlog a short one without read
// interest, with nothing to send one that a queued packet can end, and otherwise one for both
// reading and writing.
void CCGConnection::StepActive()
{
    CGLogTopic(g_logLevelConnectionThread, "ConnectionThread: STATE_ACTIVE");
    // A receiver that cannot take more: the socket is left unread, so the
    // peer's TCP window closes and it waits. Sending and stopping go on.
    bool backlogged = m_receiver && m_receiver->IsReceiveBacklogged();
    if (!backlogged && m_receiveStart < m_receiveEnd) {
        // Bytes a backlog left behind go before anything new is read.
        DeliverReceived();
        if (m_state.load() != STATE_ACTIVE)
            return;
        // Bytes still in the buffer mean that the receiver filled up again during the delivery, so
        // the socket stays unread for this pass as well.
        backlogged = m_receiveStart < m_receiveEnd;
    }
    bool idle;
    {
        // Looking at the lists and setting the flag happen under one lock. Otherwise a packet
        // queued between the two would find the flag unset, send no signal and lie there until the
        // wait timed out.
        CCritSectLock lock(m_transmitLock);
        if (!m_current)
            TakeNextTransmitItem();
        idle = !m_current;
        // Stays false during a backlog, because that wait does not watch the send event; a packet
        // queued meanwhile is found after 10 ms at the latest by the next pass.
        m_waitingOnEvents = idle && !backlogged;
    }
    int state;
    // Write interest is asked for only when there is an item. An idle socket is nearly always
    // writable, so select would return at once and the thread would spin.
    if (backlogged)
        state = WaitSocket(false, !idle, true, kBackloggedPollMs);
    else
        state = idle ? TestSocketStateAndEvent() : WaitSocket(true, true, true, kWaitMs);
    if (state == -1 || (state & CGSOCK_EXCEPTION)) {
        CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_ACTIVE select failed / socket exception");
        m_state = STATE_DISCONNECT;
        return;
    }
    if (state & CGSOCK_WRITEABLE) {
        TransmitData();
        // A failed send has moved the state to disconnect, and nothing more may be read from that
        // socket.
        if (m_state.load() != STATE_ACTIVE)
            return;
    }
    if (state & CGSOCK_READABLE)
        ReceiveData();
    // A caller event or a time-out needs nothing more: the next pass takes
    // the queued item.
}

// The wait of an idle link: it ends on socket input, a queued packet, a stop request or the
// time-out. Write interest is left out since there is nothing to send. Returns -1 on failure, 0 on
// time-out or stop, otherwise the CGSOCK bits.
int CCGConnection::TestSocketStateAndEvent()
{
    osa_fd_set readSet;
    osa_fd_zero(&readSet);
    osa_fd_add(m_socket, &readSet);
    osa_fd_add(m_sendEvent, &readSet);
    osa_fd_add(m_stopEvent, &readSet);
    // Splits the wait into seconds and microseconds: 1009 ms become 1 s and 9000 us.
    const osa_timeval timeout{static_cast<long>(kWaitMs / 1000), static_cast<long>((kWaitMs % 1000) * 1000)};
    const int ready = osa_socket_select(0, &readSet, nullptr, nullptr, &timeout);
    int result = 0;
    if (ready < 0) {
        CGLog(CGLOG_ERROR, "CGConnection::TestSocketStateAndEvent() WSAWaitForMultipleEvents() failed");
        result = -1;
    } else if (ready == 0 || osa_fd_isset(m_stopEvent, &readSet)) {
        CGLog(CGLOG_TRACE, "CGConnection: Wait timeout");
    } else {
        if (osa_fd_isset(m_socket, &readSet)) {
            // Data, or the peer's close: the read that follows tells which.
            CGLog(CGLOG_TRACE, "CGConnection: Event - network event");
            result |= CGSOCK_READABLE;
        }
        if (osa_fd_isset(m_sendEvent, &readSet)) {
            CGLog(CGLOG_TRACE, "CGConnection: Event - caller event");
            result |= CGSOCK_CALLER_EVENT;
            // Cleared only once seen, not before every wait: a signal that
            // lands after the lists were looked at still ends this wait, and
            // an idle pass costs no extra system call.
            ResetEvent(m_sendEvent);
        }
    }
    // From here on callers queue without the cost of a signal, since the thread looks at the lists
    // again before its next wait. A signal that lands between the reset and this line only ends
    // the next idle wait early.
    CCritSectLock lock(m_transmitLock);
    m_waitingOnEvents = false;
    return result;
}

// Sends from the current item until five items are done, the lists are empty, the socket is full
// or the link fails. The lock is held only to change items and not during the send, so callers can
// go on queueing while the system call runs.
void CCGConnection::TransmitData()
{
    int completed = 0;
    while (completed < kItemsPerPass && m_current && m_state.load() == STATE_ACTIVE) {
        const uint32_t remaining = m_current->size - m_currentSent;
        // An item holds at least one packet header and a finished item is replaced at once, so
        // zero bytes left means the bookkeeping is broken. The link is dropped, as a loop sending
        // nothing would never end.
        if (remaining < 1) {
            LogNumbered(CGLOG_ERROR, 929, "CGConnection::TransmitData() attempt to send 0 size");
            CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_ACTIVE send() socket error. STATE_DISCONNECT");
            m_state = STATE_DISCONNECT;
            return;
        }
        const int sent = osa_socket_send(m_socket, reinterpret_cast<const char*>(m_current->data.get()) + m_currentSent,
                                         static_cast<int>(remaining), 0);
        if (sent < 0) {
            const int error = osa_socket_error();
            if (osa_socket_would_block(error))
                return;  // the item stays current for the next pass
            CGLog(CGLOG_ERROR, "CCGConnection::TransmitData(): osa_socket_send() error was %d", error);
            CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_ACTIVE send() socket error. STATE_DISCONNECT");
            m_state = STATE_DISCONNECT;
            return;
        }
        // The socket may take only a part: of 1000 bytes it accepts 600, then the next turn sends
        // the remaining 400 from offset 600. The position survives across passes in m_currentSent.
        m_currentSent += static_cast<uint32_t>(sent);
        if (m_currentSent >= m_current->size) {
            CCritSectLock lock(m_transmitLock);
            m_current.reset();
            TakeNextTransmitItem();
            ++completed;
        }
    }
}

// Reads the socket at most once per call and hands the bytes on. A failure or the peer's close
// moves the state to disconnect, while a read that would block just returns.
void CCGConnection::ReceiveData()
{
    // New bytes go to the start of the buffer, so reading is allowed only when it is empty;
    // otherwise packets not yet delivered would be overwritten.
    if (m_receiveStart == m_receiveEnd && m_state.load() == STATE_ACTIVE &&
        !(m_receiver && m_receiver->IsReceiveBacklogged())) {
        const int got = osa_socket_recv(m_socket, reinterpret_cast<char*>(m_receiveBuffer.get()),
                                        static_cast<int>(kReceiveBufferBytes), 0);
        if (got < 0) {
            const int error = osa_socket_error();
            if (osa_socket_would_block(error))
                return;
            CGLog(CGLOG_ERROR, "CCGConnection::ReceiveData(): osa_socket_recv() error was %d", error);
        } else if (got == 0) {
            CGLog(CGLOG_ERROR, "CCGConnection::ReceiveData(): socket disconnected");
        }
        if (got <= 0) {
            LogNumbered(CGLOG_ERROR, 912, "CGConnection::ReceiveData() osa_socket_recv() failed/disconnect");
            CGLog(CGLOG_ERROR,
                  "CGConnection::NetworkThreadProc() STATE_ACTIVE ReceiveData() socket error. STATE_DISCONNECT");
            m_state = STATE_DISCONNECT;
            return;
        }
        m_receiveStart = 0;
        m_receiveEnd = static_cast<size_t>(got);
    }
    DeliverReceived();
}

// Cuts the buffered bytes into packets and passes them on in batches of up to 64, in the order
// they came. It ends when the bytes run out, the receiver has no room, a size is bad or the state
// changes. Without a receiver the packets are cut and dropped.
void CCGConnection::DeliverReceived()
{
    // The batch refers to these local headers and to payloads in the receive buffer or the reader,
    // so the receiver may use them only during its call and must copy what it keeps.
    CGNetHeader headers[kReceiveBatch];
    CGPacketRef batch[kReceiveBatch];
    size_t count = 0;
    size_t limit = 0;  // of this batch: the receiver's room at its start
    auto flush = [&] {
        if (count > 0 && m_receiver)
            m_receiver->ReceivePackets(this, batch, count);
        count = 0;
    };
    while (m_receiveStart < m_receiveEnd && m_state.load() == STATE_ACTIVE) {
        // Asked once per batch: a full receiver leaves the rest buffered.
        if (count == 0) {
            // With room for 10 packets the batch ends at 10, with room for 500 it ends at 64.
            limit = m_receiver ? std::min(kReceiveBatch, m_receiver->ReceiveRoom()) : kReceiveBatch;
            if (limit == 0)
                break;
        }
        const uint8_t* data = m_receiveBuffer.get() + m_receiveStart;
        size_t size = m_receiveEnd - m_receiveStart;
        // Must be asked before the cut, which changes the reader's state. True means that this
        // packet began in an earlier read and is being completed now.
        const bool assembled = m_reader.IsPartial();
        const CGPacketReader::Status status = m_reader.Cut(&data, &size);
        // The cut leaves in size what it has not used. With 100 bytes buffered from 0 and a packet
        // of 26, size becomes 74 and the next packet starts at 26.
        m_receiveStart = m_receiveEnd - size;
        // Only the beginning of a packet was left. The reader keeps it and the next read supplies
        // the rest; whole packets already in the batch go out in the flush after the loop.
        if (status == CGPacketReader::kNeedMore)
            break;
        if (status == CGPacketReader::kBadSize) {
            flush();  // the packets before it were good
            CGLog(CGLOG_ERROR, "CGConnection::NetworkThreadProc() STATE_ACTIVE Bad data size in header. STATE_DISCONNECT");
            // The stream has no marker to find the next packet by, so after one bad size the
            // position is lost and only a new link helps.
            m_state = STATE_DISCONNECT;
            return;
        }
        // The header is copied because the reader uses the same one for the next packet while this
        // batch is still being filled.
        headers[count] = m_reader.Header();
        batch[count] = CGPacketRef{&headers[count], m_reader.Payload()};
        ++count;
        m_reader.Consume();
        // An assembled payload lives in the reader, which the next cut may
        // overwrite: it goes on its own, at once.
        if (assembled || count == limit)
            flush();
    }
    flush();
    // Marks the buffer as empty, which allows the next read. If bytes remain, the positions stay
    // and StepActive treats the link as backlogged.
    if (m_receiveStart == m_receiveEnd)
        m_receiveStart = m_receiveEnd = 0;
}

// Drops the half-assembled packet together with the unread bytes. Both belong to one stream
// position, so clearing only one of them would put the packet boundaries out of step.
void CCGConnection::DiscardReceived()
{
    m_reader.Reset();
    m_receiveStart = m_receiveEnd = 0;
}

// Cleans up after a lost link or a failed listener or connect, then either goes back to the
// initial state or ends the thread. The transmit lists are kept, so packets queued while the link
// is down go out on the next one.
void CCGConnection::StepDisconnect(int* delay)
{
    CGLog(CGLOG_IMPORTANT, "CGConnection::NetworkThreadProc() STATE_DISCONNECT");
    DiscardReceived();
    CloseSocket();
    {
        // A partly sent item must never continue on another socket; one not
        // yet started can go out whole on the next link.
        CCritSectLock lock(m_transmitLock);
        // An item of 500 bytes with 200 sent is dropped whole, since its last 300 would look like
        // the start of a packet to the new peer.
        if (m_current && m_currentSent > 0)
            m_current.reset();
        m_currentSent = 0;
    }
    if (RetriesAfterDisconnect()) {
        CGLog(CGLOG_IMPORTANT, "CGConnection::NetworkThreadProc() : Attempt to retry : STATE_DISCONNECT to STATE_INITIAL");
        m_state = STATE_INITIAL;
        *delay = kReconnectDelayMs;
    } else {
        CGLog(CGLOG_IMPORTANT, "CGConnection::NetworkThreadProc() : STATE_DISCONNECT : stopping thread");
        m_stop.exchange(true);
        *delay = 0;
    }
    // Called last and for both outcomes, so the sink finds the socket closed and the next state or
    // the stop flag already set.
    if (m_statusSink)
        m_statusSink->ConnectionEnded(this);
}

int CCGConnection::TestSocketState(osa_socket_t socket, bool read, bool write, bool exception, uint32_t ms)
{
    osa_fd_set readSet, writeSet, exceptSet;
    osa_fd_zero(&readSet);
    osa_fd_zero(&writeSet);
    osa_fd_zero(&exceptSet);
    if (read)
        osa_fd_add(socket, &readSet);
    if (write)
        osa_fd_add(socket, &writeSet);
    if (exception)
        osa_fd_add(socket, &exceptSet);
    const osa_timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    const int ready = osa_socket_select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr,
                                        exception ? &exceptSet : nullptr, &timeout);
    if (ready == -1) {
        CGLog(CGLOG_ERROR, "CGConnection::TestSocketState() osa_socket_select() failed");
        return -1;
    }
    if (ready == 0)
        return 0;
    int result = 0;
    if (read && osa_fd_isset(socket, &readSet))
        result |= CGSOCK_READABLE;
    if (write && osa_fd_isset(socket, &writeSet))
        result |= CGSOCK_WRITEABLE;
    if (exception && osa_fd_isset(socket, &exceptSet))
        result |= CGSOCK_EXCEPTION;
    return result;
}

// Waits for the chosen kinds of readiness on this connection's socket, and in every case for the
// stop event too, so that no wait delays a shutdown. Returns -1 if select fails, 0 for a time-out
// or a stop, otherwise the CGSOCK bits that apply.
int CCGConnection::WaitSocket(bool read, bool write, bool exception, uint32_t ms)
{
    osa_fd_set readSet, writeSet, exceptSet;
    osa_fd_zero(&readSet);
    osa_fd_zero(&writeSet);
    osa_fd_zero(&exceptSet);
    if (read)
        osa_fd_add(m_socket, &readSet);
    if (write)
        osa_fd_add(m_socket, &writeSet);
    if (exception)
        osa_fd_add(m_socket, &exceptSet);
    osa_fd_add(m_stopEvent, &readSet);
    const osa_timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    // The read set is passed even when reading was not asked for, because it carries the stop
    // event.
    const int ready = osa_socket_select(0, &readSet, write ? &writeSet : nullptr, exception ? &exceptSet : nullptr,
                                        &timeout);
    if (ready == -1) {
        CGLog(CGLOG_ERROR, "CGConnection::TestSocketState() osa_socket_select() failed");
        return -1;
    }
    if (ready == 0 || osa_fd_isset(m_stopEvent, &readSet))
        return 0;  // a stop request reads as a time-out; the loop then ends
    int result = 0;
    // The read flag limits the result to what was asked for: under a backlog the caller must not
    // be told of readable data.
    if (read && osa_fd_isset(m_socket, &readSet))
        result |= CGSOCK_READABLE;
    if (write && osa_fd_isset(m_socket, &writeSet))
        result |= CGSOCK_WRITEABLE;
    if (exception && osa_fd_isset(m_socket, &exceptSet))
        result |= CGSOCK_EXCEPTION;
    return result;
}

// Applies every option even after one has failed, and returns true only if all succeeded. The
// callers treat false as a failed socket and give it up.
bool CCGConnection::SetSocketOptions()
{
    const int bufferBytes = kSocketBufferBytes;
    const int on = 1;
    bool ok = true;
    ok &= osa_socket_setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes)) == 0;
    ok &= osa_socket_setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes)) == 0;
    ok &= osa_socket_setsockopt(m_socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0;
    // Small control packets go out at once.
    ok &= osa_socket_setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
    if (m_mode == CG_CONN_LISTEN)
        ok &= osa_socket_setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
    // The connect, send and receive paths all count on this: a blocking socket would hold the
    // thread inside a system call, where the stop event cannot reach it.
    ok &= osa_socket_set_nonblocking(m_socket, true) == 0;
    return ok;
}

// Sends a single packet as a batch of one. The reference to the header is needed only during the
// call, as the bytes are copied.
bool CCGConnection::TransmitPacket(int priority, const CGNetHeader& header, const uint8_t* payload)
{
    const CGPacketRef packet{&header, payload};
    return TransmitPackets(priority, &packet, 1);
}

// Copies all packets, header after header with its payload, into one item and queues that. The
// batch is accepted or refused as a whole, no other packet can come between its parts, and the
// caller may free its memory on return. True means queued, not sent.
bool CCGConnection::TransmitPackets(int priority, const CGPacketRef* packets, size_t count)
{
    // The priority is used directly as the index of one of three lists.
    if (priority < 0 || priority > 2) {
        CGLog(CGLOG_ERROR, "CGConnection::TransmitPacket() priority %d outside 0-2 refused", priority);
        return false;
    }
    if (!packets || count == 0)
        return false;
    // Summed in 64 bits so that a huge batch cannot wrap round to a small size and pass the check
    // below. With 6-byte headers, payloads of 10 and 0 bytes give 16 + 6 = 22.
    uint64_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!packets[i].header || (packets[i].header->length > 0 && !packets[i].payload)) {
            CGLog(CGLOG_ERROR, "CGConnection::TransmitPacket() packet without its payload refused");
            return false;
        }
        size += kCGNetHeaderSize + static_cast<uint64_t>(packets[i].header->length);
    }
    if (size > UINT32_MAX) {
        CGLog(CGLOG_ERROR, "CGConnection::TransmitPacket() packet of %llu bytes refused",
              static_cast<unsigned long long>(size));
        return false;
    }
    std::unique_ptr<TransmitItem> item(new (std::nothrow) TransmitItem());
    if (!item) {
        LogNumbered(CGLOG_ERROR, 1044, "CGConnection::TransmitPacket() Allocate packet failed");
        return false;
    }
    item->size = static_cast<uint32_t>(size);
    item->data.reset(new (std::nothrow) uint8_t[item->size]);
    if (!item->data) {
        LogNumbered(CGLOG_ERROR, 1037, "CGConnection::TransmitPacket() Allocate data failed");
        return false;
    }
    uint8_t* out = item->data.get();
    for (size_t i = 0; i < count; ++i) {
        // The header goes out as it lies in memory, so its fields must already have the form the
        // peer expects.
        std::memcpy(out, packets[i].header, kCGNetHeaderSize);
        out += kCGNetHeaderSize;
        if (packets[i].header->length > 0) {
            std::memcpy(out, packets[i].payload, packets[i].header->length);
            out += packets[i].header->length;
        }
    }
    return EnqueueTransmitItem(priority, std::move(item));
}

// Adds the item to its list, or refuses it when the three lists together have reached the limit:
// with a limit of 100 the item that finds 99 waiting is taken and the next is refused. The item
// being sent is not counted. A refused item is freed with the parameter.
bool CCGConnection::EnqueueTransmitItem(int priority, std::unique_ptr<TransmitItem> item)
{
    {
        CCritSectLock lock(m_transmitLock);
        const size_t queued = m_transmitLists[0].size() + m_transmitLists[1].size() + m_transmitLists[2].size();
        if (queued < m_transmitLimit.load()) {
            m_transmitLists[priority].push_back(std::move(item));
            // Signalled only while the thread sleeps in the idle wait, which saves a system call
            // per packet when it is busy.
            if (m_waitingOnEvents)
                SignalEvent(m_sendEvent);
            return true;
        }
    }
    // Counted and logged after the lock is released, so that logging does not hold up the sending
    // thread or other callers.
    m_refusedTransmits.fetch_add(1);
    static const std::string kName = "packets (transmit lists full)";
    static const std::string kText = "CGConnection::TransmitPacket() transmit lists full: packet refused";
    m_refusalLines.LogDrop(0, kName, CGLOG_WARNING, kText, osa_get_monotonic_ms());
    return false;
}

// Counts the waiting items of all priorities, not their packets or bytes. The item being sent has
// left its list and is not included.
size_t CCGConnection::GetQueuedTransmitItems()
{
    CCritSectLock lock(m_transmitLock);
    return m_transmitLists[0].size() + m_transmitLists[1].size() + m_transmitLists[2].size();
}

// Takes the oldest item of the highest priority that has one, 2 before 1 before 0, so a lower list
// waits as long as a higher one is filled. The caller holds m_transmitLock and has emptied
// m_current, which stays empty if all lists are.
void CCGConnection::TakeNextTransmitItem()
{
    for (int priority = 2; priority >= 0; --priority) {
        auto& list = m_transmitLists[priority];
        if (!list.empty()) {
            m_current = std::move(list.front());
            list.pop_front();
            m_currentSent = 0;
            return;
        }
    }
}

// Makes the eventfd readable, which ends a select that watches it. An eventfd takes writes of
// exactly eight bytes, hence the 64-bit value.
void CCGConnection::SignalEvent(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never reached here) or EAGAIN still leaves it readable.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof(one));
}

void CCGConnection::ResetEvent(int fd)
{
    if (fd < 0)
        return;
    // One read returns the whole counter and sets it to zero, so many signals since the last wait
    // are cleared together. No packet is lost by that, as the lists hold the work and the event
    // only says to look.
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t got = ::read(fd, &value, sizeof(value));
}

const char* CCGConnection::ModeLetter() const
{
    switch (m_mode) {
    case CG_CONN_LISTEN: return "L";
    case CG_CONN_OUT: return "O";
    case CG_CONN_IN: return "I";
    default: return "?";
    }
}

// Puts the number and the mode letter before the text: number 524 on a listener gives "524:L:" and
// then the message. CreateFromSocket is called without an object of its own and writes the same
// form by hand.
void CCGConnection::LogNumbered(int level, int number, const char* text) const
{
    CGLog(level, "%d:%s:%s", number, ModeLetter(), text);
}
