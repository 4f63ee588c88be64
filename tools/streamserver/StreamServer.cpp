/*
 * Serves one TCP client at a time on a loopback address, with an optional pair of UDP sockets for
 * RTP and RTCP, from a single polling thread. Callers on other threads queue packets in m_outgoing
 * under m_mutex and wake the poll; Run moves those that are due to m_writeBuffer and writes them.
 * RTP sends skip that queue and leave on the calling thread. Received TCP bytes go through the
 * deframer to the record, the observer and then React, which answers them. Waiting callers sleep
 * on m_changed. Methods ending in Locked expect m_mutex to be held.
 */
#include "tools/streamserver/StreamServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

namespace streamserver {

namespace {

// The loop wakes at least this often to send due packets and pings.
constexpr int kIdleWaitMs = 100;
// One read takes at most this much; poll reports the socket again while more is waiting, so longer
// input is spread over several turns.
constexpr size_t kReadChunk = 4096;
// Attempts at finding a free RTP port whose next port is free too.
constexpr int kRtpPortAttempts = 50;
// The server's own peer type in its hellos comes from the configuration;
// its RTP packets carry this payload type, as the client's do.
constexpr uint8_t kEnginePayloadType = 127;

int OpenUdp(uint32_t ip, uint16_t port, uint16_t* bound)
{
    // Held alone, then shared with the client, which binds the same numbers
    // on every address (see the header).
    return BindUdpSocket(ip, port, bound, true);
}

// Yields 1 to 0x7FFFFFFF. Zero is drawn again because a hello number of 0 means "not known yet"
// elsewhere in this class. The lock covers the one device shared by all servers in the process.
uint32_t RandomNonZero()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    static std::random_device device;
    uint32_t value = 0;
    while (value == 0)
        value = static_cast<uint32_t>(device()) & 0x7FFFFFFFu;
    return value;
}

}  // namespace

StreamServer::StreamServer(ServerConfig config) : m_config(config) {}

StreamServer::~StreamServer()
{
    // Joins the thread first: destroying a std::thread that is still joinable ends the program.
    Stop();
}

// Taken from the steady clock, so due times and intervals do not jump when the wall clock is set.
uint64_t StreamServer::NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Opens every socket on the caller's thread before the server thread exists, so the port is known
// once this returns true. A failure closes whatever was opened and leaves the object ready for
// another try; a call while the thread is running returns false and changes nothing.
bool StreamServer::Start()
{
    if (m_thread.joinable())
        return false;
    // Non-blocking, because a client can vanish between poll and accept4, and a blocking accept
    // would then stall the whole loop.
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return false;
    const int on = 1;
    // Lets a restarted server take the same port while old connections on it are still in
    // TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only: a test peer, never a public service.
    if (inet_pton(AF_INET, m_config.bindAddress.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    const uint32_t bindIp = ntohl(address.sin_addr.s_addr);
    address.sin_port = htons(m_config.port);
    socklen_t length = sizeof(address);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listenFd, 8) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    // With a configured port of 0 the kernel picks one, and getsockname has just written it into
    // address.
    m_port = ntohs(address.sin_port);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0 || (m_config.rtp && !OpenRtp(bindIp))) {
        CloseRtp();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        ::close(m_listenFd);
        m_listenFd = m_wakeFd = -1;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the thread starts, or a server started again after Stop would leave its
        // loop at once.
        m_stop = false;
    }
    m_thread = std::thread(&StreamServer::Run, this);
    return true;
}

// Raises the flag, wakes the poll and joins before closing anything, since the thread uses these
// descriptors until it ends. It must not be called from an observer, which runs on the thread
// being joined. A second call returns at the first test.
void StreamServer::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    Wake();
    m_thread.join();
    // With the thread gone, the caller may touch the client socket and its buffers.
    if (m_clientFd >= 0)
        CloseClientSocket();
    ::close(m_listenFd);
    ::close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
    CloseRtp();
}

