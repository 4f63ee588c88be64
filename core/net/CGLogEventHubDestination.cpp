/*
 * Sends log lines to an event hub as one JSON array per pass and keeps them for a later pass when
 * the post fails. SendLines copies the configuration, puts the lines left unsent before the new
 * ones, formats each with the session details of its own time, and posts the batch. Close sets a
 * deadline before it calls Shutdown; PostAborted compares the clock with it, both between groups
 * of lines and as the curl handle's abort check. The configuration is shared between threads under
 * ParametersSection.
 */
#include "core/net/CGLogEventHubDestination.h"

#include <algorithm>
#include <cstdio>

#include "core/log/CGLog.h"
#include "core/net/Diagnostics.h"
#include "core/net/NetworkAPI.h"
#include "core/text/StringUtils.h"
#include "core/os/osa_time.h"
#include "core/text/CommandRedaction.h"
#include "core/text/UrlText.h"

namespace {

const char kEventHubContentType[] = "Content-Type: application/vnd.microsoft.servicebus.json";
// The batch has gone once the server answered; this only bounds the wait for
// the answer's callbacks after the transfer.
constexpr int kPostWaitMs = 100;
// Lines formatted between two looks at the shut-down grace.
constexpr size_t kAbortCheckLines = 256;

// Levels 0, 3, 9 and unknown levels have no event-hub name.
const char* EventHubLevelName(int level)
{
    switch (level) {
    case 8: return "FATAL";
    case 7: return "ERROR";
    case 6: return "WARN";
    case 5:
    case 4:
    case 2: return "INFO";
    case 1: return "TRACE";
    default: return nullptr;
    }
}

// Writes one member with a trailing comma, for example "region": "eu", and leaves out an empty
// value altogether. The comma is valid only because FormatEventHubLogLine ends every object with
// "message", which takes none.
void AppendMember(std::string& out, const char* key, const std::string& value)
{
    if (value.empty())
        return;
    out += "  \"";
    out += key;
    out += "\": \"";
    out += JSONEscape(value, false);
    out += "\",";
}

std::string CaBundlePath()
{
    NetworkAPI* service = GetNetworkAPI();
    return service ? service->CaBundlePath() : std::string();
}

}  // namespace

bool LoggingConfig::IsValid() const
{
    return !url.Empty() && !sas.empty() && logLevel != kNoLogLevel;
}

// The signature is never printed: the format holds a fixed "xxx" in its place, and the address and
// the text fields go through masking helpers first.
void LoggingConfig::Print(int level) const
{
    CGLog(level,
          "Logging config: url: %s sas :xxx env : %s region : %s : buildNum : %s buildHash : %s level : %d",
          MaskedAddressForLog(url.Text()).c_str(), LoggableFieldValue(environment).c_str(), LoggableFieldValue(region).c_str(),
          LoggableFieldValue(buildNumber).c_str(), LoggableFieldValue(buildHash).c_str(), logLevel);
}

// Builds one line's JSON object. Members with empty values and levels without a name are left out,
// while "message" is written even for an empty line. The result is an empty string when the
// finished text does not pass ValidateJSONMessage.
std::string FormatEventHubLogLine(const std::string& line, int level, const std::string& sessionId,
                                  const std::string& userId, const std::string& gameId,
                                  const std::string& requestId, const std::string& clientRunId,
                                  const std::string& environment, const std::string& region,
                                  const std::string& deviceId, const std::string& buildNumber,
                                  const std::string& buildHash)
{
    std::string out = "{";
    AppendMember(out, "sessionid", sessionId);
    AppendMember(out, "userid", userId);
    AppendMember(out, "gameid", gameId);
    AppendMember(out, "requestid", requestId);
    AppendMember(out, "clientrunid", clientRunId);
    AppendMember(out, "environment", environment);
    AppendMember(out, "region", region);
    AppendMember(out, "deviceid", deviceId);
    AppendMember(out, "buildnumber", buildNumber);
    AppendMember(out, "buildhash", buildHash);
    if (const char* name = EventHubLevelName(level))
        AppendMember(out, "logLevel", name);
    AppendMember(out, "service", CGLogServiceOfLine(line));
    out += "  \"message\": \"";
    for (const char c : line) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    out += "\"}";
    if (!ValidateJSONMessage(out))
        return std::string();
    return out;
}

// Each object travels as a string inside another object, so it is escaped a second time: a quote
// already written as \" in a message becomes \\\" here. Two objects A and B give
// [{"body":"A"},{"body":"B"}], and no objects give [].
std::string FormatEventHubBatch(const std::vector<std::string>& lineObjects)
{
    std::string body = "[";
    for (size_t i = 0; i < lineObjects.size(); ++i) {
        if (i != 0)
            body += ',';
        body += "{\"body\":\"";
        body += JSONEscape(lineObjects[i], false);
        body += "\"}";
    }
    body += ']';
    return body;
}

CGLogEventHubDestination::CGLogEventHubDestination(const std::string& deviceId, const std::string& clientRunId,
                                                   int minimumLevel, int immediateLevel, unsigned flushSize)
    : CGLogNetworkDestination("EventHubDestination", deviceId, clientRunId, minimumLevel, immediateLevel,
                              flushSize)
{
}

