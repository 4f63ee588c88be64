/*
 * Opens the way for page script to reach the client. OnContextCreated gives a script context a
 * function backed by a MessageToNativeHandler; when the page calls it, Execute checks the text and
 * the frame, then sends the text to the browser process, where
 * UIWebViewImplCEF::OnProcessMessageReceived reads it.
 */
#include "web/QuorvellaCefApp.h"

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

void QuorvellaCefApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine)
{
    // The front end's sounds and trailers start without a click.
    if (commandLine)
        commandLine->AppendSwitchWithValue(u"autoplay-policy", u"no-user-gesture-required");
}

void QuorvellaCefApp::OnRegisterCustomSchemes(CefSchemeRegistrar* registrar)
{
    if (registrar)
        registrar->AddCustomScheme(UTF8ToWide(kLocalScheme), 0);
}

// The app must already be owned by a shared pointer, or shared_from_this throws std::bad_weak_ptr.
CefRefPtr<CefRenderProcessHandler> QuorvellaCefApp::GetRenderProcessHandler() { return shared_from_this(); }

void QuorvellaCefApp::OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefV8Context> context)
{
    if (!context)
        return;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    // Contexts of sub-frames get the function too; it is Execute, through the frame kept here,
    // that refuses their calls.
    auto handler = std::make_shared<MessageToNativeHandler>(std::move(frame));
    global->SetValue(kFunctionName, CefV8Value::CreateFunction(kFunctionName, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool MessageToNativeHandler::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                                     CefRefPtr<CefV8Value>&, CefString&)
{
    if (name != QuorvellaCefApp::kFunctionName)
        return false;
    if (arguments.empty() || !arguments[0]) {
        CGLog(CGLOG_ERROR, "cefMessageToNative called with no message");
        return false;
    }
    const CefString text = arguments[0]->GetStringValue();
    if (text.empty()) {
        CGLog(CGLOG_ERROR, "cefMessageToNative called with no message");
        return false;
    }
    if (!m_frame)
        return false;
    // Only the front end's own page commands the client: an iframe holds
    // whatever another site put there.
    if (!m_frame->IsMain()) {
        CGLog(CGLOG_ERROR, "cefMessageToNative called from a sub-frame; dropped");
        return false;
    }
    // A text of exactly kMaxMessageUnits still passes.
    if (text.size() > kMaxMessageUnits) {
        CGLog(CGLOG_ERROR, "cefMessageToNative message of %zu characters dropped: larger than %zu", text.size(),
              kMaxMessageUnits);
        return false;
    }
    // The text travels as the message's name, not as an argument, because the receiver takes the
    // command from GetName.
    m_frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create(text));
    return true;
}
