#pragma once
// The client's health reporting: the diagnostics record, posted to the event
// hub as a "client_stats" metric, and the connectivity tests of the homepage
// report; with the JSON helpers they share with the event-hub destination.
//
// Threading: SendDiagnostics runs on the metrics thread (its CPU-load state is
// guarded all the same); the tests run on the homepage report's thread. Each
// call uses its own CurlHandle.
#include <string>
#include <string_view>
#include <vector>

namespace json11 {
class Json;
}
class CurlHandle;
class TransferAddress;
class DiagnosticsSystemLoad;

// The front end's "metricsFormat" option.
enum MetricsFormat : int {
    METRICS_FORMAT_EVENTHUB = 0,  // build and post
    METRICS_FORMAT_NONE = 1,      // build, do not post, report success
    METRICS_FORMAT_UNKNOWN = 2,   // build, log, report failure
};

// True when the text is a JSON object (handed back through parsed when given);
// otherwise logs the parser's error and the text at level 7.
bool ValidateJSONMessage(const std::string& text, json11::Json* parsed = nullptr);
// {"database":"client_stats","table":"client","metric":<text>} for a JSON
// object, else an empty text.
std::string WrapClientStatsMetric(const std::string& json);
// An integral value as an integer (3, -1, 0), any other in fixed notation
// with 6 decimals (0.450000).
std::string FormatNumber(double value);
// "eventhub" 0, "none" 1, anything else 2 (exact, case-sensitive).
int ParseMetricsFormat(const std::string& text);

// What the diagnostics record says besides the statistics.
struct DiagnosticsRecordValues {
    std::string clientRunId;
    std::string clientVersion;
    std::string deviceId;
    std::string gameId;
    std::string region;
    std::string gameServer;
    std::string sessionId;
    std::string timestamp;
    std::string userId;
    double cpuLoad = 0;
    double memoryLoad = 0;
    bool paused = false;
    bool unreliable = false;
    std::string platform;
};

// The record as one JSON object without blanks, every value a string, keys and
// values JSON-escaped; the string statistics follow in key order (numbers
// reformatted, "BandwidthIn" and "BandwidthCost" left out).
std::string FormatDiagnosticsRecord(const DiagnosticsRecordValues& values, const json11::Json& statistics);

// Builds the record from the statistics JSON and the machine's load, then
// posts it, skips it or refuses it by the metrics format. False when the
// statistics are not a JSON object or the post failed.
bool SendDiagnostics(const TransferAddress& url, const std::string& signature, const std::string& statisticsJson,
                     const std::string& region, const std::string& gameServer, const std::string& sessionId,
                     const std::string& gameId, const std::string& userId, const std::string& deviceId,
                     const std::string& clientRunId, const std::string& platform, const std::string& clientVersion,
                     bool paused, bool unreliable, int metricsFormat);

// Busy share of the processors since the previous call (since start-up at the
// first); 0 over an empty interval, -1 when the times cannot be read.
float MeasureCpuLoad();
// Memory load as a fraction, 0 when it cannot be read.
float MeasureMemoryLoad();
// Test seam: the source of the figures (not owned; null restores /proc).
// Also forgets the previous processor times.
void SetDiagnosticsSystemLoad(DiagnosticsSystemLoad* source);

// Fetches well-known addresses until one answers.
bool TestInternetExists();
// The same over the given addresses, in order.
bool TestInternetExistsAt(const std::vector<std::u16string>& addresses);
bool TestConnectionOnHandle(CurlHandle& handle, const std::u16string& url);
bool TestConnection(const std::u16string& url);
// The first of the service's known domains that occurs in the url, else the url.
std::u16string FindKnownDomain(const std::u16string& url);
// Resolves a host name, or the host of a url ("https://host:port/path").
bool TestDNSResolution(const std::u16string& host);

