#include "app/SceneConfig.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>
#include <set>

#include "app/CommandDispatcher.h"
#include "app/QuorvellaScene.h"
#include "app/ShellServices.h"
#include "app/FrontEndMessages.h"
#include "app/NativeUI.h"
#include "core/net/BandwidthMeter.h"
#include "core/log/CGLog.h"
#include "core/net/CGLogEventHubDestination.h"
#include "core/net/Diagnostics.h"
#include "core/net/NetworkAPI.h"
#include "core/text/CommandRedaction.h"
#include "core/text/PageValue.h"
#include "core/text/Hashes.h"
#include "core/text/LocalSettings.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "core/text/json11.h"
#include "core/os/osa_time.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/window/Application.h"
#include "session/facade/NativeAC.h"

namespace {

constexpr const char16_t* kDefaultVersion = u"2.1.2986.0";
// The page's bandwidth test runs 1-10 s: libcurl counts its limit in whole
// seconds and reads 0 as no limit at all.
constexpr int kBandwidthMinMs = 1000, kBandwidthMaxMs = 10000, kBandwidthDefaultMs = 2000;
// Outside text that becomes an address of the system browser.
constexpr size_t kMaxOpenUrlBytes = 2048;
// The page's own stored values: bounded in size and number.
constexpr size_t kMaxStoredValueBytes = 4096, kMaxStoredKeys = 256;
// A household has a handful of remotes; each name costs a log line.
constexpr size_t kMaxRemoteNamesPerCommand = 16;
// Mappings the page adds stay in SDL's list for as long as SDL's controller
// subsystem is up: a page maps the few pads SDL's own table lacks, and 64
// leaves room for any household while a page in a loop cannot grow the list.
constexpr size_t kMaxPageGamepadMappings = 64;
// SDL's longest built-in line is a few hundred bytes; a full set of bindings
// with a long name stays well under this.
constexpr size_t kMaxGamepadMappingBytes = 1024;
// The system browser comes to the front for each address: one a second is
// as fast as a person follows links, and anything faster is a page in a loop.
constexpr uint32_t kOpenUrlIntervalMs = 1000;
// The same address again within this long is a repeat, not a new request.
constexpr uint32_t kOpenUrlRepeatMs = 10000;
// Where the names of the page's stored values are listed (one per line), so
// their number stays bounded across runs.
constexpr const char* kStoredKeysKey = "FrontEndStoredKeys";
// A pause makes the next 5 s of statistics unreliable.
constexpr uint32_t kPauseSettleMs = 5000;
constexpr int kPausedState = 7;

std::mutex g_seamMutex;
BandwidthTestFactory g_bandwidthFactory;
std::function<bool(const std::string&)> g_urlOpener;
std::function<void(const std::string&)> g_clipboardWriter;
std::function<bool(const DiagnosticsPost&)> g_poster;
std::function<uint32_t()> g_metricsClock;
std::function<bool(SceneSession&, SessionStatistics*)> g_statisticsSource;
std::vector<std::string> g_serviceDomains = DefaultServiceDomains();

template <typename T>
T Seam(const T& seam)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    return seam;
}

// A parameter the client stores or hands on as the page gave it.
std::string Param(const std::u16string& command, const char16_t* key)
{
    return PageValue::Parameter(command, key).Use();
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HasControlOrBlank(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7F;
    });
}

class MeterAdapter : public BandwidthTest {
public:
    MeterAdapter(TransferAddress url, BandwidthResult done, std::optional<std::string> caBundle)
        : m_meter(
              std::move(url),
              [done = std::move(done)](bool failed, uint32_t bytes, int ms) {
                  done(failed, bytes, static_cast<uint32_t>(std::max(ms, 0)));
              },
              std::move(caBundle))
    {
    }
    void Start(unsigned timeLimitMs) override { m_meter.Start(timeLimitMs); }
    void Stop() override { m_meter.Stop(); }

private:
    BandwidthMeter m_meter;
};

bool DefaultStatistics(SceneSession& session, SessionStatistics* out)
{
    QuorvellaConnection::NativeAC* native = session.Native();
    if (!native)
        return false;
    out->json = WideToUTF8(native->GetStatsJSON());
    native->GetSessionIdentifiers(&out->server, &out->sessionId, &out->gameId, &out->userId, &out->requestId);
    return true;
}

