/*
 * Routes the page's login and token requests to the current platform login and composes the JSON
 * replies. GetInstance picks Epic's login in the Epic mode and otherwise a fallback that answers
 * every login as unsupported. Replies pass through one process-wide sender, which must be set
 * before them or they end as an error line in the log.
 */
#include "web/PlatformLogin.h"

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "web/StoreManager.h"

namespace {

// Holds the fallback only; Epic's login is never stored here, so the deletions below cannot touch
// it.
PlatformLogin* g_login = nullptr;
bool g_loginShutDown = false;

PlatformLogin::Sender DefaultSender()
{
    return [](const std::u16string&) {
        CGLog(CGLOG_ERROR, "Platform Login: Cannot send message as no send function set");
    };
}

PlatformLogin::Sender& MessageSender()
{
    static PlatformLogin::Sender sender = DefaultSender();
    return sender;
}

std::u16string Quoted(const std::u16string& text)
{
    // Appended: GCC 12's -Wrestrict misreads u"\"" + std::u16string&& at -O2.
    std::u16string quoted = u"\"";
    quoted += JSONEscapeWide(text, false);
    quoted += u'"';
    return quoted;
}

}  // namespace

PlatformLogin* PlatformLogin::GetInstance()
{
    if (g_loginShutDown)
        return nullptr;
    // Epic's login is asked for each time, never kept: Epic owns it and
    // deletes it in its own shut-down.
    if (IsEpicMode()) {
        // When Epic has no login to give, control drops to the fallback, so the page still gets an
        // answer.
        if (PlatformLogin* epic = EpicPlatformLogin())
            return epic;
    }
    if (!g_login) {
        CGLog(CGLOG_IMPORTANT, "No platform login");
        g_login = new NoPlatformLogin();
    }
    return g_login;
}

// An empty sender restores the logging default, so SendMessage always has something to call.
void PlatformLogin::SetMessageSender(Sender sender) { MessageSender() = sender ? std::move(sender) : DefaultSender(); }

void PlatformLogin::Shutdown()
{
    // Once set, GetInstance returns null rather than building a new fallback that nobody would
    // delete.
    g_loginShutDown = true;
    if (g_login && g_login->DeleteOnShutdown())
        delete g_login;
    g_login = nullptr;
}

void PlatformLogin::ResetForTest()
{
    if (g_login && g_login->DeleteOnShutdown())
        delete g_login;
    g_login = nullptr;
    g_loginShutDown = false;
    MessageSender() = DefaultSender();
}

std::u16string PlatformLogin::FailureReasonText(int code)
{
    switch (code) {
    case 0: return u"failure";
    case 1: return u"usercancel";
    case 2: return u"nouser";
    default: return u"unknown";
    }
}

// Details are left out when empty. A failed login for service "s" reads { "type":"platformLogin",
// "service":"s", "status":"failure", "details": {"reason" : "unsupported" } }.
std::u16string PlatformLogin::ComposeMessage(const std::u16string& type, const std::u16string& service,
                                             const std::u16string& status, const Details& details)
{
    std::u16string out = u"{ \"type\":" + Quoted(type);
    out += u", \"service\":" + Quoted(service);
    out += u", \"status\":" + Quoted(status);
    if (!details.empty()) {
        out += u", \"details\": {";
        bool first = true;
        for (const auto& [key, value] : details) {
            if (!first)
                out += u",";
            first = false;
            // Keys and values are both escaped, so a quote inside one cannot end its string early.
            out += Quoted(key) + u" : " + Quoted(value);
        }
        out += u" }";
    }
    return out + u" }";
}

void PlatformLogin::RequestPlatformToken(const std::u16string&)
{
    SendMessage(u"platformToken", u"failure", {{u"reason", u"unsupported"}});
}

void PlatformLogin::SendLoginResult(const std::u16string& status, const Details& details)
{
    SendMessage(u"platformLogin", status, details);
}

void PlatformLogin::SendMessage(const std::u16string& type, const std::u16string& status, const Details& details)
{
    MessageSender()(ComposeMessage(type, m_serviceName, status, details));
}

void NoPlatformLogin::Login(const std::u16string&) { SendLoginResult(u"failure", {{u"reason", u"unsupported"}}); }

// After Shutdown there is no instance, and the request is dropped without a reply.
void PlatformLoginRequest(const std::u16string& request)
{
    if (PlatformLogin* login = PlatformLogin::GetInstance())
        login->Login(request);
}

void PlatformTokenRequest(const std::u16string& request)
{
    if (PlatformLogin* login = PlatformLogin::GetInstance())
        login->RequestPlatformToken(request);
}
