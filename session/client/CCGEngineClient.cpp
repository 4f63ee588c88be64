// The engine client's set-up and connection: construction and destruction,
// connecting, the threads, the connection events, the identification
// exchange, the targets, the idle step and the connection quality. The input
// sink operations are in CCGEngineClientInput.cpp.
#include "session/client/CCGEngineClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/log/CGLog.h"
#include "input/CCGInputBase.h"
#include "media/buffers/CAudioBufferInfo.h"
#include "media/stages/CDecoder.h"
#include "session/targets/CCGAudioBase.h"
#include "session/net/CCGConnection.h"
#include "session/targets/CCGDisplayBase.h"
#include "session/targets/CCGReportingBase.h"
#include "session/net/CGAvHeader.h"
#include "session/net/CGAvPacket.h"
#include "session/engine/CGPacketRoute.h"

namespace {

// Line number of the idle step's keep-alive report.
constexpr int kLineIdleKeepAlive = 1121;
// The client's own peer type, and the type its server's record starts with.
constexpr int32_t kClientPeerType = kCGPeerTypeClient;
// RTP ports below this are the system's well-known services; a server never
// uses one for media, and binding one would need privileges.
constexpr uint16_t kMinRTPPort = 1024;
// The nominal frame period's process-wide review counter fires every fifth call.
constexpr uint16_t kReviewEvery = 5;
std::atomic<uint16_t> g_reviewSyncCounter{0};

// Quality score thresholds (strict less-than), best first.
constexpr float kPingLimits[] = {50.0f, 100.0f, 150.0f};
constexpr float kLossLimits[] = {0.01f, 0.1f, 1.0f};
constexpr float kBurstinessLimits[] = {12.0f, 20.0f, 32.0f};
constexpr int kBestQuality = 4;

int ScoreAgainst(float value, const float (&limits)[3])
{
    for (int i = 0; i < 3; ++i)
        if (value < limits[i])
            return -i;
    return -3;
}

// The client's own rows: the packets it handles itself, each reaching its
// handler directly. Several read more of a payload than the base does, so
// their rows ask for more.
using Line = CGShortPayloadLine;
constexpr CGPacketRoute kClientRoutes[] = {
    {CG_PACKET_ID, kCGIdPayloadSize, false, Line::kLayout, "ProcessReceiveIdPacket",
     RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessReceiveIdPacket>},
    {CG_PACKET_VIDEO_SETUP, CCGEngineClient::kVideoSetupFixedBytes, false, Line::kDropped,
     "ProcessReceiveVideoSetupPacket ", RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessVideoSetup>},
    {CG_PACKET_VIDEO, kCGAvShortHeaderBytes, false, Line::kLayout, "ProcessReceivePacket: video",
     RouteAvPacket<CCGEngineClient, &CCGEngineClient::ProcessVideo>},
    {CG_PACKET_AUDIO_SETUP, CCGEngineClient::kAudioSetupFixedBytes, false, Line::kDropped, "ProcessAudioSetup",
     RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessAudioSetup>},
    {CG_PACKET_AUDIO, kCGAvShortHeaderBytes, false, Line::kLayout, "ProcessReceivePacket: audio",
     RouteAvPacket<CCGEngineClient, &CCGEngineClient::ProcessAudio>},
    {CG_PACKET_DATA_DISPLAY_SETUP, 0, false, Line::kQuiet, "ProcessDataDisplaySetup",
     RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessDataDisplaySetup>},
    {CG_PACKET_DATA_DISPLAY_UPDATE, CCGEngineClient::kDataDisplayUpdateFixedBytes, false, Line::kDropped,
     "CCGEngineClient::ProcessReceiveDataDisplayUpdate()",
     RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessDataDisplayUpdate>},
    {CG_PACKET_FRAME_DEBUG_INFO, 0, false, Line::kQuiet, "ProcessFrameDebugInfo",
     RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessFrameDebugInfo>},
    // The client reads the result byte, the pause state and a piece's 4-byte head.
    {CG_PACKET_SAVE_RESPONSE, CCGEngineClient::kSaveResponseFixedBytes, false, Line::kDropped,
     "CG_PACKET_SAVE_RESPONSE", RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessSaveResponse>},
    {CG_PACKET_PAUSE_CONFIRM, CCGEngineClient::kPauseConfirmFixedBytes, false, Line::kDropped,
     "CG_PACKET_PAUSE_CONFIRM", RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessPauseConfirm>},
    {CG_PACKET_GAME_EVENT, CCGEngineClient::kGameEventFixedBytes, false, Line::kDropped, "CG_PACKET_GAME_EVENT",
     RouteToOwn<CCGEngineClient, &CCGEngineClient::ProcessGameEvent>},
};

}  // namespace