bool DefaultPost(const DiagnosticsPost& p)
{
    return SendDiagnostics(p.url, p.signature, p.statistics, p.region, p.server, p.sessionId, p.gameId, p.userId,
                           p.deviceId, p.clientRunId, p.platform, p.version, p.paused, p.unreliable, p.format);
}

}  // namespace

std::unique_ptr<BandwidthTest> MakeBandwidthMeter(TransferAddress url, BandwidthResult done,
                                                  const std::string& caBundle)
{
    return std::make_unique<MeterAdapter>(std::move(url), std::move(done),
                                          caBundle.empty() ? std::nullopt : std::optional<std::string>(caBundle));
}

bool IsOpenableUrl(const std::string& url)
{
    if (url.empty() || url.size() > kMaxOpenUrlBytes || url[0] == '-' || HasControlOrBlank(url))
        return false;
    // A web address a browser would open: http(s) with an origin to show.
    const std::optional<ParsedAddress> address = ParseAddress(url);
    return address && (address->scheme == "https" || address->scheme == "http") && !NormalizedOrigin(url).empty();
}

std::vector<std::string> DefaultServiceDomains()
{
    // The service's own domain and the one event-hub namespace its logs and
    // diagnostics go to.
    return {"*.quorvella.com", "quorvella.servicebus.windows.net"};
}

namespace {

// A host name as the endpoint check compares it: letters, digits, '.' and
// '-', no empty label, at most the 253 bytes DNS allows.
bool IsPlainHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253 ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != std::string::npos)
        return false;
    return host.front() != '.' && host.back() != '.' && host.find("..") == std::string::npos;
}

// Outside text in a log line: cut short.
std::string EntryForLog(const std::string& entry) { return entry.size() > 64 ? entry.substr(0, 64) + "..." : entry; }

}  // namespace

std::vector<std::string> ServiceDomainsFromSetting(const std::string& text)
{
    std::vector<std::string> domains;
    size_t entries = 0, ignored = 0;
    const char* const kSeparators = ", \t\r\n";
    for (size_t at = text.find_first_not_of(kSeparators); at != std::string::npos;
         at = text.find_first_not_of(kSeparators, at)) {
        const size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
        const std::string entry = text.substr(at, end - at);
        at = end;
        if (++entries > kMaxServiceDomains) {
            ++ignored;
            continue;
        }
        const bool below = entry.rfind("*.", 0) == 0;
        const std::string host = below ? entry.substr(2) : entry;
        if (!IsPlainHostName(host)) {
            CGLog(CGLOG_ERROR, "Service domains: entry '%s' dropped: not a host name or *.domain",
                  EntryForLog(entry).c_str());
            continue;
        }
        // "*.com" would hand the ids to any host of a top-level domain.
        if (below && host.find('.') == std::string::npos) {
            CGLog(CGLOG_ERROR, "Service domains: entry '%s' dropped: a *.domain needs two labels or more",
                  EntryForLog(entry).c_str());
            continue;
        }
        domains.push_back(Lower(entry));
    }
    if (ignored)
        CGLog(CGLOG_ERROR, "Service domains: %zu entries past the first %zu ignored", ignored, kMaxServiceDomains);
    if (entries == 0)
        return DefaultServiceDomains();
    if (domains.empty()) {
        CGLog(CGLOG_ERROR, "Service domains: no usable entry in the setting; the shipped list is used");
        return DefaultServiceDomains();
    }
    std::string list;
    for (const std::string& d : domains) {
        if (!list.empty())
            list += ", ";   // appended, not "lit" + string: GCC 12's false -Wrestrict
        list += d;
    }
    CGLog(CGLOG_IMPORTANT, "Service domains from the settings: %s", list.c_str());
    return domains;
}

void SetServiceDomains(std::vector<std::string> domains)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    g_serviceDomains = std::move(domains);
}

