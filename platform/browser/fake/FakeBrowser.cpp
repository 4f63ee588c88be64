/*
 * Plays the browser library's part for tests: it records calls as lines of text and feeds page
 * events to the client's handlers. Page events wait in m_events until DoMessageLoopWork runs them,
 * while posted tasks and Fetch use the IO thread, m_io. A browser exists only once the event
 * queued by CreateBrowser has run, so events that need one must be queued after it. m_mutex guards
 * the records and the queue, and is released before the client is called, because its handlers may
 * come back into methods that lock it.
 */
#include "platform/browser/fake/FakeBrowser.h"

#include <chrono>
#include <future>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/PaintClip.h"

// Nothing loads during this call: Navigate queues the load, so a handler that asks for a new URL
// sees it handled on the next loop pass.
void FakeBrowser::FrameLoadURL(const Frame& frame, const CefString& url) { Navigate(url, frame.IsMainFrame()); }

void FakeBrowser::FrameExecute(const Frame&, const CefString& code)
{
    // Scripts are stored, not run, and bypass the queue, so ExecutedScripts shows them at once.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_scripts.push_back(code);
}

CefString FakeBrowser::FrameGetURL(const Frame& frame) { return frame.StoredURL(); }

void FakeBrowser::FrameSend(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message)
{
    // Travels asynchronously, as between processes.
    Queue([this, frame, message] { Received(frame, message); });
}

void FakeBrowser::HostClose(CefRefPtr<Browser> browser)
{
    // The library reports the close later, from its loop.
    Queue([this, browser] {
        // The client is looked up when the event runs, not when it is queued. The captured browser
        // keeps the object alive until then.
        if (m_client && m_client->GetLifeSpanHandler())
            m_client->GetLifeSpanHandler()->OnBeforeClose(browser);
    });
}

// Input and sizing are recorded as one line each for the tests to read.
void FakeBrowser::HostWasResized() { Record("WasResized"); }

void FakeBrowser::HostInvalidate(CefPaintElementType type) { Record("Invalidate " + std::to_string(type)); }

void FakeBrowser::HostKey(const CefKeyEvent& e)
{
    // Windows code 13 with native code 28, type 0 and no modifiers reads "Key 0 13 28 sys=0
    // mods=0".
    Record("Key " + std::to_string(e.type) + " " + std::to_string(e.windows_key_code) + " " +
           std::to_string(e.native_key_code) + " sys=" + std::to_string(e.is_system_key) +
           " mods=" + std::to_string(e.modifiers));
}

void FakeBrowser::HostClick(const CefMouseEvent& e, CefMouseButtonType type, bool up, int count)
{
    // A first press of button type 0 at 10,20 reads "Click 10,20 button=0 down count=1 mods=0".
    Record("Click " + std::to_string(e.x) + "," + std::to_string(e.y) + " button=" + std::to_string(type) +
           (up ? " up" : " down") + " count=" + std::to_string(count) + " mods=" + std::to_string(e.modifiers));
}

void FakeBrowser::HostMove(const CefMouseEvent& e, bool leave)
{
    Record("Move " + std::to_string(e.x) + "," + std::to_string(e.y) + (leave ? " leave" : "") +
           " mods=" + std::to_string(e.modifiers));
}

void FakeBrowser::HostWheel(const CefMouseEvent& e, int dx, int dy)
{
    Record("Wheel " + std::to_string(e.x) + "," + std::to_string(e.y) + " " + std::to_string(dx) + "," +
           std::to_string(dy));
}

void FakeBrowser::HostFocusEvent(bool on) { Record(on ? "Focus on" : "Focus off"); }

FakeBrowser::FakeBrowser() = default;

// Stopped here, while the members are all still alive: those declared after m_io, such as m_client
// and m_browser, are destroyed before it.
FakeBrowser::~FakeBrowser() { m_io.Stop(); }

void FakeBrowser::Record(std::string call)
{
    // The mutex is not recursive, so neither this method nor Queue may be called with m_mutex
    // held.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(std::move(call));
}

void FakeBrowser::Queue(std::function<void()> event)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.push_back(std::move(event));
}