bool ParseServerAddress(const char* text, ServerAddress* address, const char** refusedPart)
{
    const char* ignored = nullptr;
    const char*& refused = refusedPart ? *refusedPart : ignored;
    refused = "server";
    if (!text || !address)
        return false;
    // "%d.%d.%d.%d:%d", read with strtol so that a number too large for an
    // int is refused instead of wrapping (4294967297 would read as port 1).
    static const char kSeparators[4] = {'.', '.', '.', ':'};
    long values[5] = {};
    const char* at = text;
    for (int i = 0; i < 5; ++i) {
        char* end = nullptr;
        errno = 0;
        values[i] = std::strtol(at, &end, 10);
        if (end == at || errno == ERANGE) {
            refused = i < 4 ? "server" : "port";
            return false;
        }
        at = end;
        if (i < 4) {
            if (*at != kSeparators[i])
                return false;
            ++at;
        }
    }
    for (int i = 0; i < 4; ++i)
        if (values[i] < 0 || values[i] > 255)
            return false;
    // "Any address" and the broadcast address name no server: TCP would go
    // to this host or nowhere, and RTP set-up refuses both anyway.
    const bool allZero = values[0] == 0 && values[1] == 0 && values[2] == 0 && values[3] == 0;
    const bool allOnes = values[0] == 255 && values[1] == 255 && values[2] == 255 && values[3] == 255;
    if (allZero || allOnes)
        return false;
    // A port outside 1-65535 cannot be connected to (a negative one would
    // otherwise be formatted into the service text as it is).
    if (values[4] <= 0 || values[4] > 65535) {
        refused = "port";
        return false;
    }
    for (int i = 0; i < 4; ++i)
        address->octets[i] = static_cast<uint8_t>(values[i]);
    address->port = static_cast<uint16_t>(values[4]);
    refused = nullptr;
    return true;
}

int ScoreConnectionQuality(float pingMs, float lossPercent, float burstiness, bool rtp,
                           ConnectionQualityScores* scores)
{
    ConnectionQualityScores s;
    s.ping = ScoreAgainst(pingMs, kPingLimits);
    s.loss = ScoreAgainst(lossPercent, kLossLimits);
    s.burstiness = ScoreAgainst(burstiness, kBurstinessLimits);
    s.protocol = rtp ? 0 : -1;
    if (scores)
        *scores = s;
    int result = s.ping + s.protocol + s.loss + s.burstiness + kBestQuality;
    if (result < 0)
        result = 0;
    if (result > kBestQuality)
        result = kBestQuality;
    return result;
}

// ---- Construction and destruction ----------------------------------------------------------

