/*
 * Judges one main-frame load at a time against a time limit, leaving out time spent waiting on the
 * client. Start numbers the load and arms the watch; Of and Answer compare that number with the
 * one a report carries. A backend's pump then calls Expired, and ReportTimedOut tells the client.
 * No lock guards this state.
 */
#include "platform/browser/LoadBound.h"

#include <algorithm>

#include "core/log/CGLog.h"

#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/BrowserBackend.h"

uint64_t LoadBound::Start(const char* browser, const std::string& url)
{
    m_url = url;
    ++m_load;
    // A hold left from the replaced load would excuse time from before this one began.
    m_held = false;
    m_lastPump = Now();
    m_watch.Start(std::string(browser) + " to load " + URLForLog(url) + " (no commit nor failure yet)", kSlow, kBound,
                  "the load is reported failed (net::ERR_TIMED_OUT)", Now());
    return m_load;
}

LoadBound::Whose LoadBound::Of(uint64_t load, const char* report)
{
    if (load == 0)
        return Whose::kPages;
    if (load == m_load)
        return Whose::kLatest;
    // A replaced load reports its end (aborted, or a commit already on its
    // way): once a load, whatever it reports after.
    if (load != m_saidEarlier) {
        m_saidEarlier = load;
        CGLog(CGLOG_INFO, "Browser's %s of load %llu came after load %llu was asked: it changes nothing", report,
              static_cast<unsigned long long>(load), static_cast<unsigned long long>(m_load));
    }
    return Whose::kEarlier;
}

bool LoadBound::Answer(uint64_t load)
{
    // Zero needs its own test, as m_load is also 0 before the first Start.
    if (load == 0 || load != m_load)
        return false;
    m_watch.Stop();
    return true;
}

bool LoadBound::Expired(bool heldByTheClient)
{
    const TimePoint now = Now();
    if (heldByTheClient) {
        // Only the first held pump sets the start: held at 3s and 4s, free at 6s, excuses 3s once.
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
    // Last pump at 10.0s, step arrived at 10.4s, now 11.0s: 0.6s is excused. While m_held is set,
    // the other overload excuses the whole hold, so adding this span would count it twice.
    const TimePoint waitedFrom = std::max(m_lastPump, hold.arrivedAt);
    if (hold.waitedAtPumpStart && !m_held && m_watch.Active() && now > waitedFrom)
        m_watch.Excuse(now - waitedFrom);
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

bool SameLoadAddress(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    auto withoutSlash = [](std::string_view url) {
        return !url.empty() && url.back() == '/' ? url.substr(0, url.size() - 1) : url;
    };
    // Without the empty tests, "" would equal "/".
    return !a.empty() && !b.empty() && withoutSlash(a) == withoutSlash(b);
}
