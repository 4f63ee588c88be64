/*
 * Logs a warning when a start hangs at one of two points: the page stays silent after init, or the
 * game shows no picture. Event methods arm and disarm a watch for each point, and Check compares
 * their start times with the clock. Check disarms an expired watch, so each arming yields at most
 * one warning. The free functions at the end build the state text that goes with it, from the
 * browser pump, the frame share and the scheduler.
 */
#include "app/StartStallWatch.h"

#include <cinttypes>
#include <cstdio>

#include "core/log/CGLog.h"
#include "core/os/FrameBudget.h"
#include "engine/base/Scheduler.h"
#include "engine/scene/Director.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefProcess.h"

// The clock must be callable, as it is used without a test; an empty describeRoad is replaced by
// StartRoadState.
StartStallWatch::StartStallWatch(std::function<uint32_t()> clock,
                                 std::function<std::string(uint32_t stallMs)> describeRoad)
    : m_clock(std::move(clock)), m_describeRoad(describeRoad ? std::move(describeRoad) : StartRoadState)
{
}

void StartStallWatch::InitSent() { m_pageSilent = {true, m_clock()}; }

void StartStallWatch::PageCalled() { m_pageSilent.armed = false; }

void StartStallWatch::GameStarting()
{
    m_pageSilent.armed = false;
    m_noPicture = {true, m_clock()};
}

void StartStallWatch::FirstPicture() { m_noPicture.armed = false; }

void StartStallWatch::GameEnded() { m_noPicture.armed = false; }

void StartStallWatch::Check(bool gameRunning)
{
    const uint32_t now = m_clock();
    // Unsigned subtraction stays right when the clock wraps: since 4294967000 and now 704 give
    // 1000 ms.
    auto passed = [now](const Watch& w) { return w.armed && now - w.since >= kStallMs; };
    if (passed(m_pageSilent)) {
        // Disarmed even when a running game suppresses the warning, so the warning is dropped, not
        // postponed.
        m_pageSilent.armed = false;
        if (!gameRunning)
            CGLog(CGLOG_WARNING, "Start stalled: the page received init %u ms ago and has sent no call since; %s",
                  now - m_pageSilent.since, m_describeRoad(now - m_pageSilent.since).c_str());
    }
    if (passed(m_noPicture)) {
        m_noPicture.armed = false;
        CGLog(CGLOG_WARNING, "Start stalled: the game's start has shown no picture in %u ms; %s",
              now - m_noPicture.since, m_describeRoad(now - m_noPicture.since).c_str());
    }
}

std::string DescribeRecentShare(FrameShare& share, uint32_t windowMs)
{
    // One reading serves both queries, so the totals and the loop's state refer to the same
    // moment.
    const uint64_t now = share.Now();
    const FrameShare::Recent recent = share.RecentFrames(now, windowMs);
    const char* loop = share.LoopMarking(now) ? "the frame loop marks frames" : "no frame loop marking frames";
    char text[320];
    if (!recent.any)
        std::snprintf(text, sizeof text, "frame share: no outside work yet (%s)", loop);
    else
        std::snprintf(text, sizeof text,
                      "frame share over the last %u ms: %u frames, outside work %" PRIu64
                      " ms (at most %u ms a frame), held in %u of them, the longest frame %" PRIu64 " ms, %" PRIu64
                      " ms owed now (%s)",
                      windowMs, recent.frames, recent.spentMs, FrameBudget::kOutsideWorkMs, recent.heldFrames,
                      recent.longestMs, recent.owedMs, loop);
    return text;
}

std::string StartRoadState(uint32_t stallMs)
{
    char text[512];
    std::string out = "the road holds: ";
    // Holding the shared pointer keeps the backend alive while the raw pointer from the cast is in
    // use. The cast gives null for no backend as well as for another kind, so both take the else
    // branch.
    std::shared_ptr<BrowserBackend> backend = CefGetBackend();
    if (auto* threaded = dynamic_cast<ThreadedBrowserBackend*>(backend.get())) {
        std::snprintf(text, sizeof text,
                      "page calls waiting %zu (dropped %" PRIu64 ", refused %" PRIu64 "), pump deferrals %" PRIu64,
                      threaded->PageCalls().Waiting(), threaded->PageCalls().Dropped(), threaded->PageCalls().Refused(),
                      threaded->PumpDeferrals());
        out += text;
    } else {
        out += "no browser pump of its own";
    }
    out += ", " + DescribeRecentShare(FrameShare::Main(), stallMs);
    engine2d::Director* director = engine2d::Director::getInstance();
    // A missing director and a missing scheduler end up in the same early return, with the parts
    // gathered so far kept.
    engine2d::Scheduler* scheduler = director ? director->getScheduler() : nullptr;
    if (!scheduler) {
        out += ", no scheduler";
        return out;
    }
    const std::string& last = scheduler->getLastOperationName();
    if (last.empty()) {
        std::snprintf(text, sizeof text, ", no operation has run yet, %zu waiting",
                      scheduler->getQueuedOperationCount());
    } else {
        // The name is cut to 200 bytes so that the time and the waiting count after it still fit
        // in the buffer.
        std::snprintf(text, sizeof text, ", last operation '%.200s' ended %u ms ago, %zu waiting", last.c_str(),
                      scheduler->getOperationClockMs() - scheduler->getLastOperationEndMs(),
                      scheduler->getQueuedOperationCount());
    }
    out += text;
    return out;
}
