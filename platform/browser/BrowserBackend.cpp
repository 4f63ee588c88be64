/*
 * Carries work from other threads to the main thread and serves local resources on a separate task
 * thread. Other threads queue the browser's own steps or page entries under one mutex and then
 * wake the main thread, whose pump runs the own steps first and the page entries in arrival order.
 * Page calls are counted against a memory bound when they are admitted, given back when they run
 * or are dropped, and charged to a time share as they run. A resource request goes the other way:
 * a factory found by scheme makes a handler, which is asked, waited for and read to its end on the
 * calling thread. The rest is pure helpers for error names, refusal texts, url schemes and a page
 * script.
 */
#include "platform/browser/BrowserBackend.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/CefProcess.h"

// A second call while running does nothing. The thread is created under the mutex, so Run cannot
// pass its own lock before m_thread has been assigned.
void BrowserTaskThread::Start()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_running)
        return;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
}

// Lets a task that is already executing finish, then joins. Call it from another thread: a thread
// that joins itself makes std::thread throw. A repeated call returns early, which lets the
// destructor call it again.
void BrowserTaskThread::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_running && !m_thread.joinable())
            return;
        m_running = false;
        m_tasks.clear();
    }
    m_wake.notify_all();
    // Joined without the mutex, because Run must take it again after its current task before it
    // can see that m_running is false.
    if (m_thread.joinable())
        m_thread.join();
}

// The m_running test and the push share one lock, so no task can slip into the queue after Stop
// has cleared it.
bool BrowserTaskThread::Post(CefRefPtr<CefTask> task)
{
    if (!task)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_running)
            return false;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

// m_threadId keeps its value after the thread has ended, so joinable() is tested as well: once
// joined, no thread is reported as current.
bool BrowserTaskThread::IsCurrent() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_thread.joinable() && std::this_thread::get_id() == m_threadId;
}

void BrowserTaskThread::Run()
{
    CGLogSetThreadName(m_name.c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    m_threadId = std::this_thread::get_id();
    for (;;) {
        // The predicate covers spurious wakeups and a Post or Stop that came before the wait. The
        // stop flag is tested before the queue is touched, so a stop wins over waiting tasks.
        m_wake.wait(lock, [this] { return !m_running || !m_tasks.empty(); });
        if (!m_running)
            return;
        CefRefPtr<CefTask> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Unlocked while the task runs, so other threads, and the task itself, can Post or call
        // IsCurrent without deadlock on this mutex.
        lock.unlock();
        task->Execute();
        // The reference is dropped before the lock is taken back, so a task destroyed here runs
        // its destructor without the mutex held.
        task.reset();
        lock.lock();
    }
}

// Keeps at most one entry for a scheme: a later registration replaces the earlier factory in
// place. Lookups are a linear scan.
void SchemeRegistry::Register(const CefString& scheme, CefRefPtr<CefSchemeHandlerFactory> factory)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& entry : m_factories) {
        if (entry.first == scheme) {
            entry.second = std::move(factory);
            return;
        }
    }
    m_factories.emplace_back(scheme, std::move(factory));
}

void SchemeRegistry::Clear()
{
    std::vector<std::pair<CefString, CefRefPtr<CefSchemeHandlerFactory>>> dropped;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        dropped.swap(m_factories);
    }
    // Factories are released outside the lock: their destructors may log.
}

// Returns a counted reference, not a pointer into the vector, so the caller's factory survives a
// Clear or a replacement that happens while it is in use.
CefRefPtr<CefSchemeHandlerFactory> SchemeRegistry::Find(const CefString& scheme) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& entry : m_factories)
        if (entry.first == scheme)
            return entry.second;
    return nullptr;
}

namespace {

// Records the handler's answer; the serving thread waits on it.
class WaitingCallback final : public CefCallback {
public:
    void Continue() override { Answer(1); }
    void Cancel() override { Answer(2); }

