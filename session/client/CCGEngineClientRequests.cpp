// The engine client's smaller exchanges with the server: save requests and
// their answers, pause and resume requests with the server's confirmations,
// and in-game events sent as text in pieces. Requests run on the
// application's thread, the handlers on the engine thread.
#include <cstring>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "input/CCGInputBase.h"
#include "session/targets/CCGDisplayBase.h"
#include "session/client/CCGEngineClient.h"
#include "session/targets/CCGReportingBase.h"

namespace {

// The SAVE packet (6-byte header, 7 bytes before the text) fits one 1420-byte unit.
constexpr size_t kSaveFixedBytes = 7;
constexpr size_t kSavePacketLimit = 1420;
constexpr size_t kSaveOverhead = kSaveFixedBytes + 6;
constexpr uint32_t kSaveRequestKind = 1;
constexpr uint32_t kSaveResponseTextOffset = 4;
constexpr uint32_t kGameEventTextOffset = 4;

}  // namespace

bool CCGEngineClient::SendSaveRequest(int player, const std::string& text)
{
    {
        CCritSectLock lock(m_saveLock);
        m_savePending.store(true);
        m_lastSaveResult.clear();
    }
    auto fail = [this](const char* result) {
        CCritSectLock lock(m_saveLock);
        m_lastSaveResult = result;
        m_savePending.store(false);
        return false;
    };
    if (player < 0 || player > kMaxPlayer) {
        CGLog(CGLOG_ERROR, "SendSaveRequest: Submitted bad player number: %d", player);
        return fail("Invalid player");
    }
    EnsurePlayerStructures(player);
    InputRoute route;
    // A request that cannot go out is not left pending: no answer will come.
    if (!GetInputRoute(&route))
        return fail("Network error");
    if (text.size() + kSaveOverhead > kSavePacketLimit) {
        CGLog(CGLOG_ERROR, "SendSaveRequest: JSON too long to fit in packet.");
        return fail("Save request too long");
    }
    std::vector<uint8_t> payload(kSaveFixedBytes + text.size());
    const uint32_t kind = kSaveRequestKind;
    std::memcpy(payload.data(), &kind, 4);
    payload[4] = static_cast<uint8_t>(player);
    const uint16_t length = static_cast<uint16_t>(text.size());
    std::memcpy(payload.data() + 5, &length, 2);
    if (!text.empty())
        std::memcpy(payload.data() + kSaveFixedBytes, text.data(), text.size());
    const CGNetHeader header{CG_PACKET_SAVE, static_cast<uint32_t>(payload.size())};
    if (TransmitPacket(route.record, route.connection, kRequestPriority, header, payload.data()))
        return true;
    return fail("Network error");
}

std::string CCGEngineClient::GetLastSaveResult()
{
    CCritSectLock lock(m_saveLock);
    return m_lastSaveResult;
}

int CCGEngineClient::ProcessSaveResponse(CCGConnection*, const CGNetHeader& header, const uint8_t* payload)
{
    // An answer to no request would tell the page of a save that never was;
    // a server that sends them in a loop is counted in the packet summary.
    if (!m_savePending.load()) {
        CGLog(CGLOG_WARNING, "CG_PACKET_SAVE_RESPONSE: no save was asked for; dropped");
        return 1;
    }
    const uint32_t length = payload ? header.length : 0;
    bool success = false;
    std::string result;
    const int code = length >= 1 ? payload[0] : -1;
    if (code == 0) {
        CGLog(CGLOG_IMPORTANT, "CG_PACKET_SAVE_RESPONSE: Last save was successful");
        success = true;
    } else if (code == 1) {
        uint16_t n = 0;
        if (length >= kSaveResponseTextOffset)
            std::memcpy(&n, payload + 2, 2);
        if (length < kSaveResponseTextOffset || length < n + kSaveResponseTextOffset) {
            CGLog(CGLOG_ERROR, "CG_PACKET_SAVE_RESPONSE too small for data stored within it!");
            result = "Unknown error";
        } else {
            result.assign(reinterpret_cast<const char*>(payload) + kSaveResponseTextOffset, n);
            CGLog(CGLOG_IMPORTANT, "CG_PACKET_SAVE_RESPONSE: Last save failed: %s", result.c_str());
        }
    } else {
        CGLog(CGLOG_IMPORTANT, "CG_PACKET_SAVE_RESPONSE: Unrecognised message response %d. Assuming fail.", code);
        result = "Unrecognised response from server";
    }
    {
        CCritSectLock lock(m_saveLock);
        m_savePending.store(false);
        m_lastSaveResult = result;
    }
    if (const SaveResultCallback callback = m_saveResultCallback.load())
        callback(success, UTF8ToWide(result));
    return 1;
}

