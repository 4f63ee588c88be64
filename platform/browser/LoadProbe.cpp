/*
 * Turns the outcome of a renderer probe into what the client hears: a load time-out or an
 * unresponsive renderer. Check closes the probe as it gives either outcome, so later calls return
 * false until Ask opens another.
 */
#include "platform/browser/LoadProbe.h"

#include "core/log/CGLog.h"

bool LoadProbe::Report(LoadBound::TimePoint now, const CefRefPtr<CefClient>& client,
                       const CefRefPtr<CefBrowser>& browser, const CefRefPtr<CefFrame>& frame, const std::string& url,
                       const char* renderer, std::function<void()> end)
{
    // An answer counts even when it is read after the bound; without one, exactly kBound is
    // already too late.
    switch (Check(now)) {
    case Outcome::kWaiting:
        return false;
    case Outcome::kAnswered:
        if (!m_timeOutWhenAnswered)
            return false;   // the renderer works: the load goes on
        // The client's own failure path: its offline page replaces the load.
        if (browser)
            LoadBound::ReportTimedOut(client, browser, frame, url);
        return true;
    case Outcome::kNoAnswer:
        break;
    }
    CGLog(CGLOG_CRITICAL, "Browser page did not answer within %llds of its load's bound: its %s is stuck",
          static_cast<long long>(kBound.count()), renderer);
    CefRefPtr<CefRequestHandler> requests = client ? client->GetRequestHandler() : nullptr;
    // Nothing is ended here: `end` only travels in the callback given to the client.
    if (requests && browser)
        requests->OnRenderProcessUnresponsive(browser,
                                              std::make_shared<CefFunctionUnresponsiveCallback>(std::move(end)));
    return true;
}
