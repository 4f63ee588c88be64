#pragma once
// The application object handed to the browser library: adjusts its command
// line, declares the local pages' scheme and binds the page's one function
// into the client, "cefMessageToNative", in every new script context.
#include <memory>

#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefHandlers.h"

class QuorvellaCefApp final : public CefApp,
                              public CefRenderProcessHandler,
                              public std::enable_shared_from_this<QuorvellaCefApp> {
public:
    static constexpr const char16_t* kFunctionName = u"cefMessageToNative";

    void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
};

// The bound function: turns the page's text into a process message to the
// client. Keeps the frame it was bound in.
class MessageToNativeHandler final : public CefV8Handler {
public:
    // A page's message larger than this is dropped: no command comes near it,
    // and the client keeps no outside text without a cap. The browser's own
    // limit: it counts UTF-8 bytes, never fewer than the UTF-16 units here,
    // so whatever a backend passes on passes here too, and a page meets one
    // limit whichever backend draws it.
    static constexpr size_t kMaxMessageUnits = kMaxBindingPayload;

    explicit MessageToNativeHandler(CefRefPtr<CefFrame> frame) : m_frame(std::move(frame)) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    CefRefPtr<CefFrame> m_frame;
};