    // 0 when no answer came within the bound.
    int Wait(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_answered.wait_for(lock, bound, [this] { return m_answer != 0; });
        const int answer = m_answer;
        // Reading an answer consumes it, so the object could wait for a further one.
        m_answer = 0;
        return answer;
    }

private:
    void Answer(int answer)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // The first answer stands until Wait takes it: a Cancel after a Continue, or the
            // reverse, changes nothing.
            if (m_answer == 0)
                m_answer = answer;
        }
        m_answered.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_answered;
    int m_answer = 0;
};

// A handler that holds its answer longer than this has failed the request.
constexpr std::chrono::milliseconds kHandlerAnswerBound(10000);
// One read's buffer, the size the library hands its handlers.
constexpr int kReadChunk = 64 * 1024;

}  // namespace

// Blocks the calling thread through each stage: create, ask, wait, headers, body. An early return
// leaves served false, and error stays 0 unless the handler set a net error on its response. The
// handler is cancelled when it is given up before its reads have ended.
ResourceResult ServeResource(const CefRefPtr<CefSchemeHandlerFactory>& factory, CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame, const CefString& scheme, const CefString& url)
{
    ResourceResult result;
    if (!factory)
        return result;
    auto request = std::make_shared<CefRequest>(url);
    CefRefPtr<CefResourceHandler> handler = factory->Create(browser, frame, scheme, request);
    if (!handler)
        return result;
    // Shared with the handler, so an answer that comes after this function has given up still
    // finds a live object.
    auto callback = std::make_shared<WaitingCallback>();
    if (!handler->ProcessRequest(request, callback)) {
        handler->Cancel();
        return result;
    }
    // Both a cancel (2) and a timeout (0) end the request here; only 1 goes on to the headers.
    if (callback->Wait(kHandlerAnswerBound) != 1) {
        handler->Cancel();
        return result;
    }
    auto response = std::make_shared<CefResponse>();
    // Set before the handler fills in its headers, so a handler that names no status is reported
    // as 200.
    response->SetStatus(200);
    // -1 means that the handler announced no length. It passes the size test below and skips the
    // completeness test after the reads, which leaves the cap inside the read loop as its limit.
    int64_t length = -1;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    if (response->GetError() != 0) {
        handler->Cancel();
        result.error = response->GetError();
        return result;
    }
    if (length > static_cast<int64_t>(kMaxResourceBytes)) {
        CGLog(CGLOG_ERROR, "Local resource of %lld bytes refused: larger than %zu", static_cast<long long>(length),
              kMaxResourceBytes);
        handler->Cancel();
        return result;
    }
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        int read = 0;
        // A true return with zero bytes also ends the body. Nothing waits on the callback here, so
        // a handler must have its bytes ready when it is read.
        if (!handler->ReadResponse(chunk.data(), kReadChunk, read, callback) || read <= 0)
            break;
        if (read > kReadChunk || result.body.size() + static_cast<size_t>(read) > kMaxResourceBytes) {
            CGLog(CGLOG_ERROR, "Local resource refused: larger than %zu bytes", kMaxResourceBytes);
            handler->Cancel();
            return ResourceResult{};
        }
        result.body.append(chunk.data(), static_cast<size_t>(read));
    }
    // A handler ends its reads on an error as it does at the end: a body
    // shorter than the length it announced was cut short, and a truncated
    // file served as complete would break the page silently.
    if (length >= 0 && result.body.size() != static_cast<size_t>(length)) {
        CGLog(CGLOG_ERROR, "Local resource failed after %zu of %lld bytes", result.body.size(),
              static_cast<long long>(length));
        return ResourceResult{};
    }
    result.served = true;
    result.status = response->GetStatus();
    result.mimeType = response->GetMimeType();
    return result;
}

