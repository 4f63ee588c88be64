/*
 * Turns the reported steps of a session request into counters and JSON events handed to a
 * replaceable sender. The state is two ids: a non-empty m_requestId means a request is pending,
 * and a non-empty m_sessionId means a session started and has not ended. RequestMade fills the
 * first, Resolve clears it and on success fills the second, and EndSession clears both. A step
 * that comes out of order first runs the step that was missed, so one call can send more than one
 * event. The free functions at the end read the id from a page command and pass it on.
 */
#include "app/SessionRequestStats.h"

#include "core/log/CGLog.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"

namespace {

// The service reads these reports; they never reach the page.
constexpr const char16_t* kDestination = u"\"destination\": \"reportingEvent\"";

// Returns the string by value, so the c_str() taken in a CGLog call stays valid until that call is
// done.
std::string IdForLog(const PageValue& id) { return id.ForLog(); }

// Log lines and event name for one way a request can end. The table below is indexed by the
// Outcome enum, so its rows must keep that order.
struct OutcomeRow {
    const char* noneLine;
    int noneLevel;
    // Used as the format string itself, so it must hold exactly one %s, for the id.
    const char* otherLine;
    const char* event;
};
// Succeeded, failed, cancelled.
const OutcomeRow kOutcomes[] = {
    {"SessionRequestStats: request succeeded when we didn't know one was in progress - injecting fake request",
     CGLOG_WARNING, "SessionRequestStats: request succeeded for a request we weren't expecting (%s)",
     "SESSION_SUCCEEDED"},
    {"SessionRequestStats: request failed when we didn't know one was in progress - injecting fake request",
     CGLOG_ERROR, "SessionRequestStats: request failed for a request we weren't expecting (%s)", "SESSION_FAILED"},
    {"SessionRequestStats: request cancelled when we didn't know one was in progress - injecting fake request",
     CGLOG_WARNING, "SessionRequestStats: request cancelled for a request we weren't expecting (%s)",
     "SESSION_CANCELLED"},
};

// The same for the two ways a session can end, indexed by the End enum. Only otherLine is a format
// string with one %s; the other two lines are printed as plain text.
struct EndRow {
    const char* inRequestLine;
    const char* otherLine;
    const char* noneLine;
    const char* event;
};
// Completed, crashed.
const EndRow kEnds[] = {
    {"SessionRequestStats: session complete reported while request in progress - reporting failure instead",
     "SessionRequestStats: session complete reported for a session, but not the one we were expecting (%s)",
     "SessionRequestStats: session complete reported while no session in progress - killing the report",
     "SESSION_COMPLETED"},
    {"SessionRequestStats: crash reported while request still in progress - reporting failure instead",
     "SessionRequestStats: crash reported for a session, but not the one we were expecting (%s)",
     "SessionRequestStats: crash reported while no session in progress - killing the report", "SESSION_CRASHED"},
};

}  // namespace

// Starts with a sender that only logs, because calling an empty std::function would throw. Reports
// sent before SetMessageSender are dropped.
SessionRequestStats::SessionRequestStats()
    : m_sender([](const std::u16string&) {
          CGLog(CGLOG_WARNING, "Session notification generated, but nobody is receiving it");
      })
{
}

void SessionRequestStats::SetMessageSender(Sender sender) { m_sender = std::move(sender); }

// A second request with another id fails the pending one first. With A pending and B made, the
// events are SESSION_FAILED and SESSION_START, leaving sessionStarts 2, startsFailed 1 and B in
// progress.
void SessionRequestStats::RequestMade(const PageValue& requestId)
{
    if (!m_requestId.Empty()) {
        // A repeat of the pending id is not a new start: nothing is counted or sent.
        if (m_requestId.Use() == requestId.Use()) {
            CGLog(CGLOG_ERROR, "SessionRequestStats: repeated request for the same session (%s)", IdForLog(requestId).c_str());
            return;
        }
        CGLog(CGLOG_WARNING,
              "SessionRequestStats: new session request when the previous (%s) is unresolved. Failing the old one",
              IdForLog(m_requestId).c_str());
        // Passes a copy, because Resolve clears m_requestId while it still holds a reference to
        // its argument.
        RequestFailed(PageValue(m_requestId));
    }
    ++sessionStarts;
    m_requestId = requestId;
    // A session still recorded here is forgotten without counting as completed or crashed.
    m_sessionId = PageValue();
    SendEvent("SESSION_START");
}

