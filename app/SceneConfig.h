#pragma once
// What the front end configures in the running client: the event-hub log
// endpoint, the diagnostics endpoint the metrics loop posts to, values kept in
// the local settings, the interface options of a game view, controller
// mappings, the input map, addresses opened in the system browser and the
// timed bandwidth test. One per scene, made with it and destroyed first of its
// members; it reaches the scene's locks and session as a friend.
//
// Threading: the command handlers run on the main thread. The bandwidth
// meter's completion runs on the meter's thread; MetricsPass runs on
// "MetricsThread" and reads the endpoint under the scene's "Metrics" lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/net/TransferAddress.h"
#include "core/text/PageValue.h"

class QuorvellaScene;
class SceneSession;

// A running download measurement: core's BandwidthMeter in the client, a
// scripted fake in tests.
class BandwidthTest {
public:
    virtual ~BandwidthTest() = default;
    virtual void Start(unsigned timeLimitMs) = 0;
    // Ends a running download at once; its result then reads cancelled.
    virtual void Stop() = 0;
};
// cancelled, bytes downloaded, milliseconds taken; called once, on the meter's thread.
using BandwidthResult = std::function<void(bool cancelled, uint32_t bytes, uint32_t ms)>;
using BandwidthTestFactory =
    std::function<std::unique_ptr<BandwidthTest>(const TransferAddress& url, BandwidthResult done)>;

// The client's meter (core's BandwidthMeter), verifying the server against
// the given CA bundle, or the network service's by default.
std::unique_ptr<BandwidthTest> MakeBandwidthMeter(TransferAddress url, BandwidthResult done,
                                                  const std::string& caBundle = {});

// The options a game view takes over from the front end's configureInterface.
struct InterfaceOptions {
    uint8_t hudOpacity = 255;
    bool dpadFixed = false;
    float deadzone = 1.0f;
    uint8_t volume = 100;
};

// What one diagnostics post carries, and where it goes.
struct DiagnosticsPost {
    TransferAddress url;
    std::string signature, statistics, region, server, sessionId, gameId, userId, deviceId, clientRunId,
        platform, version;
    bool paused = false;
    bool unreliable = false;
    int format = 1;
};

// The session's statistics and identifiers, as the metrics loop takes them.
struct SessionStatistics {
    std::string json;   // empty: nothing to post this period
    PageValue server, sessionId, gameId, userId, requestId;
};

// An address the page may have opened in the system browser: absolute http or
// https with a host, no control characters or blanks, at most 2 KiB.
bool IsOpenableUrl(const std::string& url);
// An endpoint that may receive the device, user and session ids: https on a
// plain host name ([A-Za-z0-9.-]) that the service hosts name, without user
// information, read alike by libcurl and by a browser. The parse the check
// read is what the transfer is handed, so the host checked is the host
// connected to; nothing when the address is refused.
std::optional<TransferAddress> ParseServiceEndpoint(const std::string& url);
// The service hosts (a setting of the process; tests add the local server):
// each entry one host exactly, or "*.domain" for a domain and all below it.
void SetServiceDomains(std::vector<std::string> domains);
// The shipped list: the service's own domain and its one event-hub namespace.
std::vector<std::string> DefaultServiceDomains();
// The local setting that replaces the shipped list (one of the client's own
// keys: the page can neither set nor clear it).
inline constexpr const char* kServiceDomainsKey = "ServiceDomains";
// At most this many entries of the setting are read.
inline constexpr size_t kMaxServiceDomains = 32;
// The setting's text: entries separated by commas or blanks, each a host name
// of [A-Za-z0-9.-] (no empty label) or "*." and a domain of two labels or
// more. A bad entry is dropped with a log line; an empty text, or one without
// a good entry, gives the shipped list.
std::vector<std::string> ServiceDomainsFromSetting(const std::string& text);

// A key the page may set or clear: one the settings store takes
// (IsStorableSettingsKey) and none of the client's own keys (identity,
// install event, view mode, self-test, the secure store's salt, the service
// domains).
bool IsFrontEndStorageKey(const std::string& key);

class SceneConfig {
public:
    explicit SceneConfig(QuorvellaScene& scene);
    // Stops a running bandwidth test and waits for its thread.
    ~SceneConfig();
    SceneConfig(const SceneConfig&) = delete;
    SceneConfig& operator=(const SceneConfig&) = delete;