// Every thread but the IO thread answers true for any id other than TID_IO. This is not a test for
// the real main thread, and before the IO thread starts it holds for all callers.
bool ThreadedBrowserBackend::CurrentlyOn(CefThreadId thread)
{
    return thread == TID_IO ? m_io.IsCurrent() : !m_io.IsCurrent();
}

// TID_IO can fail once that thread has stopped. Every other id becomes one of the browser's own
// steps, so it runs ahead of page calls and outside their time share.
bool ThreadedBrowserBackend::PostTask(CefThreadId thread, CefRefPtr<CefTask> task)
{
    if (thread == TID_IO)
        return m_io.Post(std::move(task));
    PostToMain([task] { task->Execute(); });
    return true;
}

// The domain is ignored: a factory serves its scheme for all domains.
bool ThreadedBrowserBackend::RegisterSchemeHandlerFactory(const CefString& scheme, const CefString&,
                                                          CefRefPtr<CefSchemeHandlerFactory> factory)
{
    m_schemes.Register(scheme, std::move(factory));
    return true;
}

bool ThreadedBrowserBackend::ClearSchemeHandlerFactories()
{
    m_schemes.Clear();
    return true;
}

void ThreadedBrowserBackend::PostToMain(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        m_ownWork.push_back(std::move(work));
    }
    // Woken after the lock is released and the work is queued, so a pump that starts at once finds
    // the work and does not block on this mutex.
    CefWakeMainThread();
}

void ThreadedBrowserBackend::SetLoadStepClock(LoadBound::Clock clock)
{
    std::lock_guard<std::mutex> guard(m_mainWorkMutex);
    m_loadStepClock = std::move(clock);
}

void ThreadedBrowserBackend::PostLoadStep(std::function<void()> step, bool ordered)
{
    LoadBound::Clock clock;
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        clock = m_loadStepClock;
    }
    // Read outside the lock: a test's clock may take locks of its own.
    const LoadBound::TimePoint arrived = clock ? clock() : std::chrono::steady_clock::now();
    // Counted before it can run, so the main thread never reads more run
    // than posted.
    m_loadStepsPosted.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        // Keeps the earliest arrival, since threads may reach the lock in another order than they
        // read the clock: if 105 is stored first and 100 comes second, 100 stays. min() means none
        // and needs its own test, because no time is earlier than it.
        if (m_loadStepArrivedAt == LoadBound::TimePoint::min() || arrived < m_loadStepArrivedAt)
            m_loadStepArrivedAt = arrived;
        if (ordered) {
            PageEntry entry;
            entry.kind = PageEntry::Kind::kStep;
            entry.loadStep = true;
            entry.run = std::move(step);
            m_pageQueue.push_back(std::move(entry));
        } else {
            // Wrapped in RunLoadStep so that it is counted as read. The ordered branch sets
            // loadStep for the same purpose; a load step run without it would leave
            // LoadStepWaiting true.
            m_ownWork.push_back([this, step = std::move(step)] { RunLoadStep(step); });
        }
    }
    CefWakeMainThread();
}

void ThreadedBrowserBackend::RunLoadStep(const std::function<void()>& step)
{
    // Counted before the step runs, so code inside the step that asks LoadStepWaiting does not see
    // the step itself as waiting.
    ++m_loadStepsRead;
    step();
}

void ThreadedBrowserBackend::PostOrderedStep(std::function<void()> step)
{
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        PageEntry entry;
        entry.kind = PageEntry::Kind::kStep;
        entry.run = std::move(step);
        m_pageQueue.push_back(std::move(entry));
    }
    CefWakeMainThread();
}

// Admission comes first, so a refused call takes no place in the queue. Once admitted, its bytes
// must be given back exactly once, by RunPageQueue as it runs or by DropMainWork.
bool ThreadedBrowserBackend::PostPageWork(std::function<void()> work, size_t bytes)
{
    if (!m_pageCalls.Admit(bytes))
        return false;
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        PageEntry entry;
        entry.run = std::move(work);
        entry.bytes = bytes;
        m_pageQueue.push_back(std::move(entry));
    }
    CefWakeMainThread();
    return true;
}