void CCGEngineClient::PauseGame()
{
    CCritSectLock pauseLock(m_pauseLock);
    if (m_reportingTarget && m_reportingTarget->HasServerPauseState() && m_reportingTarget->HasServerAnsweredPause() &&
        m_reportingTarget->GetServerPauseState()) {
        CGLog(CGLOG_IMPORTANT, "Game Pause ignored as the server is already paused");
        return;
    }
    CGLog(CGLOG_IMPORTANT, "Game Pause submitted");
    if (m_reportingTarget)
        m_reportingTarget->SetClientPauseState(true);
    pauseLock.Unlock();
    if (m_inputTarget)
        m_inputTarget->SetPaused(-1, true);
}

void CCGEngineClient::ResumeGame(int flag)
{
    if (flag == 0) {
        CCritSectLock pauseLock(m_pauseLock);
        if (m_reportingTarget && m_reportingTarget->HasServerPauseState() &&
            m_reportingTarget->HasServerAnsweredPause() && !m_reportingTarget->GetServerPauseState()) {
            CGLog(CGLOG_IMPORTANT, "Game Resume Ignored - It is my opinion that the game is already running.");
        } else {
            CGLog(CGLOG_IMPORTANT, "Game Resume submitted");
            if (m_reportingTarget)
                m_reportingTarget->SetClientPauseState(false);
            pauseLock.Unlock();
            if (m_inputTarget)
                m_inputTarget->SetPaused(-1, false);
        }
    }
    // Every resume request closes the statistics period.
    (void)GetStatsJSON();
}

int CCGEngineClient::ProcessPauseConfirm(CCGConnection*, const CGNetHeader& header, const uint8_t* payload)
{
    if (!IsPauseControlEnabled())
        return 1;
    if (!payload || header.length < 1)
        return 1;
    bool outOfSync = false;
    bool requested = false;
    {
        CCritSectLock lock(m_pauseLock);
        if (!m_reportingTarget)
            return 1;
        m_reportingTarget->ReportServerPauseState(payload[0] != 0);
        outOfSync = m_reportingTarget->IsServerPauseOutOfSync();
        requested = m_reportingTarget->GetClientPauseState();
    }
    if (!outOfSync)
        return 1;
    // Each confirmation that disagrees re-sends the client's state, but no
    // more often than kPauseReapplyMinMs: a server that keeps answering the
    // opposite state must not turn this into a loop of requests.
    const uint32_t now = NowMs();
    if (m_pauseReapplied.load() && now - m_lastPauseReapply.load() < kPauseReapplyMinMs) {
        CGLog(CGLOG_WARNING, "Pause state still out of sync with the server; re-send held back");
        return 1;
    }
    m_pauseReapplied.store(true);
    m_lastPauseReapply.store(now);
    if (m_inputTarget)
        m_inputTarget->SetPaused(-1, requested);
    return 1;
}

int CCGEngineClient::ProcessGameEvent(CCGConnection*, const CGNetHeader& header, const uint8_t* payload)
{
    const uint32_t length = payload ? header.length : 0;
    if (length < kGameEventTextOffset) {
        CGLog(CGLOG_ERROR, "CG_PACKET_GAME_EVENT of %u bytes is too short; dropped", length);
        return 0;
    }
    uint16_t n;
    std::memcpy(&n, payload, 2);
    const bool last = payload[2] != 0;
    const uint8_t player = payload[3];
    // A piece that claims more text than the packet holds is dropped whole:
    // a cut piece would report a wrong text as if it were the game's.
    if (n > length - kGameEventTextOffset) {
        CGLog(CGLOG_ERROR, "CG_PACKET_GAME_EVENT piece of %u bytes runs past its %u-byte payload; dropped",
              static_cast<unsigned>(n), length);
        return 0;
    }
    std::string& text = m_gameEvents[player];
    if (text.size() + n > kMaxGameEventBytes) {
        CGLog(CGLOG_ERROR, "CG_PACKET_GAME_EVENT for player %d exceeds %zu bytes; event dropped", player,
              kMaxGameEventBytes);
        m_gameEvents.erase(player);
        return 0;
    }
    text.append(reinterpret_cast<const char*>(payload) + kGameEventTextOffset, n);
    if (!last)
        return 1;
    if (m_reportingTarget)
        m_reportingTarget->ReportGameEvent(player, text);
    m_gameEvents.erase(player);
    return 1;
}

void CCGEngineClient::SetupTestDataDisplay()
{
    struct Item {
        uint8_t index;
        uint8_t type;
        const char* name;
    };
    static constexpr Item kItems[] = {{0, 2, "Time Left"}, {1, 3, "Thugs"}};
    for (const Item& item : kItems) {
        const std::string payload = BuildDataDisplaySetupPayload(0, item.index, item.type, item.name);
        const CGNetHeader header{CG_PACKET_DATA_DISPLAY_SETUP, static_cast<uint32_t>(payload.size())};
        ProcessDataDisplaySetup(nullptr, header, reinterpret_cast<const uint8_t*>(payload.data()));
    }
    CCritSectLock lock(m_pictureLock);
    if (!m_videoTarget)
        return;
    CCritSectLock displays(m_dataDisplayLock);
    for (const auto& [player, items] : m_dataDisplayItems)
        m_videoTarget->GetDataDisplay(player).UpdateDataDisplayItems(items);
}
