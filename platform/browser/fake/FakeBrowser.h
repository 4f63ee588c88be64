#pragma once
// A scripted browser backend for tests: records the process-wide calls in
// order, and plays what a test scripts for the page (script calls per frame,
// loads and errors, paints, popups, a crash) into the client at the next
// CefDoMessageLoopWork, on its thread. Its IO thread is real, so resource
// handlers and posted tasks run where the library would run them.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/BackendObjects.h"
#include "platform/browser/BrowserBackend.h"

class FakeBrowser final : public BrowserBackend, public std::enable_shared_from_this<FakeBrowser> {
public:
    FakeBrowser();
    ~FakeBrowser() override;

    // BrowserBackend
    int ExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application) override;
    bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) override;
    bool CurrentlyOn(CefThreadId thread) override;
    bool PostTask(CefThreadId thread, CefRefPtr<CefTask> task) override;
    bool RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                      CefRefPtr<CefSchemeHandlerFactory> factory) override;
    bool ClearSchemeHandlerFactories() override;
    void DoMessageLoopWork() override;
    void Shutdown() override;
    bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                       const CefBrowserSettings& settings) override;

    // What the test sets up front.
    void SetExecuteProcessResult(int result) { m_executeResult = result; }
    void SetInitializeResult(bool result) { m_initializeResult = result; }
    // False: CreateBrowser refuses (recorded, nothing created), as a backend
    // whose library has not started does.
    void SetCreateBrowserResult(bool result)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_createBrowserResult = result;
    }
    // A page loads at once, as a local page does in a real browser: its load
    // ends right after its creation or navigation. Off, a test ends each load
    // itself (FinishLoad) or fails it.
    void SetAutoFinishLoads(bool on) { m_autoFinishLoads = on; }

    // What was called: "ExecuteProcess", "Initialize", "PostTask IO",
    // "RegisterSchemeHandlerFactory <scheme> <domain>", "ClearSchemeHandlerFactories",
    // "DoMessageLoopWork", "Shutdown", "CreateBrowser <url>" (UTF-8).
    std::vector<std::string> Calls() const;
    CefSettings Settings() const;
    CefRefPtr<CefCommandLine> CommandLine() const;
    std::vector<std::pair<CefString, int>> CustomSchemes() const;
    bool HasSchemeFactory(const CefString& scheme) const;
    // Scripts the client ran in the main frame, messages it received, in order.
    std::vector<CefString> ExecutedScripts() const;
    std::vector<CefString> ReceivedMessages() const;
    std::vector<CefString> LoadedUrls() const;
    int BrowsersCreated() const;
    int PopupsClosed() const;

    // Scripted page events, played at the next DoMessageLoopWork.
    // A page in the given frame calls a global function bound in its context.
    void ScriptCall(const CefString& frameUrl, bool mainFrame, const CefString& function, CefV8ValueList arguments);
    void FinishLoad(const CefString& url, bool mainFrame);
    void FailLoad(const CefString& url, int errorCode, const CefString& errorText);
    void Paint(int width, int height, std::vector<uint8_t> bgra);
    void OpenPopup(const CefString& url);
    void Navigate(const CefString& url, bool mainFrame);
    void Crash();

    // Serves a request through the registered factory on the IO thread and
    // waits for it (bounded).
    ResourceResult Fetch(const CefString& url);

private:
    using Browser = BackendBrowser<FakeBrowser>;
    using Frame = BackendFrame<FakeBrowser>;
    friend Browser;
    friend Frame;

    // What the client's browser and frames forward (see BackendObjects.h).
    void FrameLoadURL(const Frame& frame, const CefString& url);
    void FrameExecute(const Frame& frame, const CefString& code);
    CefString FrameGetURL(const Frame& frame);
    void FrameSend(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message);
    void HostClose(CefRefPtr<Browser> browser);
    void HostSetFocus(bool) {}
    void HostWasResized();
    void HostWasHidden(bool) {}
    void HostInvalidate(CefPaintElementType type);
    void HostKey(const CefKeyEvent& event);
    void HostClick(const CefMouseEvent& event, CefMouseButtonType type, bool up, int count);
    void HostMove(const CefMouseEvent& event, bool leave);
    void HostWheel(const CefMouseEvent& event, int dx, int dy);
    void HostFocusEvent(bool on);
    void Record(std::string call);
    void Queue(std::function<void()> event);
    CefRefPtr<CefFrame> FrameFor(const CefString& url, bool main);
    void Received(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message);
    void CreateNow(const CefString& url);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::deque<std::function<void()>> m_events;
    std::vector<CefString> m_scripts;
    std::vector<CefString> m_messages;
    std::vector<CefString> m_loads;
    int m_executeResult = -1;
    bool m_autoFinishLoads = true;
    bool m_initializeResult = true;
    bool m_createBrowserResult = true;  // guarded by m_mutex
    CefSettings m_settings;
    CefRefPtr<CefApp> m_app;
    CefRefPtr<CefCommandLine> m_commandLine;
    CefSchemeRegistrar m_registrar;
    SchemeRegistry m_schemes;
    BrowserTaskThread m_io{"BrowserIO"};
    CefRefPtr<CefClient> m_client;
    CefRefPtr<Browser> m_browser;
    CefString m_lastUrl;
    int m_browsersCreated = 0;
    int m_popupsClosed = 0;
    int m_restarts = 0;
};
