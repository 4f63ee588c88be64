#pragma once
// What a browser backend provides behind the process-wide functions, and the
// parts every backend shares: the IO thread, the scheme registry and the
// serving of one request through a registered resource handler.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/log/CGLogDropSummary.h"
#include "core/os/FrameBudget.h"
#include "core/os/osa_time.h"
#include "platform/browser/CefHandlers.h"
#include "platform/browser/LoadBound.h"

class BrowserBackend {
public:
    virtual ~BrowserBackend() = default;
    virtual int ExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application) = 0;
    virtual bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) = 0;
    virtual bool CurrentlyOn(CefThreadId thread) = 0;
    virtual bool PostTask(CefThreadId thread, CefRefPtr<CefTask> task) = 0;
    virtual bool RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                              CefRefPtr<CefSchemeHandlerFactory> factory) = 0;
    virtual bool ClearSchemeHandlerFactories() = 0;
    virtual void DoMessageLoopWork() = 0;
    virtual void Shutdown() = 0;
    virtual bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                               const CefBrowserSettings& settings) = 0;
};

// The library's IO thread: runs posted tasks in order. Started by Start,
// stopped and joined by Stop (which runs nothing that is still queued).
class BrowserTaskThread {
public:
    explicit BrowserTaskThread(std::string name) : m_name(std::move(name)) {}
    ~BrowserTaskThread() { Stop(); }
    BrowserTaskThread(const BrowserTaskThread&) = delete;
    BrowserTaskThread& operator=(const BrowserTaskThread&) = delete;

    void Start();
    void Stop();
    // False once stopped (or before the start).
    bool Post(CefRefPtr<CefTask> task);
    bool IsCurrent() const;

private:
    void Run();

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<CefRefPtr<CefTask>> m_tasks;
    bool m_running = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

// Factories by scheme; any thread.
class SchemeRegistry {
public:
    void Register(const CefString& scheme, CefRefPtr<CefSchemeHandlerFactory> factory);
    void Clear();
    CefRefPtr<CefSchemeHandlerFactory> Find(const CefString& scheme) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<CefString, CefRefPtr<CefSchemeHandlerFactory>>> m_factories;
};

// The main thread's time for the page's calls: it draws on the frame's one
// share for all outside work (FrameShare::Main(), which the frame's queued
// operations draw on too), so a storm of calls waits for later frames
// instead of holding one. Work runs while something of the share is left,
// so one slow piece runs at once and later ones wait until it is paid for.
// The browser's own steps are not drawn on it. Main thread.
class MainWorkBudget {
public:
    static constexpr uint64_t kBudgetMs = FrameBudget::kOutsideWorkMs;
    static constexpr uint64_t kWindowMs = FrameBudget::kFrameMs;

    MainWorkBudget() = default;
    // Whether more work may run now.
    bool Left();
    // Charges the time since `startMs` (a Now() taken before the work).
    void Spend(uint64_t startMs);
    uint64_t Now() { return m_share->Now(); }
    // The share's clock (tests put one of their own here, on a share of their own).
    OSAOverridableTimeProvider& Clock() { return m_share->Clock(); }
    // Tests draw on a share of their own, which must outlive this budget's use.
    void UseShare(FrameShare& share) { m_share = &share; }
    // Times the budget ran out: work that waited for a later pump.
    uint64_t Deferrals() const { return m_deferrals; }

private:
    FrameShare* m_share = &FrameShare::Main();
    bool m_exhausted = false;
    uint64_t m_deferrals = 0;
};

// Why a page's call is refused, in the same words on every backend (each
// reason is one kind in the page calls' drop summary). kNone: it is not.
enum class PageCallRefusal {
    kNone,
    kOtherPage,        // another page's (a window on its way out)
    kDocumentGone,     // its document (its script context) was replaced
    kNotTopDocument,   // a sub-frame, or a script world other than the page's own
    kUntrustedOrigin,  // the top document is not the front end's
    kBrowserEnded,     // the browser that sent it ended before it ran
};
const char* PageCallRefusalText(PageCallRefusal why);

// A bound on the page's calls waiting for the main thread: past kMaxCalls
// calls or kMaxBytes bytes a call is dropped and counted, so a page in a
// loop cannot grow the client's memory. The first drop of a flood is logged
// in full, the rest are counted a second at a time (CGLogDropSummary: the
// count comes once the second is over, whether or not the calls drained).
// Any thread; logs outside its lock.
class PageCallBound {
public:
    // Calls wait as long as the main thread is away, not one frame: a long
    // frame (a slow draw on a busy machine, a page's or a game's start)
    // holds the pump for hundreds of milliseconds while the browser's thread
    // keeps taking calls in. A second of the fastest cheap flood a page was
    // seen to make (about 8,000 calls a second) waits whole.
    static constexpr size_t kMaxCalls = 8192;
    // Two of the largest calls a backend takes, each in the largest form it
    // waits in (the message to the client, UTF-16: twice its bytes), and
    // room for the page's small calls beside them. A call is counted at
    // what it holds as it waits (its text, the backend's event or message
    // around it), so this is what waiting calls keep of the client's memory;
    // the call being read where it arrives holds its copies only until it
    // is shaped, one at a time per arriving thread.
    static constexpr size_t kMaxBytes = 20u * 1024 * 1024;

