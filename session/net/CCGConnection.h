#pragma once
// One TCP connection of the streaming protocol, with its own thread
// ("CCGConnection"): it connects out (the client's control connection),
// listens and accepts, or serves an accepted socket. Incoming bytes are cut
// into packets for the receiver; outgoing packets wait in three priority lists
// until the socket takes them; connect results and the end of the link go to
// the status sink.
//
// Threading: the connection thread alone touches the socket, the receive state
// and the item being sent. TransmitPacket/TransmitPackets may be called from
// any thread. Configure (SetParameters and the sinks) before Start; Close and
// the destructor are called by the owner, never from the connection's own
// thread or from inside one of its callbacks. The sinks must outlive the
// thread.
//
// On Linux, Winsock's event selection is a poll of the socket together with an
// eventfd that a sender sets while the thread is idle; a second eventfd ends
// every wait at once when the owner stops the thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <sys/socket.h>

#include "core/log/CGLogDropSummary.h"
#include "core/sync/CCritSect.h"
#include "core/os/CEvent.h"
#include "core/sync/CThread.h"
#include "core/os/osa_socket.h"
#include "session/net/CGConnectionInterfaces.h"
#include "session/net/CGPacketReader.h"

class CConnectionInfo;

class CCGConnection : public CITransmitter {
public:
    enum Mode : int {
        CG_CONN_LISTEN = 1,
        CG_CONN_OUT = 2,
        CG_CONN_IN = 3,
    };
    enum State : int {
        STATE_INITIAL = 0,
        STATE_LISTENING = 1,
        STATE_CONNECTING = 2,
        STATE_ACTIVE = 3,
        STATE_DISCONNECT = 6,
    };
    // Socket state bits; 0 is a time-out and -1 a failed wait.
    enum : int {
        CGSOCK_READABLE = 1,
        CGSOCK_WRITEABLE = 2,
        CGSOCK_EXCEPTION = 4,
        CGSOCK_CALLER_EVENT = 8,
    };
    enum : int {
        TRANSPORT_STREAM = 1,
        TRANSPORT_DATAGRAM = 2,
    };

    CCGConnection();
    ~CCGConnection() override;
    CCGConnection(const CCGConnection&) = delete;
    CCGConnection& operator=(const CCGConnection&) = delete;

    // Host (at most 255 characters) and service (the port as text, at most 15)
    // are copied when given. A listener with a host binds to that address only.
    void SetParameters(int mode, int transportKind, const char* host, const char* service);
    void SetReceiver(CIReceiver* receiver) { m_receiver = receiver; }
    void SetStatusSink(CIConnStatus* sink) { m_statusSink = sink; }
    void SetNewConnectionSink(CINewConnection* sink) { m_newConnectionSink = sink; }
    // Try again after a failed connect attempt instead of ending. A link that
    // was established and then ended stays ended: the peer has closed the
    // session, and reconnecting would replay the identification to it.
    void SetRetry(bool retry) { m_retry.store(retry); }
    bool GetRetry() const { return m_retry.load(); }
    // True when the last disconnect sends the thread back to STATE_INITIAL
    // (retry set and the link never became active).
    bool RetriesAfterDisconnect() const { return m_retry.load() && !m_everActive.load(); }

    // False (and no thread) when the network start-up failed.
    bool Start();
    // Stops the thread (joining it) and closes the socket.
    void Close();

    // A new connection for a socket a listener accepted, in CG_CONN_IN mode,
    // or null (the socket is then not closed). listener and peer may be null.
    static std::unique_ptr<CCGConnection> CreateFromSocket(CCGConnection* listener, osa_socket_t socket,
                                                           const sockaddr* peer, socklen_t peerLength);

    bool TransmitPacket(int priority, const CGNetHeader& header, const uint8_t* payload) override;
    bool TransmitPackets(int priority, const CGPacketRef* packets, size_t count) override;

    // Items the three transmit lists may hold together (the engine's
    // "TransmitBufferMax"); beyond it a send is refused and counted, so a peer
    // that stops reading cannot grow memory. 0 is taken as 1.
    static constexpr size_t kDefaultTransmitLimit = 500;
    void SetTransmitLimit(size_t items) { m_transmitLimit.store(items == 0 ? 1 : items); }
    size_t GetTransmitLimit() const { return m_transmitLimit.load(); }
    size_t GetQueuedTransmitItems();
    uint32_t GetRefusedTransmitItems() const { return m_refusedTransmits.load(); }

