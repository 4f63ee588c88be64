#pragma once
// The client side of the streaming engine: the one object of a session that
// talks to the game server. It opens the TCP connection, identifies itself,
// opens the RTP path when the server names its RTP port (probes, then the
// hello handshake), keeps the NAT mapping alive, scores the connection's
// quality for the reporting target, and shows a placeholder picture until
// video arrives and again when the connection ends. It is also the input
// sink the input side reports to.
//
// Threading and lifetime:
// - Connect, the setters and the queries run on the application's threads;
//   the overrides of CCGEngine run on the engine thread ("EngineThread"); the
//   RTP session's thread ("RTPThread") hands packets over through the engine
//   queue (AddAVPacket and the engine's AddReceived... operations).
// - The targets are given once, at construction, and never change. They are
//   not owned: their owner keeps them alive until StopThreads has returned
//   (after that no client thread touches them), so no lock guards them.
//   "ClientPicture" keeps a size and the picture drawn with it together, so
//   a placeholder and a decoded frame never interleave at the video target.
// - The connected / connection-ended flags and the server's maximum players
//   are atomic and read without a lock.
// - StopThreads stops the RTP thread, then the engine thread, then
//   disconnects every connection and joins its thread. A class derived from
//   the client calls it first thing in its destructor; the client's own
//   destructor stops threads still running (with a level-7 line).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "core/sync/CCritSect.h"
#include "input/CCGInputSink.h"
#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CVideoBuffer.h"
#include "session/engine/CCGEngine.h"
#include "session/targets/CCGDataDisplay.h"
#include "session/client/CClientAudioReceive.h"
#include "session/client/CClientFrameAssembly.h"
#include "session/stats/CClientFrameTimings.h"
#include "session/stats/CClientStatistics.h"
#include "session/net/CGAvPacket.h"
#include "session/client/CClientInputTransmit.h"
#include "session/client/CRTPClientSession.h"
#include "session/stats/CStageTimingTable.h"
#include "session/stats/VidEfficiencyStats.h"

class CCGAudioBase;
class CCGDisplayBase;
class CCGInputBase;
class CCGReportingBase;

// The application's receiver of save results: success and a text.
using SaveResultCallback = void (*)(bool success, const std::u16string& text);

// How the media reach the client.
enum CGConnectionProtocol : int {
    CG_PROTOCOL_TCP = 0,
    CG_PROTOCOL_RTP = 1,
};

// The parts of a server address text "a.b.c.d:port".
struct ServerAddress {
    uint8_t octets[4] = {};
    uint16_t port = 0;
};

// Reads "%d.%d.%d.%d:%d": four octets 0-255 and a port 1-65535. False for
// anything else (fewer numbers, an octet or port out of range); refusedPart,
// when given, is then set to the part at fault: "server" or "port".
bool ParseServerAddress(const char* text, ServerAddress* address, const char** refusedPart = nullptr);

// The scores the connection quality adds up (0 best, negative worse).
struct ConnectionQualityScores {
    int32_t ping = 0;
    int32_t loss = 0;
    int32_t burstiness = 0;
    int32_t protocol = 0;
};

// Scores the four measures and gives the quality 0 (none) to 4 (best).
int ScoreConnectionQuality(float pingMs, float lossPercent, float burstiness, bool rtp,
                           ConnectionQualityScores* scores);

// What a client reports to, fixed for its whole life. Null: none (a session
// without video or audio, or a test that needs only some). Each target must
// outlive the client's threads: its owner destroys it only after
// CCGEngineClient::StopThreads has returned.
struct CCGEngineClientTargets {
    CCGDisplayBase* video = nullptr;
    CCGAudioBase* audio = nullptr;
    CCGReportingBase* reporting = nullptr;
    CCGInputBase* input = nullptr;
};