std::string StreamServer::Address() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.bindAddress + ":" + std::to_string(m_port);
}

// Looks for two neighbouring ports: the kernel picks the first and the next number is then tried.
// If it picks 40000 and 40001 is taken, 40000 is closed and another attempt starts.
bool StreamServer::OpenRtp(uint32_t ip)
{
    for (int attempt = 0; attempt < kRtpPortAttempts; ++attempt) {
        uint16_t port = 0;
        const int rtp = OpenUdp(ip, 0, &port);
        if (rtp < 0)
            continue;
        // The client refuses ports below 1024 and needs the next port for RTCP.
        uint16_t rtcpPort = 0;
        const int rtcp = port >= 1024 && port < 65535 ? OpenUdp(ip, static_cast<uint16_t>(port + 1), &rtcpPort) : -1;
        if (rtcp >= 0) {
            m_rtpFd = rtp;
            m_rtcpFd = rtcp;
            m_rtpPort = port;
            std::lock_guard<std::mutex> lock(m_mutex);
            // A configured number makes the handshake predictable for a test; 0 asks for a random
            // one.
            m_serverHelloNumber = m_config.helloNumber ? m_config.helloNumber : RandomNonZero();
            m_rtpSsrc = RandomNonZero();
            m_rtpSequence = static_cast<uint16_t>(RandomNonZero());
            m_rtpTimestamp = RandomNonZero();
            return true;
        }
        ::close(rtp);
        if (rtcp >= 0)
            ::close(rtcp);
    }
    return false;
}

void StreamServer::CloseRtp()
{
    if (m_rtpFd >= 0)
        ::close(m_rtpFd);
    if (m_rtcpFd >= 0)
        ::close(m_rtcpFd);
    // Marked closed so that a second call does nothing and poll ignores both entries.
    m_rtpFd = m_rtcpFd = -1;
}

// Empties the socket in one go, taking the lock anew for each datagram so that other threads can
// get in between. The buffer is larger than the largest UDP payload over IPv4, so no datagram is
// cut.
void StreamServer::ReadRtp(int fd, bool rtcp)
{
    uint8_t datagram[65536];
    std::vector<ReceivedRtpPacket> observed;
    std::function<void(const ReceivedRtpPacket&)> observer;
    while (true) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t got = recvfrom(fd, datagram, sizeof(datagram), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (got < 0)
            break;
        const uint32_t fromIp = ntohl(from.sin_addr.s_addr);
        const uint16_t fromPort = ntohs(from.sin_port);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the TCP client may talk to the RTP ports, as the client accepts
        // only its server.
        if (!m_clientConnected || fromIp != m_clientIp) {
            ++m_rtpRefused;
            continue;
        }
        if (rtcp)
            continue;  // the client sends no RTCP reports; nothing to record
        ReceivedRtpPacket packet;
        packet.fromIp = fromIp;
        packet.fromPort = fromPort;
        packet.atMs = NowMs();
        if (!DecodeRtp(datagram, static_cast<size_t>(got), &packet.rtp)) {
            // A datagram that is not RTP is still recorded, as Unknown, but teaches the server no
            // address.
            packet.kind = RtpPayloadKind::Unknown;
        } else {
            packet.kind = ClassifyRtpPayload(packet.rtp.payload);
            // Wherever the client's packets come from is where ours go.
            if (!m_clientRtpKnown)
                m_nextHelloMs = NowMs();
            // The first valid packet also makes a hello due at once. The address is stored again
            // with each valid packet, so a client that changes its port is followed.
            m_clientRtpKnown = true;
            m_clientRtpIp = fromIp;
            m_clientRtpPort = fromPort;
        }
        if (packet.kind == RtpPayloadKind::EnginePacket) {
            ByteReader reader(packet.rtp.payload);
            packet.type = reader.U16();
            const uint32_t length = reader.U32();
            packet.packetPayload.assign(packet.rtp.payload.begin() + kHeaderBytes,
                                        packet.rtp.payload.begin() + kHeaderBytes + length);
            HelloFields hello;
            if (packet.type == kHelloRtp && DecodeHello(packet.packetPayload, &hello)) {
                // The first non-zero number is kept for the whole connection; later hellos do not
                // replace it.
                if (m_clientHelloNumber == 0 && hello.senderNumber != 0) {
                    m_clientHelloNumber = hello.senderNumber;
                    m_nextHelloMs = NowMs();  // echo it at once
                }
                // Our own number coming back proves that the client has received one of our
                // hellos.
                if (hello.receiverNumber == m_serverHelloNumber)
                    m_handshakeSeen = true;
            }
        }
        observer = m_rtpObserver;
        if (observer)
            observed.push_back(packet);
        if (m_keepReceived)
            m_rtpReceived.push_back(std::move(packet));
        m_changed.notify_all();
    }
    // Outside the lock: the observer may call back into the server.
    for (const ReceivedRtpPacket& packet : observed)
        observer(packet);
}

