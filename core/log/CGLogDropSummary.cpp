/*
 * Turns floods of similar log lines into one full line and later counts. An input is looked up by
 * kind, role and text in a map of windows; for drops and failures, whether that window is new
 * decides between logging in full and counting. Windows that are over become summary texts while
 * m_mutex is held, and the texts are logged after it is released. Callers ask ShouldHold before
 * marking the thread and call Finish after the input, or use LogDrop and LogFailure, which write
 * the line themselves. A process-wide list lets one call flush the live summaries.
 */
#include "core/log/CGLogDropSummary.h"

#include "core/os/osa_time.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// How much of the first line a summary repeats.
constexpr int kReasonChars = 160;

// The first line as logged: a line's trailing blanks are trimmed on delivery.
int QuotedChars(const std::string& line)
{
    const size_t end = line.find_last_not_of(" \n\r\t");
    // For "bad port\n" the last non-blank is at index 7, so 8 characters are quoted; a line of
    // blanks alone gives 0. The cap is applied before the cast, so the result fits the int that
    // "%.*s" takes.
    return static_cast<int>(std::min<size_t>(end == std::string::npos ? 0 : end + 1, kReasonChars));
}

// A window started at 5000 is still open at 5999 and over at 6000.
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
    // From here on another thread's FlushAllDue may call m_clock, so whatever the clock reads must
    // already be constructed.
    live.summaries.insert(this);
}

CGLogDropSummary::~CGLogDropSummary()
{
    {
        // Off the list first: no FlushAllDue reads this summary's clock from here on.
        LiveSummaries& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.summaries.erase(this);
    }
    // At the last time given rather than the clock's now: the clock often
    // reads the owner, whose other members may already be gone.
    std::vector<Summary> summaries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CollectLocked(m_lastNowMs, &summaries, true);
    }
    Write(summaries);
}

void CGLogDropSummary::FlushAllDue()
{
    std::vector<Summary> summaries;
    {
        // Collected under the list's lock, so no summary goes meanwhile;
        // written after it, as the lines may reach any destination.
        LiveSummaries& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        // The list lock is taken before a summary's m_mutex here and nowhere the other way round,
        // so the two cannot deadlock. The clock runs under the list lock and must not create or
        // destroy a CGLogDropSummary, which would wait for the mutex this thread holds.
        for (CGLogDropSummary* summary : live.summaries) {
            // Read before its lock: a clock may be one a caller also reads
            // under locks of its own.
            const uint64_t now = summary->m_clock();
            std::lock_guard<std::mutex> windows(summary->m_mutex);
            summary->m_lastNowMs = now;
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
        m_lastNowMs = nowMs;
        CollectLocked(nowMs, &summaries);
        // A failing source's window counts as open too, so lines are held for as long as any
        // source keeps failing.
        hold = !m_windows.empty() || m_overflowOpen;
    }
    Write(summaries);
    return hold;
}

void CGLogDropSummary::Finish(uint32_t kind, std::string_view name, CGLogLineHold& hold, uint64_t nowMs)
{
    const int level = hold.Level();
    // An input that logged nothing (level 0) spends none of the line budget and opens no window.
    if (level < CGLOG_WARNING && (m_linesPerWindow == 0 || level == 0)) {
        hold.End(true);
        return;
    }
    if (level < CGLOG_WARNING) {
        bool deliver = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastNowMs = nowMs;
            bool fresh = false;
            Window& window = WindowForLocked(KeyView{kind, Role::kOrdinary, {}}, name, nowMs, &fresh);
            // With a budget of 3, the first three inputs raise `logged` to 3 and go out; the
            // fourth is counted. The overflow window is ruled out by address because its `logged`
            // stays 0 and would otherwise let every input through.
            if (&window != &m_overflow && window.logged < m_linesPerWindow) {
                ++window.logged;
            } else {
                deliver = false;
                window.Count(level);
            }
        }
        hold.End(deliver);
        return;
    }
    bool fresh = false;
    {
        // Windows that are over are not collected here; that is left to ShouldHold and the
        // flushes, so an input that ends after its window's second is still counted in it. The key
        // views text that belongs to the thread's mark, so the lookup must come before hold.End.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastNowMs = nowMs;
        // The held line's text is looked up where the thread keeps it.
        Window& window = WindowForLocked(KeyView{kind, Role::kDrop, hold.FirstWarning()}, name, nowMs, &fresh);
        // A kind's first line is logged; the ones after it are counted.
        if (!fresh) {
            window.Count(level);
        }
    }
    hold.End(fresh);
}

void CGLogDropSummary::LogDrop(uint32_t kind, std::string_view name, int level, std::string_view text,
                               uint64_t nowMs)
{
    std::vector<Summary> summaries;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastNowMs = nowMs;
        // Collecting first decides what this drop finds. After drops at 0, 300 and 700, one at
        // 1200 first yields "2 more" and restarts the window, then counts as 1 in it. Had nothing
        // been counted since 0, the window would be erased and this drop logged in full.
        CollectLocked(nowMs, &summaries);
        Window& window = WindowForLocked(KeyView{kind, Role::kDrop, text}, name, nowMs, &fresh);
        if (!fresh) {
            window.Count(level);
        }
    }
    Write(summaries);
    if (fresh)
        CGLog(level, "%.*s", static_cast<int>(text.size()), text.data());
}