std::optional<TransferAddress> ParseServiceEndpoint(const std::string& url)
{
    if (url.size() > kMaxOpenUrlBytes || HasControlOrBlank(url))
        return std::nullopt;
    // libcurl's reading is the one connected to; a browser's reading (a "\"
    // ends the authority) must name the same host, or one of the two readers
    // would be looking at a host the other does not.
    std::optional<TransferAddress> endpoint = TransferAddress::Parse(url);
    const std::optional<ParsedAddress> browser = ParseAddress(url);
    // user@host would let the text before the "@" look like a service host.
    if (!endpoint || endpoint->HasUserinfo() || !browser || browser->scheme != "https" || !browser->hasAuthority ||
        browser->hasUserinfo || !browser->wellFormed)
        return std::nullopt;
    const std::string host = Lower(endpoint->Host());
    if (host != Lower(browser->host))
        return std::nullopt;
    // Only plain host names: a "\", "%", ";" or non-ASCII byte is read one
    // way here and another way by the transfer library or a proxy.
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos)
        return std::nullopt;
    for (const std::string& entry : Seam(g_serviceDomains)) {
        std::string d = Lower(entry);
        // "*.domain": the domain and every host below it (a domain the
        // service owns); anything else names one host exactly (an event hub
        // namespace, whose parent domain any tenant can use).
        const bool below = d.rfind("*.", 0) == 0;
        if (below)
            d.erase(0, 2);
        if (host == d)
            return endpoint;
        if (below && host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
            host[host.size() - d.size() - 1] == '.')
            return endpoint;
    }
    return std::nullopt;
}

bool IsFrontEndStorageKey(const std::string& key)
{
    // The store's own rule: a key it would refuse must not look accepted here.
    if (!IsStorableSettingsKey(key))
        return false;
    // The client's own values, and the secure store's salt words.
    static const std::set<std::string> kReserved = {
        "deviceuuid", "installevent", "viewmode", "testsetting", "english", "difficulty", "gain", "cheatcode",
        Lower(kStoredKeysKey), Lower(kServiceDomainsKey),
    };
    return kReserved.count(Lower(key)) == 0;
}

SceneConfig::SceneConfig(QuorvellaScene& scene) : m_scene(scene)
{
    // Filled before the metrics thread starts, which reads it without a lock.
    if (m_scene.m_version.empty())
        m_scene.m_version = kDefaultVersion;
    m_scene.m_sessionRequestStats.SetMessageSender(
        [&scene](const std::u16string& report) { scene.OnServiceMessage(report); });
}

SceneConfig::~SceneConfig()
{
    std::unique_ptr<BandwidthTest> running, finished;
    {
        CCritSectLock lock(m_scene.m_bandwidthLock);
        running = std::move(m_bandwidthMeter);
        finished = std::move(m_finishedMeter);
    }
    // Outside the lock: the meter's completion takes it on the way out.
    if (running)
        running->Stop();
    running.reset();
    finished.reset();
}

void SceneConfig::SetBandwidthTestFactory(BandwidthTestFactory factory)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    g_bandwidthFactory = std::move(factory);
}

void SceneConfig::SetUrlOpener(std::function<bool(const std::string&)> opener)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    g_urlOpener = std::move(opener);
}

void SceneConfig::SetClipboardWriter(std::function<void(const std::string&)> writer)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    g_clipboardWriter = std::move(writer);
}

void SceneConfig::SetDiagnosticsPoster(std::function<bool(const DiagnosticsPost&)> poster)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    g_poster = std::move(poster);
}

void SceneConfig::SetMetricsClock(std::function<uint32_t()> now)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    g_metricsClock = std::move(now);
}

void SceneConfig::SetStatisticsSource(std::function<bool(SceneSession&, SessionStatistics*)> source)
{
    std::lock_guard<std::mutex> guard(g_seamMutex);
    g_statisticsSource = std::move(source);
}

uint32_t SceneConfig::Now()
{
    auto clock = Seam(g_metricsClock);
    return clock ? clock() : static_cast<uint32_t>(osa_get_time_ms());
}

