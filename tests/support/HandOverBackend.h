#pragma once
// The real backends' shared hand-over to the main thread
// (ThreadedBrowserBackend) with no browser: a test posts what a backend's
// threads would (the browser's own steps, load steps, ordered steps, the
// page's calls, places for calls read later) and pumps it as the backends'
// DoMessageLoopWork does. The one double of the pump for every test.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/os/FrameBudget.h"
#include "core/os/osa_time.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefObjects.h"

// A clock that moves only when the test (or the work it times) says so.
class StepClock final : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return now; }
    uint64_t now = 5000;
};

class HandOverBackend final : public ThreadedBrowserBackend {
public:
    // kOwn: a share of its own, whose clock stands still unless a test moves
    // it (a pump's order must not depend on how long the machine took to run
    // the work). kProcess: the frame loop's share, FrameShare::Main(), which
    // the frame's queued operations draw on too.
    enum class ShareOf { kOwn, kProcess };
    using ThreadedBrowserBackend::PageSlot;

    explicit HandOverBackend(ShareOf share = ShareOf::kOwn)
    {
        if (share == ShareOf::kOwn) {
            UseShare(m_share);
            m_budget.Clock().Override(&m_still);
        }
    }
    ~HandOverBackend() override { m_io.Stop(); }
    int ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>) override { return -1; }
    bool Initialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>) override { return true; }
    void DoMessageLoopWork() override { RunMainWork(); }
    void Shutdown() override { DropMainWork(); }
    bool CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString&, const CefBrowserSettings&) override
    {
        return false;
    }

    // One of the browser's own steps, as a UI-thread task is posted.
    void Post(std::function<void()> work) { PostTask(TID_UI, std::make_shared<CefFunctionTask>(std::move(work))); }
    bool PostPage(std::function<void()> work, size_t bytes = 10) { return PostPageWork(std::move(work), bytes); }
    // From a running call: its message to the client.
    bool PostEffect(std::function<void()> work, size_t bytes = 10) { return PostCallEffect(std::move(work), bytes); }
    void PostStep(std::function<void()> step) { PostOrderedStep(std::move(step)); }
    void PostLoad(std::function<void()> step, bool ordered) { PostLoadStep(std::move(step), ordered); }
    std::unique_ptr<PageSlot> Reserve(size_t bytes = 10) { return ReservePageSlot(bytes); }
    LoadBound::Hold Hold() const { return LoadHold(); }
    using ThreadedBrowserBackend::SetLoadStepClock;

    MainWorkBudget& Budget() { return m_budget; }
    FrameShare& Share() { return m_share; }
    PageCallBound& PageCalls() { return m_pageCalls; }
    size_t Waiting() const { return m_pageCalls.Waiting(); }

private:
    FrameShare m_share;
    StepClock m_still;
};