// Sends nothing until the client's RTP address is known. The hello carries 0 as the receiver's
// number until the client has told us its own.
void StreamServer::SendDueHelloLocked(uint64_t now)
{
    if (!m_clientRtpKnown || m_config.helloIntervalMs == 0 || now < m_nextHelloMs)
        return;
    HelloFields hello;
    hello.peerType = m_config.peerType;
    hello.counter = static_cast<uint16_t>(m_helloCounter + 1);
    hello.senderNumber = m_serverHelloNumber;
    hello.receiverNumber = m_clientHelloNumber;
    if (SendRtpPayloadLocked(EncodePacket(kHelloRtp, EncodeHello(hello)), kEnginePayloadType, false)) {
        // Counted only when sent, so after a failure the same counter value is used again.
        ++m_helloCounter;
        ++m_hellosSent;
    }
    // Moved on even after a failure, which keeps the loop from retrying without pause.
    m_nextHelloMs = now + m_config.helloIntervalMs;
}

// Does not block, because the caller holds the mutex: when the socket has no room the datagram is
// lost and the result is false. It is also false without an RTP socket or a known client address.
bool StreamServer::SendRtpDatagramLocked(const Bytes& datagram)
{
    if (m_rtpFd < 0 || !m_clientRtpKnown)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(m_clientRtpIp);
    to.sin_port = htons(m_clientRtpPort);
    const ssize_t sent = sendto(m_rtpFd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    return sent == static_cast<ssize_t>(datagram.size());
}

// Wraps the payload in an RTP header using the connection-wide sequence, timestamp and source
// number. The timestamp is not advanced here.
bool StreamServer::SendRtpPayloadLocked(const Bytes& payload, uint8_t payloadType, bool marker)
{
    RtpFields rtp;
    rtp.payloadType = payloadType;
    rtp.marker = marker;
    rtp.sequence = m_rtpSequence;
    rtp.timestamp = m_rtpTimestamp;
    rtp.ssrc = m_rtpSsrc;
    rtp.payload = payload;
    if (!SendRtpDatagramLocked(EncodeRtp(rtp)))
        return false;
    // Advanced only after a successful send, so a datagram that never left makes no gap in the
    // numbers.
    ++m_rtpSequence;
    return true;
}

// Makes the poll in Run return early. Several calls before the thread wakes add up in the event
// counter and cost it one wake-up.
void StreamServer::Wake()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    // The result can be ignored: the write fails only when the counter is full, and the descriptor
    // is readable then anyway.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
}

