#include "core/log/CGLogDropSummary.h"

#include "core/os/osa_time.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// How much of the first line a summary repeats.
constexpr int kReasonChars = 160;

bool WindowOver(uint64_t startMs, uint64_t nowMs)
{
    // A clock that went back ends the window too, rather than holding it open.
    return nowMs < startMs || nowMs - startMs >= CGLogDropSummary::kWindowMs;
}

// Every summary alive, for FlushAllDue. Never destroyed: a summary that is
// a function's static may outlive any other static.
struct LiveSummaries {
    std::mutex mutex;
    std::set<CGLogDropSummary*> summaries;
};

LiveSummaries& Live()
{
    static auto* live = new LiveSummaries;
    return *live;
}

}  // namespace

CGLogDropSummary::CGLogDropSummary(const char* source, uint32_t linesPerWindow, Clock clock)
    : m_source(source), m_linesPerWindow(linesPerWindow), m_clock(clock ? std::move(clock) : Clock(osa_get_monotonic_ms))
{
    LiveSummaries& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.summaries.insert(this);
}

CGLogDropSummary::~CGLogDropSummary()
{
    LiveSummaries& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.summaries.erase(this);
}

void CGLogDropSummary::FlushAllDue()
{
    std::vector<Summary> summaries;
    {
        // Collected under the list's lock, so no summary goes meanwhile;
        // written after it, as the lines may reach any destination.
        LiveSummaries& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        for (CGLogDropSummary* summary : live.summaries) {
            // Read before its lock: a clock may be one a caller also reads
            // under locks of its own.
            const uint64_t now = summary->m_clock();
            std::lock_guard<std::mutex> windows(summary->m_mutex);
            summary->CollectLocked(now, &summaries);
        }
    }
    Write(summaries);
}

bool CGLogDropSummary::ShouldHold(uint64_t nowMs)
{
    std::vector<Summary> summaries;
    bool hold;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CollectLocked(nowMs, &summaries);
        hold = !m_windows.empty() || m_overflowOpen;
    }
    Write(summaries);
    return hold;
}

void CGLogDropSummary::Finish(uint32_t kind, const std::string& name, CGLogLineHold& hold, uint64_t nowMs)
{
    const int level = hold.Level();
    if (level < CGLOG_WARNING && (m_linesPerWindow == 0 || level == 0)) {
        hold.End(true);
        return;
    }
    if (level < CGLOG_WARNING) {
        bool deliver = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bool fresh = false;
            // Kept apart from the kind's drops, whose keys carry their first line's text.
            Window& window = WindowForLocked(Key{kind, std::string()}, name, nowMs, &fresh);
            if (fresh)
                window.ordinary = true;
            if (&window != &m_overflow && window.logged < m_linesPerWindow) {
                ++window.logged;
            } else {
                deliver = false;
                ++window.dropped;
                window.level = std::max(window.level, level);
            }
        }
        hold.End(deliver);
        return;
    }
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Window& window = WindowForLocked(Key{kind, hold.FirstWarning()}, name, nowMs, &fresh);
        // A kind's first line is logged; the ones after it are counted.
        if (!fresh) {
            ++window.dropped;
            window.level = std::max(window.level, level);
        }
    }
    hold.End(fresh);
}

void CGLogDropSummary::LogDrop(uint32_t kind, const std::string& name, int level, const std::string& text,
                               uint64_t nowMs)
{
    std::vector<Summary> summaries;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CollectLocked(nowMs, &summaries);
        Window& window = WindowForLocked(Key{kind, text}, name, nowMs, &fresh);
        if (!fresh) {
            ++window.dropped;
            window.level = std::max(window.level, level);
        }
    }
    Write(summaries);
    if (fresh)
        CGLog(level, "%s", text.c_str());
}

long CGLogDropSummary::EndKind(uint32_t kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    long unsaid = -1;
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (it->first.first != kind || it->second.repeats || it->second.ordinary) {
            ++it;
            continue;
        }
        unsaid = std::max(unsaid, 0L) + static_cast<long>(it->second.dropped);
        it = m_windows.erase(it);
    }
    return unsaid;
}

