/*
 * Writes the JSON messages for the web view and passes them through one gate. The builders only
 * return text; SendMessage parses that text, applies the rate bound to event types, logs a form
 * fit for the log and hands the original on. The bound is a single object shared by every send, so
 * its windows count messages from all callers together.
 */
#include "app/FrontEndMessages.h"

#include "app/QuorvellaScene.h"
#include "app/ShellServices.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/CommandRedaction.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "core/text/json11.h"

namespace {

// Adds the surrounding quotes itself, so builders splice the result in as a complete JSON string.
std::u16string Escaped(const std::u16string& text) { return u"\"" + JSONEscapeWide(text, false) + u"\""; }

// The quotes are part of the result, as with Escaped.
std::u16string Word(bool success) { return success ? u"\"Success\"" : u"\"Failure\""; }

// The types a server's events produce on their own schedule; the rest are
// answers to the page or the session's state, which are never dropped.
const char* const kEventTypes[] = {"saveStateResult", "challengeEnd", "connectionTestResults",
                                   "bandwidthMeasureResults"};

bool IsEventType(const std::string& type)
{
    for (const char* event : kEventTypes)
        if (type == event)
            return true;
    return false;
}

// A message's member as its line shows it: the client's names and its own
// words stay; any string in it may be a page's value (an id, the session's
// address), so each is shown as a configuration field is, an address as an
// address: what the client handed out masked in it, and whole when the
// registry of those values is full unless it holds one that did not fit.
// Sets `changed` when a string shows otherwise than it is.
json11::Json MemberForLog(const json11::Json& member, bool& changed)
{
    if (member.is_string()) {
        const std::string& value = member.string_value();
        // The order matters: an address is reduced first, then the text is shortened, and masking
        // runs last on exactly what will be shown. If masking fails, the text is replaced by a
        // note giving the size of the original value, not of the shortened one.
        std::string shown = ShortenedForLog(HasScheme(value, "http") || HasScheme(value, "https") ? URLForLog(value) : value, kMaxPageValueLogBytes);
        if (!CGLogMaskFieldValue(shown))
            shown = "(" + std::to_string(value.size()) +
                    " bytes withheld: no room to mask the client's values in them)";
        // The flag only ever goes from false to true, so one variable serves the whole recursion.
        changed = changed || shown != value;
        return shown;
    }
    if (member.is_array()) {
        json11::Json::array items;
        for (const json11::Json& item : member.array_items())
            items.push_back(MemberForLog(item, changed));
        return items;
    }
    if (member.is_object()) {
        json11::Json::object members;
        for (const auto& [name, item] : member.object_items())
            members[name] = MemberForLog(item, changed);
        return members;
    }
    // Numbers, booleans and nulls are shown as they are and leave `changed` alone.
    return member;
}

}  // namespace

bool IsValidJson(const std::string& text, std::string* error)
{
    std::string parseError;
    const json11::Json parsed = json11::Json::parse(text, parseError);
    // Written on success too, when it becomes empty. A literal null also leaves it empty although
    // the result is false, so an empty error does not prove the text valid.
    if (error)
        *error = parseError;
    return !parsed.is_null();
}

std::string MessageForLog(const std::string& message)
{
    std::string parseError;
    const json11::Json parsed = json11::Json::parse(message, parseError);
    // On text that does not parse, or is not an object, json11 yields an empty string here. None
    // of the type tests below then match, and the text reaches the branch for non-objects.
    const std::string type = parsed["type"].string_value();
    // Sign-in answers carry tokens, "init" and deep links the command line,
    // purchase answers their references and customer information its id.
    if (type == "platformLogin" || type == "platformToken" || type == "init" || type == "deeplinkNavigation" ||
        type == "paymentResult" || type == "storeCustomerInfo")
        return "{\"type\": \"" + JSONEscape(type, false) + "\", ...}";
    // The page is told the failed address whole, to offer it again; the log
    // shows it as every address is logged.
    if (type == "lastNavigationFail" && parsed["url"].is_string()) {
        json11::Json::object members = parsed.object_items();
        members["url"] = URLForLog(parsed["url"].string_value());
        return json11::Json(members).dump();
    }
    // Without an object there are no member names to go by, so the whole text is treated as one
    // page value and capped in length.
    if (!parsed.is_object())
        return PageValue(message).ForLog(kMaxPageLineBytes);
    // Its type is the client's word; the rest may hold what a page gave.
    bool changed = false;
    json11::Json::object members;
    for (const auto& [name, member] : parsed.object_items())
        members[name] = name == "type" ? member : MemberForLog(member, changed);
    // The original text is returned when nothing had to be masked, which keeps its spacing and
    // member order; json11 sorts the members when it writes an object.
    return changed ? json11::Json(members).dump() : message;
}