void SceneConfig::ConfigureLogging(const std::u16string& command)
{
    LoggingConfig config;
    const PageValue url = PageValue::Parameter(command, u"url");
    config.sas = Param(command, u"sas");
    config.environment = Param(command, u"environment");
    config.region = Param(command, u"region");
    config.buildNumber = Param(command, u"buildNumber");
    config.buildHash = Param(command, u"buildHash");
    config.logLevel = LogLevelFromName(Param(command, u"logLevel"));

    if (config.region != "tempRegion") {
        CCritSectLock lock(m_scene.m_metricsLock);
        m_metricsRegion = config.region;
    }
    // Every line, with the device and session ids, would go to this address.
    if (!url.Empty()) {
        std::optional<TransferAddress> endpoint = ParseServiceEndpoint(url.Use());
        if (!endpoint) {
            CGLog(CGLOG_ERROR, "Logging config: refused endpoint '%s' (not a service address)",
                  url.AddressForLog().c_str());
            return;
        }
        config.url = std::move(*endpoint);
    }
    if (!config.IsValid()) {
        CGLog(CGLOG_ERROR, "Logging config: invalid");
        config.Print(CGLOG_ERROR);
        return;
    }
    CGLog(CGLOG_IMPORTANT, "Logging config changed");
    config.Print(CGLOG_IMPORTANT);
    if (!m_scene.m_eventHubDestination) {
        CGLog(CGLOG_ERROR, "Logging config: logger not set up. Ignoring config.");
        return;
    }
    m_scene.m_eventHubDestination->SetConfig(config);
    m_scene.LogClientInformation();
    SendInstallReport();
}

void SceneConfig::ConfigureEventHubMetrics(const std::u16string& command)
{
    const PageValue url = PageValue::Parameter(command, u"url");
    const std::string sas = Param(command, u"sas");
    std::optional<TransferAddress> endpoint = ParseServiceEndpoint(url.Use());
    if (!endpoint) {
        CGLog(CGLOG_ERROR, "Refused metrics endpoint '%s' (not a service address)", url.AddressForLog().c_str());
        return;
    }
    {
        CCritSectLock lock(m_scene.m_metricsLock);
        m_scene.m_metricsFormat = 0;
        m_metricsUrl = std::move(*endpoint);
        m_metricsSignature = sas;
    }
    CGLog(CGLOG_IMPORTANT, "Configured metrics for EVENT_HUB_METRICS (%s)", url.AddressForLog().c_str());
}

int SceneConfig::MetricsFormat()
{
    CCritSectLock lock(m_scene.m_metricsLock);
    return m_scene.m_metricsFormat;
}

TransferAddress SceneConfig::MetricsUrl()
{
    CCritSectLock lock(m_scene.m_metricsLock);
    return m_metricsUrl;
}

std::string SceneConfig::MetricsRegion()
{
    CCritSectLock lock(m_scene.m_metricsLock);
    return m_metricsRegion;
}

bool SceneConfig::HasMetricsSignature()
{
    CCritSectLock lock(m_scene.m_metricsLock);
    return !m_metricsSignature.empty();
}

std::vector<std::string> SceneConfig::StoredKeys()
{
    std::vector<std::string> keys;
    if (!m_scene.m_localSettings)
        return keys;
    const std::string list = m_scene.m_localSettings->GetString(kStoredKeysKey, 0);
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos)
            end = list.size();
        if (end > at)
            keys.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return keys;
}

void SceneConfig::RememberKey(const std::string& key, bool present)
{
    std::vector<std::string> keys = StoredKeys();
    auto it = std::find(keys.begin(), keys.end(), key);
    if (present && it == keys.end())
        keys.push_back(key);
    else if (!present && it != keys.end())
        keys.erase(it);
    else
        return;
    std::string list;
    for (const std::string& k : keys)
        list += k + "\n";
    m_scene.m_localSettings->SetString(kStoredKeysKey, list, 0);
}

void SceneConfig::SetStoredValue(const std::u16string& command)
{
    const PageValue page = PageValue::Parameter(command, u"name");
    const std::string& name = page.Use();
    const std::string value = Param(command, u"value");
    if (!m_scene.m_localSettings)
        return;
    if (!IsFrontEndStorageKey(name)) {
        CGLog(CGLOG_ERROR, "Setting Stored Value refused: the key is reserved or malformed (%zu bytes)", name.size());
        return;
    }
    if (value.find('\0') != std::string::npos) {
        CGLog(CGLOG_ERROR, "Setting Stored Value '%s' refused: the value holds a NUL byte", page.ForLog().c_str());
        return;
    }
    if (value.size() > kMaxStoredValueBytes) {
        CGLog(CGLOG_ERROR, "Setting Stored Value '%s' refused: %zu bytes is more than %zu", page.ForLog().c_str(),
              value.size(), kMaxStoredValueBytes);
        return;
    }
    const std::vector<std::string> keys = StoredKeys();
    if (!value.empty() && keys.size() >= kMaxStoredKeys && std::find(keys.begin(), keys.end(), name) == keys.end()) {
        CGLog(CGLOG_ERROR, "Setting Stored Value '%s' refused: already %zu stored values", page.ForLog().c_str(), keys.size());
        return;
    }
    // The value may be a token: its name only goes to the log.
    CGLog(CGLOG_IMPORTANT, "Setting Stored Value '%s'", page.ForLog().c_str());
    m_scene.m_localSettings->SetString(name, value, 0);
    RememberKey(name, !value.empty());
}