// Each turn first decides under the lock what is due and how long to sleep, then writes, and polls
// only when there is nothing to write. Socket work and observers run without the lock, so callers
// on other threads are not held up by them.
void StreamServer::Run()
{
    pthread_setname_np(pthread_self(), "StreamServer");
    std::vector<uint8_t> unused;
    while (true) {
        // Shortened below to the nearest event: with a packet due in 30 ms and a ping in 500 ms,
        // poll waits 30 ms.
        int timeoutMs = kIdleWaitMs;
        bool wantWrite;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                break;
            const uint64_t now = NowMs();
            if (m_clientFd >= 0) {
                if (m_config.pingIntervalMs > 0 && now >= m_nextPingMs) {
                    QueueLocked(kPingRequest, BuildPingRequest());
                    // Counted from now and not from the missed time, so a late turn sends one ping
                    // instead of several.
                    m_nextPingMs = now + m_config.pingIntervalMs;
                }
                // Only the front moves, so a delayed packet holds back those
                // queued after it, as on one TCP stream.
                while (!m_closeAfterWrite && !m_outgoing.empty() && m_outgoing.front().dueMs <= now) {
                    Outgoing& next = m_outgoing.front();
                    m_writeBuffer.insert(m_writeBuffer.end(), next.bytes.begin(), next.bytes.end());
                    // Ends the loop above, so nothing queued behind a closing packet reaches the
                    // buffer; CloseClientSocket discards it.
                    m_closeAfterWrite = next.closeAfter;
                    m_resetOnClose = next.resetAfter;
                    m_outgoing.pop_front();
                }
                if (!m_outgoing.empty() && !m_closeAfterWrite) {
                    const uint64_t due = m_outgoing.front().dueMs;
                    timeoutMs = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(timeoutMs),
                                                                     due > now ? due - now : 0));
                }
                if (m_config.pingIntervalMs > 0)
                    timeoutMs = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(timeoutMs),
                                                                     m_nextPingMs > now ? m_nextPingMs - now : 0));
                SendDueHelloLocked(now);
                if (m_clientRtpKnown && m_config.helloIntervalMs > 0)
                    timeoutMs = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(timeoutMs),
                                                                     m_nextHelloMs > now ? m_nextHelloMs - now : 0));
            }
            // A closing marker without bytes leaves the buffer empty but must still reach
            // WriteClient, which does the closing.
            wantWrite = !m_writeBuffer.empty() || m_closeAfterWrite;
        }

        if (m_clientFd >= 0 && wantWrite) {
            WriteClient();
            continue;
        }

        // Negative descriptors (no RTP) are skipped by poll.
        pollfd entries[4] = {{m_wakeFd, POLLIN, 0}, {-1, POLLIN, 0}, {m_rtpFd, POLLIN, 0}, {m_rtcpFd, POLLIN, 0}};
        // The listening socket is watched only while there is no client, so a second client waits
        // in the backlog until the first has gone.
        entries[1].fd = m_clientFd >= 0 ? m_clientFd : m_listenFd;
        if (m_clientFd >= 0 && !m_writeBuffer.empty())
            entries[1].events |= POLLOUT;
        const int ready = poll(entries, 4, timeoutMs);
        // A signal only repeats the turn; any other poll failure ends the thread, and Stop still
        // has to be called to join it and close the sockets.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (entries[0].revents & POLLIN) {
            uint64_t value;
            // Reading resets the counter to zero; otherwise each later poll would return at once.
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof(value));
        }
        if (entries[2].revents & POLLIN)
            ReadRtp(m_rtpFd, false);
        if (entries[3].revents & POLLIN)
            ReadRtp(m_rtcpFd, true);
        // Hang-up and error flags go on to the read as well, where recv tells what happened.
        if (entries[1].revents == 0)
            continue;
        if (m_clientFd < 0)
            AcceptClient();
        else
            ReadClient();
    }
}