bool ThreadedBrowserBackend::PostCallEffect(std::function<void()> work, size_t bytes)
{
    // m_inPageCall and m_callEffects have no lock, which is why this belongs to the main thread
    // alone. While a call runs, its effects go to a separate deque that RunPageQueue looks at
    // before the page queue on its next turn.
    if (!m_inPageCall)
        return PostPageWork(std::move(work), bytes);
    if (!m_pageCalls.Admit(bytes))
        return false;
    PageEntry entry;
    entry.run = std::move(work);
    entry.bytes = bytes;
    m_callEffects.push_back(std::move(entry));
    return true;
}

std::unique_ptr<ThreadedBrowserBackend::PageSlot> ThreadedBrowserBackend::ReservePageSlot(size_t bytes)
{
    if (!m_pageCalls.Admit(bytes))
        return nullptr;
    std::lock_guard<std::mutex> guard(m_mainWorkMutex);
    PageEntry entry;
    entry.kind = PageEntry::Kind::kSlot;
    entry.bytes = bytes;
    m_pageQueue.push_back(std::move(entry));
    // The id is the entry's position among all entries ever queued. With front id 5 and three
    // entries waiting (5, 6, 7), the new one makes the size 4 and gets 5 + 4 - 1 = 8.
    return std::make_unique<PageSlot>(this, m_pageQueueFront + m_pageQueue.size() - 1);
}

void ThreadedBrowserBackend::PageSlot::Fill(std::function<void()> work, size_t bytes)
{
    if (m_owner)
        m_owner->FillSlot(m_id, std::move(work), bytes);
    // A slot is settled once. Clearing the owner turns later calls, including the destructor's
    // Cancel, into no-ops.
    m_owner = nullptr;
}

void ThreadedBrowserBackend::PageSlot::Cancel()
{
    if (m_owner)
        m_owner->CancelSlot(m_id);
    m_owner = nullptr;
}

ThreadedBrowserBackend::PageEntry* ThreadedBrowserBackend::FindSlot(uint64_t id)
{
    // Ids count every entry ever queued; the queue loses entries only at
    // its front (run, or all dropped), so an id maps to its place directly.
    if (id < m_pageQueueFront || id - m_pageQueueFront >= m_pageQueue.size())
        return nullptr;
    // If id 8 was reserved and the front has moved on to 6, the entry sits at index 2. The pointer
    // holds only while the caller keeps the mutex, since a pop or swap can end the entry.
    PageEntry& entry = m_pageQueue[static_cast<size_t>(id - m_pageQueueFront)];
    return entry.kind == PageEntry::Kind::kSlot ? &entry : nullptr;
}

void ThreadedBrowserBackend::FillSlot(uint64_t id, std::function<void()> work, size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        // A place already dropped (the queue was dropped) holds nothing.
        if (PageEntry* entry = FindSlot(id); entry && !entry->cancelled && !entry->run) {
            // Counted at what it holds now before the pump can find it
            // filled (and release it): the bound's lock is taken inside
            // this one, never the other way round.
            m_pageCalls.Recount(entry->bytes, bytes);
            entry->run = std::move(work);
            entry->bytes = bytes;
        }
    }
    CefWakeMainThread();
}

void ThreadedBrowserBackend::CancelSlot(uint64_t id)
{
    size_t admitted = 0;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        if (PageEntry* entry = FindSlot(id); entry && !entry->cancelled && !entry->run) {
            admitted = entry->bytes;
            entry->bytes = 0;
            // The entry stays queued as a marker and is skipped when it reaches the front. Erasing
            // it from the middle would shift later entries and break the mapping from id to index.
            entry->cancelled = true;
            cancelled = true;
        }
    }
    if (cancelled) {
        m_pageCalls.Release(admitted);
        // The pump may have stopped at this very place, so entries behind it need a new pump once
        // it is cancelled.
        CefWakeMainThread();
    }
}