void SceneConfig::ClearStoredValue(const std::u16string& command)
{
    const PageValue page = PageValue::Parameter(command, u"name");
    const std::string& name = page.Use();
    if (!m_scene.m_localSettings)
        return;
    if (!IsFrontEndStorageKey(name)) {
        CGLog(CGLOG_ERROR, "Clearing Stored Value refused: the key is reserved or malformed (%zu bytes)", name.size());
        return;
    }
    CGLog(CGLOG_IMPORTANT, "Clearing Stored Value '%s'", page.ForLog().c_str());
    m_scene.m_localSettings->SetString(name, "", 0);
    RememberKey(name, false);
}

void SceneConfig::SetViewMode(const std::u16string& command)
{
    const PageValue page = PageValue::Parameter(command, u"mode");
    const std::string& mode = page.Use();
    if (mode.size() > kMaxSettingsKeyBytes || HasControlOrBlank(mode)) {
        CGLog(CGLOG_ERROR, "Setting View Mode refused (%zu bytes)", mode.size());
        return;
    }
    CGLog(CGLOG_IMPORTANT, "Setting View Mode: '%s'", page.ForLog().c_str());
    if (m_scene.m_localSettings)
        m_scene.m_localSettings->SetString("viewMode", mode, 0);
}

void SceneConfig::ConfigureInterface(const std::u16string& command)
{
    CReadLock lock(m_scene.m_nativeLock);
    if (!m_scene.m_nativeAC) {
        CGLog(CGLOG_WARNING, "Should not be attempting to configure interface when there's no game session");
        return;
    }
    QuorvellaConnection::NativeAC* native = m_scene.m_nativeAC->Native();
    const std::string dpad = Lower(Param(command, u"dpadPreference"));
    if (!dpad.empty())
        m_interface.dpadFixed = dpad == "fixed";
    const PageValue rumbleValue = PageValue::Parameter(command, u"rumble");
    const std::string rumble = Lower(rumbleValue.Use());
    if (!rumble.empty()) {
        const bool on = rumble == "true";
        if (native)
            native->GetVirtualJoystickTracker().SetVibrationCross(on);
        CGLog(CGLOG_IMPORTANT, "Congfigure Interface : vibration %s (%s)", on ? "true" : "false",
              rumbleValue.ForLog().c_str());
    }
    const int percent =
        GetURLParameterInt(command, u"transparency", OpacityToTransparencyPercent(m_interface.hudOpacity));
    // Outside 0-100 the eight-bit arithmetic would wrap (101 gives 254).
    m_interface.hudOpacity = TransparencyPercentToOpacity(std::clamp(percent, 0, 100));
    // A dead zone must be a positive size: anything else keeps the one in use.
    const float deadzone = GetURLParameterFloat(command, u"deadzone", m_interface.deadzone);
    if (std::isfinite(deadzone) && deadzone > 0.0f)
        m_interface.deadzone = deadzone;
    else
        CGLog(CGLOG_WARNING, "Configure Interface: dead zone %f refused", static_cast<double>(deadzone));
    m_interface.volume = static_cast<uint8_t>(Clamp(GetURLParameterInt(command, u"volume", m_interface.volume), 0, 100));
    if (native)
        native->SetVolume(m_interface.volume);
}

