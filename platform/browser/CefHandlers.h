#pragma once
// The interfaces the client implements for the browser library. Every
// operation has the library's default behaviour, so an implementation
// overrides only what it handles. UI callbacks arrive on the main thread
// inside CefDoMessageLoopWork; scheme factories and resource handlers on the
// library's IO thread; script handlers where the page's script runs.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/browser/CefObjects.h"

class CefRenderProcessHandler {
public:
    virtual ~CefRenderProcessHandler() = default;
    // Once for every new script context (every frame of every page).
    virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
};

class CefApp {
public:
    virtual ~CefApp() = default;
    virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                               CefRefPtr<CefCommandLine> /*commandLine*/) {}
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {}
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

class CefLifeSpanHandler {
public:
    virtual ~CefLifeSpanHandler() = default;
    virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
    virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

class CefLoadHandler {
public:
    virtual ~CefLoadHandler() = default;
    // A frame's new document committed: the frame has its address from here
    // on, and none of the document's scripts has run yet, so nothing the
    // document sends comes before this.
    virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}
    virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*httpStatusCode*/) {}
    virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*errorCode*/,
                             const CefString& /*errorText*/, const CefString& /*failedUrl*/) {}
};

class CefKeyboardHandler {
public:
    virtual ~CefKeyboardHandler() = default;
    // True swallows the event: the page never sees it.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, bool* /*isKeyboardShortcut*/)
    {
        return false;
    }
};

class CefFocusHandler {
public:
    virtual ~CefFocusHandler() = default;
    virtual void OnTakeFocus(CefRefPtr<CefBrowser>, bool /*next*/) {}
    virtual bool OnSetFocus(CefRefPtr<CefBrowser>, int /*source*/) { return false; }
    virtual void OnGotFocus(CefRefPtr<CefBrowser>) {}
};

class CefContextMenuHandler {
public:
    virtual ~CefContextMenuHandler() = default;
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefMenuModel*) {}
};

// The answer to a page's renderer that stopped answering (see
// CefRequestHandler::OnRenderProcessUnresponsive). Main thread.
class CefUnresponsiveProcessCallback {
public:
    virtual ~CefUnresponsiveProcessCallback() = default;
    // Ends the stuck browser for good, as the client's own close: its
    // OnBeforeClose comes before this returns, and the backend starts no
    // browser in its place. Nothing once that browser has gone already.
    virtual void Terminate() = 0;
};

// The backends' callback: runs its function at the first Terminate.
class CefFunctionUnresponsiveCallback final : public CefUnresponsiveProcessCallback {
public:
    explicit CefFunctionUnresponsiveCallback(std::function<void()> terminate) : m_terminate(std::move(terminate)) {}
    void Terminate() override
    {
        std::function<void()> terminate;
        terminate.swap(m_terminate);
        if (terminate)
            terminate();
    }

private:
    std::function<void()> m_terminate;
};

class CefRequestHandler {
public:
    virtual ~CefRequestHandler() = default;
    // True cancels the navigation.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                bool /*userGesture*/, bool /*isRedirect*/)
    {
        return false;
    }
    // The browser ended unexpectedly and its backend does not start it again
    // (each backend restarts it once, on its last address): nothing will
    // draw the page's picture any more unless the client starts a browser.
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {}
    // A main-frame load passed its bound and the page's renderer did not
    // answer a probe either: no page (not even the client's offline page)
    // can load in it. The load is not reported failed. The browser is kept,
    // as a renderer that was only busy may still answer and load the page;
    // the callback ends it.
    virtual void OnRenderProcessUnresponsive(CefRefPtr<CefBrowser>, CefRefPtr<CefUnresponsiveProcessCallback>) {}
};

class CefRenderHandler {
public:
    virtual ~CefRenderHandler() = default;
    virtual void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) = 0;
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo&) { return false; }
    // BGRA pixels, premultiplied, width x height, never larger than the view.
    virtual void OnPaint(CefRefPtr<CefBrowser>, CefPaintElementType, const std::vector<CefRect>& /*dirtyRects*/,
                         const void* /*buffer*/, int /*width*/, int /*height*/) {}
    virtual void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorType) {}
};

class CefClient {
public:
    virtual ~CefClient() = default;
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    // True when the client handled the message.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                          CefRefPtr<CefProcessMessage>)
    {
        return false;
    }
};

class CefResourceHandler {
public:
    virtual ~CefResourceHandler() = default;
    // Always reports whether it took the request; the answer comes through
    // the callback (Continue: headers are ready; Cancel: the request fails).
    virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) = 0;
    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                                    CefString& redirectUrl) = 0;
    // False ends the response.
    virtual bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback) = 0;
    virtual void Cancel() {}
};

class CefSchemeHandlerFactory {
public:
    virtual ~CefSchemeHandlerFactory() = default;
    virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                 const CefString& schemeName, CefRefPtr<CefRequest> request) = 0;
};