// Each turn takes one entry and runs it unlocked. True means the queue was empty, false that
// something still waits at its head. Steps cost nothing but keep their place: with step, call,
// step queued and the share spent, the first step runs, the call stops the loop and the last step
// waits behind it.
bool ThreadedBrowserBackend::RunPageQueue()
{
    for (;;) {
        PageEntry entry;
        if (!m_callEffects.empty()) {
            // What the last call sent the client, before anything after it.
            if (!m_budget.Left())
                return false;
            entry = std::move(m_callEffects.front());
            m_callEffects.pop_front();
            // Given back before the work runs, because the bound counts what waits. An effect
            // posted by that work is then admitted on its own count.
            m_pageCalls.Release(entry.bytes);
            const uint64_t start = m_budget.Now();
            entry.run();
            m_budget.Spend(start);
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(m_mainWorkMutex);
            if (m_pageQueue.empty())
                return true;
            PageEntry& head = m_pageQueue.front();
            // A call read after it arrived holds its place: nothing behind
            // it runs first.
            if (head.kind == PageEntry::Kind::kSlot && !head.cancelled && !head.run)
                return false;
            // Filled slots are charged like calls. Steps and cancelled slots pass even with
            // nothing left of the share, as they spend none of it.
            const bool charged = head.kind != PageEntry::Kind::kStep && !head.cancelled;
            if (charged && !m_budget.Left())
                return false;
            entry = std::move(head);
            m_pageQueue.pop_front();
            // Must move with every pop under the same lock, or FindSlot would map ids to the wrong
            // entries.
            ++m_pageQueueFront;
        }
        if (entry.cancelled)
            continue;
        if (entry.kind == PageEntry::Kind::kStep) {
            if (entry.loadStep)
                RunLoadStep(entry.run);
            else
                entry.run();
            continue;
        }
        m_pageCalls.Release(entry.bytes);
        const uint64_t start = m_budget.Now();
        // Set only around a call, not around effects or steps: an effect that calls PostCallEffect
        // therefore queues at the back of the page queue.
        m_inPageCall = true;
        entry.run();
        m_inPageCall = false;
        m_budget.Spend(start);
    }
}

void ThreadedBrowserBackend::RunMainWork()
{
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        // Taken before any work runs, as the rounds below may run the waiting step and so erase
        // the evidence that the load was held up. LoadHold pairs this snapshot with the state
        // after the pump.
        m_loadStepWaitedAtPump = LoadStepWaiting();
        m_loadStepWaitingSince = m_loadStepArrivedAt;
    }
    RunMainWorkRounds();
    // Nothing of the load waits: the next step's wait starts at its own arrival.
    std::lock_guard<std::mutex> guard(m_mainWorkMutex);
    if (!LoadStepWaiting())
        m_loadStepArrivedAt = LoadBound::TimePoint::min();
}

void ThreadedBrowserBackend::RunMainWorkRounds()
{
    // Each round picks up what the one before posted. The limit keeps steps that go on posting
    // steps from holding the pump forever; the remainder stays queued for the next pump.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::deque<std::function<void()>> own;
        bool pageWaits = false;
        {
            std::lock_guard<std::mutex> guard(m_mainWorkMutex);
            // Swapped out so the steps run without the mutex and may post more; those land in the
            // emptied m_ownWork and run in the next round.
            own.swap(m_ownWork);
            pageWaits = !m_pageQueue.empty() || !m_callEffects.empty();
        }
        if (own.empty() && !pageWaits)
            return;
        // The browser's own steps first, whole: a page's flood never holds them.
        for (std::function<void()>& step : own)
            step();
        // Held (the share spent, or a call still being read): the rest
        // waits for the next pump, the browser's own steps still run.
        if (!RunPageQueue() && own.empty())
            return;
    }
}

