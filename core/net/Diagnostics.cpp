/*
 * Builds and posts the client's diagnostics record, and probes whether the network is reachable.
 * SendDiagnostics checks the statistics JSON, measures the processor and memory load, merges
 * everything into one flat object of string values, wraps that as a metric and posts it to the
 * event hub. The connection tests turn an address into a parsed transfer address and fetch it with
 * a time limit, either on a handle of their own or on one shared across several addresses. The
 * load measurements share one mutex-guarded state, and each processor reading is relative to the
 * one before it.
 */
#include "core/net/Diagnostics.h"

#include <netdb.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "core/log/CGLog.h"
#include "core/net/DiagnosticsSystemLoad.h"
#include "core/net/TransferAddress.h"
#include "core/net/NetworkAPI.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "core/text/json11.h"
#include "core/os/osa_socket.h"

namespace {

// A connectivity fetch may take this long to be answered.
constexpr int kConnectionTestWaitMs = 5000;
// The diagnostics post has gone once the server answered; this only bounds the
// wait for the answer's callbacks.
constexpr int kDiagnosticsPostWaitMs = 100;

// Tried in order, each over https (the HTTP library refuses plain http, so an
// http address could only fail): the operating system vendor's connectivity check,
// a standards body, a search engine and the service's own public site.
const char16_t* const kWellKnownAddresses[] = {
    u"https://www.msftconnecttest.com/connecttest.txt",
    u"https://www.ietf.org/",
    u"https://www.google.com/",
    u"https://www.quorvella.com/",
};

// The service's domain, its test domain, the cloud application host, the
// local host and a search engine.
const char16_t* const kKnownDomains[] = {
    u"quorvella.com", u"quorvella-test.invalid", u"azurewebsites.net", u"localhost", u"google.com",
};

// CPU-load state: the previous processor times (100-ns units) and the source.
struct CpuLoadState {
    // Held across the calls into the source as well, so a source is never read by two threads at
    // once through this state.
    std::mutex mutex;
    DiagnosticsSystemLoad* source = nullptr;  // null: the /proc reader
    // Zero in both previous values makes the next measurement cover the whole time since the
    // counters began.
    uint64_t previousSum = 0;
    uint64_t previousIdle = 0;
};

// Allocated once and not deleted, so a thread still measuring while the process exits finds it
// intact.
CpuLoadState& LoadState()
{
    static CpuLoadState* state = new CpuLoadState();
    return *state;
}

// The caller holds the state's mutex, which guards the source pointer and must stay held while the
// returned reference is used.
DiagnosticsSystemLoad& SourceLocked(CpuLoadState& state)
{
    static ProcDiagnosticsSystemLoad* proc = new ProcDiagnosticsSystemLoad();
    return state.source ? *state.source : *proc;
}

std::string CaBundlePath()
{
    NetworkAPI* service = GetNetworkAPI();
    return service ? service->CaBundlePath() : std::string();
}

// Expects the text to begin with the opening brace: a length above 1 means a member is already
// there and a comma is due. Adding a=1 and b=2 to "{" gives {"a":"1","b":"2" and the caller closes
// it.
void AppendMember(std::string& out, std::string_view key, std::string_view value)
{
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += JSONEscape(key, false);
    out += "\":\"";
    out += JSONEscape(value, false);
    out += '"';
}

}  // namespace

// Only an object passes; a valid array or bare number is refused too, and then the logged error
// text may be empty. The output is optional and stays untouched on failure.
bool ValidateJSONMessage(const std::string& text, json11::Json* parsed)
{
    std::string error;
    json11::Json value = json11::Json::parse(text, error);
    if (value.is_object()) {
        if (parsed)
            *parsed = value;
        return true;
    }
    CGLog(CGLOG_ERROR, "Message contained JSON error: '%s', Message: '%s'", error.c_str(), text.c_str());
    return false;
}

std::string WrapClientStatsMetric(const std::string& json)
{
    if (!ValidateJSONMessage(json))
        return std::string();
    // The metric goes in as a nested object, not as an escaped string, so it has to be a valid
    // object by itself or it would break the wrapper.
    return "{\"database\":\"client_stats\",\"table\":\"client\",\"metric\":" + json + "}";
}

std::string FormatNumber(double value)
{
    // Inside the 64-bit range a value equal to its truncation is an integer.
    if (std::isfinite(value) && value > -9.2e18 && value < 9.2e18) {
        // The range test comes first because converting a double that does not fit in 64 bits is
        // undefined. So 3.0 becomes "3", while 0.25 falls through and becomes "0.250000".
        const auto truncated = static_cast<int64_t>(value);
        if (static_cast<double>(truncated) == value)
            return std::to_string(truncated);
    }
    // The first call only measures: a value such as 1e300 needs more than 300 characters, so no
    // small fixed buffer would do. Infinities and NaN also end up here and come out as words,
    // which the record can carry because its values are quoted.
    const int length = std::snprintf(nullptr, 0, "%.6f", value);
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.6f", value);
    return text;
}