bool EventMessageBound::Admit(const std::string& type)
{
    // Returning before m_windows is touched keeps the map to the few event types, whatever other
    // types are sent.
    if (!IsEventType(type))
        return true;
    const uint64_t now = m_clock.GetTimeMs();
    Window& window = m_windows[type];
    // The window is fixed, not sliding: it opens with the first message after the last one ran
    // out. If that is at 0 ms, the eleventh message at 400 ms is dropped and one at 1000 ms opens
    // a new window. Two bursts on either side of that edge can therefore both pass. The test for
    // zero covers an entry the map has just created.
    if (window.sent == 0 || now - window.start >= kWindowMs) {
        window.start = now;
        window.sent = 0;
    }
    if (window.sent < kPerSecond) {
        ++window.sent;
        return true;
    }
    ++m_dropped;
    m_drops->LogDrop(0, "'" + type + "' messages", CGLOG_WARNING,
                     "Messages to webview: more than " + std::to_string(kPerSecond) + " '" + type +
                         "' messages a second, dropping the rest",
                     now);
    return false;
}

void EventMessageBound::Reset()
{
    // The summary is replaced along with the windows, so drops counted before the reset do not
    // show in later lines. The clock stays as it was set.
    m_windows.clear();
    m_drops = MakeDrops();
    m_dropped = 0;
}

EventMessageBound& PageEventMessageBound()
{
    static EventMessageBound bound;
    return bound;
}

namespace {

// `shown` null: the message is the client's own and MessageForLog shows it.
void SendMessage(const std::u16string& message, const std::string* shown)
{
    // Parsing and logging use this UTF-8 copy; the web view gets the UTF-16 text unchanged.
    const std::string text = WideToUTF8(message);
    std::string error;
    const json11::Json parsed = json11::Json::parse(text, error);
    if (parsed.is_null()) {
        CGLog(CGLOG_ERROR, "Json parse error '%s;'! You're trying to pass a duff JSON string. ('%s')", error.c_str(),
              shown ? shown->c_str() : MessageForLog(text).c_str());
        return;
    }
    // Asked after parsing, which supplies the type, and before the log line, so a flood of dropped
    // messages does not flood the log. Malformed messages have already returned and use up none of
    // the allowance.
    if (!PageEventMessageBound().Admit(parsed["type"].string_value()))
        return;
    CGLog(CGLOG_IMPORTANT, "Message to webview: '%s'", shown ? shown->c_str() : MessageForLog(text).c_str());
    GetShellServices().messageToWebView(message);
}

}  // namespace

void sendMessageToWebView(const std::u16string& message) { SendMessage(message, nullptr); }

void sendMessageToWebView(const std::u16string& message, const std::string& shown) { SendMessage(message, &shown); }

void ForwardMessageToWebView(const std::u16string& message)
{
    if (QuorvellaScene::IsCreated())
        sendMessageToWebView(message);
}

std::u16string BuildInitMessage(const InitMessageValues& v)
{
    std::u16string out = u"{\"type\": \"init\"";
    out += u",\"os\": " + Escaped(v.os);
    out += u",\"platform\": " + Escaped(v.platform);
    out += u",\"deviceID\": " + Escaped(v.deviceId);
    out += u",\"clientRunID\": " + Escaped(v.clientRunId);
    // An empty version or view mode is replaced by a default; the other empty values are sent as
    // empty strings.
    out += u",\"version\": " + Escaped(v.version.empty() ? u"2.1.2986.0" : v.version);
    out += u",\"internalVersion\": " + Escaped(u"Local");
    out += u",\"store\": " + Escaped(v.store);
    out += u",\"uiController\": \"keyboardEvent\"";
    out += u",\"model\":" + Escaped(v.model);
    out += u",\"webview\":" + Escaped(v.webview);
    out += u",\"abi\":" + Escaped(v.abi);
    out += u",\"hardwareID\":" + Escaped(v.hardwareId);
    out += u",\"viewMode\":" + Escaped(v.viewMode.empty() ? u"Maximised" : v.viewMode);
    // Escaped with the flag the other values do not use, so the quotes are added by hand. When
    // nothing is left after escaping, the member is omitted altogether.
    const std::u16string startup = JSONEscapeWide(v.startup, true);
    if (!startup.empty())
        out += u",\"startup\":\"" + startup + u"\"";
    out += u"}";
    return out;
}