LoadBound::Hold ThreadedBrowserBackend::LoadHold() const
{
    return LoadBound::Hold{m_loadStepWaitedAtPump, LoadStepWaiting(), m_loadStepWaitingSince};
}

// Moves both queues into locals, so the dropped closures are destroyed at the end without the
// mutex held; their destructors may then take it. Main thread, as it also empties m_callEffects.
void ThreadedBrowserBackend::DropMainWork()
{
    std::deque<std::function<void()>> own;
    std::deque<PageEntry> page;
    {
        std::lock_guard<std::mutex> guard(m_mainWorkMutex);
        own.swap(m_ownWork);
        page.swap(m_pageQueue);
        // Moves the front past every dropped id, so a late Fill or Cancel finds nothing and cannot
        // give bytes back twice: with front 10 and three entries it becomes 13, and slot 11 no
        // longer resolves.
        m_pageQueueFront += page.size();
    }
    page.insert(page.end(), std::make_move_iterator(m_callEffects.begin()), std::make_move_iterator(m_callEffects.end()));
    m_callEffects.clear();
    // Only what the bound counts: calls and places still holding theirs
    // (a step never was, a cancelled place gave its count back).
    for (const PageEntry& entry : page)
        if (entry.kind != PageEntry::Kind::kStep && !entry.cancelled)
            m_pageCalls.Release(entry.bytes);
    // Dropped load steps wait for no one.
    m_loadStepsRead = m_loadStepsPosted.load();
}

// Counts a deferral only on the change from time left to none, so repeated questions during one
// spent spell add one. The next true answer arms it again.
bool MainWorkBudget::Left()
{
    if (m_share->LeftMs(m_share->Now()) > 0) {
        m_exhausted = false;
        return true;
    }
    if (!m_exhausted) {
        m_exhausted = true;
        ++m_deferrals;
    }
    m_share->NoteHeld();
    return false;
}

void MainWorkBudget::Spend(uint64_t startMs)
{
    m_share->Spend(startMs, m_share->Now());
}

bool PageCallBound::Admit(size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Both limits must hold, and the byte limit is inclusive. With 19.5 MiB waiting in three
        // calls, a call of 1 MiB is refused although the call count is far below its limit. A
        // refusal leaves both waiting counts unchanged.
        if (m_calls < kMaxCalls && m_bytes + bytes <= kMaxBytes) {
            ++m_calls;
            m_bytes += bytes;
            return true;
        }
        ++m_dropped;
    }
    // One text, made once: a flood's drops are found by it, not built each.
    static const std::string kText = "Page calls dropped: the main thread is behind (at most " +
                                     std::to_string(kMaxCalls) + " calls or " + std::to_string(kMaxBytes) +
                                     " bytes wait for it)";
    m_drops.LogDrop(0, "page calls", CGLOG_WARNING, kText, osa_get_monotonic_ms());
    return false;
}

void PageCallBound::CountDroppedBeforeArrival(uint64_t calls, const char* why)
{
    if (calls == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_dropped += calls;
    }
    // A report of several drops is one drop of its kind to the summary.
    m_drops.LogDrop(1, "page-side drop reports", CGLOG_WARNING,
                    "Page calls dropped: " + std::to_string(calls) + " " + why, osa_get_monotonic_ms());
}

const char* PageCallRefusalText(PageCallRefusal why)
{
    // There is no default label, so compilers that check enum switches can point out a new reason
    // without a text. kNone and values outside the enum reach the final return.
    switch (why) {
    case PageCallRefusal::kNone:
        break;
    case PageCallRefusal::kOtherPage:
        return "from another page than the client's (a window being closed)";
    case PageCallRefusal::kDocumentGone:
        return "its document was replaced before it ran";
    case PageCallRefusal::kNotTopDocument:
        return "not from the front end's top document (a sub-frame or another script world)";
    case PageCallRefusal::kUntrustedOrigin:
        return "the top document is not of the front end's origin";
    case PageCallRefusal::kBrowserEnded:
        return "its browser ended before it ran";
    }
    return "not refused";
}

