#pragma once
// The browser and frames a backend hands its client. Both hold the backend
// weakly, so a call that comes after it has gone does nothing, and forward
// every call to it; what is the same for every backend (identity, the main
// frame, the host being the browser itself) lives here once.
//
// A backend provides, for its frames:
//   FrameLoadURL(frame, url), FrameExecute(frame, code), FrameGetURL(frame),
//   FrameSend(frame, message) (the message is for the browser process);
// and for its browser host:
//   HostClose(browser), HostSetFocus(bool), HostWasResized(),
//   HostWasHidden(bool), HostInvalidate(type), HostKey(event),
//   HostClick(event, button, up, clicks), HostMove(event, leave),
//   HostWheel(event, dx, dy), HostFocusEvent(bool).
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/browser/CefHandlers.h"

template <typename Backend>
class BackendFrame final : public CefFrame {
public:
    static std::shared_ptr<BackendFrame> Create(std::weak_ptr<Backend> backend, std::string id, bool main,
                                                CefString url = CefString())
    {
        auto frame = std::shared_ptr<BackendFrame>(new BackendFrame(std::move(backend), std::move(id), main));
        frame->m_url = std::move(url);
        frame->m_self = frame;
        return frame;
    }

    void LoadURL(const CefString& url) override
    {
        if (auto backend = m_backend.lock())
            backend->FrameLoadURL(*this, url);
    }
    void ExecuteJavaScript(const CefString& code, const CefString&, int) override
    {
        if (auto backend = m_backend.lock())
            backend->FrameExecute(*this, code);
    }
    CefString GetURL() override
    {
        auto backend = m_backend.lock();
        return backend ? backend->FrameGetURL(*this) : CefString();
    }
    bool IsMain() override { return m_main; }
    void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override
    {
        auto backend = m_backend.lock();
        if (backend && target == PID_BROWSER && message)
            backend->FrameSend(m_self.lock(), std::move(message));
    }

    // The backend's name for the frame.
    const std::string& Id() const { return m_id; }
    bool IsMainFrame() const { return m_main; }
    // The address, for a backend that keeps it with the frame; any thread.
    CefString StoredURL() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_url;
    }
    void SetStoredURL(CefString url)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_url = std::move(url);
    }

private:
    BackendFrame(std::weak_ptr<Backend> backend, std::string id, bool main)
        : m_backend(std::move(backend)), m_id(std::move(id)), m_main(main)
    {
    }

    std::weak_ptr<Backend> m_backend;
    std::weak_ptr<BackendFrame> m_self;
    const std::string m_id;
    const bool m_main;
    mutable std::mutex m_mutex;
    CefString m_url;
};

template <typename Backend>
class BackendBrowser final : public CefBrowser, public CefBrowserHost {
public:
    static std::shared_ptr<BackendBrowser> Create(std::weak_ptr<Backend> backend, int id, CefRefPtr<CefFrame> main)
    {
        auto browser = std::shared_ptr<BackendBrowser>(new BackendBrowser(std::move(backend), id, std::move(main)));
        browser->m_self = browser;
        return browser;
    }

    CefRefPtr<CefBrowserHost> GetHost() override { return m_self.lock(); }
    CefRefPtr<CefFrame> GetMainFrame() override { return m_main; }
    int GetIdentifier() override { return m_id; }
    CefRefPtr<CefBrowser> GetBrowser() override { return m_self.lock(); }

    void CloseBrowser(bool) override
    {
        if (auto backend = m_backend.lock())
            backend->HostClose(m_self.lock());
    }
    void SetFocus(bool focus) override
    {
        if (auto backend = m_backend.lock())
            backend->HostSetFocus(focus);
    }
    void WasResized() override
    {
        if (auto backend = m_backend.lock())
            backend->HostWasResized();
    }
    void WasHidden(bool hidden) override
    {
        if (auto backend = m_backend.lock())
            backend->HostWasHidden(hidden);
    }
    void Invalidate(CefPaintElementType type) override
    {
        if (auto backend = m_backend.lock())
            backend->HostInvalidate(type);
    }
    void SendKeyEvent(const CefKeyEvent& event) override
    {
        if (auto backend = m_backend.lock())
            backend->HostKey(event);
    }
    void SendMouseClickEvent(const CefMouseEvent& event, CefMouseButtonType type, bool mouseUp,
                             int clickCount) override
    {
        if (auto backend = m_backend.lock())
            backend->HostClick(event, type, mouseUp, clickCount);
    }
    void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override
    {
        if (auto backend = m_backend.lock())
            backend->HostMove(event, mouseLeave);
    }
    void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override
    {
        if (auto backend = m_backend.lock())
            backend->HostWheel(event, deltaX, deltaY);
    }
    void SendFocusEvent(bool focus) override
    {
        if (auto backend = m_backend.lock())
            backend->HostFocusEvent(focus);
    }

private:
    BackendBrowser(std::weak_ptr<Backend> backend, int id, CefRefPtr<CefFrame> main)
        : m_backend(std::move(backend)), m_id(id), m_main(std::move(main))
    {
    }

    std::weak_ptr<Backend> m_backend;
    std::weak_ptr<BackendBrowser> m_self;
    const int m_id;
    const CefRefPtr<CefFrame> m_main;
};