// Resets everything that belonged to the previous connection, then marks the new client as
// connected and wakes the waiting callers.
void StreamServer::AcceptClient()
{
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int on = 1;
    // Small packets such as pings would otherwise be held back to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    m_clientFd = fd;
    // A fresh one, so that half a packet left by the last client is not joined to this client's
    // first bytes.
    m_deframer = StreamDeframer();
    m_writeBuffer.clear();
    m_closeAfterWrite = false;
    m_resetOnClose = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This count doubles as the connection's number: the first client is 1, which leaves 0
        // free to mean none.
        ++m_accepted;
        m_clientConnected = true;
        m_bytesSent = 0;
        // The first ping comes one full interval after the accept.
        m_nextPingMs = NowMs() + m_config.pingIntervalMs;
        // A new client: its RTP address and hello number are learnt afresh.
        m_clientIp = ntohl(peer.sin_addr.s_addr);
        m_clientRtpKnown = false;
        m_clientHelloNumber = 0;
        m_handshakeSeen = false;
        m_helloCounter = 0;
        if (m_config.idOnAccept)
            QueueLocked(kId, BuildIdLocked());
    }
    m_changed.notify_all();
}

// Handles one chunk: the packets it completes are recorded, shown to the observer and answered, in
// that order. A return of 0 means that the client closed its side, and an error other than "try
// again" is treated the same way.
void StreamServer::ReadClient()
{
    uint8_t chunk[kReadChunk];
    const ssize_t got = recv(m_clientFd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        CloseClientSocket();
        return;
    }
    std::vector<Packet> packets;
    const bool framed = m_deframer.Feed(chunk, static_cast<size_t>(got), packets);
    int connection;
    std::function<void(const ReceivedPacket&)> observer;
    std::vector<ReceivedPacket> received;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only this thread accepts clients, so the count is still the number of the connection
        // just read.
        connection = m_accepted;
        observer = m_observer;
        for (Packet& packet : packets) {
            // The payload moves into the record, which is copied only when records are kept.
            ReceivedPacket record{connection, packet.type, std::move(packet.payload), NowMs()};
            if (m_keepReceived)
                m_received.push_back(record);
            received.push_back(std::move(record));
        }
        if (!framed)
            m_framingError = true;
    }
    // Waiters are woken before the observer and React run, so WaitForCount can return before the
    // answer to that packet is queued.
    m_changed.notify_all();
    for (const ReceivedPacket& packet : received) {
        // Called without the lock, so the observer may use the server's public methods; with it
        // held, they would deadlock.
        if (observer)
            observer(packet);
        // The reaction to an earlier packet of this chunk may have closed the socket, and nothing
        // more is answered then.
        if (m_clientFd < 0)
            return;
        React(packet);
    }
    // Done last, so the packets found before the framing broke are still handled.
    if (!framed && m_clientFd >= 0)
        CloseClientSocket();
}

// Sends until the buffer is empty or the socket is full. With 5000 bytes waiting and 3000 taken,
// the other 2000 move to the front and are tried again.
void StreamServer::WriteClient()
{
    while (!m_writeBuffer.empty()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // process.
        const ssize_t sent = send(m_clientFd, m_writeBuffer.data(), m_writeBuffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                // Wait for room (or for the client to talk) before trying again.
                pollfd entry{m_clientFd, POLLOUT | POLLIN, 0};
                pollfd wake{m_wakeFd, POLLIN, 0};
                pollfd entries[2] = {entry, wake};
                poll(entries, 2, kIdleWaitMs);
                // A client that is itself blocked on sending may not read until we do, so its data
                // is taken here. That can close the socket and clear the buffer, which is why the
                // method returns straight after.
                if (entries[0].revents & POLLIN)
                    ReadClient();
                return;
            }
            CloseClientSocket();
            return;
        }
        m_writeBuffer.erase(m_writeBuffer.begin(), m_writeBuffer.begin() + sent);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytesSent += static_cast<uint64_t>(sent);
    }
    // Reached only with an empty buffer, so all bytes ahead of the close have been handed to the
    // kernel.
    if (m_closeAfterWrite)
        CloseClientSocket();
}

