#pragma once
// The one bound on a main-frame load, which every real backend keeps: from
// the ask (a browser's first address included) to the document's commit or
// the load's failure. A page asked for commits (or fails) within a second or
// two on a loaded machine; one that has neither after kBound (of the
// browser's own time, not the client's) is reported failed with
// net::ERR_TIMED_OUT (-7), so the client shows its offline page ("took too
// long") and its way back instead of nothing. At kSlow one line says what the
// load waits for. Main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/sync/SayingWait.h"
#include "platform/browser/CefHandlers.h"

class LoadBound {
public:
    static constexpr std::chrono::seconds kBound{20};
    static constexpr std::chrono::seconds kSlow{5};
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // Tests run the bound on a clock of their own; null is the steady clock.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    TimePoint Now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }

    // A main-frame load of the address was asked of the browser (`browser`
    // names it in the lines): its number, from 1, which every report of the
    // load carries (0 is a load the page began itself, which no bound watches).
    uint64_t Start(const char* browser, const std::string& url);
    // The latest load asked, the one the bound watches (0 before the first).
    uint64_t Latest() const { return m_load; }
    // Whose load a report names, so that only a load's own reports act on
    // its bound: an earlier load's (one the client replaced, whose late
    // failure, commit or end changes nothing of the latest's; logged once
    // a load), the latest load's, or one the page began itself.
    enum class Whose { kEarlier, kLatest, kPages };
    Whose Of(uint64_t load, const char* report);
    // The load's commit or failure answers it: the bound stops when it
    // watches that load, and only then (true).
    bool Answer(uint64_t load);
    // The browser or the client ended the watching itself (the browser
    // ended, or was ended): whatever load was watched is no longer judged.
    void Stop() { m_watch.Stop(); }
    bool Active() const { return m_watch.Active(); }
    const std::string& Url() const { return m_url; }
    // Time the load spent waiting on the client itself (an answer the
    // browser asked of the main thread): not counted against it.
    void Excuse(std::chrono::steady_clock::duration waited) { m_watch.Excuse(waited); }
    // True once, when the bound has passed (its line written, the watch
    // stopped); writes the slow line on the way. The backend then reports
    // the load with ReportTimedOut.
    bool Expired() { return m_watch.Expired(Now()); }
    // The same for a backend that knows, at each pump, whether the load's
    // next step waits for the client (work the browser handed to the main
    // thread that the main thread has not run): a held load is not judged,
    // and the time it was held is excused once it moves again.
    bool Expired(bool heldByTheClient);
    // The one rule every backend keeps, at the end of each pump: the bound
    // does not count time while a step of the load (the client's answer the
    // browser waits for, the commit, the failure) waits for the main
    // thread. A step found waiting as the pump began came while the main
    // thread was away (a long frame): the time since the last pump is the
    // client's. A step still waiting after the pump (held behind the page's
    // calls by the frame's share) holds the load as Expired(true) does.
    // Only the time since the first of those steps arrived is excused
    // (`arrivedAt`, on the bound's clock): a step that came just before the
    // pump excuses nothing of the browser's own time before it.
    struct Hold {
        bool waitedAtPumpStart = false;
        bool waitsNow = false;
        TimePoint arrivedAt = TimePoint::min();
    };
    bool Expired(Hold hold);

    // The time-out's report, the same from every backend: the load error
    // -7 for the address asked.
    static void ReportTimedOut(const CefRefPtr<CefClient>& client, CefRefPtr<CefBrowser> browser,
                               CefRefPtr<CefFrame> frame, const std::string& url);

private:
    Clock m_clock;
    SayingWatch m_watch;
    std::string m_url;
    uint64_t m_load = 0;            // the latest load asked
    uint64_t m_saidEarlier = 0;     // the earlier load whose report was logged last
    bool m_held = false;
    TimePoint m_heldSince;
    TimePoint m_lastPump;   // the last Expired(Hold), or the ask
};

// Whether two addresses name one load as the browser writes them: the same
// text, or the same but for the slash an empty path gains.
bool SameLoadAddress(std::string_view a, std::string_view b);
