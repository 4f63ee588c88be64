// The session statistics: a flat JSON object made by expanding %NAME%
// placeholders in a fixed template, the engine's (ping, bandwidth) first and
// then the client's (coders, frame rates, lag, packets, health). Each request
// closes a statistics period. Runs on the caller's thread; every source is
// read under its own lock or is atomic, so no lock spans the whole build.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string_view>

#include "core/log/CGLog.h"
#include "media/pipeline/CCoder.h"
#include "session/client/CCGEngineClient.h"
#include "session/targets/CCGReportingBase.h"
#include "session/net/CConnectionInfo.h"

namespace {

// The name carries both percent signs, so "%TOTBYTESIN%" cannot match inside "%TOTBYTESINVID%".
// The value is a deferred call whose lambda may refer to locals of the function that built the
// list, so a list must not outlive that function.
struct Placeholder {
    const char* name;
    std::function<std::string()> value;
};

// Replaces every occurrence of each placeholder in list order; a value is
// computed only when its placeholder occurs, and once per expansion.
std::string Expand(std::string text, const std::vector<Placeholder>& placeholders)
{
    // The search starts again from the beginning of the text for each placeholder, so a value
    // inserted by an earlier entry is itself scanned for the names that come later in the list.
    for (const Placeholder& p : placeholders) {
        const std::string_view name(p.name);
        size_t at = text.find(name);
        // Leaving before the value is computed matters beyond speed: reading some values takes a
        // lock, and the peak placeholders change their stored peak when they are read.
        if (at == std::string::npos)
            continue;
        const std::string value = p.value();
        while (at != std::string::npos) {
            text.replace(at, name.size(), value);
            // The search goes on behind the inserted value, so a value that contained its own
            // placeholder could not loop forever. With "a%X%b" and the value "12", the match is at
            // 1 and the next search starts at 3.
            at = text.find(name, at + value.size());
        }
    }
    return text;
}

// The format must consume exactly one double. A result longer than 63 characters is cut by
// snprintf and does not overrun the buffer.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string Integer(long long value)
{
    return std::to_string(value);
}

// A window statistic: a whole number prints without decimals.
std::string WindowValue(float value)
{
    // This test has to come before the cast below, because converting NaN or an infinity to an
    // integer is undefined in C++.
    if (!std::isfinite(value))
        return "0";
    // The size limit keeps the cast inside the range of long long. So 30.0 prints as "30", 16.666
    // as "16.67", and 2.999 is not whole and prints as "3.00".
    if (std::floor(value) == value && std::fabs(value) < 1e15f)
        return Integer(static_cast<long long>(value));
    return Format("%.2f", value);
}

std::string Bandwidth(double bytesPerSecond)
{
    // A megabit is 1048576 bits here, not a million. A rate of 1310720 bytes per second gives
    // 10485760 bits, which prints as "10.000 Mbps (1.250 MBps)".
    const double megabits = bytesPerSecond * 8.0 / 1048576.0;
    char text[96];
    std::snprintf(text, sizeof(text), "%.3f Mbps (%.3f MBps)", megabits, megabits / 8.0);
    return text;
}

// Raised whenever its placeholder is expanded; lives for the process.
std::atomic<float> g_peakIn{0.0f};
std::atomic<float> g_peakOut{0.0f};

// Raises the stored peak to the current rate if that is higher, and returns the peak as text.
// Reading the placeholder is what takes the sample, so a burst between two expansions does not
// show in the peak.
std::string Peak(std::atomic<float>& peak, int bytesPerSecond)
{
    const float megabits = static_cast<float>(bytesPerSecond) * 8.0f / 1048576.0f;
    // A failed exchange reloads old with the value another thread has just stored, so the loop
    // ends either when this rate is stored or when the stored peak is at least as high. The weak
    // form may also fail for no reason, which the loop absorbs.
    float old = peak.load();
    while (megabits > old && !peak.compare_exchange_weak(old, megabits)) {
    }
    // After a successful exchange old still holds the previous peak, so the larger of the two is
    // the current one. With 8 stored and a rate of 10 the result is 10; with a rate of 5 the loop
    // does not run and the result is 8.
    const double value = std::max(old, megabits);
    char text[96];
    std::snprintf(text, sizeof(text), "%.3f Mbps (%.3f MBps)", value, value / 8.0);
    return text;
}

// Numbers are quoted as well, so a reader gets strings throughout. Values are inserted without
// escaping, so a placeholder used here must yield text with no quote or backslash. Placeholders
// known to the expanders but absent from this template are not computed for it.
constexpr const char* kStatsTemplate =
    "{\"BandwidthIn\": \"%BANDWIDTHIN%\",\"VidFPSAvg\": \"%AVGDISPLAYFPS%\",\"VidFPSMin\": \"%MINDISPLAYFPS%\","
    "\"VidFPSMax\": \"%MAXDISPLAYFPS%\",\"VidEfficiency\": \"%VIDEFFICIENCY%\",\"VidDecodeFPSAvg\": \"%AVGVIDFPS%\","
    "\"VidDecodeFPSMin\": \"%MINVIDFPS%\",\"VidDecodeFPSMax\": \"%MAXVIDFPS%\","
    "\"VidDecodeEfficiency\": \"%VIDDECODEEFFICIENCY%\",\"AudFPSAvg\": \"%AVGAUDFPS%\","
    "\"AudFPSMin\": \"%MINAUDFPS%\",\"AudFPSMax\": \"%MAXAUDFPS%\",\"PingLast\": \"%LASTPING%\","
    "\"PingAverage\": \"%AVGPING%\",\"PingMin\": \"%MINPING%\",\"PingMax\": \"%MAXPING%\","
    "\"PacketsReceived\": \"%PACKETSRECEIVEDPERDUMP%\",\"PacketsLost\": \"%PACKETSLOSTPERDUMP%\","
    "\"Burstiness\": \"%BURSTINESS%\",\"ConnectionLast\": \"%CONNECTIONHEALTH%\","
    "\"ConnectionAvg\": \"%CONNECTIONHEALTHAVG%\",\"ConnectionMin\": \"%CONNECTIONHEALTHMIN%\","
    "\"ConnectionMax\": \"%CONNECTIONHEALTHMAX%\",\"ConnectionType\": \"%CONNECTIONINT%\","
    "\"LastInputTime\": \"%LASTINPUTTIME%\",\"VideoLagAvg\": \"%VIDEOLAGAVG%\",\"VideoLagMin\": \"%VIDEOLAGMIN%\","
    "\"VideoLagMax\": \"%VIDEOLAGMAX%\",\"InputLagAvg\": \"%INPUTLAGAVG%\",\"InputLagMin\": \"%INPUTLAGMIN%\","
    "\"InputLagMax\": \"%INPUTLAGMAX%\",\"AudBytesIn\": \"%TOTBYTESINAUD%\",\"VidBytesIn\": \"%TOTBYTESINVID%\"}";

}  // namespace