void CGLogDropSummary::FlushOpen()
{
    const uint64_t now = m_clock();
    std::vector<Summary> summaries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CollectLocked(now, &summaries, true);
    }
    Write(summaries);
}

void CGLogDropSummary::CountRepeat(uint32_t kind, const std::string& name, uint64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool fresh = false;
    // Kept apart from the kind's drops, whose keys carry their first line's text.
    Window& window = WindowForLocked(Key{kind, std::string()}, name, nowMs, &fresh);
    if (fresh)
        window.repeats = true;
    ++window.dropped;
    window.level = std::max(window.level, static_cast<int>(CGLOG_IMPORTANT));
}

CGLogDropSummary::Window& CGLogDropSummary::WindowForLocked(Key key, const std::string& name, uint64_t nowMs,
                                                            bool* fresh)
{
    *fresh = false;
    auto open = m_windows.find(key);
    if (open != m_windows.end())
        return open->second;
    if (m_windows.size() >= kMaxKinds) {
        if (!m_overflowOpen) {
            m_overflowOpen = true;
            m_overflow = Window{};
            m_overflow.startMs = nowMs;
        }
        return m_overflow;
    }
    Window& window = m_windows[std::move(key)];
    window.startMs = nowMs;
    window.name = name;
    *fresh = true;
    return window;
}

void CGLogDropSummary::Flush(uint64_t nowMs)
{
    std::vector<Summary> summaries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CollectLocked(nowMs, &summaries);
    }
    Write(summaries);
}

void CGLogDropSummary::CollectLocked(uint64_t nowMs, std::vector<Summary>* out, bool all)
{
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        Window& window = it->second;
        if (all && window.dropped > 0) {
            SummariseLocked(it->first, window, nowMs, out);
            it = m_windows.erase(it);
            continue;
        }
        if (!all && !WindowOver(window.startMs, nowMs)) {
            ++it;
            continue;
        }
        if (window.dropped == 0) {
            it = m_windows.erase(it);
            continue;
        }
        SummariseLocked(it->first, window, nowMs, out);
        // The flood goes on: it stays summarised, a window at a time.
        window.startMs = nowMs;
        window.dropped = 0;
        window.level = 0;
        window.logged = 0;
        ++it;
    }
    if (m_overflowOpen && (all || WindowOver(m_overflow.startMs, nowMs))) {
        SummariseLocked(Key{}, m_overflow, nowMs, out);
        m_overflowOpen = false;
    }
}

void CGLogDropSummary::SummariseLocked(const Key& key, const Window& window, uint64_t nowMs,
                                       std::vector<Summary>* out) const
{
    const auto elapsed = static_cast<unsigned long long>(nowMs >= window.startMs ? nowMs - window.startMs : 0);
    char text[512];
    if (window.ordinary)
        std::snprintf(text, sizeof text, "%s: %u more %s in the last %llu ms (not logged)", m_source,
                      window.dropped, window.name.c_str(), elapsed);
    else if (window.repeats)
        std::snprintf(text, sizeof text, "%s: %u more %s repeated unchanged in the last %llu ms (not logged)",
                      m_source, window.dropped, window.name.c_str(), elapsed);
    else if (&window == &m_overflow)
        std::snprintf(text, sizeof text, "%s: %u more of other kinds dropped in the last %llu ms (not logged)",
                      m_source, window.dropped, elapsed);
    else
        std::snprintf(text, sizeof text, "%s: %u more %s dropped in the last %llu ms (not logged; the first: %.*s)",
                      m_source, window.dropped, window.name.c_str(), elapsed, kReasonChars, key.second.c_str());
    out->push_back(Summary{window.level, text});
}

void CGLogDropSummary::Write(const std::vector<Summary>& summaries)
{
    for (const Summary& summary : summaries)
        CGLog(summary.level, "%s", summary.text.c_str());
}
