#pragma once
// What a backend asks when a main-frame load passes its bound (LoadBound),
// before it reports the load failed: does the page's renderer answer at all?
// It is asked a trivial script. An answer means only the load is slow or
// stuck: the time-out is reported, and the client's offline page can load in
// that renderer. No answer within kBound means the renderer itself is stuck
// (busy or hung), so the offline page could not load in it either: the
// client hears that instead (OnRenderProcessUnresponsive), at the first
// bound rather than after the offline page's own. The time is the load
// bound's clock, which tests move. Main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/browser/LoadBound.h"

class LoadProbe {
public:
    // A renderer that works answers a script of nothing within a few
    // milliseconds, on a loaded machine within a second; the whole road from
    // the ask to the client's words stays within the bound and this.
    static constexpr std::chrono::seconds kBound{3};
    enum class Outcome { kWaiting, kAnswered, kNoAnswer };

    // A probe is asked: its number, which its answer names. `timeOutWhenAnswered`:
    // an answer reports the load's time-out (a probe at the bound); else an
    // answer says nothing (a probe owed from an earlier load's time-out,
    // asked of the next load's renderer) and only no answer is told.
    uint64_t Ask(LoadBound::TimePoint now, bool timeOutWhenAnswered = true)
    {
        m_waiting = true;
        m_answered = false;
        m_timeOutWhenAnswered = timeOutWhenAnswered;
        m_askedAt = now;
        return ++m_number;
    }
    // A late answer to an earlier probe says nothing of this one.
    void Answered(uint64_t number)
    {
        if (m_waiting && number == m_number)
            m_answered = true;
    }
    // A new load, a commit or the browser's end: no question is open.
    void Cancel() { m_waiting = false; }
    // The open probe's outcome once it is known (then the probe is closed);
    // kWaiting while it is not, and when none is open.
    Outcome Check(LoadBound::TimePoint now)
    {
        if (!m_waiting)
            return Outcome::kWaiting;
        if (!m_answered && now - m_askedAt < kBound)
            return Outcome::kWaiting;
        m_waiting = false;
        return m_answered ? Outcome::kAnswered : Outcome::kNoAnswer;
    }

    // What the client hears once the open probe's outcome is known: the
    // load's time-out (LoadBound::ReportTimedOut) when the renderer
    // answered, else that it does not answer, with `end` as the way to end
    // its browser. `renderer` names it in the line. True when the client
    // heard either: the backend has nothing more to do at this pump.
    bool Report(LoadBound::TimePoint now, const CefRefPtr<CefClient>& client, const CefRefPtr<CefBrowser>& browser,
                const CefRefPtr<CefFrame>& frame, const std::string& url, const char* renderer,
                std::function<void()> end);

private:
    bool m_waiting = false;
    bool m_answered = false;
    bool m_timeOutWhenAnswered = true;
    uint64_t m_number = 0;
    LoadBound::TimePoint m_askedAt;
};
