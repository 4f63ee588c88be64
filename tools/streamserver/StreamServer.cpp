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

namespace streamserver {

namespace {

// The loop wakes at least this often to send due packets and pings.
constexpr int kIdleWaitMs = 100;
constexpr size_t kReadChunk = 4096;

}  // namespace

StreamServer::StreamServer(ServerConfig config) : m_config(config) {}

StreamServer::~StreamServer()
{
    Stop();
}

uint64_t StreamServer::NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool StreamServer::Start()
{
    if (m_thread.joinable())
        return false;
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return false;
    const int on = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only: a test peer, never a public service
    address.sin_port = htons(m_config.port);
    socklen_t length = sizeof(address);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listenFd, 8) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread(&StreamServer::Run, this);
    return true;
}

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
    if (m_clientFd >= 0)
        CloseClientSocket();
    ::close(m_listenFd);
    ::close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
}

std::string StreamServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void StreamServer::Wake()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
}

void StreamServer::Run()
{
    pthread_setname_np(pthread_self(), "StreamServer");
    std::vector<uint8_t> unused;
    while (true) {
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
                    m_nextPingMs = now + m_config.pingIntervalMs;
                }
                // Only the front moves, so a delayed packet holds back those
                // queued after it, as on one TCP stream.
                while (!m_closeAfterWrite && !m_outgoing.empty() && m_outgoing.front().dueMs <= now) {
                    Outgoing& next = m_outgoing.front();
                    m_writeBuffer.insert(m_writeBuffer.end(), next.bytes.begin(), next.bytes.end());
                    m_closeAfterWrite = next.closeAfter;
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
            }
            wantWrite = !m_writeBuffer.empty() || m_closeAfterWrite;
        }

        if (m_clientFd >= 0 && wantWrite) {
            WriteClient();
            continue;
        }

        pollfd entries[2] = {{m_wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        entries[1].fd = m_clientFd >= 0 ? m_clientFd : m_listenFd;
        if (m_clientFd >= 0 && !m_writeBuffer.empty())
            entries[1].events |= POLLOUT;
        const int ready = poll(entries, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (entries[0].revents & POLLIN) {
            uint64_t value;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof(value));
        }
        if (entries[1].revents == 0)
            continue;
        if (m_clientFd < 0)
            AcceptClient();
        else
            ReadClient();
    }
}

void StreamServer::AcceptClient()
{
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    m_clientFd = fd;
    m_deframer = StreamDeframer();
    m_writeBuffer.clear();
    m_closeAfterWrite = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_accepted;
        m_clientConnected = true;
        m_bytesSent = 0;
        m_nextPingMs = NowMs() + m_config.pingIntervalMs;
        if (m_config.idOnAccept)
            QueueLocked(kId, BuildIdLocked());
    }
    m_changed.notify_all();
}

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
        connection = m_accepted;
        observer = m_observer;
        for (Packet& packet : packets) {
            ReceivedPacket record{connection, packet.type, std::move(packet.payload), NowMs()};
            m_received.push_back(record);
            received.push_back(std::move(record));
        }
        if (!framed)
            m_framingError = true;
    }
    m_changed.notify_all();
    for (const ReceivedPacket& packet : received) {
        if (observer)
            observer(packet);
        if (m_clientFd < 0)
            return;
        React(packet);
    }
    if (!framed && m_clientFd >= 0)
        CloseClientSocket();
}

void StreamServer::WriteClient()
{
    while (!m_writeBuffer.empty()) {
        const ssize_t sent = send(m_clientFd, m_writeBuffer.data(), m_writeBuffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                // Wait for room (or for the client to talk) before trying again.
                pollfd entry{m_clientFd, POLLOUT | POLLIN, 0};
                pollfd wake{m_wakeFd, POLLIN, 0};
                pollfd entries[2] = {entry, wake};
                poll(entries, 2, kIdleWaitMs);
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
    if (m_closeAfterWrite)
        CloseClientSocket();
}

void StreamServer::CloseClientSocket()
{
    if (m_clientFd < 0)
        return;
    ::close(m_clientFd);
    m_clientFd = -1;
    m_writeBuffer.clear();
    m_closeAfterWrite = false;
    m_deframer = StreamDeframer();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_closed;
        m_clientConnected = false;
        m_outgoing.clear();  // what was queued belonged to that client
    }
    m_changed.notify_all();
}

void StreamServer::React(const ReceivedPacket& packet)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto close = m_closeOnReceive.find(packet.type);
    if (close != m_closeOnReceive.end()) {
        m_closeOnReceive.erase(close);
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
        if (BuildPingReply(packet.payload, static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec),
                           static_cast<uint32_t>(NowMs()), &reply))
            QueueLocked(kPingReply, reply);
    }
}

bool StreamServer::QueueLocked(uint16_t type, const Bytes& payload)
{
    auto drop = m_drop.find(type);
    if (drop != m_drop.end() && drop->second > 0) {
        if (--drop->second == 0)
            m_drop.erase(drop);
        return true;
    }
    Outgoing item;
    item.dueMs = NowMs() + m_sendDelayMs;
    item.bytes = EncodePacket(type, payload);
    const auto truncate = m_truncate.find(type);
    if (truncate != m_truncate.end()) {
        item.bytes.resize(std::min(item.bytes.size(), truncate->second));
        item.closeAfter = true;
        m_truncate.erase(truncate);
    }
    int copies = 1;
    auto duplicate = m_duplicate.find(type);
    if (duplicate != m_duplicate.end() && duplicate->second > 0) {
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
    id.rtpPort = m_config.rtpPort;
    id.value = m_config.styleValue;
    id.players = m_config.maxPlayers;
    return EncodeId(id);
}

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

void StreamServer::CloseClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Outgoing marker;
    marker.closeAfter = true;
    m_outgoing.push_back(std::move(marker));
    Wake();
}

void StreamServer::CloseWhenReceived(uint16_t type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeOnReceive[type] = true;
}

void StreamServer::SetObserver(std::function<void(const ReceivedPacket&)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

ServerConfig StreamServer::GetConfig() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

void StreamServer::SetConfig(const ServerConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = config;
}

}  // namespace streamserver