void SceneConfig::AddGamepadMapping(const std::u16string& command)
{
    const PageValue page = PageValue::Parameter(command, u"mapping");
    const std::string& mapping = page.Use();
    // Refusals are logged once each: a page in a loop gets one line, not one a call.
    if (mapping.size() > kMaxGamepadMappingBytes) {
        if (!m_mappingTooLongLogged)
            CGLog(CGLOG_ERROR,
                  "AddGamepadMapping: refused a mapping of %zu bytes (at most %zu); further ones are not logged",
                  mapping.size(), kMaxGamepadMappingBytes);
        m_mappingTooLongLogged = true;
        return;
    }
    // SDL keys its list by the GUID, the line's first field (hex, either case):
    // a new line for a GUID already added replaces it and does not count again.
    const std::string guid = Lower(mapping.substr(0, mapping.find(',')));
    const bool added = m_pageMappingGuids.count(guid) != 0;
    if (!added && m_pageMappingGuids.size() >= kMaxPageGamepadMappings) {
        if (!m_mappingCapLogged)
            CGLog(CGLOG_ERROR, "AddGamepadMapping: refused: the page has added %zu mappings, the most it may; further "
                  "new ones are not logged", m_pageMappingGuids.size());
        m_mappingCapLogged = true;
        return;
    }
    if (m_scene.m_sdlController && m_scene.m_sdlController->AddControllerMapping(page, true)) {
        m_pageMappingGuids.insert(guid);
        CGLog(CGLOG_IMPORTANT, "AddGamepadMapping: Successfully add/update SDL mapping: '%s'", page.ForLog().c_str());
    } else {
        CGLog(CGLOG_ERROR, "AddGamepadMapping: Could not add new SDL mapping: '%s'", page.ForLog().c_str());
    }
}

void SceneConfig::AddTVRemoteNames(const std::u16string& command)
{
    const std::string names = Param(command, u"names");
    if (names.empty()) {
        CGLog(CGLOG_WARNING, "AddTVRemoteNames : No devices provided with the message");
        return;
    }
    std::string error;
    const json11::Json parsed = json11::Json::parse(names, error);
    if (!error.empty()) {
        CGLog(CGLOG_ERROR, "AddTVRemoteNames : Invalid JSON message provided");
        return;
    }
    if (!parsed.is_array()) {
        CGLog(CGLOG_ERROR, "AddTVRemoteNames : Provided JSON object is not an array");
        return;
    }
    const json11::Json::array& items = parsed.array_items();
    const size_t taken = std::min(items.size(), kMaxRemoteNamesPerCommand);
    for (size_t i = 0; i < taken; ++i) {
        if (items[i].is_string()) {
            if (m_scene.m_sdlController)
                m_scene.m_sdlController->AddRemoteType(PageValue(items[i].string_value()));
        } else {
            CGLog(CGLOG_ERROR, "AddTVRemoteNames : JSON array contains a non-string item");
        }
    }
    if (items.size() > taken)
        CGLog(CGLOG_WARNING, "AddTVRemoteNames : %zu items past the first %zu ignored", items.size() - taken, taken);
    CGLog(CGLOG_IMPORTANT, "AddTVRemoteNames : Added %zu new remotes", taken);
}

void SceneConfig::ChangeInputMap(const std::u16string& command)
{
    CReadLock lock(m_scene.m_nativeLock);
    if (!m_scene.m_nativeAC) {
        CGLog(CGLOG_ERROR, "Trying to change input map before we have a native client");
        return;
    }
    const PageValue control = PageValue::Parameter(command, u"control");
    if (control.Empty()) {
        CGLog(CGLOG_ERROR, "Could not find 'control' member in input map '%s'",
              RedactCommandForLog(WideToUTF8(command)).c_str());
        return;
    }
    CGLog(CGLOG_IMPORTANT, "Changing input map to : '%s'", control.ForLog().c_str());
    if (QuorvellaConnection::NativeAC* native = m_scene.m_nativeAC->Native())
        (void)native->ResetMapper(control.UseWide());
}

void SceneConfig::OpenURL(const std::u16string& command)
{
    const PageValue page = PageValue::Parameter(command, u"openURL");
    const std::string& url = page.Use();
    if (!IsOpenableUrl(url)) {
        // Files, programs and other schemes stay closed to the page.
        CGLog(CGLOG_ERROR, "OpenURL: refused an address that is not an absolute web address (%zu bytes)", url.size());
        return;
    }
    const uint32_t now = Now();
    if (m_urlOpened) {
        const uint32_t since = now - m_lastUrlTime;
        const bool repeat = url == m_lastUrl && since < kOpenUrlRepeatMs;
        if (repeat || since < kOpenUrlIntervalMs) {
            // One line per launch, however many requests a page sends after it.
            if (!m_urlDropLogged)
                CGLog(CGLOG_WARNING, "OpenURL: dropped '%s': %s", page.AddressForLog().c_str(),
                      repeat ? "the same address was just opened" : "at most one address a second is opened");
            m_urlDropLogged = true;
            return;
        }
    }
    m_urlOpened = true;
    m_lastUrlTime = now;
    m_lastUrl = url;
    m_urlDropLogged = false;
    CGLog(CGLOG_IMPORTANT, "opening URL '%s'", page.AddressForLog().c_str());
    if (auto opener = Seam(g_urlOpener)) {
        opener(url);
    } else if (engine2d::Application* app = engine2d::Application::getInstance()) {
        app->openUrl(url);
    }
}

