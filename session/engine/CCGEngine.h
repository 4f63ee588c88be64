#pragma once
// The core of a streaming session: the connections to peers, the coders that
// decode their streams, and the engine thread ("EngineThread") on which every
// received packet and connection event is handled. Connection threads and the
// RTP thread never touch the session state themselves: they wrap what happened
// in a command and append it to the engine's queue.
//
// CCGEngine is a base class: the client side derives from it, provides the
// RTP session, the coder factory and the local RTP port, and registers
// routing rows for the packets of its streams.
//
// Threading and lifetime:
// - Engine thread: ProcessEngineCommand and everything it calls (every
//   handler, Idle, PollRTP, coder allocation and release, disconnects,
//   SendDueHellos, CheckDuePings).
// - Connection threads: ReceivePacket(s), ReceiveRoom, ConnectResult, ConnectionEnded,
//   AddConnection (each only looks records up, counts bytes, answers pings and
//   posts commands).
// - Any thread: Init, StopThread, PostCommand, TransmitPacket,
//   TransmitPacketOnRTPIfPossible, EnsurePlayerStructures, the queries.
// - Records and coder records are erased only on the engine thread (and by the
//   destructor); other threads reach records only under
//   "CCGEngineConnections". No lock is held across an RTP send; a TCP send only
//   appends to the connection's transmit list. Lock order:
//   "CCGEngineConnections" before "CCGEngineCoderPacketQueue".
// - Shutdown (the rule of core/sync/CThread.h): StopThread stops the engine
//   thread, then disconnects every record, joining its connection's thread;
//   a derived engine calls it first thing in its destructor, since both kinds
//   of thread call its overrides. The base destructor only finds nothing
//   running (it logs at level 7 and stops what is left).
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/sync/CCritSect.h"
#include "core/log/CGLogDropSummary.h"
#include "core/text/CIniFile.h"
#include "core/sync/CThread.h"
#include "core/os/osa_system.h"
#include "core/os/osa_time.h"
#include "input/PlayerInputState.h"
#include "media/buffers/CVideoBuffer.h"
#include "core/os/MonotonicTimeProvider.h"
#include "session/engine/CCGEngineCmd.h"
#include "session/net/CConnectionInfo.h"
#include "session/engine/CCoderInfo.h"
#include "session/net/CGConnectionInterfaces.h"
#include "session/net/CGNetHeader.h"
#include "session/engine/CGPacketRoute.h"
#include "core/sync/CLockedQueue.h"

class CAudioBuffer;
class CCGConnection;
class CCoder;
struct CGAvPacket;
struct CGPacketRoute;
class CEvent;
class CRTPSession;

class CCGEngine : public CIReceiver, public CIConnStatus, public CINewConnection {
public:
    // Media packets beyond this many queued commands are dropped and counted:
    // a stalled engine thread must not grow memory without bound. At a few
    // thousand packets a second this is more than a second of backlog.
    static constexpr size_t kDefaultCommandQueueHighWater = 4096;
    // How long the engine thread waits for the first command of a batch.
    static constexpr uint32_t kCommandWaitMs = 100;
    // Every this many loops the engine checks for connections that need a ping.
    static constexpr uint32_t kPingCheckLoops = 120;

    CCGEngine();
    ~CCGEngine() override;
    CCGEngine(const CCGEngine&) = delete;
    CCGEngine& operator=(const CCGEngine&) = delete;

    // ---- Lifecycle -------------------------------------------------------
    // Reads the settings (an empty name reads none), prepares the packet
    // buffer and starts the thread; true only when both succeeded.
    virtual bool Init(const char* iniName);
    virtual bool IsStopped() const;
    virtual bool StartThread();
    // Sets the stop flag, wakes the thread with CMD_NULL and joins it, then
    // disconnects every record (joining the connection threads).
    virtual bool StopThread();
    virtual int ProcessEngineCommand(CCGEngineCmd& command);
    // Once per engine loop, before the commands.
    virtual int Idle();
    // How long the loop waits for commands before the next Idle: at most
    // kCommandWaitMs. An engine whose Idle has work due sooner (hellos every
    // 50 ms) answers less, so that work is not stretched to the wait.
    virtual uint32_t CommandWaitMs() { return kCommandWaitMs; }

