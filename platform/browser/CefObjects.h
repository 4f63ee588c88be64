#pragma once
// The browser library's objects as the client sees them. Objects the library
// makes (browser, host, frame, callback) are interfaces each backend
// implements; plain carriers (message, request, response, command line, script
// values) are concrete.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/browser/CefBase.h"

class CefBrowser;
class CefV8Handler;

// A named message between a page's script and the client; the name carries
// the whole text.
class CefProcessMessage {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name)
    {
        return std::make_shared<CefProcessMessage>(name);
    }
    explicit CefProcessMessage(CefString name) : m_name(std::move(name)) {}
    CefString GetName() const { return m_name; }
    // The name's length, without a copy of it.
    size_t NameUnits() const { return m_name.size(); }

private:
    CefString m_name;
};

class CefRequest {
public:
    explicit CefRequest(CefString url) : m_url(std::move(url)) {}
    CefString GetURL() const { return m_url; }

private:
    CefString m_url;
};

class CefResponse {
public:
    void SetMimeType(const CefString& type) { m_mimeType = type; }
    void SetStatus(int status) { m_status = status; }
    // A handler that cannot serve the request names why: a net error number
    // (-10: access denied); 0 when there is none.
    void SetError(int error) { m_error = error; }
    CefString GetMimeType() const { return m_mimeType; }
    int GetStatus() const { return m_status; }
    int GetError() const { return m_error; }

private:
    CefString m_mimeType;
    int m_status = 0;
    int m_error = 0;
};

// Continues or cancels a resource request; either may come from any thread.
class CefCallback {
public:
    virtual ~CefCallback() = default;
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

class CefCommandLine {
public:
    void AppendSwitchWithValue(const CefString& name, const CefString& value)
    {
        m_switches.emplace_back(name, value);
    }
    const std::vector<std::pair<CefString, CefString>>& Switches() const { return m_switches; }

private:
    std::vector<std::pair<CefString, CefString>> m_switches;
};

class CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& name, int options)
    {
        m_schemes.emplace_back(name, options);
        return true;
    }
    const std::vector<std::pair<CefString, int>>& Schemes() const { return m_schemes; }

private:
    std::vector<std::pair<CefString, int>> m_schemes;
};

// A script value: undefined, a string, an object (the global) or a function
// bound to a native handler. Only what the binding needs.
class CefV8Value {
public:
    enum Kind { kUndefined, kString, kObject, kFunction, kOther };

    static CefRefPtr<CefV8Value> CreateUndefined() { return Make(kUndefined); }
    static CefRefPtr<CefV8Value> CreateObject() { return Make(kObject); }
    static CefRefPtr<CefV8Value> CreateString(const CefString& text)
    {
        auto value = Make(kString);
        value->m_text = text;
        return value;
    }
    // Stands for any value the binding treats as no text (number, object...).
    static CefRefPtr<CefV8Value> CreateOther() { return Make(kOther); }
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler)
    {
        auto value = Make(kFunction);
        value->m_text = name;
        value->m_handler = std::move(handler);
        return value;
    }

    bool IsString() const { return m_kind == kString; }
    bool IsFunction() const { return m_kind == kFunction; }
    // The text of a string; empty for every other kind, as a script's
    // non-string argument reads as no text.
    CefString GetStringValue() const { return m_kind == kString ? m_text : CefString(); }
    CefString GetFunctionName() const { return m_kind == kFunction ? m_text : CefString(); }
    CefRefPtr<CefV8Handler> GetFunctionHandler() const { return m_handler; }

    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, CefV8PropertyAttribute)
    {
        if (m_kind != kObject)
            return false;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_properties[key] = std::move(value);
        return true;
    }
    CefRefPtr<CefV8Value> GetValue(const CefString& key) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_properties.find(key);
        return it == m_properties.end() ? nullptr : it->second;
    }
    std::map<CefString, CefRefPtr<CefV8Value>> Properties() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_properties;
    }

private:
    static CefRefPtr<CefV8Value> Make(Kind kind)
    {
        auto value = std::make_shared<CefV8Value>();
        value->m_kind = kind;
        return value;
    }

    Kind m_kind = kUndefined;
    CefString m_text;
    CefRefPtr<CefV8Handler> m_handler;
    mutable std::mutex m_mutex;
    std::map<CefString, CefRefPtr<CefV8Value>> m_properties;
};

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

class CefV8Handler {
public:
    virtual ~CefV8Handler() = default;
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

class CefV8Context {
public:
    CefV8Context() : m_global(CefV8Value::CreateObject()) {}
    CefRefPtr<CefV8Value> GetGlobal() const { return m_global; }

private:
    CefRefPtr<CefV8Value> m_global;
};

class CefTask {
public:
    virtual ~CefTask() = default;
    virtual void Execute() = 0;
};

// A task made of a function, for posting a closure.
class CefFunctionTask final : public CefTask {
public:
    explicit CefFunctionTask(std::function<void()> work) : m_work(std::move(work)) {}
    void Execute() override
    {
        if (m_work)
            m_work();
    }

private:
    std::function<void()> m_work;
};

class CefMenuModel {
public:
    void AddItem(int command, const CefString& label) { m_items.emplace_back(command, label); }
    bool Clear()
    {
        m_items.clear();
        return true;
    }
    size_t GetCount() const { return m_items.size(); }

private:
    std::vector<std::pair<int, CefString>> m_items;
};

class CefFrame {
public:
    virtual ~CefFrame() = default;
    virtual void LoadURL(const CefString& url) = 0;
    virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
    // The frame's address as the client knows it (local pages under their
    // own scheme).
    virtual CefString GetURL() = 0;
    virtual bool IsMain() = 0;
    virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefClient;

class CefBrowserHost {
public:
    virtual ~CefBrowserHost() = default;
    // Asynchronous: the browser arrives through the client's OnAfterCreated.
    // False when the request could not be made at all.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                              const CefBrowserSettings& settings);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual void CloseBrowser(bool forceClose) = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void Invalidate(CefPaintElementType type) = 0;
    virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
    virtual void SendMouseClickEvent(const CefMouseEvent& event, CefMouseButtonType type, bool mouseUp,
                                     int clickCount) = 0;
    virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
    virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
    virtual void SendFocusEvent(bool setFocus) = 0;
};

class CefBrowser {
public:
    virtual ~CefBrowser() = default;
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual int GetIdentifier() = 0;
};