    // True when a call holding `bytes` may wait (and is counted as waiting).
    bool Admit(size_t bytes);
    // A waiting call ran or was thrown away.
    void Release(size_t bytes);
    // Calls dropped before they reached the client (a backend's own bound
    // where the page makes them), counted among this bound's drops; `why`
    // ends the line.
    void CountDroppedBeforeArrival(uint64_t calls, const char* why);
    // Calls refused where they arrived, before any work was spent on them
    // (not from the front end's top document, or their document gone):
    // counted, not logged one by one; a flood of them writes its first line
    // and then one count a second. `why` ends the line (a fixed text, so
    // each reason is one kind in the summary). Any thread.
    void CountRefused(PageCallRefusal why);
    // The same for a count the page's side kept (a sub-frame's calls, never
    // posted): one report is one drop of its kind to the summary, its line
    // "Page calls refused " and `why`.
    void CountRefusedBeforeArrival(uint64_t calls, const char* why);
    // A call the client cannot take: larger than a call may pass (`bytes`),
    // or not of its form at all (`line` says what it was). Counted with the
    // refused ones, each kind's first of a flood said in full and then a
    // count a second, never a line each. Any thread.
    void CountTooLarge(size_t bytes, size_t limit);
    void CountMalformed(std::string_view line);
    // A waiting call read after it was admitted: counted at what it holds
    // now (`to` bytes) instead of what it was admitted at (`from`), in one
    // step, so a release racing it cannot find the count between the two.
    void Recount(size_t from, size_t to);
    uint64_t Dropped() const;
    uint64_t Refused() const;
    size_t Waiting() const;

private:
    mutable std::mutex m_mutex;
    size_t m_calls = 0;         // guarded by m_mutex
    size_t m_bytes = 0;         // guarded by m_mutex
    uint64_t m_dropped = 0;     // guarded by m_mutex: in all
    uint64_t m_refused = 0;     // guarded by m_mutex: in all
    CGLogDropSummary m_drops{"Page calls"};
};

// What a pump did not get to goes back in front of what came meanwhile, in
// its own order. Caller holds the queue's lock.
template <typename T>
void ReturnToFront(std::deque<T>& queue, std::deque<T>& rest)
{
    while (!rest.empty()) {
        queue.push_front(std::move(rest.back()));
        rest.pop_back();
    }
}

// What the real backends share: the IO thread that serves local requests,
// the scheme registry, and the work other threads hand to the main thread,
// which the backend runs from DoMessageLoopWork. The derived class stops the
// IO thread first thing in its destructor.
//
// The page's calls and the events they depend on are one ordered stream.
// When the shell's events and the page's calls were one queue, read on the
// main thread in arrival order, three things came for free: a call ran
// before the navigation that followed it (it found its document), it was
// judged before any work was spent on it, and the page-call bound counted
// only calls that would run. Reading and shaping a call where it arrives
// (off the main thread) and holding calls to the frame's share lost all
// three, so each is now kept on purpose:
// - order: the page queue holds calls (charged to the share, held by it)
//   and ordered steps (a script context created, cleared or destroyed, a
//   document committed, a frame navigated or its load ended), which run free
//   of charge and are never dropped but never ahead of an earlier call; a
//   call that must be read first takes its place as it arrives (a reserved
//   slot, filled or cancelled once read) and the pump stops at a slot not
//   yet filled; the message a call sends the client runs next, ahead of
//   what came after the call. The browser's other steps (answers, paints,
//   requests, load failures) still run first, unheld;
// - trust before work: the backend judges a call where it arrives (the
//   frame or context it came from, against a published copy of the trusted
//   origins) and refuses it there, counted, before it is read, shaped or
//   counted in the bound; the main thread judges it again as it runs;
// - the bound: only the top document's calls wait, so one page holds one
//   page's bound however many frames it has.
// tests/web/BrowserBackendTest.cpp and the real-browser table guard each.
class ThreadedBrowserBackend : public BrowserBackend {
public:
    // What waits within the page's bound and what it dropped (tests read it).
    const PageCallBound& PageCalls() const { return m_pageCalls; }
    // Times the main thread's pump stopped for its budget (main thread).
    uint64_t PumpDeferrals() const { return m_budget.Deferrals(); }
    // Test hook, main thread: the page's calls draw on a share of the test's
    // own (which must outlive the backend's use of it), not the frame's.
    void UseShare(FrameShare& share) { m_budget.UseShare(share); }
    // Main thread: a step of the main frame's load waits for the main thread
    // (tests wait on it to hold a load across a long frame).
    bool LoadStepWaiting() const { return m_loadStepsPosted.load() != m_loadStepsRead; }

