#include "platform/browser/CefProcess.h"

#include <mutex>

#include "core/log/CGLog.h"
#include "platform/browser/BrowserBackend.h"

namespace {

// Stands in while no backend is installed: the facade sits below its
// backends, so the program picks one (CefSetBackend) before a run, and a
// run without one fails its calls instead of dereferencing nothing.
class NoBrowserBackend final : public BrowserBackend {
public:
    // Negative reads as "this is the main process"; 0 or more would tell the caller that a
    // sub-process had finished.
    int ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>) override { return -1; }
    bool Initialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>) override
    {
        CGLog(CGLOG_ERROR, "No browser backend installed: the browser cannot start");
        return false;
    }
    bool CurrentlyOn(CefThreadId) override { return false; }
    bool PostTask(CefThreadId, CefRefPtr<CefTask>) override { return false; }
    bool RegisterSchemeHandlerFactory(const CefString&, const CefString&, CefRefPtr<CefSchemeHandlerFactory>) override
    {
        return false;
    }
    // True, unlike its neighbours: nothing can have been registered here, so nothing is left to
    // clear.
    bool ClearSchemeHandlerFactories() override { return true; }
    void DoMessageLoopWork() override {}
    void Shutdown() override {}
    bool CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString&, const CefBrowserSettings&) override
    {
        return false;
    }
};

std::mutex g_wakeMutex;
std::function<void()> g_wake;  // guarded by g_wakeMutex

std::mutex g_shaperMutex;
// Shared, so a call being shaped keeps the shaper it began with.
std::shared_ptr<const PageCallShaper> g_shaper;  // guarded by g_shaperMutex

std::mutex g_backendMutex;
std::shared_ptr<BrowserBackend> g_backend;

// Copies the pointer under the lock and releases the lock before the caller uses it. A call in
// progress so keeps its backend alive while CefSetBackend replaces it, and a backend may call
// these functions again without deadlocking.
std::shared_ptr<BrowserBackend> Backend()
{
    std::lock_guard<std::mutex> guard(g_backendMutex);
    if (!g_backend)
        g_backend = std::make_shared<NoBrowserBackend>();
    return g_backend;
}

}  // namespace

void CefSetBackend(std::shared_ptr<BrowserBackend> backend)
{
    std::lock_guard<std::mutex> guard(g_backendMutex);
    // If this drops the last reference, the old backend is destroyed under the lock, so its
    // destructor must not come back through Backend().
    g_backend = std::move(backend);
}

std::shared_ptr<BrowserBackend> CefGetBackend() { return Backend(); }

void CefSetMainThreadWake(std::function<void()> wake)
{
    std::lock_guard<std::mutex> guard(g_wakeMutex);
    g_wake = std::move(wake);
}

void CefWakeMainThread()
{
    // Held through the call, so the wake must call neither this function nor CefSetMainThreadWake:
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(g_wakeMutex);
    if (g_wake)
        g_wake();
}

void CefSetPageCallShaper(PageCallShaper shaper)
{
    // An empty function becomes a null pointer, which leaves CefShapePageCall a single test.
    auto installed = shaper ? std::make_shared<const PageCallShaper>(std::move(shaper)) : nullptr;
    std::lock_guard<std::mutex> guard(g_shaperMutex);
    g_shaper = std::move(installed);
}

void CefShapePageCall(const std::string& function, std::string& payload)
{
    std::shared_ptr<const PageCallShaper> shaper;
    {
        // The scope ends the lock before shaping starts; held longer, one slow shaping would block
        // the other threads' calls.
        std::lock_guard<std::mutex> guard(g_shaperMutex);
        shaper = g_shaper;
    }
    if (shaper)
        (*shaper)(function, payload);
}

void CefEnableHighDPISupport() {}

// The unnamed last argument goes no further, here and in CefInitialize: backends do not receive
// it.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*)
{
    return Backend()->ExecuteProcess(args, std::move(application));
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*)
{
    return Backend()->Initialize(args, settings, std::move(application));
}

bool CefCurrentlyOn(CefThreadId thread) { return Backend()->CurrentlyOn(thread); }

bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task) { return Backend()->PostTask(thread, std::move(task)); }

bool CefRegisterSchemeHandlerFactory(const CefString& schemeName, const CefString& domainName,
                                     CefRefPtr<CefSchemeHandlerFactory> factory)
{
    return Backend()->RegisterSchemeHandlerFactory(schemeName, domainName, std::move(factory));
}

bool CefClearSchemeHandlerFactories() { return Backend()->ClearSchemeHandlerFactories(); }

void CefDoMessageLoopWork() { Backend()->DoMessageLoopWork(); }

void CefShutdown() { Backend()->Shutdown(); }

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings)
{
    return Backend()->CreateBrowser(windowInfo, std::move(client), url, settings);
}
