#pragma once
// Messages to the web front end: one JSON object per message, written by hand
// as UTF-16 text, checked for JSON validity and handed to the web view. The
// builders here are pure, so their exact texts are fixed by tests; the scene
// gathers the values and sends. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log/CGLogDropSummary.h"
#include "core/os/osa_time.h"

// True when the text parses as JSON and is not a JSON null; on a parse
// failure the parser's error text goes to error.
bool IsValidJson(const std::string& text, std::string* error = nullptr);

// A bound on the messages that a session's events cause (a server can send
// those as fast as it likes, and each one pumps the browser): past
// kPerSecond of one type in a second the rest are dropped and counted, with
// one line at the first drop and one with the count once the second is over
// (CGLogDropSummary's, so it comes without waiting for another message).
// Messages the page keeps its state by (session start and end, errors) are
// never bounded. Main thread.
class EventMessageBound {
public:
    // Far more than a session causes of one kind when the server behaves.
    static constexpr uint32_t kPerSecond = 10;
    static constexpr uint64_t kWindowMs = 1000;

    // Whether a message of that type may go now.
    bool Admit(const std::string& type);
    uint64_t Dropped() const { return m_dropped; }
    // Tests put a clock of their own here.
    OSAOverridableTimeProvider& Clock() { return m_clock; }
    // Forgets every window (tests).
    void Reset();
    EventMessageBound() = default;
    EventMessageBound(const EventMessageBound&) = delete;
    EventMessageBound& operator=(const EventMessageBound&) = delete;

private:
    struct Window {
        uint64_t start = 0;
        uint32_t sent = 0;
    };
    std::unique_ptr<CGLogDropSummary> MakeDrops()
    {
        return std::make_unique<CGLogDropSummary>("Messages to webview", 0, [this] { return m_clock.GetTimeMs(); });
    }

    OSAOverridableTimeProvider m_clock;
    std::map<std::string, Window> m_windows;  // only the bounded types, so a handful
    std::unique_ptr<CGLogDropSummary> m_drops = MakeDrops();
    uint64_t m_dropped = 0;
};
// The bound sendMessageToWebView applies.
EventMessageBound& PageEventMessageBound();

// The one gate every message passes: valid JSON goes to the web view, with
// its log line; anything else is dropped with the level-7 line.
void sendMessageToWebView(const std::u16string& message);
// The same for a message that carries the page's values: `shown` is its log
// line's text, in which the caller shows each of them as a PageValue does.
void sendMessageToWebView(const std::u16string& message, const std::string& shown);
// sendMessageToWebView while the scene exists, else nothing.
void ForwardMessageToWebView(const std::u16string& message);
// The line that shows a message in the log: types that carry sign-in
// tokens or the command line are shown by their type only, a failed
// navigation with its address as URLForLog shows it; in any other its names
// and type stay whole and each string is shown as a page's value (masked,
// an address as an address), since it may be one the client got from a page.
std::string MessageForLog(const std::string& message);

struct InitMessageValues {
    std::u16string os, platform, deviceId, clientRunId, version, store, model, webview, abi, hardwareId, viewMode,
        startup;
};
std::u16string BuildInitMessage(const InitMessageValues& values);
std::u16string BuildNotifiableControllers(bool neoLegendsStick);
// One entry per player: the names of the controllers it uses.
std::u16string BuildControllerAssignment(const std::vector<std::vector<std::u16string>>& players);
std::u16string BuildControllersStatus(const std::u16string& status);
std::u16string BuildPushServiceDetails(const std::optional<std::string>& service,
                                       const std::optional<std::string>& status, const std::optional<std::string>& id,
                                       const std::optional<std::string>& error);
std::u16string BuildConnectionTestResults(const std::string& statisticsJson);
std::u16string BuildHomepageReport(bool internetExists, bool dnsLookup, bool contact);
std::u16string BuildLastNavigationFail(int code, const std::u16string& message, const std::u16string& url);
std::u16string BuildDeeplinkNavigation(const std::u16string& link);

// The push-service answer: only while the scene exists.
void SendPushServiceDetails(const std::optional<std::string>& service, const std::optional<std::string>& status,
                            const std::optional<std::string>& id, const std::optional<std::string>& error);

// A start-up text as it may leave the process in a deep link: every
// "-AUTH_PASSWORD=" argument (up to the next tab, blank or line end) removed.
std::string StripAuthPassword(const std::string& params);