CCGEngineClient::CCGEngineClient(const CCGEngineClientTargets& targets)
    : m_rtpSession(&EngineClock()),
      m_inputTarget(targets.input),
      m_videoTarget(targets.video),
      m_audioTarget(targets.audio),
      m_reportingTarget(targets.reporting),
      m_videoEfficiency(&EngineClock(), VidEfficiencyStats::kDefaultNominalRate)
{
    SetOwnPeerType(kClientPeerType);
    RegisterRoutes(kClientRoutes);

    // width x height 32-bit pixels of one colour, filled in place: the first
    // picture of a game waits on this constructor.
    auto placeholder = std::make_unique<CVideoBuffer>();
    placeholder->SetToPixelValue(1, static_cast<int32_t>(kPlaceholderHeight), static_cast<int32_t>(kPlaceholderWidth),
                                 kPlaceholderColour);
    CCritSectLock lock(m_pictureLock);
    m_placeholder = std::move(placeholder);
}

CCGEngineClient::~CCGEngineClient()
{
    if (!IsStopped()) {
        CGLog(CGLOG_ERROR, "CCGEngineClient: destroyed without StopThreads(); stopping the threads now");
        StopThreads();
    } else {
        // The engine thread has stopped; the RTP thread may not have.
        m_rtpSession.StopThread();
    }
    while (true) {
        CConnectionInfo* first = nullptr;
        {
            CCritSectLock lock(m_connectionsLock);
            ForEachRecordLocked([&](CConnectionInfo& record) {
                if (!first)
                    first = &record;
            });
        }
        if (!first)
            break;
        ReportSaveLost();
        m_rtpSession.ForgetRecord(first);
        CCGEngine::DisconnectConnection(first, false);
    }
}

// ---- Connection ----------------------------------------------------------------------------

bool CCGEngineClient::Connect(const char* address)
{
    ServerAddress parsed;
    if (!ParseServerAddress(address, &parsed))
        return false;
    char portText[100];
    char addressText[100];
    std::snprintf(portText, sizeof(portText), "%ld", static_cast<long>(parsed.port));
    std::snprintf(addressText, sizeof(addressText), "%d.%d.%d.%d", parsed.octets[0], parsed.octets[1],
                  parsed.octets[2], parsed.octets[3]);
    m_serverAddress = addressText;

    std::unique_ptr<CCGConnection> connection(new (std::nothrow) CCGConnection());
    if (!connection)
        return false;
    connection->SetReceiver(this);
    connection->SetStatusSink(this);
    connection->SetParameters(CCGConnection::CG_CONN_OUT, CCGConnection::TRANSPORT_STREAM, addressText, portText);
    connection->SetRetry(true);
    CCGConnection* raw = connection.get();

    CConnectionInfo record;
    record.connection = std::move(connection);
    record.peerType = kCGPeerTypeServerDefault;
    record.nextInputIndex = 1;
    AddConnectionRecord(std::move(record));

    if (!Init(""))
        return false;  // the record stays linked; the destructor removes it
    ShowPlaceholder();
    return raw->Start();
}

bool CCGEngineClient::StartThreads()
{
    if (!CCGEngine::StartThread())
        return false;
    return m_rtpSession.StartThread();
}

bool CCGEngineClient::StopThreads()
{
    // RTP first (it hands packets to the engine), then the engine thread, then
    // every connection, each joined: afterwards no thread calls into the client.
    m_rtpSession.StopThread();
    return CCGEngine::StopThread();
}

int CCGEngineClient::GetConnectionProtocol() const
{
    return m_rtpSession.IsMediaActive() ? CG_PROTOCOL_RTP : CG_PROTOCOL_TCP;
}

const char* CCGEngineClient::GetConnectionProtocolName(int protocol)
{
    switch (protocol) {
    case CG_PROTOCOL_RTP: return "RTP";
    case CG_PROTOCOL_TCP: return "TCP";
    default:
        CGLog(CGLOG_ERROR, "Unknown connection protocol: %d", protocol);
        return "Unknown";
    }
}

float CCGEngineClient::GetVideoEfficiencyStat(uint32_t kind)
{
    return m_videoEfficiency.GetStat(kind);
}