// The pointer refers to a string literal: it stays valid for the life of the process and must not
// be freed.
const char* CCGEngineClient::StatsTemplate()
{
    return kStatsTemplate;
}

// Fills in the ping and bandwidth placeholders and leaves names it does not know in the text,
// which lets the client's override run its own list over the result.
std::string CCGEngine::ExpandStatsText(const std::string& text)
{
    // The ping figures of every connection, read once under the lock.
    struct Pings {
        size_t connections = 0;
        double lastSum = 0, meanSum = 0, deviationSum = 0;
        // The starting values are chosen so that the first record replaces the minimum and any
        // positive ping the maximum. With no connection they mean nothing, which is why the users
        // of this struct test the count first.
        int32_t maximum = 0, minimum = 0x7FFFFFFF;
    };
    // Each ping placeholder that calls this takes its own snapshot, so two figures in one text can
    // come from slightly different moments. Within one snapshot the sums and the count belong
    // together, because the lock is held for the whole walk.
    auto readPings = [this] {
        Pings p;
        CCritSectLock lock(m_connectionsLock);
        ForEachRecordLocked([&](CConnectionInfo& record) {
            ++p.connections;
            p.lastSum += record.pingWindow.GetLast();
            // Connections weigh the same however many samples each one has: the result is a mean
            // of means. In the same way the deviation is the average of the connections'
            // deviations, not the deviation of all samples pooled.
            p.meanSum += record.pingWindow.GetStat(STATS_MEAN);
            p.deviationSum += record.pingWindow.GetStat(STATS_STDDEV);
            // The extremes span all connections and the cast drops the fraction, so 41.8 counts as
            // 41.
            p.maximum = std::max(p.maximum, static_cast<int32_t>(record.pingWindow.GetStat(STATS_MAX)));
            p.minimum = std::min(p.minimum, static_cast<int32_t>(record.pingWindow.GetStat(STATS_MIN)));
        });
        return p;
    };
    const std::vector<Placeholder> placeholders = {
        {"%LASTPING%",
         [&] {
             // Two connections whose last pings are 20 and 30 give "25.00". The count test avoids
             // a division by zero when nothing is connected.
             const Pings p = readPings();
             return p.connections ? Format("%.2f", p.lastSum / p.connections) : std::string("0");
         }},
        {"%AVGPING%", [&] { return GetAveragePingText(); }},
        {"%MAXPING%",
         [&] {
             const Pings p = readPings();
             return p.connections ? Integer(p.maximum) : std::string("0");
         }},
        {"%MINPING%",
         [&] {
             const Pings p = readPings();
             return p.connections ? Integer(p.minimum) : std::string("0");
         }},
        {"%STDDEVPING%",
         [&] {
             const Pings p = readPings();
             return p.connections ? Format("%.2f", p.deviationSum / p.connections) : std::string("0");
         }},
        {"%BANDWIDTHIN%", [&] { return Bandwidth(GetReceiveRate()); }},
        {"%BANDWIDTHOUT%", [&] { return Bandwidth(GetSendRate()); }},
        {"%BANDWIDTHPEAKIN%", [&] { return Peak(g_peakIn, GetReceiveRate()); }},
        {"%BANDWIDTHPEAKOUT%", [&] { return Peak(g_peakOut, GetSendRate()); }},
        {"%BANDWIDTHCOST%",
         [&] {
             // Both rates are widened before they are added, so the sum cannot overflow an
             // integer.
             const double bytes = static_cast<double>(GetReceiveRate()) + static_cast<double>(GetSendRate());
             // Bytes per second become units of 1073741824 bytes per hour, then are multiplied by
             // 0.05. At 1048576 bytes per second that is 3.515625 units, printed as "0.176 / hr".
             return Format("%2.3f / hr", bytes * 3600.0 / 1073741824.0 * 0.05);
         }},
    };
    return Expand(text, placeholders);
}