void SceneConfig::SocialShare(const std::u16string& command)
{
    // The text and link may carry the player's tokens.
    CGLog(CGLOG_WARNING, "Social-sharing in an unsupported platform: %s / %s",
          RedactedCommandValue(command, u"text").c_str(), RedactedCommandValue(command, u"link").c_str());
}

void SceneConfig::MeasureBandwidth(const std::u16string& command)
{
    if (PageValue::Parameter(command, u"cancel").Use() == "true") {
        CCritSectLock lock(m_scene.m_bandwidthLock);
        if (m_bandwidthMeter)
            m_bandwidthMeter->Stop();
        return;
    }
    const PageValue url = PageValue::Parameter(command, u"url");
    const int requested = GetURLParameterInt(command, u"timeout", kBandwidthDefaultMs);
    const int timeout = std::clamp(requested, kBandwidthMinMs, kBandwidthMaxMs);
    std::optional<TransferAddress> endpoint = ParseServiceEndpoint(url.Use());
    if (!endpoint) {
        CGLog(CGLOG_ERROR, "MeasureBandwidth: refused address '%s' (not a service address)",
              url.AddressForLog().c_str());
        return;
    }
    std::unique_ptr<BandwidthTest> finished;
    {
        CCritSectLock lock(m_scene.m_bandwidthLock);
        if (m_bandwidthMeter)
            return;
        finished = std::move(m_finishedMeter);
        BandwidthResult done = [this](bool cancelled, uint32_t bytes, uint32_t ms) {
            BandwidthMeasure(cancelled, bytes, ms);
        };
        auto factory = Seam(g_bandwidthFactory);
        m_bandwidthMeter =
            factory ? factory(*endpoint, std::move(done)) : MakeBandwidthMeter(std::move(*endpoint), std::move(done));
        if (m_bandwidthMeter)
            m_bandwidthMeter->Start(static_cast<unsigned>(timeout));
    }
}

bool SceneConfig::BandwidthTestRunning()
{
    CCritSectLock lock(m_scene.m_bandwidthLock);
    return m_bandwidthMeter != nullptr;
}

void SceneConfig::BandwidthMeasure(bool cancelled, uint32_t bytes, uint32_t ms)
{
    std::unique_ptr<BandwidthTest> older;
    {
        // Retired, not deleted: deleting a meter joins its thread, which is this one.
        CCritSectLock lock(m_scene.m_bandwidthLock);
        older = std::move(m_finishedMeter);
        m_finishedMeter = std::move(m_bandwidthMeter);
    }
    // An earlier meter's thread has ended (its completion was its last act).
    older.reset();
    CGLog(CGLOG_INFO, "BandwidthMeasure cancelled=%s bytesDownloaded=%u duration=%u\n", cancelled ? "true" : "false",
          bytes, ms);
    const std::u16string message = u"{\"type\": \"bandwidthMeasureResults\",\"bytesDownloaded\":" +
                                   UTF8ToWide(std::to_string(bytes)) + u",\"millisecsTaken\":" +
                                   UTF8ToWide(std::to_string(ms)) + u",\"cancelled\":" +
                                   (cancelled ? u"true" : u"false") + u"}";
    QueueSceneOperation("QuorvellaScene::BandwidthMeasure", [message] {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance()) {
            scene->Config().ReleaseFinishedMeter();
            sendMessageToWebView(message);
        }
    });
}

void SceneConfig::ReleaseFinishedMeter()
{
    std::unique_ptr<BandwidthTest> finished;
    {
        CCritSectLock lock(m_scene.m_bandwidthLock);
        finished = std::move(m_finishedMeter);
    }
}