    const std::string& GetHost() const { return m_host; }
    const std::string& GetService() const { return m_service; }
    int GetMode() const { return m_mode; }
    int GetState() const { return m_state.load(); }
    // The port a listener is bound to (0 until it listens); for a service "0".
    uint16_t GetListeningPort() const { return m_listeningPort.load(); }

    // The engine's record of this connection; set and read by the engine under
    // its connection-list lock.
    void SetEngineRecord(CConnectionInfo* record) { m_engineRecord = record; }
    CConnectionInfo* GetEngineRecord() const { return m_engineRecord; }

    // select on one socket: the CGSOCK_ bits of the sets it is marked in.
    static int TestSocketState(osa_socket_t socket, bool read, bool write, bool exception, uint32_t ms);
    bool SetSocketOptions();

    // One step of the thread's state machine; the delay in ms before the next.
    // Public so tests can drive a connection without its thread.
    int NetworkThreadProc();

private:
    struct TransmitItem {
        uint32_t size = 0;
        std::unique_ptr<uint8_t[]> data;
    };

    static void* ThreadEntry(void* argument);
    void ThreadLoop();

    void StepInitial(int* delay);
    void StepListening(int* delay);
    void StepConnecting();
    void StepActive();
    void StepDisconnect(int* delay);

    bool CreateOutSocket();
    bool CreateListenSocket(const char* service);
    void CloseSocket();
    // TestSocketState that also ends when the owner stops the thread.
    int WaitSocket(bool read, bool write, bool exception, uint32_t ms);
    // Idle wait: the socket's data or close, or the send event.
    int TestSocketStateAndEvent();
    void TransmitData();
    // One read of what the socket has, then the packets cut from it.
    void ReceiveData();
    // Hands the buffered packets on in batches while the receiver takes them.
    void DeliverReceived();
    void DiscardReceived();

    bool EnqueueTransmitItem(int priority, std::unique_ptr<TransmitItem> item);
    // Caller holds the transmit lock.
    void TakeNextTransmitItem() REQUIRES(m_transmitLock);
    void SignalEvent(int fd);
    void ResetEvent(int fd);
    void StopThreadAndWait();

    const char* ModeLetter() const;
    void LogNumbered(int level, int number, const char* text) const;

    bool m_networkStarted;
    CConnectionInfo* m_engineRecord = nullptr;
    int m_mode = 0;
    std::atomic<bool> m_retry{false};
    std::string m_host;
    std::string m_service;
    int m_transportKind = 0;
    std::atomic<bool> m_stop{false};
    CEvent m_wake;
    osa_socket_t m_socket = OSA_INVALID_SOCKET;
    CGPacketReader m_reader;
    // The connection thread's receive buffer: bytes [m_receiveStart,
    // m_receiveEnd) are read but not yet cut (a backlogged receiver leaves
    // them there and the socket unread).
    std::unique_ptr<uint8_t[]> m_receiveBuffer;
    size_t m_receiveStart = 0;
    size_t m_receiveEnd = 0;
    CIReceiver* m_receiver = nullptr;
    CIConnStatus* m_statusSink = nullptr;
    CINewConnection* m_newConnectionSink = nullptr;

    std::unique_ptr<TransmitItem> m_current;
    uint32_t m_currentSent = 0;
    CCritSect m_transmitLock{"ConnectionTransmit"};
    std::deque<std::unique_ptr<TransmitItem>> m_transmitLists[3] GUARDED_BY(m_transmitLock);
    bool m_waitingOnEvents GUARDED_BY(m_transmitLock) = false;
    std::atomic<size_t> m_transmitLimit{kDefaultTransmitLimit};
    std::atomic<uint32_t> m_refusedTransmits{0};
    // A peer that stops reading while it floods refuses packets as fast as
    // they come: the first refusal is logged, the rest counted a second at a
    // time, and what is still counted is said when the connection ends.
    CGLogDropSummary m_refusalLines{"CGConnection"};

    std::atomic<int> m_state{STATE_INITIAL};
    std::atomic<bool> m_everActive{false};
    std::atomic<uint16_t> m_listeningPort{0};
    int m_sendEvent = -1;  // eventfd, level-triggered like a manual-reset event
    int m_stopEvent = -1;  // eventfd, set once by the owner's stop
    // The thread is started by one owner thread and often stopped by another
    // (the engine thread deletes a connection the application started); the
    // lock hands the thread wrapper over between them. The connection thread
    // never takes it.
    CCritSect m_threadLock{"ConnectionThread"};
    CThread m_thread;  // last: joined before the members it uses go
};
