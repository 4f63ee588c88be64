#pragma once
// Counts how the player's requests for a game session turn out: each step is
// reported as a small JSON event, and the totals once at exit. Unexpected
// orders are repaired and logged, never refused, so the counters always hold
// sessionStarts = startsSucceeded + startsFailed + startsCancelled
//                 + (1 while a request is in progress).
// The ids come from the page and stay page values. Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "core/text/PageValue.h"

class SessionRequestStats {
public:
    using Sender = std::function<void(const std::u16string& report)>;

    SessionRequestStats();
    void SetMessageSender(Sender sender);

    void RequestMade(const PageValue& requestId);
    void RequestSucceeded(const PageValue& requestId, const PageValue& sessionId);
    void RequestFailed(const PageValue& requestId);
    void RequestCancelled(const PageValue& requestId);
    void SessionCompleted(const PageValue& sessionId);
    void SessionCrashed(const PageValue& sessionId);

    void SendEvent(const char* type);
    void SendSummary();

    const PageValue& RequestId() const { return m_requestId; }
    const PageValue& SessionId() const { return m_sessionId; }
    int32_t sessionStarts = 0;
    int32_t startsSucceeded = 0;
    int32_t startsFailed = 0;
    int32_t startsCancelled = 0;
    int32_t crashed = 0;
    int32_t completed = 0;

private:
    enum class Outcome { Succeeded, Failed, Cancelled };
    enum class End { Completed, Crashed };
    void Resolve(Outcome outcome, const PageValue& requestId, const PageValue& sessionId);
    void EndSession(End end, const PageValue& sessionId);

    Sender m_sender;
    PageValue m_requestId;
    PageValue m_sessionId;
};

// The three commands' handlers: read requestId, log, and pass it on.
void SessionRequestMade(SessionRequestStats& stats, const std::u16string& command);
void SessionRequestCancelled(SessionRequestStats& stats, const std::u16string& command);
void SessionRequestFailed(SessionRequestStats& stats, const std::u16string& command);