int FakeBrowser::ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>)
{
    Record("ExecuteProcess");
    // -1 unless a test sets it; in CEF a negative result tells the caller that it is the browser
    // process and should carry on.
    return m_executeResult;
}

bool FakeBrowser::Initialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application)
{
    Record("Initialize");
    auto commandLine = std::make_shared<CefCommandLine>();
    if (application) {
        // Both callbacks come before the application is moved into m_app below, and run without
        // the lock, so they may call back into this object.
        application->OnBeforeCommandLineProcessing(CefString(), commandLine);
        application->OnRegisterCustomSchemes(&m_registrar);
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_settings = settings;
        m_app = std::move(application);
        m_commandLine = commandLine;
    }
    // The thread starts even if the result set by the test is false.
    m_io.Start();
    return m_initializeResult;
}

bool FakeBrowser::CurrentlyOn(CefThreadId thread)
{
    // There is no separate UI thread to compare with: for an id other than TID_IO, each thread
    // except the IO thread counts as the right one.
    return thread == TID_IO ? m_io.IsCurrent() : !m_io.IsCurrent();
}

bool FakeBrowser::PostTask(CefThreadId thread, CefRefPtr<CefTask> task)
{
    if (thread != TID_IO)
        return false;
    // Recorded ahead of the post, so the line appears even when m_io turns the task down.
    Record("PostTask IO");
    return m_io.Post(std::move(task));
}

bool FakeBrowser::RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                               CefRefPtr<CefSchemeHandlerFactory> factory)
{
    // Registered before it is recorded: a caller that waits for the record
    // (on another thread) then finds the factory in place.
    const bool onIo = m_io.IsCurrent();
    m_schemes.Register(scheme, std::move(factory));
    Record("RegisterSchemeHandlerFactory " + WideToUTF8(scheme) + " " + WideToUTF8(domain) +
           (onIo ? " on IO" : " off IO"));
    return true;
}

bool FakeBrowser::ClearSchemeHandlerFactories()
{
    Record("ClearSchemeHandlerFactories");
    m_schemes.Clear();
    return true;
}

void FakeBrowser::DoMessageLoopWork()
{
    std::deque<std::function<void()>> events;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The whole batch is taken out first and run without the lock, so events can queue further
        // ones. Those wait for the next call: a LoadURL made in OnAfterCreated is handled one pass
        // after the creation.
        events.swap(m_events);
    }
    for (auto& event : events)
        event();
}

void FakeBrowser::Shutdown()
{
    Record("Shutdown");
    // Stopped before the lock is taken, since a task still running there may need m_mutex itself,
    // for instance through Record.
    m_io.Stop();
    std::lock_guard<std::mutex> guard(m_mutex);
    // Events not yet played are dropped, so a close queued just before Shutdown never reaches the
    // client.
    m_events.clear();
    m_browser.reset();
    m_client.reset();
    m_app.reset();
}

bool FakeBrowser::CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient> client, const CefString& url,
                                const CefBrowserSettings&)
{
    // Recorded before the result is checked, so a refused creation shows up in Calls too.
    Record("CreateBrowser " + WideToUTF8(url));
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_createBrowserResult)
            return false;
        // The client is in place at once, but m_browser is not set until CreateNow runs on the
        // next loop pass.
        m_client = std::move(client);
    }
    Queue([this, url] { CreateNow(url); });
    return true;
}

void FakeBrowser::CreateNow(const CefString& url)
{
    // The frame and browser get weak references, because this object owns the browser and a strong
    // one back would keep both alive for good. weak_from_this needs the FakeBrowser to be held by
    // a shared_ptr.
    auto frame = Frame::Create(weak_from_this(), std::string(), true, url);
    CefRefPtr<CefClient> client;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_browsersCreated;
        m_browser = Browser::Create(weak_from_this(), m_browsersCreated, frame);
        m_lastUrl = url;
        m_loads.push_back(url);
        client = m_client;
    }
    // The client learns of the browser before any load of it ends, and m_browser is already set
    // when it does.
    if (client && client->GetLifeSpanHandler())
        client->GetLifeSpanHandler()->OnAfterCreated(m_browser);
    if (m_autoFinishLoads && client && client->GetLoadHandler())
        client->GetLoadHandler()->OnLoadEnd(m_browser, frame, 200);
}