// Common end of a request. With none pending, a success first goes through RequestMade, so both
// sessionStarts and startsSucceeded rise and SESSION_START goes out before SESSION_SUCCEEDED.
void SessionRequestStats::Resolve(Outcome outcome, const PageValue& requestId, const PageValue& sessionId)
{
    const OutcomeRow& row = kOutcomes[static_cast<int>(outcome)];
    if (m_requestId.Empty()) {
        CGLog(row.noneLevel, "%s", row.noneLine);
        RequestMade(requestId);
    } else if (requestId.Use() != m_requestId.Use()) {
        // A different id is only logged. Just one request is tracked, so the pending one is
        // resolved whatever id was given.
        CGLog(CGLOG_WARNING, row.otherLine, IdForLog(m_requestId).c_str());
    }
    switch (outcome) {
    case Outcome::Succeeded: ++startsSucceeded; break;
    case Outcome::Failed: ++startsFailed; break;
    case Outcome::Cancelled: ++startsCancelled; break;
    }
    m_requestId = PageValue();
    // Only a success leaves a session that EndSession can later close.
    m_sessionId = outcome == Outcome::Succeeded ? sessionId : PageValue();
    SendEvent(row.event);
}

void SessionRequestStats::RequestSucceeded(const PageValue& requestId, const PageValue& sessionId)
{
    Resolve(Outcome::Succeeded, requestId, sessionId);
}

void SessionRequestStats::RequestFailed(const PageValue& requestId) { Resolve(Outcome::Failed, requestId, {}); }

void SessionRequestStats::RequestCancelled(const PageValue& requestId)
{
    Resolve(Outcome::Cancelled, requestId, {});
}

// Ends the recorded session, or falls back: with a request pending the report becomes a failure of
// that request, and with no session either it is dropped uncounted.
void SessionRequestStats::EndSession(End end, const PageValue& sessionId)
{
    const EndRow& row = kEnds[static_cast<int>(end)];
    if (!m_requestId.Empty()) {
        CGLog(CGLOG_ERROR, "%s", row.inRequestLine);
        RequestFailed(PageValue(m_requestId));
        return;
    }
    if (m_sessionId.Empty()) {
        CGLog(CGLOG_ERROR, "%s", row.noneLine);
        return;
    }
    // As with requests, a wrong id is logged and the recorded session is still the one that ends.
    if (sessionId.Use() != m_sessionId.Use())
        CGLog(CGLOG_WARNING, row.otherLine, IdForLog(sessionId).c_str());
    ++(end == End::Completed ? completed : crashed);
    m_requestId = PageValue();
    m_sessionId = PageValue();
    SendEvent(row.event);
}

void SessionRequestStats::SessionCompleted(const PageValue& sessionId) { EndSession(End::Completed, sessionId); }

void SessionRequestStats::SessionCrashed(const PageValue& sessionId) { EndSession(End::Crashed, sessionId); }

// Builds the JSON by hand without escaping, so type must be a plain word. "SESSION_START" gives
// {"destination": "reportingEvent","type": "SESSION_START"}.
void SessionRequestStats::SendEvent(const char* type)
{
    // Appended: GCC 12's -Wrestrict misreads u"{" + std::u16string&& at -O2.
    std::u16string event = u"{";
    event += kDestination;
    event += u",\"type\": \"";
    event += UTF8ToWide(type);
    event += u"\"}";
    m_sender(event);
}

// Sends the totals as they stand and does not reset them, so a second call repeats them. A request
// still pending shows as one start more than the three outcomes add up to.
void SessionRequestStats::SendSummary()
{
    std::u16string out = u"{\"destination\": \"reportingSummary\"";
    const std::pair<const char16_t*, int32_t> counters[] = {
        {u"sessionStarts", sessionStarts}, {u"startsCancelled", startsCancelled},
        {u"startsFailed", startsFailed},   {u"startsSucceeded", startsSucceeded},
        {u"crashed", crashed},             {u"completed", completed},
    };
    for (const auto& [name, value] : counters)
        out += u",\"" + std::u16string(name) + u"\": " + UTF8ToWide(std::to_string(value));
    out += u"}";
    m_sender(out);
}

// This handler and the two below log before they touch the stats, so a repair warning follows the
// line that caused it.
void SessionRequestMade(SessionRequestStats& stats, const std::u16string& command)
{
    const PageValue id = PageValue::Parameter(command, u"requestId");
    CGLog(CGLOG_IMPORTANT, "Session: request made (%s)", IdForLog(id).c_str());
    stats.RequestMade(id);
}

void SessionRequestCancelled(SessionRequestStats& stats, const std::u16string& command)
{
    const PageValue id = PageValue::Parameter(command, u"requestId");
    CGLog(CGLOG_IMPORTANT, "Session: request cancelled (%s)", IdForLog(id).c_str());
    stats.RequestCancelled(id);
}

void SessionRequestFailed(SessionRequestStats& stats, const std::u16string& command)
{
    const PageValue id = PageValue::Parameter(command, u"requestId");
    CGLog(CGLOG_WARNING, "Session: request failed (%s)", IdForLog(id).c_str());
    stats.RequestFailed(id);
}