// The match is exact and case-sensitive; an empty text counts as unknown, not as none.
int ParseMetricsFormat(const std::string& text)
{
    if (text == "eventhub")
        return METRICS_FORMAT_EVENTHUB;
    if (text == "none")
        return METRICS_FORMAT_NONE;
    return METRICS_FORMAT_UNKNOWN;
}

std::string FormatDiagnosticsRecord(const DiagnosticsRecordValues& values, const json11::Json& statistics)
{
    // Named locals because the field table holds only views; a temporary string would be gone
    // before the loop reads it.
    const std::string cpuLoad = FormatNumber(values.cpuLoad);
    const std::string memoryLoad = FormatNumber(values.memoryLoad);
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"clientrunid", values.clientRunId},
        {"clientversion", values.clientVersion},
        {"deviceid", values.deviceId},
        {"gameid", values.gameId},
        {"region", values.region},
        {"gameserverip", values.gameServer},
        {"sessionid", values.sessionId},
        {"timestamp", values.timestamp},
        {"userid", values.userId},
        {"CpuLoad", cpuLoad},
        {"MemoryLoad", memoryLoad},
        {"Paused", values.paused ? "1" : "0"},
        {"Unreliable", values.unreliable ? "1" : "0"},
        {"Platform", values.platform},
        {"BuildVariant", "LIVE"},
    };
    std::string out = "{";
    for (const auto& [name, value] : fields)
        AppendMember(out, name, value);
    // The statistics come from the engine's outside-fed JSON: a statistic
    // named like a record field would add that member a second time, and a
    // reader keeping the last value would take the wrong identity.
    auto isRecordField = [&fields](const std::string& key) {
        for (const auto& field : fields)
            if (key == field.first)
                return true;
        return false;
    };
    for (const auto& [key, value] : statistics.object_items()) {
        if (!value.is_string() || key == "BandwidthIn" || key == "BandwidthCost" || isRecordField(key))
            continue;
        const std::string& text = value.string_value();
        char* end = nullptr;
        // Reads a leading number and ignores what follows, so "87%" is sent as "87". When nothing
        // could be read, the end pointer still equals the start and the statistic is left out,
        // except for ConnectionRating, whose text is kept.
        const double number = std::strtod(text.c_str(), &end);
        if (end != text.c_str())
            AppendMember(out, key, FormatNumber(number));
        else if (key == "ConnectionRating")
            AppendMember(out, key, text);
    }
    out += '}';
    return out;
}

// The load is the share of time since the previous call that was not idle, which takes the kernel
// time to include the idle time. If the sum went from 1000 to 1200 and idle from 600 to 650, the
// result is 1 - 50/200 = 0.75. A failed read returns -1 and leaves the previous values alone.
float MeasureCpuLoad()
{
    CpuLoadState& state = LoadState();
    std::lock_guard<std::mutex> guard(state.mutex);
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
    if (!SourceLocked(state).ReadProcessorTimes(&idle, &kernel, &user))
        return -1.0f;
    const uint64_t sum = kernel + user;
    // Counters that went backwards (a new source) start the measure again.
    if (sum < state.previousSum || idle < state.previousIdle)
        state.previousSum = state.previousIdle = 0;
    // Unsigned subtraction: the reset above keeps both differences from wrapping to huge values.
    const uint64_t sumDifference = sum - state.previousSum;
    const uint64_t idleDifference = idle - state.previousIdle;
    state.previousSum = sum;
    state.previousIdle = idle;
    // No time passed: nothing was busy.
    if (sumDifference == 0)
        return 0.0f;
    return 1.0f - static_cast<float>(idleDifference) / static_cast<float>(sumDifference);
}

// Turns a percentage into a fraction, 42 into 0.42. A failed read gives 0 here, unlike the -1 of
// the processor load.
float MeasureMemoryLoad()
{
    CpuLoadState& state = LoadState();
    std::lock_guard<std::mutex> guard(state.mutex);
    unsigned percent = 0;
    if (!SourceLocked(state).ReadMemoryLoad(&percent))
        return 0.0f;
    return static_cast<float>(percent) / 100.0f;
}

// Null goes back to the /proc reader. The source is not owned; because readers hold the same
// mutex, the previous source is no longer in use once this returns. The previous times are cleared
// since counters from different sources cannot be compared.
void SetDiagnosticsSystemLoad(DiagnosticsSystemLoad* source)
{
    CpuLoadState& state = LoadState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.source = source;
    state.previousSum = 0;
    state.previousIdle = 0;
}