void PageCallBound::CountRefused(PageCallRefusal why)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_refused;
    }
    m_drops.LogDrop(2, "refused page calls", CGLOG_WARNING, std::string("Page call refused: ") + PageCallRefusalText(why),
                    osa_get_monotonic_ms());
}

void PageCallBound::CountRefusedBeforeArrival(uint64_t calls, const char* why)
{
    if (calls == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_refused += calls;
    }
    // One fixed line however many a report counts: a flood of reports is
    // one first line and then a count a second, whatever their numbers.
    m_drops.LogDrop(3, "page-side refusal reports", CGLOG_WARNING, std::string("Page calls refused ") + why,
                    osa_get_monotonic_ms());
}

// Adds to the refused total only. The waiting counts are untouched, so a call that had already
// been admitted must still be given back through Release or its slot's Cancel.
void PageCallBound::CountTooLarge(size_t bytes, size_t limit)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_refused;
    }
    m_drops.LogDrop(4, "page calls too large", CGLOG_ERROR,
                    "Script call with " + std::to_string(bytes) + " bytes dropped: larger than " + std::to_string(limit),
                    osa_get_monotonic_ms());
}

void PageCallBound::CountMalformed(std::string_view line)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_refused;
    }
    m_drops.LogDrop(5, "page calls not of the client's form", CGLOG_ERROR, line, osa_get_monotonic_ms());
}

uint64_t PageCallBound::Refused() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_refused;
}

void PageCallBound::Recount(size_t from, size_t to)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // With 500 bytes counted, a change from 100 to 160 gives 560. The subtraction is clamped
    // because the counter is unsigned and would wrap. The limit is not tested here: a total grown
    // past it makes Admit refuse until enough is released.
    m_bytes = m_bytes - std::min(m_bytes, from) + to;
}

void PageCallBound::Release(size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Takes off one call as well as its bytes, so it must be paired with one successful Admit.
    // Both counts stop at zero instead of wrapping to a huge value that would block all later
    // calls.
    m_calls -= m_calls > 0 ? 1 : 0;
    m_bytes -= std::min(m_bytes, bytes);
}

uint64_t PageCallBound::Dropped() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_dropped;
}

size_t PageCallBound::Waiting() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

std::string WindowAsScreenScript(int windowX, int windowY)
{
    // The helper d installs a getter and swallows exceptions, so one property that cannot be
    // redefined does not stop the others. Width and height are functions read at each access, so
    // they follow a resize. The outer function keeps the helper names out of the page's globals.
    std::string script =
        "(function(){function d(o,n,g){try{Object.defineProperty(o,n,{get:g,configurable:true});}catch(e){}}"
        "function w(){return innerWidth;}function h(){return innerHeight;}function z(){return 0;}"
        "var s=Object.getPrototypeOf(screen);d(s,'width',w);d(s,'height',h);d(s,'availWidth',w);"
        "d(s,'availHeight',h);d(s,'availLeft',z);d(s,'availTop',z);d(window,'outerWidth',w);"
        "d(window,'outerHeight',h);d(window,'screenX',z);d(window,'screenY',z);d(window,'screenLeft',z);"
        "d(window,'screenTop',z);";
    if (windowX != 0 || windowY != 0) {
        const std::string x = std::to_string(windowX), y = std::to_string(windowY);
        script += "var m=MouseEvent.prototype,sx=Object.getOwnPropertyDescriptor(m,'screenX').get,"
                  "sy=Object.getOwnPropertyDescriptor(m,'screenY').get;"
                  "d(m,'screenX',function(){return sx.call(this)-" + x + ";});"
                  "d(m,'screenY',function(){return sy.call(this)-" + y + ";});";
    }
    return script + "})();";
}