CGLogEventHubDestination::~CGLogEventHubDestination()
{
    // Needed here although the owner may have called Close already; the second call keeps the
    // first one's deadline.
    Close();
}

void CGLogEventHubDestination::Close()
{
    uint64_t open = 0;
    // The destination's clock, so that tests decide when the grace is over
    // instead of a loaded machine's timing.
    m_abortPostsAfterMs.compare_exchange_strong(open, TimeProvider().GetTimeMs() + kShutdownPostGraceMs);
    Shutdown();
}

bool CGLogEventHubDestination::PostAborted()
{
    // Loaded once, so the zero test and the comparison look at the same value.
    const uint64_t after = m_abortPostsAfterMs.load();
    return after != 0 && TimeProvider().GetTimeMs() >= after;
}

void CGLogEventHubDestination::SetConfig(const LoggingConfig& config)
{
    bool levelGiven;
    {
        CCritSectLock lock(ParametersSection());
        m_config = config;
        levelGiven = config.logLevel != LoggingConfig::kNoLogLevel;
    }
    // A configuration without a level leaves the current minimum as it is. The choice was copied
    // out under the lock, so the level is set after the lock is released.
    if (levelGiven) {
        SetMinimumLevel(config.logLevel);
    }
}

LoggingConfig CGLogEventHubDestination::GetConfig()
{
    // Returns a copy, so a sending pass works with one consistent configuration even if SetConfig
    // replaces it meanwhile.
    CCritSectLock lock(ParametersSection());
    return m_config;
}

// False means not sent, and SendLines then keeps the lines for another pass; a missing handle
// counts as that.
bool CGLogEventHubDestination::Post(CurlHandle* handle, const TransferAddress& url, const std::string& signature,
                                    const std::string& contentTypeHeader, const std::string& body, int waitMs)
{
    if (!handle)
        return false;
    return handle->postEventHub(url, signature, contentTypeHeader, body, waitMs);
}

void CGLogEventHubDestination::SendLines(std::vector<CGLogLineRecord>& batch)
{
    const LoggingConfig config = GetConfig();
    if (config.url.Empty()) {
        // Lines written before the front end configures the hub never leave.
        uint32_t oldest = batch.empty() ? 0 : batch.front().time;
        for (const CGLogLineRecord& record : batch)
            oldest = std::min(oldest, record.time);
        // An empty batch has no oldest time, and the 0 standing in for it must not reach the
        // history.
        if (!batch.empty())
            PruneSessionHistory(oldest);
        return;
    }

    // Lines from earlier failed passes go first, so a retry keeps the order in which they were
    // written.
    std::vector<CGLogLineRecord> lines = TakeUnsentLines();
    lines.insert(lines.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    batch.clear();
    if (lines.empty())
        return;

    CurlHandle handle(CaBundlePath());
    handle.SetAbortCheck([this] { return PostAborted(); });

    std::vector<std::string> objects;
    objects.reserve(lines.size());
    uint32_t oldest = lines.front().time;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Exit waits for this pass: once its grace is over, what is left is
        // kept unsent rather than formatted.
        if (i % kAbortCheckLines == 0 && PostAborted()) {
            KeepUnsentLines(std::move(lines));
            return;
        }
        const CGLogLineRecord& record = lines[i];
        // The minimum is taken over all lines rather than from the first, so the pruning below
        // does not rely on their being in time order.
        oldest = std::min(oldest, record.time);
        // Looked up by the line's own time, since a line kept from an earlier pass may belong to a
        // session that has ended since.
        const SessionDetails details = GetSessionDetailsAt(record.time);
        objects.push_back(FormatEventHubLogLine(record.text, record.level, details.sessionId, details.userId,
                                                details.gameId, details.requestId, ClientRunId(),
                                                config.environment, config.region, DeviceId(),
                                                config.buildNumber, config.buildHash));
    }

    const bool sent =
        Post(&handle, config.url, config.sas, kEventHubContentType, FormatEventHubBatch(objects), kPostWaitMs);
    // Pruned before the lines are kept, so whoever sees the unsent count
    // change also sees the history those lines still need, and no more.
    PruneSessionHistory(oldest);
    if (!sent) {
        // The pass took every unsent line: what it keeps is these, up to the bound.
        const size_t kept = std::min(lines.size(), kUnsentLimit);
        // Said when the sending starts failing, counted while it fails; said
        // before the lines are kept, so whoever sees them kept sees the line.
        char text[160];
        std::snprintf(text, sizeof text,
                      "Message send failure. Sending %zu lines to try again next time (%zu older dropped: at most "
                      "%zu are kept)",
                      kept, lines.size() - kept, kUnsentLimit);
        // The text must be complete before the lines are moved away below, as it is built from
        // their count.
        m_sendFailures.LogFailure(0, "failed passes", CGLOG_IMPORTANT, text, TimeProvider().GetTimeMs());
        // Adds up over consecutive failed passes; the recovery message reports the sum and resets
        // it to zero.
        m_droppedUnsent += KeepUnsentLines(std::move(lines));
    } else if (const long unsaid = m_sendFailures.EndKind(0); unsaid >= 0) {
        CGLog(CGLOG_IMPORTANT,
              "EventHubDestination: sent again after %ld more failed passes (not logged); %zu unsent lines were "
              "dropped meanwhile",
              unsaid, m_droppedUnsent);
        m_droppedUnsent = 0;
    }
}