std::vector<std::string> FakeBrowser::Calls() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Returned as a copy made under the lock, so a test can go through it while the IO thread goes
    // on recording.
    return m_calls;
}

CefSettings FakeBrowser::Settings() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_settings;
}

CefRefPtr<CefCommandLine> FakeBrowser::CommandLine() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_commandLine;
}

std::vector<std::pair<CefString, int>> FakeBrowser::CustomSchemes() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_registrar.Schemes();
}

bool FakeBrowser::HasSchemeFactory(const CefString& scheme) const { return m_schemes.Find(scheme) != nullptr; }

std::vector<CefString> FakeBrowser::ExecutedScripts() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_scripts;
}

std::vector<CefString> FakeBrowser::ReceivedMessages() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

std::vector<CefString> FakeBrowser::LoadedUrls() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_loads;
}

int FakeBrowser::BrowsersCreated() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_browsersCreated;
}

int FakeBrowser::PopupsClosed() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_popupsClosed;
}

CefRefPtr<CefFrame> FakeBrowser::FrameFor(const CefString& url, bool main)
{
    // The live main frame is reused and takes on the new URL, so references the client holds see
    // it through FrameGetURL. A sub-frame, or a main frame while there is no browser, is a new
    // object each time.
    if (main && m_browser) {
        // Always one of this backend's frames.
        auto frame = std::static_pointer_cast<Frame>(m_browser->GetMainFrame());
        frame->SetStoredURL(url);
        return frame;
    }
    return Frame::Create(weak_from_this(), std::string(), main, url);
}

void FakeBrowser::Received(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only the name is kept, and before the client is called, so a message counts as received
        // even with no client.
        m_messages.push_back(message->GetName());
    }
    if (m_client)
        m_client->OnProcessMessageReceived(m_browser, frame, PID_RENDERER, message);
}

void FakeBrowser::ScriptCall(const CefString& frameUrl, bool mainFrame, const CefString& function,
                             CefV8ValueList arguments)
{
    Queue([this, frameUrl, mainFrame, function, arguments] {
        CefRefPtr<CefFrame> frame = FrameFor(frameUrl, mainFrame);
        // A fresh context for the call's frame, bound as the library binds
        // every new context.
        auto context = std::make_shared<CefV8Context>();
        // The application's render handler is what binds the functions; without one the context
        // stays bare.
        CefRefPtr<CefRenderProcessHandler> render = m_app ? m_app->GetRenderProcessHandler() : nullptr;
        if (render)
            render->OnContextCreated(m_browser, frame, context);
        CefRefPtr<CefV8Value> value = context->GetGlobal()->GetValue(function);
        // A name that is not bound as a function ends the call silently, so a test notices it only
        // by the missing effect.
        if (!value || !value->IsFunction() || !value->GetFunctionHandler())
            return;
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        // The return value and the exception are discarded. A process message that the handler
        // sends through the frame is queued by FrameSend and reaches the client one loop pass
        // later.
        value->GetFunctionHandler()->Execute(value->GetFunctionName(), context->GetGlobal(), arguments, retval,
                                             exception);
    });
}

void FakeBrowser::Navigate(const CefString& url, bool mainFrame)
{
    Queue([this, url, mainFrame] {
        CefRefPtr<CefFrame> frame = FrameFor(url, mainFrame);
        CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr;
        // True from OnBeforeBrowse cancels the navigation: the URL is not added to m_loads,
        // m_lastUrl stays, and no load end follows.
        if (requests && requests->OnBeforeBrowse(m_browser, frame, std::make_shared<CefRequest>(url), false, false))
            return;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_loads.push_back(url);
            // Only the main frame's URL is remembered for a restart after Crash; a sub-frame's
            // load is just listed.
            if (mainFrame)
                m_lastUrl = url;
        }
        if (m_autoFinishLoads && m_client && m_client->GetLoadHandler())
            m_client->GetLoadHandler()->OnLoadEnd(m_browser, frame, 200);
    });
}