// Closes the descriptor and clears the thread's own state first, and changes the shared state
// last. A caller woken by WaitForClosed therefore finds the socket already closed. Without a
// client it does nothing, so callers need not check first.
void StreamServer::CloseClientSocket()
{
    if (m_clientFd < 0)
        return;
    if (m_resetOnClose) {
        // A zero linger time makes close send a reset instead of a FIN.
        const linger abort{1, 0};
        setsockopt(m_clientFd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    ::close(m_clientFd);
    m_clientFd = -1;
    m_writeBuffer.clear();
    m_closeAfterWrite = false;
    m_resetOnClose = false;
    m_deframer = StreamDeframer();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changed under the same lock as the connected flag, so no caller can see one without the
        // other.
        ++m_closed;
        m_clientConnected = false;
        m_clientRtpKnown = false;  // no more hellos to a client that left
        m_outgoing.clear();  // what was queued belonged to that client
    }
    m_changed.notify_all();
}

// A requested close takes the place of the normal answer. Otherwise an id or a ping request is
// answered when the configuration says so, and other types get no reply.
void StreamServer::React(const ReceivedPacket& packet)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto close = m_closeOnReceive.find(packet.type);
    if (close != m_closeOnReceive.end()) {
        // Removed before closing, so each request closes one connection only.
        m_closeOnReceive.erase(close);
        // CloseClientSocket takes the same mutex, which cannot be locked twice by one thread.
        lock.unlock();
        CloseClientSocket();
        return;
    }
    if (packet.type == kId && m_config.answerId) {
        QueueLocked(kId, BuildIdLocked());
    } else if (packet.type == kPingRequest && m_config.answerPings) {
        timeval now{};
        gettimeofday(&now, nullptr);
        Bytes reply;
        // A payload that BuildPingReply rejects gets no answer. The last number passed is the
        // steady clock cut to 32 bits, which wraps about every 49.7 days.
        if (BuildPingReply(packet.payload, static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec),
                           static_cast<uint32_t>(NowMs()), &reply))
            QueueLocked(kPingReply, reply);
    }
}

// Applies the pending faults for this type in a fixed order: drop, truncate, duplicate. With no
// client connected, the packet waits in the queue for the next one accepted.
bool StreamServer::QueueLocked(uint16_t type, const Bytes& payload)
{
    auto drop = m_drop.find(type);
    if (drop != m_drop.end() && drop->second > 0) {
        // After DropNext(type, 2) the next two packets vanish and the third goes out. The caller
        // gets true for a dropped packet as well, so the result does not reveal the loss.
        if (--drop->second == 0)
            m_drop.erase(drop);
        return true;
    }
    Outgoing item;
    // The delay is fixed when the packet is queued. Lowering it later does not let new packets
    // overtake old ones, since only the front of the queue is sent.
    item.dueMs = NowMs() + m_sendDelayMs;
    item.bytes = EncodePacket(type, payload);
    const auto truncate = m_truncate.find(type);
    if (truncate != m_truncate.end()) {
        // The cut counts from the start of the encoded packet, header included. The connection
        // closes afterwards because the bytes that followed would be read as the missing part. A
        // limit above the packet's size cuts nothing but still closes.
        item.bytes.resize(std::min(item.bytes.size(), truncate->second));
        item.closeAfter = true;
        m_truncate.erase(truncate);
    }
    int copies = 1;
    auto duplicate = m_duplicate.find(type);
    if (duplicate != m_duplicate.end() && duplicate->second > 0) {
        // Both copies share one due time and follow each other directly. If a truncation applies
        // too, the connection closes after the first copy.
        copies = 2;
        if (--duplicate->second == 0)
            m_duplicate.erase(duplicate);
    }
    for (int i = 0; i < copies; ++i)
        m_outgoing.push_back(item);
    Wake();
    return true;
}

Bytes StreamServer::BuildIdLocked() const
{
    IdFields id;
    id.peerType = m_config.peerType;
    id.major = m_config.versionMajor;
    id.minor = m_config.versionMinor;
    id.patch = m_config.versionPatch;
    id.style = m_config.idStyle;
    // With RTP on, this is the port really opened; with it off, the configured number is announced
    // although no socket stands behind it.
    id.rtpPort = m_config.rtp ? m_rtpPort : m_config.rtpPort;
    id.value = m_config.styleValue;
    id.players = m_config.maxPlayers;
    return EncodeId(id);
}