// The coder statistics of one kind, read under "CCGEngineConnections": a
// coder leaves its record's list under that lock before it is deleted, so
// it cannot go away while it is read here.
template <typename Read>
bool CCGEngineClient::ReadCoderStats(bool video, Read read)
{
    // The lock stays held while read runs, so read should be short and must not keep the coder's
    // address for later use.
    CCritSectLock lock(m_connectionsLock);
    CCoder* coder = nullptr;
    ForEachRecordLocked([&](CConnectionInfo& record) {
        // The walk has no early end, so once a coder is found the remaining records are passed
        // over. The figures therefore describe the first coder of the first record that has one of
        // this kind, not a sum over streams.
        if (coder)
            return;
        const auto& list = video ? record.videoCoders : record.audioCoders;
        if (!list.empty())
            coder = list.front();
    });
    // The test card stands in for video only, and only when no connection has a video coder. Audio
    // without a coder yields false.
    if (!coder && video) {
        if (CCoderInfo* testcard = m_testcardCoderInfo.load())
            coder = testcard->coder.get();
    }
    if (!coder)
        return false;
    // read is called at most once, and not at all when false is returned, so callers set their
    // default result beforehand.
    read(*coder);
    return true;
}

std::string CCGEngineClient::ExpandStatsText(const std::string& text)
{
    // The engine's pass comes first, and its output is the input of the client's pass at the end
    // of this method.
    const std::string expanded = CCGEngine::ExpandStatsText(text);

    auto coderValue = [this](bool video, const std::function<std::string(CCoder&)>& value) {
        // This stays the answer when no coder of the kind exists, so a session without audio
        // reports "0" for its audio figures.
        std::string result = "0";
        ReadCoderStats(video, [&](CCoder& coder) { result = value(coder); });
        return result;
    };
    auto fps = [&](bool video, uint32_t kind) {
        return coderValue(video, [kind](CCoder& c) { return Format("%3.1f", c.GetFPSStats().FPSGet(kind)); });
    };
    auto averageBytes = [&](bool video) {
        return coderValue(video, [](CCoder& c) {
            // The frame count is read once, so the test and the division use the same number. The
            // division is whole: 10000 bytes over 3 frames give 3333, and no frames give 0.
            const uint32_t frames = c.GetFramesCoded();
            return Integer(frames == 0 ? 0 : static_cast<long long>(c.GetTotalBytesIn() / frames));
        });
    };
    auto totalBytes = [&](bool video) {
        return coderValue(video, [](CCoder& c) { return Integer(static_cast<long long>(c.GetTotalBytesIn())); });
    };
    auto bytesStat = [&](bool video, uint32_t kind) {
        return coderValue(video,
                          [kind](CCoder& c) { return Integer(static_cast<long long>(c.GetBytesInStat(kind))); });
    };
    auto maxBytes = [&](bool video) {
        return coderValue(video,
                          [](CCoder& c) { return Integer(static_cast<long long>(c.GetMaxFrameBytesIn())); });
    };
    auto codeTime = [&](bool video, bool maximum) {
        return coderValue(video, [maximum](CCoder& c) {
            return Format("%.3lf", maximum ? c.GetMaxCodeTime() : c.GetAverageCodeTime());
        });
    };
    // Without a reporting target the health figures read "Reporting disabled" instead of a number,
    // so a reader must not assume digits. The kind is ignored when the current value is asked for.
    auto health = [this](bool current, uint32_t kind) {
        if (!m_reportingTarget)
            return std::string("Reporting disabled");
        if (current)
            return Integer(m_reportingTarget->GetLastHealth());
        return m_reportingTarget->GetHealthStat(kind);
    };
    // Goes through WindowValue, so a statistic that is not finite prints as "0" and whole values
    // carry no decimals.
    auto lag = [this](int window, uint32_t kind) { return WindowValue(GetLagStat(window, kind)); };

    // The lambdas hold references to the helpers above, which is sound because the list is used
    // and destroyed inside this call. "%TOTBYTESIN%" is the video total, the same figure as
    // "%TOTBYTESINVID%".
    const std::vector<Placeholder> placeholders = {
        {"%AVGVIDBYTESIN%", [&] { return averageBytes(true); }},
        {"%AVGAUDBYTESIN%", [&] { return averageBytes(false); }},
        {"%TOTBYTESIN%", [&] { return totalBytes(true); }},
        {"%TOTBYTESINVID%", [&] { return totalBytes(true); }},
        {"%TOTBYTESINAUD%", [&] { return totalBytes(false); }},
        {"%ROLLAVGVIDBYTESIN%", [&] { return bytesStat(true, STATS_MEAN); }},
        {"%ROLLAVGAUDBYTESIN%", [&] { return bytesStat(false, STATS_MEAN); }},
        {"%ROLLSTDDEVVIDBYTESIN%", [&] { return bytesStat(true, STATS_STDDEV); }},
        {"%ROLLSTDDEVAUDBYTESIN%", [&] { return bytesStat(false, STATS_STDDEV); }},
        {"%MAXVIDBYTESIN%", [&] { return maxBytes(true); }},
        {"%MAXAUDBYTESIN%", [&] { return maxBytes(false); }},
        {"%AVGVIDFPS%", [&] { return fps(true, STATS_MEAN); }},
        {"%MINVIDFPS%", [&] { return fps(true, STATS_WINDOW_MIN); }},
        {"%MAXVIDFPS%", [&] { return fps(true, STATS_WINDOW_MAX); }},
        {"%VIDDECODEEFFICIENCY%",
         [&] {
             // A ratio, not a percentage: 60 frames submitted and 57 decoded give "0.95". Both are
             // counts for the current period, so the ratio starts afresh after each statistics
             // request.
             const uint32_t arrived = m_statistics.GetFramesSubmittedPeriod();
             const uint32_t decoded = m_statistics.GetFramesDecodedPeriod();
             return Format("%4.2f", arrived == 0 ? 0.0 : static_cast<double>(decoded) / arrived);
         }},
        {"%AVGAUDFPS%", [&] { return fps(false, STATS_MEAN); }},
        {"%MINAUDFPS%", [&] { return fps(false, STATS_WINDOW_MIN); }},
        {"%MAXAUDFPS%", [&] { return fps(false, STATS_WINDOW_MAX); }},
        {"%AVGDISPLAYFPS%", [&] { return Format("%3.1f", m_frameTimings.GetDisplayFPS(STATS_MEAN)); }},
        {"%MINDISPLAYFPS%", [&] { return Format("%3.1f", m_frameTimings.GetDisplayFPS(STATS_WINDOW_MIN)); }},
        {"%MAXDISPLAYFPS%", [&] { return Format("%3.1f", m_frameTimings.GetDisplayFPS(STATS_WINDOW_MAX)); }},
        {"%VIDEFFICIENCY%", [&] { return Format("%4.2f", m_videoEfficiency.GetStat(STATS_MEAN)); }},
        {"%AVGVIDDECTIME%", [&] { return codeTime(true, false); }},
        {"%AVGAUDDECTIME%", [&] { return codeTime(false, false); }},
        {"%MAXVIDDECTIME%", [&] { return codeTime(true, true); }},
        {"%MAXAUDDECTIME%", [&] { return codeTime(false, true); }},
        {"%PACKETSLOST%", [&] { return Integer(m_statistics.GetPacketsLostTotal()); }},
        {"%PACKETSRECEIVED%", [&] { return Integer(m_statistics.GetPacketsReceivedTotal()); }},
        {"%PACKETSLOSTPERDUMP%", [&] { return Integer(m_statistics.GetPacketsLostPeriod()); }},
        {"%PACKETSRECEIVEDPERDUMP%", [&] { return Integer(m_statistics.GetPacketsReceivedPeriod()); }},
        {"%PACKETSLOSTPERCENT%",
         [&] {
             const double lost = m_statistics.GetPacketsLostTotal();
             const double received = m_statistics.GetPacketsReceivedTotal();
             // A percentage of all packets expected: 5 lost and 995 received give "0.500". The sum
             // is tested first because 0 divided by 0 would print as NaN.
             return Format("%.3f", lost + received == 0 ? 0.0 : lost * 100.0 / (received + lost));
         }},
        {"%CONNECTIONTYPE%", [&] { return std::string(GetConnectionProtocolName(GetConnectionProtocol())); }},
        {"%CONNECTIONINT%", [&] { return Integer(m_rtpSession.IsMediaActive() ? 1 : 0); }},
        {"%CONNECTIONHEALTH%", [&] { return health(true, 0); }},
        {"%CONNECTIONHEALTHAVG%", [&] { return health(false, STATS_MEAN); }},
        {"%CONNECTIONHEALTHMIN%", [&] { return health(false, STATS_WINDOW_MIN); }},
        {"%CONNECTIONHEALTHMAX%", [&] { return health(false, STATS_WINDOW_MAX); }},
        {"%VIDEOLAGAVG%", [&] { return lag(LAG_VIDEO, STATS_MEAN); }},
        {"%VIDEOLAGMIN%", [&] { return lag(LAG_VIDEO, STATS_WINDOW_MIN); }},
        {"%VIDEOLAGMAX%", [&] { return lag(LAG_VIDEO, STATS_WINDOW_MAX); }},
        {"%INPUTLAGAVG%", [&] { return lag(LAG_INPUT, STATS_MEAN); }},
        {"%INPUTLAGMIN%", [&] { return lag(LAG_INPUT, STATS_WINDOW_MIN); }},
        {"%INPUTLAGMAX%", [&] { return lag(LAG_INPUT, STATS_WINDOW_MAX); }},
        {"%BURSTINESS%", [&] { return lag(LAG_BURSTINESS, STATS_MEAN); }},
        {"%MYVERSION%", [&] { return GetEngineVersionText(); }},
        {"%SERVERVERSION%", [&] { return GetPeerVersionText(); }},
        // The queueing and delivery windows and the frame periods have no
        // producer: they stay empty, and so 0.
        {"%ROLLAVGVIDPKTQUEUEDELTA%", [] { return std::string("0.000"); }},
        {"%ROLLSTDDEVVIDPKTQUEUEDELTA%", [] { return std::string("0.000"); }},
        {"%ROLLAVGVIDPKTDELIVERYDELTA%", [] { return std::string("0.000"); }},
        {"%ROLLSTDDEVVIDPKTDELIVERYDELTA%", [] { return std::string("0.000"); }},
        {"%FRAMEGENFPS%", [] { return std::string("0.000"); }},
        {"%FRAMEARRFPS%", [] { return std::string("0.000"); }},
        {"%FRAMEQUEFPS%", [] { return std::string("0.000"); }},
        {"%FRAMEDELFPS%", [] { return std::string("0.000"); }},
        {"%LASTINPUTTIME%",
         [&] { return Integer(static_cast<int32_t>(NowMs() - m_lastInputSubmissionTime.load())); }},
    };
    // Names found in neither list stay in the text as they were written.
    return Expand(expanded, placeholders);
}