void CGLogDropSummary::LogFailure(uint32_t kind, std::string_view name, int level, std::string_view text,
                                  uint64_t nowMs)
{
    std::vector<Summary> summaries;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastNowMs = nowMs;
        CollectLocked(nowMs, &summaries);
        // The key's text stays empty, so failures with different reasons share one window.
        const KeyView key{kind, Role::kFailing, {}};
        Window& window = WindowForLocked(key, name, nowMs, &fresh);
        if (fresh) {
            // Kept because the key has no text to quote: later summaries repeat this line as the
            // first failure.
            window.first = text;
        } else if (&window == &m_overflow) {
            // Must be tested before the lookup below: a kind sent to the overflow window has no
            // entry in m_windows, and find would return end().
            window.Count(level);
        } else {
            CountFailureLocked(m_windows.find(key)->first, window, level, nowMs, &summaries);
        }
    }
    Write(summaries);
    if (fresh)
        CGLog(level, "%.*s", static_cast<int>(text.size()), text.data());
}

bool CGLogDropSummary::CountFailure(uint32_t kind, int level, uint64_t nowMs)
{
    std::vector<Summary> summaries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastNowMs = nowMs;
        auto it = m_windows.find(KeyView{kind, Role::kFailing, {}});
        // A source whose failures went to the overflow window has no entry either, so it also gets
        // false here.
        if (it == m_windows.end())
            return false;
        CountFailureLocked(it->first, it->second, level, nowMs, &summaries);
    }
    Write(summaries);
    return true;
}

void CGLogDropSummary::CountFailureLocked(const Key& key, Window& window, int level, uint64_t nowMs,
                                          std::vector<Summary>* out)
{
    // Counted before the time check, so the failure that triggers the report is part of it. A
    // source that first fails at 0 and again every 5000 ms reports 12 more at 60000, then starts
    // again from 0.
    window.Count(level);
    // A clock that went back says the count too, rather than holding it.
    if (nowMs >= window.startMs && nowMs - window.startMs < kFailingReportMs)
        return;
    SummariseLocked(key, window, nowMs, out);
    window.startMs = nowMs;
    window.dropped = 0;
    window.level = 0;
}

long CGLogDropSummary::EndKind(uint32_t kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    long unsaid = -1;
    // Keys sort by kind, role, then text, and kDrop with an empty text is the lowest key a kind
    // can have, so the walk starts at the kind's first window.
    for (auto it = m_windows.lower_bound(KeyView{kind, Role::kDrop, {}});
         it != m_windows.end() && it->first.kind == kind;) {
        if (it->first.role != Role::kDrop && it->first.role != Role::kFailing) {
            ++it;
            continue;
        }
        // The max turns the initial -1 into 0 at the first closed window, so a window with nothing
        // counted returns 0, not -1. Counts in the overflow window are not included, as it does
        // not keep kinds apart.
        unsaid = std::max(unsaid, 0L) + static_cast<long>(it->second.dropped);
        it = EraseLocked(it);
    }
    return unsaid;
}

void CGLogDropSummary::FlushOpen()
{
    const uint64_t now = m_clock();
    std::vector<Summary> summaries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastNowMs = now;
        CollectLocked(now, &summaries, true);
    }
    Write(summaries);
}

void CGLogDropSummary::CountRepeat(uint32_t kind, std::string_view name, uint64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastNowMs = nowMs;
    bool fresh = false;
    Window& window = WindowForLocked(KeyView{kind, Role::kRepeat, {}}, name, nowMs, &fresh);
    // Counted even when the window is new, since the caller has already left the line out.
    window.Count(CGLOG_IMPORTANT);
}

CGLogDropSummary::Window& CGLogDropSummary::WindowForLocked(const KeyView& key, std::string_view name,
                                                            uint64_t nowMs, bool* fresh)
{
    *fresh = false;
    // A flood is one kind after another of the same: the last window found
    // is compared first, which spares the tree's two comparisons.
    if (m_lastFound != m_windows.end() && m_lastFound->first.kind == key.kind &&
        m_lastFound->first.role == key.role && m_lastFound->first.text == key.text)
        return m_lastFound->second;
    auto open = m_windows.find(key);
    if (open != m_windows.end()) {
        m_lastFound = open;
        return open->second;
    }
    // The cap covers windows of all roles together. With 32 open, a further key shares the
    // overflow window and *fresh stays false, so callers count it rather than log it.
    if (m_windows.size() >= kMaxKinds) {
        if (!m_overflowOpen) {
            m_overflowOpen = true;
            m_overflow = Window{};
            m_overflow.startMs = nowMs;
            NoteWindowStartLocked(nowMs);
        }
        return m_overflow;
    }
    // Only a kind's first drop copies its texts.
    m_lastFound = m_windows.emplace(Key{key.kind, key.role, std::string(key.text)}, Window{}).first;
    Window& window = m_lastFound->second;
    window.startMs = nowMs;
    window.name = name;
    // A failing window is not due after a second; noting it would make CollectLocked walk the map
    // for nothing.
    if (key.role != Role::kFailing)
        NoteWindowStartLocked(nowMs);
    *fresh = true;
    return window;
}