// The seconds and microseconds come from the wall clock, the milliseconds from the steady clock.
Bytes StreamServer::BuildPingRequest() const
{
    timeval now{};
    gettimeofday(&now, nullptr);
    PingFields ping;
    ping.seconds = static_cast<uint32_t>(now.tv_sec);
    ping.microseconds = static_cast<uint32_t>(now.tv_usec);
    ping.milliseconds = static_cast<uint32_t>(NowMs());
    return EncodePing(ping);
}

// ---- Public operations ------------------------------------------------------------

std::vector<ReceivedPacket> StreamServer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<ReceivedPacket> StreamServer::ReceivedOfType(uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ReceivedPacket> matching;
    for (const ReceivedPacket& packet : m_received)
        if (packet.type == type)
            matching.push_back(packet);
    return matching;
}

size_t StreamServer::CountOf(uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(),
                                             [type](const ReceivedPacket& p) { return p.type == type; }));
}

// Counts all packets recorded since the last ClearReceived, so it returns at once when enough have
// already arrived. Packets that come in while keeping is off are not counted. False means that the
// time ran out.
bool StreamServer::WaitForCount(uint16_t type, size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(),
                                                  [type](const ReceivedPacket& p) { return p.type == type; })) >= count;
    });
}

void StreamServer::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

int StreamServer::AcceptedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

int StreamServer::ClosedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

bool StreamServer::ClientConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientConnected;
}

int StreamServer::CurrentConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CurrentConnectionLocked();
}

// The count runs over the object's whole life: to wait for a second client, pass 2.
bool StreamServer::WaitForAccepted(int count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_accepted >= count; });
}

bool StreamServer::WaitForClosed(int count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closed >= count; });
}

bool StreamServer::FramingError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framingError;
}

bool StreamServer::Send(uint16_t type, const Bytes& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QueueLocked(type, payload);
}

// Sends the bytes as they are, without a packet header and without drop, truncate or duplicate;
// only the send delay applies. This allows malformed framing to be sent.
bool StreamServer::SendRaw(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Outgoing item;
    item.dueMs = NowMs() + m_sendDelayMs;
    item.bytes = bytes;
    m_outgoing.push_back(std::move(item));
    Wake();
    return true;
}

bool StreamServer::SendId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QueueLocked(kId, BuildIdLocked());
}

bool StreamServer::SendPingRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QueueLocked(kPingRequest, BuildPingRequest());
}

uint64_t StreamServer::BytesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesSent;
}

void StreamServer::SetSendDelay(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendDelayMs = ms;
}

void StreamServer::DropNext(uint16_t type, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls add up: two calls with 1 drop the next two packets of the type. TruncateNext instead
    // replaces the earlier request.
    m_drop[type] += count;
}

void StreamServer::DuplicateNext(uint16_t type, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_duplicate[type] += count;
}

void StreamServer::TruncateNext(uint16_t type, size_t keepBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_truncate[type] = keepBytes;
}

// Queues an empty marker instead of closing at once, so packets queued earlier are written first,
// and the socket is touched only by the server thread.
void StreamServer::CloseClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Outgoing marker;
    marker.closeAfter = true;
    m_outgoing.push_back(std::move(marker));
    Wake();
}

// Takes the same path through the queue as CloseClient, but the client sees a connection reset
// instead of an orderly end.
void StreamServer::ResetClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Outgoing marker;
    marker.closeAfter = true;
    marker.resetAfter = true;
    m_outgoing.push_back(std::move(marker));
    Wake();
}

void StreamServer::CloseWhenReceived(uint16_t type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeOnReceive[type] = true;
}