std::u16string BuildNotifiableControllers(bool neoLegendsStick)
{
    // The value is the string "true" or "false", not a JSON boolean.
    return std::u16string(u"{\"type\": \"notifiableControllers\", \"neoLegendsStick\": \"") +
           (neoLegendsStick ? u"true" : u"false") + u"\"}";
}

std::u16string BuildControllerAssignment(const std::vector<std::vector<std::u16string>>& players)
{
    // Players are numbered from 0, as strings. Two players, the first with controllers a and b and
    // the second with none, give entries "0" with ["a","b"] and "1" with []; the empty entry
    // stays, so the numbers still match the positions in the vector.
    std::u16string out = u"{\"type\": \"controllerAssignment\", \"players\": [";
    for (size_t n = 0; n < players.size(); ++n) {
        if (n)
            out += u",";
        out += u"{\"player\" : \"" + UTF8ToWide(std::to_string(n)) + u"\", \"controllers\" : [";
        for (size_t i = 0; i < players[n].size(); ++i) {
            if (i)
                out += u",";
            out += Escaped(players[n][i]);
        }
        out += u"]}";
    }
    out += u"]}";
    return out;
}

std::u16string BuildControllersStatus(const std::u16string& status)
{
    return u"{\"type\": \"controllersStatus\",\"status\": " + Escaped(status) + u"}";
}

std::u16string BuildPushServiceDetails(const std::optional<std::string>& service,
                                       const std::optional<std::string>& status, const std::optional<std::string>& id,
                                       const std::optional<std::string>& error)
{
    std::u16string out = u"{\"type\": \"pushServiceDetails\"";
    // An absent value leaves its member out, while a present but empty one is sent as "". The
    // leading comma always fits because "type" has already been written.
    auto member = [&out](const char16_t* key, const std::optional<std::string>& value) {
        if (value)
            out += std::u16string(u", \"") + key + u"\": " + Escaped(UTF8ToWide(*value));
    };
    member(u"service", service);
    member(u"status", status);
    member(u"id", id);
    member(u"error", error);
    out += u"}";
    return out;
}

std::u16string BuildConnectionTestResults(const std::string& statisticsJson)
{
    // The statistics are JSON already and go in unescaped. If they are malformed the whole message
    // is, and SendMessage drops it.
    return u"{\"type\":\"connectionTestResults\",\"metrics\":" + UTF8ToWide(statisticsJson) + u"}";
}

std::u16string BuildHomepageReport(bool internetExists, bool dnsLookup, bool contact)
{
    return u"{\"type\": \"homepageReport\",\"internetExists\": " + Word(internetExists) +
           u",\"dnsLookup\": " + Word(dnsLookup) + u",\"quorvellaContact\": " + Word(contact) + u"}";
}

std::u16string BuildLastNavigationFail(int code, const std::u16string& message, const std::u16string& url)
{
    return u"{\"type\": \"lastNavigationFail\",\"code\": \"" + UTF8ToWide(std::to_string(code)) +
           u"\",\"message\": " + Escaped(message) + u",\"url\": " + Escaped(url) + u"}";
}

std::u16string BuildDeeplinkNavigation(const std::u16string& link)
{
    return u"{\"type\": \"deeplinkNavigation\", \"link\": " + Escaped(link) + u"}";
}

void SendPushServiceDetails(const std::optional<std::string>& service, const std::optional<std::string>& status,
                            const std::optional<std::string>& id, const std::optional<std::string>& error)
{
    if (!QuorvellaScene::IsCreated())
        return;
    sendMessageToWebView(BuildPushServiceDetails(service, status, id, error));
}

// Copies the stretches between matches. "-a -AUTH_PASSWORD=x -b" first yields "-a ", then the
// search resumes past the blank after x and appends "-b", giving "-a -b".
std::string StripAuthPassword(const std::string& params)
{
    static const std::string kKey = "-AUTH_PASSWORD=";
    std::string out;
    size_t at = 0;
    while (at < params.size()) {
        const size_t found = params.find(kKey, at);
        if (found == std::string::npos) {
            out.append(params, at, std::string::npos);
            break;
        }
        out.append(params, at, found - at);
        // The key holds no delimiter, so searching from its start finds the end of the value.
        size_t end = params.find_first_of("\t \r\n", found);
        if (end == std::string::npos)
            end = params.size();
        else
            ++end;   // the delimiter goes with the argument
        at = end;
    }
    // A removed last argument leaves its separating blank behind.
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return out;
}