std::u16string SceneConfig::BuildInstallRecord(const std::string& timestamp)
{
    PlatformCache& cache = PlatformCache::GetInstance();
    // Values come from the machine (DMI names may hold quotes): escaped.
    auto field = [](const char16_t* key, const std::u16string& value) {
        return u",\"" + std::u16string(key) + u"\": \"" + JSONEscapeWide(value, false) + u"\"";
    };
    std::u16string out = u"{\"event\": \"INSTALL\"";
    out += field(u"deviceID", UTF8ToWide(m_scene.m_deviceId.Format()));
    out += field(u"appVersion", m_scene.m_version);
    out += field(u"appPlatform", UTF8ToWide(cache.GetAppPlatform()));
    out += field(u"deviceOS", UTF8ToWide(cache.GetDeviceOS()));
    out += field(u"deviceKernelVersion", UTF8ToWide(cache.GetDeviceKernelVersion()));
    out += field(u"deviceModel", UTF8ToWide(cache.GetDeviceModel()));
    out += field(u"deviceABI", UTF8ToWide(cache.GetDeviceABI()));
    out += field(u"appStore", GetShellServices().storeName());
    out += field(u"timestamp", UTF8ToWide(timestamp));
    return out + u"}";
}

void SceneConfig::SendInstallReport()
{
    LocalSettings* settings = m_scene.m_localSettings.get();
    if (!settings || settings->GetString("InstallEvent", 0) != "Send")
        return;
    const std::u16string record = BuildInstallRecord(GetISOTimestampUTC());
    CGLog(CGLOG_WARNING, "ReportingDB Message : reportingDB %s reportingDB", WideToUTF8(record).c_str());
    settings->SetString("InstallEvent", "Done", 0);
}

void SceneConfig::NoteClientState(int state) { m_clientState.store(state); }

uint32_t SceneConfig::MetricsWaitMs()
{
    if (!m_metricsStarted)
        return 0;
    const auto ahead = static_cast<int32_t>(m_metricsNext - Now());
    return ahead > 0 ? static_cast<uint32_t>(ahead) : 0;
}

void SceneConfig::MetricsPass()
{
    const uint32_t period = m_scene.m_metricsPeriod.load();
    const uint32_t t = Now();
    if (!m_metricsStarted) {
        m_metricsStarted = true;
        m_metricsNext = t;
    }
    const auto ahead = static_cast<int32_t>(m_metricsNext - t);
    if (ahead > 0) {
        // The clock went back: the next post is due now, not at the old time.
        if (static_cast<uint32_t>(ahead) > kClockBackLimitPeriods * period)
            m_metricsNext = t;
        return;
    }
    DiagnosticsPost post;
    {
        CCritSectLock lock(m_scene.m_metricsLock);
        post.format = m_scene.m_metricsFormat;
        post.region = m_metricsRegion;
        post.url = m_metricsUrl;
        post.signature = m_metricsSignature;
    }
    m_metricsNext = t + period;
    if (post.format == 1)
        return;
    SessionStatistics stats;
    {
        CReadLock lock(m_scene.m_nativeLock);
        if (m_scene.m_nativeAC) {
            auto source = Seam(g_statisticsSource);
            if (!(source ? source(*m_scene.m_nativeAC, &stats) : DefaultStatistics(*m_scene.m_nativeAC, &stats)))
                stats = {};
        }
    }
    // Without an endpoint and its signature the post could only fail.
    if (stats.json.empty() || post.url.Empty() || post.signature.empty())
        return;
    post.paused = m_clientState.load() == kPausedState;
    post.unreliable =
        post.paused || static_cast<int32_t>(t - (m_scene.m_pauseChangeTime.load() + kPauseSettleMs)) < 0;
    post.statistics = stats.json;
    post.server = stats.server.Use();
    post.sessionId = stats.sessionId.Use();
    post.gameId = stats.gameId.Use();
    post.userId = stats.userId.Use();
    post.deviceId = m_scene.m_deviceId.ToString();
    post.clientRunId = m_scene.m_clientRunId.ToString();
    post.platform = PlatformCache::GetInstance().GetAppPlatform();
    post.version = WideToUTF8(m_scene.m_version);
    auto poster = Seam(g_poster);
    (void)(poster ? poster(post) : DefaultPost(post));
}