    bool CurrentlyOn(CefThreadId thread) override;
    bool PostTask(CefThreadId thread, CefRefPtr<CefTask> task) override;
    bool RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                      CefRefPtr<CefSchemeHandlerFactory> factory) override;
    bool ClearSchemeHandlerFactories() override;

protected:
    // A place in the page queue, taken as a call arrives and filled once it
    // is read. Any thread; cancels the place if it goes unfilled (the call
    // was refused as it was read, or the IO thread stopped before reading
    // it), so the pump never waits on a place that will not be filled. The
    // backend outlives it (its IO thread, which holds the places, stops
    // before the backend goes).
    class PageSlot {
    public:
        PageSlot(ThreadedBrowserBackend* owner, uint64_t id) : m_owner(owner), m_id(id) {}
        ~PageSlot() { Cancel(); }
        PageSlot(const PageSlot&) = delete;
        PageSlot& operator=(const PageSlot&) = delete;
        // The call, holding `bytes` while it waits (it was admitted to the
        // bound when the place was taken: that count is replaced by this one).
        void Fill(std::function<void()> work, size_t bytes);
        void Cancel();

    private:
        ThreadedBrowserBackend* m_owner;
        uint64_t m_id;
    };

    // Any thread: one of the browser's own steps (an answer, a paint, a
    // request, a process's end, a UI-thread task). Runs at the next pump
    // whatever the page sends: never charged to the frame's share nor held.
    void PostToMain(std::function<void()> work);
    // Any thread: a step of the main frame's load (the client's answer the
    // browser waits for, the document's commit, the load's failure). While
    // one waits for the main thread, the load waits for the client, and the
    // load bound does not count that time (LoadHold). `ordered`: the step is
    // one the page's calls depend on (a commit), in the page queue.
    void PostLoadStep(std::function<void()> step, bool ordered);
    // Any thread: an event a call's verdict or effect depends on; runs in
    // the page queue after every call posted before it, free of charge.
    void PostOrderedStep(std::function<void()> step);
    // Any thread: work that a page's call causes, holding `bytes` while it
    // waits; dropped (false) past the page's bound instead of queued.
    bool PostPageWork(std::function<void()> work, size_t bytes);
    // Main thread: the message a running call sends the client (its
    // effect), posted as the call runs: it runs next, ahead of whatever came
    // after the call (the navigation that followed it), charged and bounded
    // as the page's work. Outside a call's run it is PostPageWork.
    bool PostCallEffect(std::function<void()> work, size_t bytes);
    // Any thread: a place for a call of `bytes` that is read later (null
    // past the page's bound: dropped and counted).
    std::unique_ptr<PageSlot> ReservePageSlot(size_t bytes);
    // Main thread: runs what was posted, and what that work posts in turn
    // (a page's call reaches the client as a second post), so one pump
    // delivers it; a few rounds at most. The browser's own steps all run;
    // then the page queue in order while the budget lets calls run, the
    // rest staying first in line for the next pump.
    void RunMainWork();
    void DropMainWork();
    // Main thread, after the pump: whether the main-frame load waited for
    // the client (one rule for every backend, see LoadBound::Hold).
    LoadBound::Hold LoadHold() const;
    // Main thread: the clock a load step's arrival is read on, the load
    // bound's own (null: the steady clock); any thread reads it as it posts.
    void SetLoadStepClock(LoadBound::Clock clock);

    SchemeRegistry m_schemes;
    BrowserTaskThread m_io{"BrowserIO"};
    MainWorkBudget m_budget;  // main thread
    PageCallBound m_pageCalls;

private:
    struct PageEntry {
        enum class Kind : uint8_t { kCall, kStep, kSlot };
        Kind kind = Kind::kCall;
        bool loadStep = false;
        std::function<void()> run;  // empty for a slot not yet filled, or cancelled
        size_t bytes = 0;           // calls and slots: counted in m_pageCalls
        bool cancelled = false;     // slots
    };
    // Caller holds m_mainWorkMutex: the entry of a place still queued, or null.
    PageEntry* FindSlot(uint64_t id);
    void FillSlot(uint64_t id, std::function<void()> work, size_t bytes);
    void CancelSlot(uint64_t id);
    void RunLoadStep(const std::function<void()>& step);
    void RunMainWorkRounds();
    // Main thread: runs the page queue's head while it may; false once it
    // stopped (a spent share before a call, or a place not yet filled).
    bool RunPageQueue();