CGLogDropSummary::Windows::iterator CGLogDropSummary::EraseLocked(Windows::iterator it)
{
    // The erased iterator would dangle, and WindowForLocked reads through m_lastFound unless it
    // equals end().
    if (it == m_lastFound)
        m_lastFound = m_windows.end();
    return m_windows.erase(it);
}

void CGLogDropSummary::NoteWindowStartLocked(uint64_t startMs)
{
    m_nextDueMs = std::min(m_nextDueMs, startMs + kWindowMs);
    m_latestStartMs = std::max(m_latestStartMs, startMs);
}

void CGLogDropSummary::Flush(uint64_t nowMs)
{
    std::vector<Summary> summaries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastNowMs = nowMs;
        CollectLocked(nowMs, &summaries);
    }
    Write(summaries);
}

void CGLogDropSummary::CollectLocked(uint64_t nowMs, std::vector<Summary>* out, bool all)
{
    // With windows started at 5000 and 5400, a call from 5400 to 5999 returns here; 6000 finds one
    // over, and 5300 shows the clock went back. With no windows the bounds are 0 and UINT64_MAX,
    // so the walk is skipped as well.
    if (!all && nowMs >= m_latestStartMs && nowMs < m_nextDueMs)
        return;
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        Window& window = it->second;
        if (all && window.dropped > 0) {
            SummariseLocked(it->first, window, nowMs, out);
            it = EraseLocked(it);
            continue;
        }
        // A failing source stays followed until it answers; its count is
        // said by its own failures (CountFailureLocked).
        if (!all && (it->first.role == Role::kFailing || !WindowOver(window.startMs, nowMs))) {
            ++it;
            continue;
        }
        // Nothing was counted for a whole window, so the kind is forgotten and its next drop is
        // logged in full.
        if (window.dropped == 0) {
            it = EraseLocked(it);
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
        // No check for zero is needed: whoever opens the overflow window counts into it under the
        // same lock.
        SummariseLocked(Key{}, m_overflow, nowMs, out);
        m_overflowOpen = false;
    }
    // NoteWindowStartLocked only lowers one bound and raises the other, so after erasures and
    // restarts both are rebuilt from the windows that remain.
    m_nextDueMs = UINT64_MAX;
    m_latestStartMs = 0;
    for (const auto& [key, window] : m_windows)
        if (key.role != Role::kFailing)
            NoteWindowStartLocked(window.startMs);
    if (m_overflowOpen)
        NoteWindowStartLocked(m_overflow.startMs);
}

void CGLogDropSummary::SummariseLocked(const Key& key, const Window& window, uint64_t nowMs,
                                       std::vector<Summary>* out) const
{
    const auto elapsed = static_cast<unsigned long long>(nowMs >= window.startMs ? nowMs - window.startMs : 0);
    char text[512];
    // Compared by address first, because the empty key passed with the overflow window would
    // otherwise read as a drop of kind 0. A text longer than 511 characters is cut by snprintf.
    if (&window == &m_overflow)
        std::snprintf(text, sizeof text, "%s: %u more of other kinds dropped in the last %llu ms (not logged)",
                      m_source, window.dropped, elapsed);
    else if (key.role == Role::kOrdinary)
        std::snprintf(text, sizeof text, "%s: %u more %s in the last %llu ms (not logged)", m_source,
                      window.dropped, window.name.c_str(), elapsed);
    else if (key.role == Role::kRepeat)
        std::snprintf(text, sizeof text, "%s: %u more %s repeated unchanged in the last %llu ms (not logged)",
                      m_source, window.dropped, window.name.c_str(), elapsed);
    else if (key.role == Role::kFailing)
        std::snprintf(text, sizeof text,
                      "%s: %u more %s in the last %llu ms (not logged; still failing; the first: %.*s)", m_source,
                      window.dropped, window.name.c_str(), elapsed, QuotedChars(window.first), window.first.c_str());
    else
        std::snprintf(text, sizeof text, "%s: %u more %s dropped in the last %llu ms (not logged; the first: %.*s)",
                      m_source, window.dropped, window.name.c_str(), elapsed, QuotedChars(key.text), key.text.c_str());
    out->push_back(Summary{window.level, text});
}

void CGLogDropSummary::Write(const std::vector<Summary>& summaries)
{
    // Call this without m_mutex: a destination that used the same summary would otherwise wait on
    // its own thread. The "%s" keeps percent signs in quoted text from being read as a format.
    for (const Summary& summary : summaries)
        CGLog(summary.level, "%s", summary.text.c_str());
}