uint32_t CCGEngineClient::ReviewSync(uint32_t syncValue)
{
    if (static_cast<uint16_t>(g_reviewSyncCounter.fetch_add(1) + 1) % kReviewEvery != 0)
        return syncValue;
    // The nominal rate is kept within (0, 10000], so the period is finite;
    // a period of 0 or 1 ms is handled by the review itself.
    const uint32_t period = static_cast<uint32_t>(1000.0 / m_videoEfficiency.GetNominalRate());
    return m_frameTimings.ReviewSyncTimings(period, syncValue);
}

// ---- Settings ---------------------------------------------------------------------------------

void CCGEngineClient::SetStreamQuality(int quality)
{
    CGLog(CGLOG_INFO, "Set stream quality to %d\n", quality);
    m_streamQuality.store(quality);
}

void CCGEngineClient::SetTestcardImage(const uint8_t* pixels, uint32_t width, uint32_t height)
{
    // Made and copied outside the lock: on a loaded machine this copy was
    // seen to stall the calling thread for seconds, and the engine thread's
    // next decoded frame waited on the lock all that time.
    auto picture = std::make_unique<CVideoBuffer>();
    if (!picture->SetFromPixels(1, static_cast<int32_t>(height), static_cast<int32_t>(width), pixels))
        return;
    {
        CCritSectLock lock(m_pictureLock);
        m_placeholder.swap(picture);
        m_placeholderWidth = width;
        m_placeholderHeight = height;
    }
    // The old picture is freed here, outside the lock, too.
}

void CCGEngineClient::SetVideoPacketArrivalCallback(std::function<void(const int&)> callback)
{
    CCritSectLock lock(m_videoPacketArrivalLock);
    m_videoPacketArrivalCallback = std::move(callback);
}

void CCGEngineClient::ShowPlaceholder()
{
    if (!m_videoTarget)
        return;
    CCritSectLock lock(m_pictureLock);
    const float aspect = m_placeholderHeight
                             ? static_cast<float>(m_placeholderWidth) / static_cast<float>(m_placeholderHeight)
                             : 0.0f;
    m_videoTarget->SetDimensions(m_placeholderWidth, m_placeholderHeight, aspect);
    const int kind = CG_FRAME_KIND_PLACEHOLDER;
    if (m_placeholder)
        m_videoTarget->DrawScreen(*m_placeholder, kind);
}

// ---- Connection events (engine thread) ----------------------------------------------------------

int CCGEngineClient::OnConnectResult(CCGConnection* connection, bool ok)
{
    // Unlike the base, the record's hello time is left alone: the first hello
    // waits for the normal interval.
    if (!ok) {
        ShowPlaceholder();
        return 1;
    }
    m_connected.store(1);
    m_connectionEnded.store(0);
    int players = GetPlayerStructureCount();
    if (players < 1)
        players = 1;
    if (!SendIdPacket(connection, m_streamQuality.load(), static_cast<uint8_t>(players)))
        return 0;
    return SendPingRequest(connection) ? 1 : 0;
}

int CCGEngineClient::ProcessReceiveIdPacket(CCGConnection* connection, const CGNetHeader& header,
                                            const uint8_t* payload)
{
    if (CCGEngine::ProcessReceiveIdPacket(connection, header, payload) == 0)
        return 0;
    PeerVersion version;
    {
        CCritSectLock lock(m_connectionsLock);
        CConnectionInfo* record = FindConnectionInfoLocked(connection);
        if (!record)
            return 1;
        version = PeerVersion{record->peerVersionMajor, record->peerVersionMinor, record->peerVersionPatch};
    }
    if (version.AtLeast(kPeerVersionMaxPlayers)) {
        // The base has checked the payload holds the 9 identification bytes.
        const int players = payload[8];
        m_serverMaxPlayers.exchange(players);
        CGLog(CGLOG_IMPORTANT,
              "CCGEngineClient::ProcessReceiveIdPacket(): Server reports a maximum of %d players for this game",
              players);
    } else {
        m_serverMaxPlayers.exchange(1);
        CGLog(CGLOG_IMPORTANT, "CCGEngineClient::ProcessReceiveIdPacket(): %s, assuming 1 player max",
              "Old server version");
    }
    if (version.AtLeast(kPeerVersionInputIndexCorrection))
        m_inputIndexCorrection.store(1);
    return 1;
}