// Asking for the statistics changes them: callers share one period, so a second request soon after
// the first sees nearly empty period figures. ResumeGame relies on this and calls it only for the
// reset.
std::string CCGEngineClient::GetStatsJSON()
{
    // The text has to be complete before the resets below, since they clear the figures it
    // reports.
    std::string text = ExpandStatsText(kStatsTemplate);
    // Close the period. The coders' statistics reset under their own lock.
    {
        // Held for the same reason as in ReadCoderStats: the coders cannot be deleted during the
        // walk.
        CCritSectLock lock(m_connectionsLock);
        ForEachRecordLocked([](CConnectionInfo& record) {
            for (CCoder* coder : record.videoCoders)
                coder->ResetStats();
            for (CCoder* coder : record.audioCoders)
                coder->ResetStats();
        });
    }
    ResetPeriodCounters();
    if (m_reportingTarget)
        m_reportingTarget->ResetHealth();
    ResetLagWindows();
    ResetPingStatistics();
    return text;
}

// Returns 60 when there is neither a connected video coder nor a test card, because ReadCoderStats
// then leaves the default untouched. A coder that exists supplies its own mean, whatever that is.
float CCGEngineClient::GetAverageDecodeFPS()
{
    float value = 60.0f;
    ReadCoderStats(true, [&](CCoder& coder) { value = coder.GetFPSStats().FPSGet(STATS_MEAN); });
    return value;
}