bool SendDiagnostics(const TransferAddress& url, const std::string& signature, const std::string& statisticsJson,
                     const std::string& region, const std::string& gameServer, const std::string& sessionId,
                     const std::string& gameId, const std::string& userId, const std::string& deviceId,
                     const std::string& clientRunId, const std::string& platform, const std::string& clientVersion,
                     bool paused, bool unreliable, int metricsFormat)
{
    json11::Json statistics;
    if (!ValidateJSONMessage(statisticsJson, &statistics))
        return false;

    DiagnosticsRecordValues values;
    values.timestamp = GetISOTimestampUTC();
    values.clientRunId = clientRunId;
    values.clientVersion = clientVersion;
    values.deviceId = deviceId;
    values.gameId = gameId;
    values.region = region;
    values.gameServer = gameServer;
    values.sessionId = sessionId;
    values.userId = userId;
    values.cpuLoad = MeasureCpuLoad();
    values.memoryLoad = MeasureMemoryLoad();
    values.paused = paused;
    values.unreliable = unreliable;
    values.platform = platform;
    const std::string record = FormatDiagnosticsRecord(values, statistics);

    // Reached after the measurements, so even a call that posts nothing moves the starting point
    // of the next processor load. Sending nothing counts as success here.
    if (metricsFormat == METRICS_FORMAT_NONE)
        return true;
    if (metricsFormat != METRICS_FORMAT_EVENTHUB) {
        CGLog(CGLOG_ERROR, "Unknown diagnostics format!");
        return false;
    }
    const std::string wrapped = WrapClientStatsMetric(record);
    if (wrapped.empty())
        return false;  // an empty body would only be refused by the hub
    CurlHandle handle(CaBundlePath());
    return handle.postEventHub(url, signature, "Content-Type: application/json", wrapped, kDiagnosticsPostWaitMs);
}

namespace {

// The address as the transfer reads it; nothing (and a line) when libcurl
// refuses it.
std::optional<TransferAddress> ConnectionAddress(const std::string& address)
{
    std::optional<TransferAddress> parsed = TransferAddress::Parse(address);
    if (!parsed)
        CGLog(CGLOG_ERROR, "Testing connection: '%s' is not an address the transfer reads", URLForLog(address).c_str());
    return parsed;
}

}  // namespace

// The caller's handle is reused, so several addresses can be tried without setting up a new one
// for each. An address that does not parse fails before any transfer starts.
bool TestConnectionOnHandle(CurlHandle& handle, const std::u16string& url)
{
    const std::string address = WideToUTF8(url);
    CGLog(CGLOG_IMPORTANT, "Testing connection to: '%s'", URLForLog(address).c_str());
    const std::optional<TransferAddress> parsed = ConnectionAddress(address);
    if (!parsed || !handle.GetURL(*parsed, kConnectionTestWaitMs))
        return false;
    CGLog(CGLOG_IMPORTANT, "Successful connection to: '%s'", URLForLog(address).c_str());
    return true;
}

bool TestConnection(const std::u16string& url)
{
    const std::string address = WideToUTF8(url);
    CGLog(CGLOG_IMPORTANT, "Testing connection to: '%s'", URLForLog(address).c_str());
    const std::optional<TransferAddress> parsed = ConnectionAddress(address);
    if (!parsed)
        return false;
    CurlHandle handle(CaBundlePath());
    return handle.GetURL(*parsed, kConnectionTestWaitMs);
}

// Stops at the first address that answers. The waits add up when none does: four addresses at 5000
// ms each can take about 20 seconds. An empty list reports no internet.
bool TestInternetExistsAt(const std::vector<std::u16string>& addresses)
{
    CGLog(CGLOG_IMPORTANT, "Testing Internet exists.");
    CurlHandle handle(CaBundlePath());
    for (const std::u16string& address : addresses) {
        if (TestConnectionOnHandle(handle, address))
            return true;
    }
    CGLog(CGLOG_ERROR, "None of the well-known addresses could be reached. Suspect there's no internet.");
    return false;
}

bool TestInternetExists()
{
    return TestInternetExistsAt(std::vector<std::u16string>(std::begin(kWellKnownAddresses),
                                                            std::end(kWellKnownAddresses)));
}

std::u16string FindKnownDomain(const std::u16string& url)
{
    for (const char16_t* domain : kKnownDomains) {
        if (url.find(domain) != std::u16string::npos)
            return domain;
    }
    return url;
}

// Blocks the calling thread until the resolver answers. Only the success of the lookup matters;
// the addresses are not examined.
bool TestDNSResolution(const std::u16string& host)
{
    // Only the host resolves: a whole url never would.
    const std::string name = HostOfURL(WideToUTF8(host));
    CGLog(CGLOG_IMPORTANT, "Testing DNS resolution for: '%s'", name.c_str());
    addrinfo* result = nullptr;
    const int code = osa_getaddrinfo(name.c_str(), nullptr, &result);
    if (code != 0) {
        CGLog(CGLOG_ERROR, "DNS resolution for: '%s' failed with %d", name.c_str(), code);
        return false;
    }
    // Freed on this path only, since a failed lookup hands back no list.
    osa_freeaddrinfo(result);
    return true;
}