int CCGEngineClient::ProcessEndConnection(CCGConnection* connection)
{
    CCGEngine::ProcessEndConnection(connection);
    if (m_inputTarget)
        m_inputTarget->ReceiveInputSetup(InputSetup{});
    if (m_audioTarget)
        m_audioTarget->StreamEnded();
    ShowPlaceholder();
    m_connectionEnded.store(1);
    return 1;
}

void CCGEngineClient::ReportSaveLost()
{
    const SaveResultCallback callback = m_saveResultCallback.load();
    {
        CCritSectLock lock(m_saveLock);
        if (!m_savePending.load() || !callback)
            return;
        m_savePending.store(false);
    }
    CGLog(CGLOG_IMPORTANT, "Reporting save failed due to disconnection");
    callback(false, u"Connection Lost");
}

void CCGEngineClient::DisconnectConnection(CConnectionInfo* record, bool alreadyClosed)
{
    ReportSaveLost();
    // Packets still arriving over RTP must not name a connection that is gone.
    m_rtpSession.ForgetRecord(record);
    CCGEngine::DisconnectConnection(record, alreadyClosed);
}

int CCGEngineClient::Idle()
{
    const uint32_t now = NowMs();
    if (now - m_lastInputSubmissionTime.load() >= kRawResendIdleMs)
        SubmitRaw(nullptr);
    CheckRTPError(m_rtpSession.SendKeepAlive(), kLineIdleKeepAlive);
    UpdateConnectionQuality();
    SendDueHellos();
    return 0;
}

uint32_t CCGEngineClient::CommandWaitMs()
{
    // Without an open RTP session no hello can go out: nothing to wake for.
    if (!m_rtpSession.IsActive())
        return kCommandWaitMs;
    return HelloWaitMs();
}

void CCGEngineClient::UpdateConnectionQuality()
{
    if (m_connectionEnded.load()) {
        if (m_reportingTarget) {
            if (m_reportingTarget->GetLastHealth() != 0)
                CGLog(CGLOG_IMPORTANT, "Connection: Done - disconnect");
            m_reportingTarget->AddHealthSample(0);
        }
        return;
    }

    const float ping = GetAveragePing();
    const uint32_t received = m_statistics.GetPacketsReceivedPeriod();
    const uint32_t lost = m_statistics.GetPacketsLostPeriod();
    const float loss = (received == 0 && lost == 0)
                           ? 0.0f
                           : static_cast<float>(lost) * 100.0f / (static_cast<float>(received) + static_cast<float>(lost));
    const float burstiness = GetLagStat(LAG_BURSTINESS, STATS_MEAN);
    const bool rtp = m_rtpSession.IsMediaActive();

    ConnectionQualityScores scores;
    const int result = ScoreConnectionQuality(ping, loss, burstiness, rtp, &scores);
    const bool changed = scores.ping != m_lastLoggedScores.ping || scores.loss != m_lastLoggedScores.loss ||
                         scores.burstiness != m_lastLoggedScores.burstiness ||
                         scores.protocol != m_lastLoggedScores.protocol;
    if (result < kBestQuality && changed) {
        CGLog(CGLOG_IMPORTANT,
              "Connection Quality: avgping %4f (%d) packetloss %3.1f%% (%d) Connection %s (%d) Burstiness %0.2f (%d) "
              "Result %d",
              static_cast<double>(ping), scores.ping, static_cast<double>(loss), scores.loss, rtp ? "RTP" : "TCP",
              scores.protocol, static_cast<double>(burstiness), scores.burstiness, result);
        m_lastLoggedScores = scores;
    }
    if (m_reportingTarget)
        m_reportingTarget->AddHealthSample(result);
}