class CCGEngineClient : public CCGEngine, public CCGInputSink {
public:
    // The placeholder picture until a stream (or the test card) says otherwise.
    static constexpr uint32_t kPlaceholderWidth = 1280;
    static constexpr uint32_t kPlaceholderHeight = 720;
    static constexpr uint32_t kPlaceholderColour = 0xFF112645;
    // Raw input (or its history) is re-sent when nothing was submitted for this long.
    static constexpr uint32_t kRawResendIdleMs = 50;
    static constexpr uint32_t kLagWindowSamples = CClientStatistics::kLagWindowSamples;
    // The highest player index an input or a request may name.
    static constexpr int kMaxPlayer = 3;
    // The send priority of a player's inputs and requests.
    static constexpr int kRequestPriority = 2;

    explicit CCGEngineClient(const CCGEngineClientTargets& targets = {});
    ~CCGEngineClient() override;
    CCGEngineClientTargets Targets() const { return {m_videoTarget, m_audioTarget, m_reportingTarget, m_inputTarget}; }

    // ---- Connection (application thread) ------------------------------------
    // Parses the address, creates the TCP connection and starts the engine
    // thread, the RTP thread and the connection. False when the text is not
    // an address, or anything cannot start.
    bool Connect(const char* address);
    bool StartThreads();
    bool StopThreads();
    bool StartThread() override { return StartThreads(); }
    bool StopThread() override { return StopThreads(); }

    bool IsConnected() const { return m_connected.load() != 0; }
    bool IsConnectionEnded() const { return m_connectionEnded.load() != 0; }
    int GetConnectionProtocol() const;
    static const char* GetConnectionProtocolName(int protocol);
    float GetVideoEfficiencyStat(uint32_t kind);
    // Every fifth call re-tunes the vertical-blank sync value from the draw
    // times; the other calls return it unchanged.
    uint32_t ReviewSync(uint32_t syncValue);

    // ---- Settings (any thread) ---------------------------------------------------
    void SetStreamQuality(int quality);
    void SetServerMaxPlayers(int players) { m_serverMaxPlayers.exchange(players); }
    void SetTestcardCoderInfo(CCoderInfo* info) { m_testcardCoderInfo.store(info); }
    // Replaces the placeholder with width x height pixels of format 1; does
    // not redraw.
    void SetTestcardImage(const uint8_t* pixels, uint32_t width, uint32_t height);
    void EnablePauseControl() { m_pauseControlEnabled.store(1); }
    bool IsPauseControlEnabled() const { return m_pauseControlEnabled.load() != 0; }
    // Installed by the session object while it holds the returned lock.
    CCritSect& VideoPacketArrivalLock() { return m_videoPacketArrivalLock; }
    void SetVideoPacketArrivalCallback(std::function<void(const int&)> callback);
    void SetSaveResultCallback(SaveResultCallback callback) { m_saveResultCallback.store(callback); }
    void SetSavePending(bool pending) { m_savePending.store(pending); }
    bool IsSavePending() const { return m_savePending.load(); }

    // ---- Engine-thread operations -------------------------------------------
    int OnConnectResult(CCGConnection* connection, bool ok) override;
    int ProcessEndConnection(CCGConnection* connection) override;
    void DisconnectConnection(CConnectionInfo* record, bool alreadyClosed) override;
    int ProcessReceiveIdPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int Idle() override;
    // Until the server's number is known its hellos are due every 50 ms, which
    // the loop's 100 ms wait would stretch; the wait ends when one is due.
    uint32_t CommandWaitMs() override;
    void UpdateConnectionQuality();
    void ShowPlaceholder();