// ReadClient works on a copy, so the old observer may still be called for a chunk in progress
// after this returns. What it captures must live on until then.
void StreamServer::SetObserver(std::function<void(const ReceivedPacket&)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

void StreamServer::SetRtpObserver(std::function<void(const ReceivedRtpPacket&)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rtpObserver = std::move(observer);
}

// Covers TCP and RTP records alike. Switching it off stops new records but keeps those already
// stored.
void StreamServer::SetKeepReceived(bool keep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepReceived = keep;
}

ServerConfig StreamServer::GetConfig() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

// Ids, pings and hellos read the configuration when they are built, so new values show from the
// next one on. Sockets that are already open stay as they are.
void StreamServer::SetConfig(const ServerConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = config;
}

// ---- RTP --------------------------------------------------------------------------------

std::vector<ReceivedRtpPacket> StreamServer::RtpReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rtpReceived;
}

// The type matters only for engine packets; for the other kinds it is ignored.
size_t StreamServer::CountRtp(RtpPayloadKind kind, uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_rtpReceived.begin(), m_rtpReceived.end(), [&](const ReceivedRtpPacket& p) {
        return p.kind == kind && (kind != RtpPayloadKind::EnginePacket || p.type == type);
    }));
}

bool StreamServer::WaitForRtp(RtpPayloadKind kind, uint16_t type, size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(
                   std::count_if(m_rtpReceived.begin(), m_rtpReceived.end(), [&](const ReceivedRtpPacket& p) {
                       return p.kind == kind && (kind != RtpPayloadKind::EnginePacket || p.type == type);
                   })) >= count;
    });
}

size_t StreamServer::RtpRefused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rtpRefused;
}

bool StreamServer::ClientRtpKnown() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientRtpKnown;
}

uint32_t StreamServer::ServerHelloNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverHelloNumber;
}

uint32_t StreamServer::ClientHelloNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientHelloNumber;
}

bool StreamServer::HandshakeSeen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshakeSeen;
}

// The flag is cleared at each accept, so this waits for the handshake of the present connection.
bool StreamServer::WaitForHandshake(uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_handshakeSeen; });
}

uint32_t StreamServer::HellosSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hellosSent;
}

// Leaves at once on the caller's thread, so the send delay and the drop, truncate and duplicate
// requests do not touch it.
bool StreamServer::SendRtp(uint16_t type, const Bytes& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SendRtpPayloadLocked(EncodePacket(type, payload), kEnginePayloadType, false);
}

// The connection check and the queueing share one lock. Closing a client clears the queue under
// that same lock, so a packet meant for one client cannot reach the next. It is false when that
// connection is no longer the current one.
bool StreamServer::SendTo(int connection, uint16_t type, const Bytes& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return connection != 0 && CurrentConnectionLocked() == connection && QueueLocked(type, payload);
}

// Holding the lock over both the check and the send keeps a new client from taking the old one's
// place in between.
bool StreamServer::SendRtpTo(int connection, uint16_t type, const Bytes& payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return connection != 0 && CurrentConnectionLocked() == connection &&
           SendRtpPayloadLocked(EncodePacket(type, payload), kEnginePayloadType, false);
}

bool StreamServer::SendRtpPayload(const Bytes& payload, uint8_t payloadType, bool marker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SendRtpPayloadLocked(payload, payloadType, marker);
}

// Sends the caller's bytes as the whole datagram and leaves the RTP sequence number alone, so a
// test can build its own headers.
bool StreamServer::SendRtpDatagram(const Bytes& datagram)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SendRtpDatagramLocked(datagram);
}

// Takes the address and port in host byte order and returns a descriptor that the caller must
// close, or -1. Port 0 lets the kernel choose; the number it chose goes to *bound, which may be
// null.
int BindUdpSocket(uint32_t ip, uint16_t port, uint16_t* bound, bool nonBlocking, UdpPortUse use)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (use == UdpPortUse::Share)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    // The kernel checks an existing socket's reuse flag when a later socket
    // binds, so switching it on now lets the client share the port.
    if (use == UdpPortUse::Reserve && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ::close(fd);
        return -1;
    }
    if (bound)
        *bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace streamserver