void FakeBrowser::FinishLoad(const CefString& url, bool mainFrame)
{
    // Reports the end of a load without adding to m_loads, and does so whatever m_autoFinishLoads
    // says.
    Queue([this, url, mainFrame] {
        CefRefPtr<CefFrame> frame = FrameFor(url, mainFrame);
        if (m_client && m_client->GetLoadHandler())
            m_client->GetLoadHandler()->OnLoadEnd(m_browser, frame, 200);
    });
}

void FakeBrowser::FailLoad(const CefString& url, int errorCode, const CefString& errorText)
{
    Queue([this, url, errorCode, errorText] {
        // A failure is reported for the main frame in each case; there is no way to fail a
        // sub-frame's load here.
        CefRefPtr<CefFrame> frame = FrameFor(url, true);
        if (m_client && m_client->GetLoadHandler())
            m_client->GetLoadHandler()->OnLoadError(m_browser, frame, errorCode, errorText, url);
    });
}

void FakeBrowser::Paint(int width, int height, std::vector<uint8_t> bgra)
{
    Queue([this, width, height, bgra = std::move(bgra)] {
        // A buffer that does not fit its size is dropped, as DeliverPaint gets no length to check:
        // 2 by 2 pixels need exactly 16 bytes.
        if (static_cast<size_t>(width) * static_cast<size_t>(height) * 4 != bgra.size())
            return;
        DeliverPaint(m_client, m_browser, bgra.data(), width, height);
    });
}

void FakeBrowser::OpenPopup(const CefString& url)
{
    Queue([this, url] {
        // New windows are closed at once: the client has one view only.
        CGLog(CGLOG_IMPORTANT, "Browser popup closed: %s", URLForLog(WideToUTF8(url)).c_str());
        std::lock_guard<std::mutex> guard(m_mutex);
        // The client is not told of the popup; the count and the log line are its only traces.
        ++m_popupsClosed;
    });
}

void FakeBrowser::Crash()
{
    Queue([this] {
        CefRefPtr<Browser> dead;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Moving the browser out leaves m_browser null, so a further crash with no browser
            // running does nothing.
            dead = std::move(m_browser);
        }
        if (!dead)
            return;
        if (m_client && m_client->GetLifeSpanHandler())
            m_client->GetLifeSpanHandler()->OnBeforeClose(dead);
        // One restart is allowed in the object's lifetime. With two crashes queued, the first
        // closes browser 1 and creates browser 2, and the second closes browser 2 and reports
        // OnRenderProcessTerminated, leaving none.
        if (m_restarts > 0) {
            CGLog(CGLOG_CRITICAL, "Browser ended unexpectedly again; not restarting it");
            if (CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr)
                requests->OnRenderProcessTerminated(dead, TS_PROCESS_CRASHED);
            return;
        }
        ++m_restarts;
        CGLog(CGLOG_CRITICAL, "Browser ended unexpectedly; restarting it on %s",
              URLForLog(WideToUTF8(m_lastUrl)).c_str());
        // Called directly rather than queued, so the new browser appears in the same loop pass,
        // after the client has seen OnBeforeClose for the old one.
        CreateNow(m_lastUrl);
    });
}

ResourceResult FakeBrowser::Fetch(const CefString& url)
{
    const size_t colon = url.find(u':');
    const CefString scheme = colon == CefString::npos ? CefString() : url.substr(0, colon);
    CefRefPtr<CefSchemeHandlerFactory> factory = m_schemes.Find(scheme);
    // Shared with the task, which may still set the value after this method has timed out and
    // returned.
    auto promise = std::make_shared<std::promise<ResourceResult>>();
    std::future<ResourceResult> result = promise->get_future();
    CefRefPtr<CefBrowser> browser = m_browser;
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    if (!m_io.Post(std::make_shared<CefFunctionTask>(
            [=] { promise->set_value(ServeResource(factory, browser, frame, scheme, url)); })))
        return ResourceResult{};
    // Must not be called on the IO thread, which would then wait for a task only it can run. A
    // timeout gives the same empty result as a refused post.
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return ResourceResult{};
    return result.get();
}