    // ---- RTP ------------------------------------------------------------------
    CRTPSession* GetRTPSession(CConnectionInfo& record) override;
    void OnPeerAddress(uint32_t hostOrderAddress, CConnectionInfo& record) override;
    uint16_t GetLocalRTPPort(CCGConnection* connection) override;
    // Opens the RTP session towards the server for a port in 1024-65535.
    bool OpenRTP(CConnectionInfo& record, uint16_t peerPort) override;
    void PollRTP() override {}
    std::unique_ptr<CCoder> CreateCoder() override;
    // Media received over RTP (RTP thread): queued to the engine thread as
    // one CMD_RECVPACKET each. 1 when queued, 0 when refused.
    int AddAVPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                    const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);
    int AddReceivedVideoPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                               const uint8_t* data, uint32_t dataLength, uint32_t receiveTime) override;
    int AddReceivedAudioPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                               const uint8_t* data, uint32_t dataLength, uint32_t receiveTime) override;
    // The same, parsed once and with the datagram's bytes, which move on to
    // frame assembly without a copy.
    int AddReceivedAvPacket(CCGConnection* connection, CGAvPacket&& packet) override;
    CRTPClientSession& RTPClientSession() { return m_rtpSession; }

    // ---- CCGInputSink (input threads) ------------------------------------------
    void SubmitJoystickInput(unsigned player, unsigned stick, uint16_t bits, bool pressed) override;
    void SubmitAnalogueJoystick(unsigned player, uint16_t bits, bool set) override;
    void SubmitAnalogue(unsigned player, uint16_t mask, uint16_t setButtons, uint16_t clearButtons,
                        std::span<const int32_t> values) override;
    void SubmitPauseControl(int player, uint8_t value) override;
    void SubmitCoin(int player, bool state) override;
    void SubmitStart(int player, bool state) override;
    void SubmitKeyboard(int player, int key, bool pressed) override;
    void RequestLocalPlayerSlot(int player) override;
    int GetPlayerCount() override { return m_serverMaxPlayers.load(); }
    void Tick(uint32_t now) override;
    void SubmitRaw(const RawInputRecord* record) override;
    void SubmitInputMap(const std::u16string& text, int style) override;

    // ---- Input transmission (CCGEngineClientInput.cpp; input threads) ----------
    // The INPUT_HISTORY payload's cap: the newest records that fit travel
    // together, so one datagram stays under the path's MTU.
    static constexpr size_t kInputHistoryMaxBytes = CClientInputTransmit::kInputHistoryMaxBytes;
    static constexpr size_t kInputMapChunkBytes = 512;
    // The next input index of the record, recorded as sent; 0 without a record.
    uint16_t GenerateInputIndex(CConnectionInfo* record);
    // Sends the stored input history over RTP; false when there is none.
    bool SendInputHistory();
    // The server's input set-ups, handed to the input target (engine thread).
    int OnInputSetup(const uint8_t* setup) override;
    int OnRawInputSetup(const uint8_t* setup) override;
    // What the history would send now (tests and the benchmark).
    std::vector<uint8_t> GetInputHistoryPayload();
    uint32_t GetTimeSinceLastInput();

    // ---- Saves, pause and game events (CCGEngineClientRequests.cpp) ------------
    // Application thread. True when the request went out.
    bool SendSaveRequest(int player, const std::string& text);
    std::string GetLastSaveResult();
    void PauseGame();
    void ResumeGame(int flag);
    // The test card's data display, as a server's set-up would make it.
    void SetupTestDataDisplay();
    int ProcessSaveResponse(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessPauseConfirm(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessGameEvent(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    // A server that keeps confirming the opposite pause state gets the
    // client's state re-sent at most this often.
    static constexpr uint32_t kPauseReapplyMinMs = 500;
    // A game event's text is kept up to this size while its pieces arrive;
    // a longer event is dropped rather than growing memory for a server that
    // never sends the last piece.
    static constexpr size_t kMaxGameEventBytes = 64 * 1024;

    // ---- Statistics JSON (CCGEngineClientStats.cpp) ----------------------------
    std::string ExpandStatsText(const std::string& text) override;
    // Expands the template, then closes the statistics period.
    std::string GetStatsJSON();
    // The template GetStatsJSON expands: one flat object of 33 string values.
    static const char* StatsTemplate();
    float GetVideoLagStat(uint32_t kind) { return GetLagStat(LAG_VIDEO, kind); }
    float GetInputLagStat(uint32_t kind) { return GetLagStat(LAG_INPUT, kind); }
    float GetBurstinessStat(uint32_t kind) { return GetLagStat(LAG_BURSTINESS, kind); }
    float GetDisplayFPSStat(uint32_t kind) { return m_frameTimings.GetDisplayFPS(kind); }
    float GetAverageDecodeFPS();

    // ---- Statistics (CClientStatistics; any thread) ------------------------------
    // The packet counters of the media paths (total and current period).
    void AddReceivedPackets(uint32_t n) { m_statistics.AddReceivedPackets(n); }
    void AddPacketLoss(int n) { m_statistics.AddPacketLoss(n); }
    void ResetPeriodCounters() { m_statistics.ResetPeriodCounters(); }
    uint32_t GetPacketsReceivedPeriod() const { return m_statistics.GetPacketsReceivedPeriod(); }
    uint32_t GetPacketsLostPeriod() const { return m_statistics.GetPacketsLostPeriod(); }
    // The lag windows (video lag, input lag, burstiness of displayed frames).
    void AddLagSamples(float videoLag, float inputLag, float burstiness)
    {
        m_statistics.AddLagSamples(videoLag, inputLag, burstiness);
    }
    void AddBurstinessSample(float burstiness) { m_statistics.AddBurstinessSample(burstiness); }
    float GetLagStat(int window, uint32_t kind) { return m_statistics.GetLagStat(window, kind); }
    void ResetLagWindows() { m_statistics.ResetLagWindows(); }
    CClientStatistics& Statistics() { return m_statistics; }

    CClientFrameTimings& FrameTimings() { return m_frameTimings; }
    CStageTimingTable& InputTimings() { return m_inputTimings; }
    VidEfficiencyStats& VideoEfficiency() { return m_videoEfficiency; }
    const std::string& GetServerAddressText() const { return m_serverAddress; }
    bool IsInputIndexCorrectionOn() const { return m_inputIndexCorrection.load() != 0; }
    // The last quality scores logged (engine thread).
    ConnectionQualityScores GetLastLoggedScores() const { return m_lastLoggedScores; }

    // ---- Media: frame assembly, audio, frame debug, data display -------------
    // (CCGEngineClientVideo.cpp, CCGEngineClientAudio.cpp,
    // CCGEngineClientDataDisplay.cpp; engine thread unless said.)
    // Packets that arrive before their stream's set-up wait for it, at most
    // this many (the oldest go first): a server that never sends the set-up
    // must not grow memory. A few frames of a large picture.
    static constexpr size_t kMaxEarlyVideoPackets = CClientFrameAssembly::kMaxEarlyVideoPackets;
    // Fixed parts of the set-up and update payloads, before their texts.
    static constexpr uint32_t kVideoSetupFixedBytes = 18;
    static constexpr uint32_t kAudioSetupFixedBytes = 6;
    static constexpr uint32_t kDataDisplayUpdateFixedBytes = 7;
    static constexpr uint32_t kSaveResponseFixedBytes = 1;
    static constexpr uint32_t kPauseConfirmFixedBytes = 1;
    static constexpr uint32_t kGameEventFixedBytes = 4;
    // Reached through the client's own routing rows, registered at
    // construction, from the engine thread or the RTP path alike.
    int ProcessVideoSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessVideo(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                     const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);
    int ProcessAudioSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessAudio(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                     const uint8_t* data, uint32_t dataLength, uint32_t receiveTime);
    int ProcessFrameDebugInfo(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessDataDisplaySetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int ProcessDataDisplayUpdate(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload);
    int OnVideoFlush(int frameNumber) override;
    int OnVideoStalled() override;
    void OnDecodedAudio(CCoderInfo& coder, CAudioBuffer& buffer) override;
    // 0 when the packet was added to a frame, 1 otherwise.
    int ProcessReceiveVideoPacket(CCGConnection* connection, const uint8_t* avHeader, const uint8_t* data,
                                  uint32_t length, uint32_t receiveTime);
    int ProcessReceiveVideoSetupPacket(CCGConnection* connection, const uint8_t* payload, const std::string& method);
    bool LinkStreamToConnection(CConnectionInfo* record, CCoderInfo* stream);
    void MarkInputsReceived(uint16_t frame, const std::set<uint16_t>* inputs);
    void SetInputStageTime(uint32_t input, uint32_t stage, uint32_t ms);
    void ReportFrameError(uint16_t frame);
    // Application threads: the display stages 6-10 of a frame.
    bool ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms);
    uint32_t GetInputStageElapsed(uint32_t input, uint32_t stage);
    size_t GetEarlyVideoPacketCount() const { return m_frameAssembly.GetEarlyCount(); }
    uint32_t GetEarlyVideoPacketsDropped() const { return m_frameAssembly.GetEarlyDropped(); }
    uint32_t GetPacketsLostTotal() const { return m_statistics.GetPacketsLostTotal(); }
    uint32_t GetPacketsReceivedTotal() const { return m_statistics.GetPacketsReceivedTotal(); }
    uint32_t GetFramesDecodedPeriod() const { return m_statistics.GetFramesDecodedPeriod(); }
    // A copy of one player's items as the server set them.
    DataDisplayItemMap GetDataDisplayItems(uint8_t player);

    using LagWindow = CClientStatistics::LagWindow;
    static constexpr LagWindow LAG_VIDEO = CClientStatistics::LAG_VIDEO;
    static constexpr LagWindow LAG_INPUT = CClientStatistics::LAG_INPUT;
    static constexpr LagWindow LAG_BURSTINESS = CClientStatistics::LAG_BURSTINESS;

private:
    // Reports a pending save as lost (the connection went).
    void ReportSaveLost();

    CCoderInfo* FindStream(CCGConnection* connection, int mediaType, int streamNumber);
    CCoderInfo* FlushStream();
    // held: the parsed packet being handled, whose bytes the frame then keeps
    // instead of a copy (null: copy data).
    void AddVideoPacketToFrame(CCoderInfo& stream, const CGAvHeader& av, const uint8_t* data, uint32_t length,
                               CGAvPacket* held);
    bool SendBufferedFrame(CCoderInfo& stream, int condition);
    int CodePacketAndReport(CCoder* coder, const uint8_t* frameHeader, CDataBuffer* buffer);
    // After a frame went to the coder: the frame report over RTP.
    void SendFrameReport(CCoderInfo& stream);
    void MarkFrame(uint16_t frame, bool good);
    void DeliverDecodedFrame(CCoderInfo& stream, CDataBuffer* output, uint16_t frame);
    CCritSect m_dataDisplayLock{"DataDisplay"};
    std::map<uint8_t, DataDisplayItemMap> m_dataDisplayItems GUARDED_BY(m_dataDisplayLock);

    std::atomic<uint8_t> m_connectionEnded{0};
    std::atomic<uint8_t> m_connected{0};
    CRTPClientSession m_rtpSession;
    CCritSect m_videoPacketArrivalLock{"VideoPacketArrivalCallback"};
    std::function<void(const int&)> m_videoPacketArrivalCallback;  // guarded by its lock
    std::atomic<uint8_t> m_pauseControlEnabled{0};

    CCGInputBase* const m_inputTarget;
    CCGDisplayBase* const m_videoTarget;
    CCGAudioBase* const m_audioTarget;
    CCGReportingBase* const m_reportingTarget;

    // Held while the video target is given a size and a picture, so the
    // placeholder (application or engine thread) and a decoded frame (engine
    // or coder thread) are never mixed; also guards the placeholder.
    CCritSect m_pictureLock{"ClientPicture"};
    // Replaced whole under m_pictureLock; a new picture is made before the
    // lock is taken, so a frame never waits on its copy.
    std::unique_ptr<CVideoBuffer> m_placeholder GUARDED_BY(m_pictureLock);
    uint32_t m_placeholderHeight GUARDED_BY(m_pictureLock) = kPlaceholderHeight;
    uint32_t m_placeholderWidth GUARDED_BY(m_pictureLock) = kPlaceholderWidth;
    // The pause exchange (application thread's requests, the server's
    // confirmations on the engine thread) reads and then sets the reporting
    // target's pause states; one at a time keeps each read-then-set whole.
    CCritSect m_pauseLock{"ClientPauseState"};
    std::atomic<CCoderInfo*> m_testcardCoderInfo{nullptr};
    std::atomic<int32_t> m_streamQuality{0};

    CClientStatistics m_statistics;

    std::atomic<SaveResultCallback> m_saveResultCallback{nullptr};
    ConnectionQualityScores m_lastLoggedScores;  // engine thread only


    bool GetInputRoute(InputRoute* route);
    // The input transmission's hooks into the connection records (each under
    // "CCGEngineConnections") and the reports of a new index.
    bool ReadFirstInputRecord(InputRoute* route);
    bool TakeInputIndex(CConnectionInfo* record, uint16_t* index);
    void OnInputIndexGenerated(uint16_t index, uint32_t now);
    // Calls read with the first video (or audio) coder of the first
    // connection, the test card's coder standing in for video; false when
    // there is none.
    template <typename Read>
    bool ReadCoderStats(bool video, Read read);
    // Checks shared by the joystick, analogue, keyboard and pause operations.
    bool InputCommonChecks(int player, InputRoute* route);
    void AddInputSequenceData(const InputRoute& route, CGNetHeader& header, std::vector<uint8_t>& payload,
                              uint16_t* index);
    // index: the input index the payload carries (0 none), which the
    // server's pickup of acknowledges the history.
    void TransmitInput(const InputRoute& route, const CGNetHeader& header, const std::vector<uint8_t>& payload,
                       uint16_t index);

    std::atomic<uint32_t> m_lastInputSubmissionTime{0};


    // The save exchange: the flag and the last result are shared by the
    // application's thread and the engine thread.
    CCritSect m_saveLock{"ClientSaveResult"};
    std::string m_lastSaveResult GUARDED_BY(m_saveLock);
    std::map<uint8_t, std::string> m_gameEvents;  // engine thread only
    std::atomic<uint32_t> m_lastPauseReapply{0};
    std::atomic<bool> m_pauseReapplied{false};
    std::string m_serverAddress;  // written by Connect before the threads run
    // Engine thread only; its decoded frames go through SubmitDecodedAudio.
    CClientAudioReceive m_audioReceive{
        [this](CCoderInfo& stream, CAudioBuffer& pcm) { SubmitDecodedAudio(stream, pcm); }};
    CClientFrameTimings m_frameTimings;
    CStageTimingTable m_inputTimings{INPUT_STAGE_COUNT, "InputFrameTimings"};
    VidEfficiencyStats m_videoEfficiency;
    // Engine thread only; the streams' packet lists stay under the engine's
    // coder lock.
    CClientFrameAssembly m_frameAssembly{
        m_coderLock, GetPacketBuffer(), m_statistics, m_frameTimings, m_videoEfficiency,
        CClientFrameAssembly::Hooks{
            .now = [this] { return NowMs(); },
            .markFrame = [this](uint16_t frame, bool good) { MarkFrame(frame, good); },
            .reportFrameError = [this](uint16_t frame) { ReportFrameError(frame); },
            .firstPacket = [this](uint16_t frame) { MarkInputsReceived(frame, nullptr); },
            .frameSent = [this](CCoderInfo& stream) { SendFrameReport(stream); },
            .deliver = [this](CCoderInfo& stream, CDataBuffer* output,
                              uint16_t frame) { DeliverDecodedFrame(stream, output, frame); },
        }};
    // Input threads and the engine thread (re-sends): the route, the input
    // index, the history and the raw records.
    CClientInputTransmit m_inputTransmit{CClientInputTransmit::Hooks{
        .firstRecord = [this](InputRoute* route) { return ReadFirstInputRecord(route); },
        .takeIndex = [this](CConnectionInfo* record, uint16_t* index) { return TakeInputIndex(record, index); },
        .tcpPackets = [this] { return GetTCPPackets(); },
        .now = [this] { return NowMs(); },
        .indexGenerated = [this](uint16_t index, uint32_t now) { OnInputIndexGenerated(index, now); },
        .pickedUp = [this](uint16_t index) { return m_inputTimings.HasStage(index, EMULATOR_PICKUP); },
        .sendTcp = [this](const InputRoute& route, int priority, const CGNetHeader& header,
                          const uint8_t* payload) {
            return TransmitPacket(route.record, route.connection, priority, header, payload);
        },
        .sendRtp = [this](const InputRoute& route, const CGNetHeader& header, const uint8_t* payload) {
            return TransmitPacketOnRTPIfPossible(route.record, GetRTPSession(*route.record),
                                                 CClientInputTransmit::kInputPriority, &header, payload);
        },
    }};
    std::atomic<int32_t> m_serverMaxPlayers{0};
    std::atomic<uint8_t> m_inputIndexCorrection{0};
    std::atomic<bool> m_savePending{false};
};