    std::mutex m_mainWorkMutex;
    std::deque<std::function<void()>> m_ownWork;  // guarded by m_mainWorkMutex
    std::deque<PageEntry> m_pageQueue;            // guarded by m_mainWorkMutex
    // Main thread: the effects of the call that ran last, first in line.
    std::deque<PageEntry> m_callEffects;
    bool m_inPageCall = false;                    // main thread
    uint64_t m_pageQueueFront = 0;                // guarded: the id of m_pageQueue's first entry
    // Load steps posted (any thread) and run (main thread).
    std::atomic<uint64_t> m_loadStepsPosted{0};
    uint64_t m_loadStepsRead = 0;
    bool m_loadStepWaitedAtPump = false;  // main thread: found waiting as the last pump began
    LoadBound::Clock m_loadStepClock;     // guarded by m_mainWorkMutex
    // Guarded by m_mainWorkMutex: when the first load step since the main
    // thread last found none waiting arrived (min: none since).
    LoadBound::TimePoint m_loadStepArrivedAt = LoadBound::TimePoint::min();
    LoadBound::TimePoint m_loadStepWaitingSince = LoadBound::TimePoint::min();  // main thread, as the pump began
};

// One request served by a resource handler, start to end. Runs on the IO
// thread; a handler that never answers its callback fails after a bound.
struct ResourceResult {
    bool served = false;     // false: cancelled, refused or failed
    int error = 0;           // when not served: the handler's net error, or 0 when it named none
    int status = 0;
    CefString mimeType;
    std::string body;
};
// The largest response a local handler may hand over: more is a failure, so a
// runaway handler cannot grow the client's memory.
constexpr size_t kMaxResourceBytes = 32u * 1024 * 1024;
ResourceResult ServeResource(const CefRefPtr<CefSchemeHandlerFactory>& factory, CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame, const CefString& scheme, const CefString& url);

// The schemes every backend lets a page load as a document: the web's own
// (http, https) and the ones that name no outside program (data, about,
// blob). Anything else would be handed to the system, which the client never
// allows; a backend adds only the local pages' scheme it serves itself.
bool IsLoadableWebAddress(std::string_view url);

// The largest text (UTF-8 bytes) a page's bound function may pass: a larger
// one is no command. One limit for every backend, so a front end meets the
// same refusal whichever browser draws it.
constexpr size_t kMaxBindingPayload = 4u * 1024 * 1024;
// True when a call's text of this many bytes is within the limit; otherwise
// the caller counts the drop (PageCallBound::CountTooLarge: the same line on
// every backend).
inline bool BindingPayloadFits(size_t bytes, size_t limit = kMaxBindingPayload) { return bytes <= limit; }
// A script for the start of every document, so a page sees the same screen
// on every backend: the client's window, at (0,0), its outer size the inner
// one (the view fills the window, read as it changes). The browsers'
// own would show the display's or a made-up screen, an outer size of 0x0 or
// the shell's window, and a window placed away from its screen's origin:
// (windowX, windowY), taken off every mouse event's screen position.
std::string WindowAsScreenScript(int windowX, int windowY);
// What a page's call holds while it waits as a message to the client: the
// message and its UTF-16 text (two bytes a unit). The call was counted as it
// arrived too, but that count was released before this one was taken: each
// call is counted once at a time, at what it holds.
size_t PageMessageBytes(const CefRefPtr<CefProcessMessage>& message);

// A load failure's net error name ("net::ERR_NAME_NOT_RESOLVED") as its
// number (-105) and back; an unknown name is the generic failure (-2), an
// unknown number "net::ERR_FAILED".
int NetErrorCode(const std::string& errorText);
std::string NetErrorName(int code);
// A local page the client's scheme could not serve: missing (or outside the
// client's folder), or there but unreadable. Both backends report these.
constexpr int kLocalPageNotFound = -6;      // net::ERR_FILE_NOT_FOUND
constexpr int kLocalPageUnreadable = -10;   // net::ERR_ACCESS_DENIED
// What the client reports when the browser stopped and the page went with it.
constexpr const char16_t kBrowserStoppedFailure[] = u"net::ERR_FAILED (the browser stopped)";