    // Command handlers: each takes the command's whole text.
    void ConfigureLogging(const std::u16string& command);
    void ConfigureEventHubMetrics(const std::u16string& command);
    void SetStoredValue(const std::u16string& command);
    void ClearStoredValue(const std::u16string& command);
    void SetViewMode(const std::u16string& command);
    void ConfigureInterface(const std::u16string& command);
    void AddGamepadMapping(const std::u16string& command);
    void AddTVRemoteNames(const std::u16string& command);
    void ChangeInputMap(const std::u16string& command);
    void OpenURL(const std::u16string& command);
    void SocialShare(const std::u16string& command);
    void MeasureBandwidth(const std::u16string& command);
    // The meter's completion, on its thread.
    void BandwidthMeasure(bool cancelled, uint32_t bytes, uint32_t ms);
    bool BandwidthTestRunning();
    // Deletes a finished meter (main thread, from the queued result).
    void ReleaseFinishedMeter();

    // The install record, once per installation (main thread).
    void SendInstallReport();
    std::u16string BuildInstallRecord(const std::string& timestamp);

    // One period of the metrics loop (on "MetricsThread"): posts when the
    // format is not none, the period is due and a session has statistics.
    void MetricsPass();
    // How long the metrics loop waits after a pass: until the next post is
    // due, 0 when that time has come (on "MetricsThread").
    uint32_t MetricsWaitMs();
    // The client state as the state machine last set it: read by the
    // metrics loop (the time of the last pause change is the scene's).
    void NoteClientState(int state);

    InterfaceOptions Interface() const { return m_interface; }
    int MetricsFormat();
    TransferAddress MetricsUrl();
    std::string MetricsRegion();
    bool HasMetricsSignature();
    std::vector<std::string> StoredKeys();

    // Test seams (process-wide; null restores the real one).
    static void SetBandwidthTestFactory(BandwidthTestFactory factory);
    static void SetUrlOpener(std::function<bool(const std::string& url)> opener);
    static void SetClipboardWriter(std::function<void(const std::string& text)> writer);
    static void SetDiagnosticsPoster(std::function<bool(const DiagnosticsPost& post)> poster);
    // The clock of the metrics loop and of the pacing of openURL.
    static void SetMetricsClock(std::function<uint32_t()> now);
    static void SetStatisticsSource(std::function<bool(SceneSession& session, SessionStatistics* out)> source);

private:
    static constexpr uint32_t kClockBackLimitPeriods = 10;

    uint32_t Now();
    void RememberKey(const std::string& key, bool present);

    QuorvellaScene& m_scene;
    InterfaceOptions m_interface;
    // The last address handed to the system browser (main thread), on the
    // metrics clock: launches are paced and repeats dropped.
    bool m_urlOpened = false;
    bool m_urlDropLogged = false;
    uint32_t m_lastUrlTime = 0;
    std::string m_lastUrl;
    // The GUIDs of the mappings the page has added to SDL, lower-cased
    // (main thread): bounded, as SDL keeps them while the scene's controller
    // source lives.
    std::set<std::string> m_pageMappingGuids;
    bool m_mappingCapLogged = false;
    bool m_mappingTooLongLogged = false;
    // Guarded by the scene's "Metrics" lock, with its format.
    TransferAddress m_metricsUrl;
    std::string m_metricsSignature;
    std::string m_metricsRegion;
    // Guarded by the scene's "BandwidthMeter" lock. A finished meter waits
    // in m_finishedMeter for the main thread: its own thread cannot delete
    // it, since deleting joins that thread.
    std::unique_ptr<BandwidthTest> m_bandwidthMeter;
    std::unique_ptr<BandwidthTest> m_finishedMeter;
    // The metrics loop's schedule (its thread only).
    bool m_metricsStarted = false;
    uint32_t m_metricsNext = 0;
    // Written by the main thread, read by the metrics loop.
    std::atomic<int> m_clientState{0};
};

// Installs the configuration, store, statistics, translation and platform
// commands in the dispatcher and the matching shell services (start-up).
void InstallConfigAndStoreServices();
// Installs Epic Online Services: the Epic mode test, Epic as the store and
// the platform login in that mode, and its per-frame tick and shut-down in
// the shell (start-up). UninstallEpicServices takes them out again (tests).
void InstallEpicServices();
void UninstallEpicServices();