// ---- RTP -------------------------------------------------------------------------------------

CRTPSession* CCGEngineClient::GetRTPSession(CConnectionInfo&)
{
    return &m_rtpSession;
}

void CCGEngineClient::OnPeerAddress(uint32_t hostOrderAddress, CConnectionInfo&)
{
    m_rtpSession.ProbePeerPort(hostOrderAddress, static_cast<uint16_t>(GetLocalRTPPortValue()));
}

uint16_t CCGEngineClient::GetLocalRTPPort(CCGConnection*)
{
    return 0;
}

bool CCGEngineClient::OpenRTP(CConnectionInfo& record, uint16_t peerPort)
{
    if (peerPort < kMinRTPPort) {
        CGLog(CGLOG_ERROR, "RTP port %u from the server is outside %u-65535; staying on TCP",
              static_cast<unsigned>(peerPort), static_cast<unsigned>(kMinRTPPort));
        return false;
    }
    CGLog(CGLOG_IMPORTANT, "UDP to %s:%d.", m_serverAddress.c_str(), static_cast<int>(peerPort));
    return m_rtpSession.SetupClientSession(this, &record, m_serverAddress.c_str(), peerPort);
}

std::unique_ptr<CCoder> CCGEngineClient::CreateCoder()
{
    return std::make_unique<CDecoder>();
}

int CCGEngineClient::AddAVPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* avHeader,
                                 const uint8_t* data, uint32_t dataLength, uint32_t receiveTime)
{
    CGAvHeader av;
    if (!ParseAvHeader(avHeader, header.length, &av))
        return 0;
    const uint32_t avBytes = av.bytes;
    if (header.length - avBytes != dataLength || (dataLength > 0 && !data))
        return 0;
    // One payload copy: the AV header, then the data.
    std::unique_ptr<CCGEngineCmd> command(new (std::nothrow) CCGEngineCmd());
    if (!command)
        return 0;
    command->id = CMD_RECVPACKET;
    command->connection = connection;
    command->receiveTime = receiveTime;
    command->header.reset(new (std::nothrow) CGNetHeader(header));
    command->payload.reset(new (std::nothrow) uint8_t[header.length]);
    if (!command->header || !command->payload) {
        CCGEngineCmd::Release(std::move(command));
        return 0;
    }
    std::memcpy(command->payload.get(), avHeader, avBytes);
    if (dataLength > 0)
        std::memcpy(command->payload.get() + avBytes, data, dataLength);
    CountPayloadCopy(dataLength);
    CGLogTopic(g_logLevelEngineQueue, "AddAVPacket: Adding item to queue");
    PostCommand(std::move(command));
    CGLogTopic(g_logLevelEngineQueue, "AddAVPacket: Added item to queue");
    return 1;
}

int CCGEngineClient::AddReceivedAvPacket(CCGConnection* connection, CGAvPacket&& packet)
{
    CGLogTopic(g_logLevelEngineQueue, "AddAVPacket: Adding item to queue");
    if (!QueueAvPacket(connection, std::move(packet)))
        return 0;
    CGLogTopic(g_logLevelEngineQueue, "AddAVPacket: Added item to queue");
    return 1;
}

int CCGEngineClient::AddReceivedVideoPacket(CCGConnection* connection, const CGNetHeader& header,
                                            const uint8_t* avHeader, const uint8_t* data, uint32_t dataLength,
                                            uint32_t receiveTime)
{
    return AddAVPacket(connection, header, avHeader, data, dataLength, receiveTime);
}

int CCGEngineClient::AddReceivedAudioPacket(CCGConnection* connection, const CGNetHeader& header,
                                            const uint8_t* avHeader, const uint8_t* data, uint32_t dataLength,
                                            uint32_t receiveTime)
{
    return AddAVPacket(connection, header, avHeader, data, dataLength, receiveTime);
}

