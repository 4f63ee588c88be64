#include "platform/browser/LoadBound.h"

#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/BrowserBackend.h"

void LoadBound::Start(const char* browser, const std::string& url)
{
    m_url = url;
    m_held = false;
    m_lastPump = Now();
    m_watch.Start(std::string(browser) + " to load " + URLForLog(url) + " (no commit nor failure yet)", kSlow, kBound,
                  "the load is reported failed (net::ERR_TIMED_OUT)", Now());
}

bool LoadBound::Expired(bool heldByTheClient)
{
    const TimePoint now = Now();
    if (heldByTheClient) {
        if (!m_held) {
            m_held = true;
            m_heldSince = now;
        }
        return false;
    }
    if (m_held) {
        m_held = false;
        m_watch.Excuse(now - m_heldSince);
    }
    return m_watch.Expired(now);
}

bool LoadBound::Expired(Hold hold)
{
    const TimePoint now = Now();
    if (hold.waitedAtPumpStart && !m_held && m_watch.Active() && now > m_lastPump)
        m_watch.Excuse(now - m_lastPump);
    m_lastPump = now;
    return Expired(hold.waitsNow);
}

void LoadBound::ReportTimedOut(const CefRefPtr<CefClient>& client, CefRefPtr<CefBrowser> browser,
                               CefRefPtr<CefFrame> frame, const std::string& url)
{
    constexpr int kTimedOut = -7;
    if (client && client->GetLoadHandler())
        client->GetLoadHandler()->OnLoadError(std::move(browser), std::move(frame), kTimedOut,
                                              UTF8ToWide(NetErrorName(kTimedOut)), UTF8ToWide(url));
}