size_t PageMessageBytes(const CefRefPtr<CefProcessMessage>& message)
{
    if (!message)
        return 0;
    // An estimate from the name's length alone: a name of 10 units counts as the message object
    // plus 20 bytes.
    return sizeof(CefProcessMessage) + message->NameUnits() * sizeof(char16_t);
}


namespace {

// One row serves both directions, so names and codes must each stay unique; the first match wins
// in either lookup.
struct NetErrorRow {
    const char* name;
    int code;
};
// The failure numbers and names a page and the client see, on every
// backend: Chromium's own, which WebKitGTK's failures are mapped to.
const NetErrorRow kNetErrors[] = {
    {"net::ERR_IO_PENDING", -1},
    {"net::ERR_FAILED", -2},
    {"net::ERR_ABORTED", -3},
    {"net::ERR_INVALID_ARGUMENT", -4},
    {"net::ERR_FILE_NOT_FOUND", -6},
    {"net::ERR_TIMED_OUT", -7},
    {"net::ERR_ACCESS_DENIED", -10},
    {"net::ERR_BLOCKED_BY_CLIENT", -20},
    {"net::ERR_NETWORK_CHANGED", -21},
    {"net::ERR_BLOCKED_BY_RESPONSE", -27},
    {"net::ERR_CONNECTION_CLOSED", -100},
    {"net::ERR_CONNECTION_RESET", -101},
    {"net::ERR_CONNECTION_REFUSED", -102},
    {"net::ERR_CONNECTION_ABORTED", -103},
    {"net::ERR_CONNECTION_FAILED", -104},
    {"net::ERR_NAME_NOT_RESOLVED", -105},
    {"net::ERR_INTERNET_DISCONNECTED", -106},
    {"net::ERR_SSL_PROTOCOL_ERROR", -107},
    {"net::ERR_ADDRESS_INVALID", -108},
    {"net::ERR_ADDRESS_UNREACHABLE", -109},
    {"net::ERR_CONNECTION_TIMED_OUT", -118},
    {"net::ERR_NAME_RESOLUTION_FAILED", -137},
    {"net::ERR_CERT_COMMON_NAME_INVALID", -200},
    {"net::ERR_CERT_DATE_INVALID", -201},
    {"net::ERR_CERT_AUTHORITY_INVALID", -202},
    {"net::ERR_CERT_INVALID", -207},
    {"net::ERR_INVALID_URL", -300},
    {"net::ERR_DISALLOWED_URL_SCHEME", -301},
    {"net::ERR_UNKNOWN_URL_SCHEME", -302},
    {"net::ERR_TOO_MANY_REDIRECTS", -310},
    {"net::ERR_UNSAFE_REDIRECT", -311},
    {"net::ERR_UNSAFE_PORT", -312},
    {"net::ERR_INVALID_RESPONSE", -320},
    {"net::ERR_EMPTY_RESPONSE", -324},
    {"net::ERR_HTTP2_PROTOCOL_ERROR", -337},
};

}  // namespace

// Compares the whole text, so a name followed by more words, such as kBrowserStoppedFailure's,
// matches no row and gives the generic -2.
int NetErrorCode(const std::string& errorText)
{
    for (const NetErrorRow& row : kNetErrors)
        if (errorText == row.name)
            return row.code;
    return -2;
}

// Not a full inverse of NetErrorCode: an unlisted -5 becomes "net::ERR_FAILED", which reads back
// as -2.
std::string NetErrorName(int code)
{
    for (const NetErrorRow& row : kNetErrors)
        if (code == row.code)
            return row.name;
    return "net::ERR_FAILED";
}

bool IsLoadableWebAddress(std::string_view url)
{
    // An allow list: a url with none of these schemes is turned down, so a scheme added here opens
    // for every caller at once.
    static constexpr std::string_view kSchemes[] = {"http", "https", "data", "about", "blob"};
    for (std::string_view scheme : kSchemes)
        if (HasScheme(url, scheme))
            return true;
    return false;
}
