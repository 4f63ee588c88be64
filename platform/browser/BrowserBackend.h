#pragma once
// What a browser backend provides behind the process-wide functions, and the
// parts every backend shares: the IO thread, the scheme registry and the
// serving of one request through a registered resource handler.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/browser/CefHandlers.h"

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

// What the real backends share: the IO thread that serves local requests,
// the scheme registry, and the work other threads hand to the main thread,
// which the backend runs from DoMessageLoopWork. The derived class stops the
// IO thread first thing in its destructor.
class ThreadedBrowserBackend : public BrowserBackend {
public:
    bool CurrentlyOn(CefThreadId thread) override;
    bool PostTask(CefThreadId thread, CefRefPtr<CefTask> task) override;
    bool RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                      CefRefPtr<CefSchemeHandlerFactory> factory) override;
    bool ClearSchemeHandlerFactories() override;

protected:
    // Any thread.
    void PostToMain(std::function<void()> work);
    // Main thread: runs what was posted, in order, and what that work posts
    // in turn (a page's call reaches the client as a second post), so one
    // pump delivers it; a few rounds at most, so work that keeps posting
    // cannot hold the frame.
    void RunMainWork();
    void DropMainWork();

    SchemeRegistry m_schemes;
    BrowserTaskThread m_io{"BrowserIO"};

private:
    std::mutex m_mainWorkMutex;
    std::deque<std::function<void()>> m_mainWork;  // guarded by m_mainWorkMutex
};

// One request served by a resource handler, start to end. Runs on the IO
// thread; a handler that never answers its callback fails after a bound.
struct ResourceResult {
    bool served = false;     // false: cancelled, refused or failed
    int status = 0;
    CefString mimeType;
    std::string body;
};
// The largest response a local handler may hand over: more is a failure, so a
// runaway handler cannot grow the client's memory.
constexpr size_t kMaxResourceBytes = 32u * 1024 * 1024;
ResourceResult ServeResource(const CefRefPtr<CefSchemeHandlerFactory>& factory, CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame, const CefString& scheme, const CefString& url);

// The largest text (UTF-8 bytes) a page's bound function may pass: a larger
// one is no command. One limit for every backend, so a front end meets the
// same refusal whichever browser draws it.
constexpr size_t kMaxBindingPayload = 4u * 1024 * 1024;
// True when a call's text of this many bytes is within the limit; otherwise
// logs the drop (the same line on every backend) and gives false.
bool BindingPayloadFits(size_t bytes, size_t limit = kMaxBindingPayload);
