#pragma once
// Counts how the player's requests for a game session turn out: each step is
// reported as a small JSON event, and the totals once at exit. Unexpected
// orders are repaired and logged, never refused, so the counters always hold
// sessionStarts = startsSucceeded + startsFailed + startsCancelled
//                 + (1 while a request is in progress).
// Main thread only.
#include <cstdint>
#include <functional>
#include <string>

class SessionRequestStats {
public:
    using Sender = std::function<void(const std::u16string& report)>;

    SessionRequestStats();
    void SetMessageSender(Sender sender);

    void RequestMade(const std::u16string& requestId);
    void RequestSucceeded(const std::u16string& requestId, const std::u16string& sessionId);
    void RequestFailed(const std::u16string& requestId);
    void RequestCancelled(const std::u16string& requestId);
    void SessionCompleted(const std::u16string& sessionId);
    void SessionCrashed(const std::u16string& sessionId);

    void SendEvent(const char* type);
    void SendSummary();

    const std::u16string& RequestId() const { return m_requestId; }
    const std::u16string& SessionId() const { return m_sessionId; }
    int32_t sessionStarts = 0;
    int32_t startsSucceeded = 0;
    int32_t startsFailed = 0;
    int32_t startsCancelled = 0;
    int32_t crashed = 0;
    int32_t completed = 0;

private:
    enum class Outcome { Succeeded, Failed, Cancelled };
    enum class End { Completed, Crashed };
    void Resolve(Outcome outcome, const std::u16string& requestId, const std::u16string& sessionId);
    void EndSession(End end, const std::u16string& sessionId);

    Sender m_sender;
    std::u16string m_requestId;
    std::u16string m_sessionId;
};

// The three commands' handlers: read requestId, log, and pass it on.
void SessionRequestMade(SessionRequestStats& stats, const std::u16string& command);
void SessionRequestCancelled(SessionRequestStats& stats, const std::u16string& command);
void SessionRequestFailed(SessionRequestStats& stats, const std::u16string& command);