    // ---- Connection events (engine thread) --------------------------------
    virtual int OnConnectResult(CCGConnection* connection, bool ok);
    virtual int OnVideoPacketSend(intptr_t argument);
    virtual int ProcessEndConnection(CCGConnection* connection);
    // The caller must not hold "CCGEngineConnections": closing the connection
    // joins its thread, which may be waiting for that lock.
    virtual void DisconnectConnection(CConnectionInfo* record, bool alreadyClosed);

    // ---- Packet handlers (engine thread; 1 handled, 0 ignored) ------------
    // Reached through the routing table, from the engine thread and the RTP
    // path alike, so none is virtual: a derived engine that handles a type
    // itself registers its own row for it (RegisterRoutes).
    // The routing row of a packet type: the row this engine registered for
    // it, else the base's; null for a type this engine does not know.
    const CGPacketRoute* FindRoute(uint16_t type) const;
    // Looks the type's row up, drops a payload that does not fit it, and
    // hands the rest to the row's handler; on the engine thread, with the
    // drop summary and the slow-handler lines around it.
    virtual int ProcessReceivePacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                                     uint32_t receiveTime);
    // The same without those: the RTP thread's own handling when it does not
    // queue to the engine thread. An unknown type logs and gives 0.
    int DispatchPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                       uint32_t receiveTime);
    int ProcessReceiveIdPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessPingReply(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                         uint32_t receiveTime);
    int ProcessPauseControl(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    virtual int OnVideoStalled();
    virtual int OnVideoFlush(int frameNumber);
    int ProcessVideoSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessAudioSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessInputSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessRawInputSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessDataDisplaySetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessSave(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessPauseConfirm(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessClientStats(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessGameEvent(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessLocalPlayerSlot(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessSaveResponse(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    // avHeader is the payload's start; data follows the 6- or 8-byte AV
    // header and holds dataLength bytes. The router has checked both fit.
    int ProcessVideo(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                     const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);
    int ProcessAudio(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                     const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);
    int ProcessHelloRTP(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessFrameDebugInfo(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessFrameReport(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessInput(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                     uint32_t receiveTime);
    int ProcessInputHistory(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                            uint32_t receiveTime);
    int ProcessDataDisplayUpdate(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);

    // ---- Packets handed over by the RTP path (RTP thread) -----------------
    virtual int AddReceivedVideoPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                                       const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);
    virtual int AddReceivedAudioPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                                       const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);
    // A media packet parsed once by the RTP path: the default hands it to the
    // two above; the client queues the value itself, bytes and all.
    virtual int AddReceivedAvPacket(CCGConnection* connection, CGAvPacket&& packet);
    // Handles a parsed media packet on this thread through its row, letting
    // the handler keep the packet's bytes.
    int HandleAvPacket(CCGConnection* connection, CGAvPacket& packet);
    // For a media handler: the parsed packet being handled on this thread when
    // its AV header is the one at avHeader, else null. The handler may take
    // the packet's buffer.
    static CGAvPacket* HandledAvPacket(const uint8_t* avHeader);
    // Each queues a CMD_RECVPACKET copy for the engine thread; result 1.
    virtual int AddReceivedHelloPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    virtual int AddReceivedDataDisplayPacket(CCGConnection* connection, const CGNetHeader& header,
                                             const uint8_t* payload);
    virtual int AddReceivedFrameDebugPacket(CCGConnection* connection, const CGNetHeader& header,
                                            const uint8_t* payload);

    // ---- What the derived engine provides ---------------------------------
    virtual CRTPSession* GetRTPSession(CConnectionInfo& record) = 0;
    virtual bool AssignRTPSession(CConnectionInfo& record);
    virtual void OnPeerAddress(uint32_t hostOrderAddress, CConnectionInfo& record) = 0;
    virtual uint16_t GetLocalRTPPort(CCGConnection* connection) = 0;
    virtual bool OpenRTP(CConnectionInfo& record, uint16_t peerPort);
    // setup points at a copy of the 28 / 40 bytes stored in the record.
    virtual int OnInputSetup(const uint8_t* setup);
    virtual int OnRawInputSetup(const uint8_t* setup);
    virtual void OnDecodedAudio(CCoderInfo& coder, CAudioBuffer& buffer);
    virtual void PollRTP() = 0;
    virtual bool SendHelloRTP(CConnectionInfo* record);
    virtual void SubmitDecodedAudio(CCoderInfo& coder, CAudioBuffer& buffer);
    virtual std::unique_ptr<CCoder> CreateCoder() = 0;

    // ---- CIReceiver / CIConnStatus / CINewConnection (connection threads) --
    void ReceivePacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload) override;
    // The connections lock and the byte counter once for the whole batch.
    void ReceivePackets(CCGConnection* connection, const CGPacketRef* packets, size_t count) override;
    // The queue is at its high-water mark: connections stop reading, so a
    // flood of control packets (which are never dropped) waits in TCP.
    bool IsReceiveBacklogged() override;
    size_t ReceiveRoom() override;
    bool ConnectResult(CCGConnection* connection, bool ok) override;
    void ConnectionEnded(CCGConnection* connection) override;
    void AddConnection(std::unique_ptr<CCGConnection> connection) override;

    // ---- Connections -------------------------------------------------------
    // Links a record the caller prepared (connection, peer type) and returns
    // the stored copy, which the connection points back at.
    CConnectionInfo* AddConnectionRecord(CConnectionInfo&& record);
    // The record of a connection, or null. The pointer stays valid on the
    // engine thread until the record is disconnected.
    CConnectionInfo* FindConnectionInfo(CCGConnection* connection);
    void UnlinkConnection(CConnectionInfo* record);
    // Disconnects every record, closing its connection (StopThread ends with
    // it, so that no connection thread calls into a half-destroyed engine).
    void DisconnectAll();
    size_t GetConnectionCount();
    // Connections counted under a peer type 0-5; 0 for any other type.
    int GetPeerTypeCount(int peerType);

    // ---- Sending (any thread) ----------------------------------------------
    // TCP send on the connection; with a record (found when not given) the
    // bytes are counted and a due ping request travels in front.
    bool TransmitPacket(CConnectionInfo* record, CCGConnection* connection, int priority, const CGNetHeader& header,
                        const uint8_t* payload);
    // RTP once the handshake is done, else (or when RTP fails) TCP.
    bool TransmitPacketOnRTPIfPossible(CConnectionInfo* record, CRTPSession* session, int priority,
                                       const CGNetHeader* header, const uint8_t* payload);
    // value -1 sends style 0 with the local RTP port, anything else style 1.
    bool SendIdPacket(CCGConnection* connection, int value, uint8_t players);
    bool SendPingRequest(CCGConnection* connection);
    void BuildPingRequest(CGNetHeader* header, CGPingPayload* payload);
    // Engine thread: hellos every 50 ms until the peer's number is known, then
    // every 1000 ms.
    void SendDueHellos();
    // Milliseconds until SendDueHellos has a hello due (at most
    // kCommandWaitMs; 0 when one is due now).
    uint32_t HelloWaitMs();
    // Engine thread: the loop's periodic check for connections without a
    // ping request for 5001 ms or more.
    void CheckDuePings(uint32_t nowMs);

    // ---- Coders (engine thread) -------------------------------------------
    // mediaType: 1 audio, 2 video. Shares a coder of the same stream and
    // method when its stages allow it (setting *shared), else makes one.
    CCoderInfo* AllocateCoder(int mediaType, int streamId, const std::string& method, bool* shared = nullptr);
    bool UnlinkCoder(CCoderInfo* coder, CConnectionInfo* record);
    // Unlinks the coder from every receiver and deletes it and its record.
    void ReleaseCoder(CCoderInfo* coder);
    void DumpCoderStats(CCoder* coder);
    CCoderInfo* FindCoderInfo(CCoder* coder);
    size_t GetCoderCount();

    // ---- Per-player input state records ------------------------------------
    bool EnsurePlayerStructures(int n);
    void ResetPlayerStructure(int n);
    int GetPlayerStructureCount();

    // ---- Queries (any thread) ---------------------------------------------
    // A copy of text with the engine's statistics placeholders (ping and
    // bandwidth) replaced; the client adds its own.
    virtual std::string ExpandStatsText(const std::string& text);
    float GetAveragePing();
    void ResetPingStatistics();
    int GetReceiveRate();
    int GetSendRate();
    std::string GetBandwidthText();
    std::string GetAveragePingText();
    std::string GetEngineVersionText() const;
    std::string GetPeerVersionText();
    // "TransmitBufferMax": the packets a connection's transmit lists may hold.
    int32_t GetTransmitBufferLimit() const { return m_iTransmitBufferLimit; }
    int32_t GetTCPPackets() const { return m_iTCPPackets.load(); }
    const std::string& GetIniName() const { return m_iniName; }

    // ---- Command queue ------------------------------------------------------
    // Appends a command for the engine thread. Once the engine has stopped the
    // command is released at once, unprocessed, with its event set. A media
    // packet (video or audio) beyond the high-water mark is dropped and
    // counted; other packets are kept, and the connections stop reading
    // while the queue is that full (IsReceiveBacklogged).
    void PostCommand(std::unique_ptr<CCGEngineCmd> command);
    void SetCommandQueueHighWater(size_t commands) { m_queueHighWater.store(commands); }
    uint32_t GetQueueDroppedMediaPackets() const { return m_queueDroppedMedia.load(); }
    // Packets received and refused as malformed (their handling logged a
    // warning or worse), and those handled without one. Any thread.
    uint32_t GetMalformedPacketCount() const { return m_malformedPackets.load(); }
    uint32_t GetWellFormedPacketCount() const { return m_wellFormedPackets.load(); }
    size_t GetQueuedCommandCount() { return m_queue.Count(); }

    // The engine's millisecond clock (low 32 bits): receive times, ping and
    // hello times, the command wait. Tests install their own provider before
    // Init; null restores the monotonic clock.
    void SetTimeProvider(OSATimeProvider* provider) { m_clock.Override(provider); }
    uint32_t NowMs() { return static_cast<uint32_t>(m_clock.GetTimeMs()); }

protected:
    // Adds routing rows of this engine's own; a row replaces the one of its
    // type. Only while no engine thread runs (a derived engine's
    // constructor): that thread reads the rows without a lock.
    void RegisterRoutes(std::span<const CGPacketRoute> rows);

    static void* EngineThreadEntry(void* argument);
    void EngineThreadProc();

    // One received packet after counting: a ping request is answered at
    // once, anything else is queued. Connection threads.
    void HandleReceivedPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    // Queues a parsed media packet as it is (its bytes move with it); false
    // when it was not queued.
    bool QueueAvPacket(CCGConnection* connection, CGAvPacket&& packet);
    // The parsed media packet this thread is handling, if any.
    static thread_local CGAvPacket* s_handledAv;
    // Builds a CMD_RECVPACKET copy and posts it; false when it was not queued.
    bool QueueReceivedPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                             uint32_t receiveTime);
    // Caller holds m_connectionsLock.
    CConnectionInfo* FindConnectionInfoLocked(CCGConnection* connection) REQUIRES(m_connectionsLock);
    bool IsListedLocked(const CConnectionInfo* record) const REQUIRES(m_connectionsLock);
    // Gives the record's connection the "TransmitBufferMax" cap once it is read.
    void ApplyTransmitLimitLocked(CConnectionInfo& record) REQUIRES(m_connectionsLock);
    void CountPeerTypeLocked(int peerType, int delta) REQUIRES(m_connectionsLock);
    CCoderInfo* FindCoderInfoLocked(CCoder* coder) REQUIRES(m_coderLock);
    // Visits every record in list order; caller holds m_connectionsLock.
    void ForEachRecordLocked(const std::function<void(CConnectionInfo&)>& visit) REQUIRES(m_connectionsLock);

    void SetOwnPeerType(int32_t type) { m_ownPeerType = type; }
    // The engine's own RTP port value: 0, set by nothing; the client hands it
    // on when it probes a peer's port.
    int32_t GetLocalRTPPortValue() const { return m_localRTPPort; }
    int32_t GetOwnPeerType() const { return m_ownPeerType; }
    CVideoBuffer& GetPacketBuffer() { return m_packetBuffer; }
    // The engine's clock itself, for members that must follow a test clock.
    OSATimeProvider& EngineClock() { return m_clock; }
    CIniFile& GetIniFile() { return m_iniFile; }

    // Player n's transmitted state, or null when EnsurePlayerStructures has
    // not made it; the caller holds m_inputStructuresLock.
    PlayerInputState* PlayerStateLocked(int n) REQUIRES(m_inputStructuresLock);

    CCritSect m_connectionsLock{"CCGEngineConnections"};
    CCritSect m_coderLock{"CCGEngineCoderPacketQueue"};
    CCritSect m_inputStructuresLock{"CCGEngineInputStructures"};

private:
    void StopEngineThread();
    // Releases every command still queued, unprocessed (events set).
    void ReleaseQueuedCommands();

    std::string m_iniName;
    int32_t m_localRTPPort = 0;
    CIniFile m_iniFile;
    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_clock{&m_monotonic};
    CLockedQueue<CCGEngineCmd> m_queue{&m_clock};
    int32_t m_ownPeerType = 0;
    std::list<CConnectionInfo> m_connections GUARDED_BY(m_connectionsLock);
    int m_peerTypeCounts[kCGPeerTypeCount] GUARDED_BY(m_connectionsLock) = {};
    std::list<CCoderInfo> m_coders GUARDED_BY(m_coderLock);
    CVideoBuffer m_packetBuffer;
    std::vector<PlayerInputState> m_playerStates GUARDED_BY(m_inputStructuresLock);
    int32_t m_iTransmitBufferLimit = -1;
    std::atomic<int32_t> m_iTCPPackets{-1};
    std::atomic<size_t> m_queueHighWater{kDefaultCommandQueueHighWater};
    std::atomic<uint32_t> m_queueDroppedMedia{0};
    std::atomic<uint32_t> m_malformedPackets{0};
    std::atomic<uint32_t> m_wellFormedPackets{0};
    std::atomic<bool> m_stop{false};
    // Repeated drops of one packet type, summarised (engine thread).
    CGLogDropSummary m_packetDrops{"ProcessReceivePacket", 0, [this] { return static_cast<uint64_t>(NowMs()); }};
    // Media dropped at the queue's mark (any thread that posts): a stalled
    // engine under a flood drops thousands a second, so the first drop is
    // logged and the rest counted a second at a time.
    CGLogDropSummary m_queueDrops{"CCGEngine", 0, [this] { return static_cast<uint64_t>(NowMs()); }};
    // The engine thread's last usage reading and the clock millisecond it
    // was taken in (engine thread only).
    osa_thread_times m_threadTimes;
    uint32_t m_threadTimesMs = 0;
    bool m_threadTimesRead = false;
    std::vector<CGPacketRoute> m_ownRoutes;  // registered before the engine thread starts
    CThread m_thread;
};
