#pragma once
// Keeps a flood of bad input from flooding the log. A drop is an input whose
// handling logged a line at warning level or above; its kind is the input's
// kind (a packet type, say) with the text of that first line. The first
// drop of a kind is logged in full, as always; further drops of the kind
// within the next second are counted instead, and once the second is over
// one line says how many there were. A kind that stops being dropped is
// logged in full again the next time. At most kMaxKinds kinds are followed
// at once: drops of any further kind are only counted, together.
//
//   CGLogDropSummary drops("ProcessReceivePacket");
//   ...
//   CGLogLineHold hold(drops.ShouldHold(now));  // marks this thread's lines
//   Handle(input);
//   drops.Finish(kind, name, hold, now);        // delivers or counts them
//
// With a line budget, ordinary inputs (whose lines stay below warning level)
// are bounded too: the first `linesPerWindow` inputs of a kind in a window
// are logged, the rest counted, and once the window is over one line says how
// many were left out. The caller then holds every input's lines.
//
// A source that fails until it answers (an endpoint tried a pass at a time,
// a second or a minute apart) is followed by LogFailure instead: its first
// failure is logged in full and the rest are counted for as long as it
// fails, however far apart; the count is said at most once a
// kFailingReportMs, and by the owner when the source answers (EndKind).
//
// Any thread; the windows are under one lock. A window's summary does not
// wait for the kind's next input: FlushAllDue, called by the frame loop,
// writes every live summary's windows that are over by the summary's own
// clock (the one its caller stamps inputs with), so a flood that stops is
// counted within a second of its first drop all the same. What is still
// counted when the summary goes is said then: its owner's last second is
// never lost. A drop of a kind already followed costs a lock and a lookup
// by the caller's own text: nothing is copied or allocated.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log/CGLog.h"

// Marks the calling thread's log lines while it lives, holding them back
// when asked; what is still held at destruction is delivered. Inside
// another mark it does nothing: the outer one sees the lines.
class CGLogLineHold {
public:
    explicit CGLogLineHold(bool holdLines) : m_marked(CGLogBeginThreadMark(holdLines)) {}
    ~CGLogLineHold() { End(true); }
    CGLogLineHold(const CGLogLineHold&) = delete;
    CGLogLineHold& operator=(const CGLogLineHold&) = delete;

    // The highest level logged so far (0 when none, or when not marking).
    int Level() const { return m_marked ? CGLogThreadMarkLevel() : 0; }
    // The first line at warning level or above (empty when none).
    std::string_view FirstWarning() const
    {
        return m_marked ? std::string_view(CGLogThreadMarkFirstWarning()) : std::string_view();
    }
    // Ends the mark, delivering the held lines or dropping them.
    void End(bool deliver)
    {
        if (m_marked)
            CGLogEndThreadMark(deliver);
        m_marked = false;
    }

private:
    bool m_marked;
};

class CGLogDropSummary {
public:
    // A window lasts this long from the drop logged in full; its count is
    // summarised once it is over.
    static constexpr uint64_t kWindowMs = 1000;
    // Kinds followed at once: a peer that varies its bad input (a number in
    // the line, another packet type) gets this many lines in full a second.
    static constexpr size_t kMaxKinds = 32;
    // A failing source's count is said at most this often while it fails: a
    // source tried every few seconds gives one line a minute, not one a try.
    static constexpr uint64_t kFailingReportMs = 60000;

    // `source` starts the summary line, as it starts the full lines.
    // The clock the caller stamps its inputs with; null: osa_get_monotonic_ms.
    // The clock is read by FlushOpen and FlushAllDue only, never by the
    // destructor, which says the open counts at the last time it was given:
    // a clock that reads its owner may be gone by then.
    using Clock = std::function<uint64_t()>;
    explicit CGLogDropSummary(const char* source, uint32_t linesPerWindow = 0, Clock clock = nullptr);
    // Says every count still open, as FlushOpen does.
    ~CGLogDropSummary();
    CGLogDropSummary(const CGLogDropSummary&) = delete;
    CGLogDropSummary& operator=(const CGLogDropSummary&) = delete;

    // Whether the next input's lines should be held: any window is open, so
    // its drop may be one to count. Writes the summaries of windows that are
    // over first.
    bool ShouldHold(uint64_t nowMs);
    // After handling an input of the kind under `hold`: a drop of a kind
    // with an open window is counted and its lines dropped; otherwise the
    // lines go out, and a drop opens a window. `name` names the kind.
    void Finish(uint32_t kind, std::string_view name, CGLogLineHold& hold, uint64_t nowMs);
    // Counts an input of the kind whose line was left out because it only
    // repeated the one before (a set-up sent again unchanged); the kind's
    // summary says how many, at the summary's level (important).
    void CountRepeat(uint32_t kind, std::string_view name, uint64_t nowMs);
    // A drop whose only line is `text`, at any level (a failure the caller
    // reports below warning level is a drop all the same): written in full
    // when it opens its kind's window, counted otherwise. The window is
    // found or opened under the lock, so threads that drop at once cannot
    // each find no window yet and all write the flood's first line.
    void LogDrop(uint32_t kind, std::string_view name, int level, std::string_view text, uint64_t nowMs);
    // A failure of a source that stays failing until EndKind, whose only
    // line is `text`: written in full when the source starts failing,
    // counted while it fails (whatever the reason), the count said once a
    // kFailingReportMs has passed, at the failure that finds it so (never
    // by FlushAllDue: the caller's own thread writes it, as it writes the
    // first line).
    void LogFailure(uint32_t kind, std::string_view name, int level, std::string_view text, uint64_t nowMs);
    // Counts a failure of a source that is failing (its line left out);
    // false, counting nothing, when the source is not failing: the caller
    // logs its line then.
    bool CountFailure(uint32_t kind, int level, uint64_t nowMs);
    // The kind's source is well again (an endpoint answers): its open
    // windows close with no line of their own, so its next drop is logged in
    // full. Returns the drops they counted that no line has said yet, for
    // the caller's own line, or -1 when none was open.
    long EndKind(uint32_t kind);
    // Writes the summaries of windows that are over.
    void Flush(uint64_t nowMs);
    // Writes the counts of every open window, over or not, at the summary's
    // clock: what it follows is going away, and no later flush would say them.
    void FlushOpen();
    // The same for every summary alive in the process, each at its own
    // clock's now.
    static void FlushAllDue();

private:
    // What a window counts; part of its key, so each has windows of its own.
    enum class Role : uint8_t {
        kDrop,      // drops of the kind with this first line
        kOrdinary,  // ordinary inputs past the line budget
        kRepeat,    // repeats left unlogged
        kFailing,   // failures of a source until it answers
    };
    struct Window {
        uint64_t startMs = 0;
        uint32_t dropped = 0;  // counted, not logged
        int level = 0;         // the highest level among their lines
        std::string name;
        std::string first;     // kFailing: the first failure's line
        uint32_t logged = 0;   // ordinary inputs logged in this window
        // One more line counted instead of logged.
        void Count(int lineLevel)
        {
            ++dropped;
            level = std::max(level, lineLevel);
        }
    };
    // The kind, the role and the first warning's text (drops only).
    struct Key {
        uint32_t kind;
        Role role;
        std::string text;
    };
    // A key as the caller has it, found without copying its text.
    struct KeyView {
        uint32_t kind;
        Role role;
        std::string_view text;
    };
    struct KeyLess {
        using is_transparent = void;
        static KeyView View(const Key& key) { return KeyView{key.kind, key.role, key.text}; }
        static KeyView View(const KeyView& key) { return key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            const KeyView x = View(a), y = View(b);
            if (x.kind != y.kind)
                return x.kind < y.kind;
            if (x.role != y.role)
                return x.role < y.role;
            return x.text < y.text;
        }
    };
    struct Summary {
        int level;
        std::string text;
    };
    using Windows = std::map<Key, Window, KeyLess>;

    // Caller holds m_mutex: the key's window, a new one (*fresh), or the
    // overflow window once kMaxKinds kinds are followed.
    Window& WindowForLocked(const KeyView& key, std::string_view name, uint64_t nowMs, bool* fresh);
    // Caller holds m_mutex; the summaries are logged once it is released.
    // With `all`, windows not yet over are summarised (and closed) too,
    // failing sources' among them.
    void CollectLocked(uint64_t nowMs, std::vector<Summary>* out, bool all = false);
    void SummariseLocked(const Key& key, const Window& window, uint64_t nowMs, std::vector<Summary>* out) const;
    // Caller holds m_mutex: counts a failure in its source's window, and
    // says the count once a kFailingReportMs is over.
    void CountFailureLocked(const Key& key, Window& window, int level, uint64_t nowMs, std::vector<Summary>* out);
    // Caller holds m_mutex: erases the window, and forgets it as found last.
    Windows::iterator EraseLocked(Windows::iterator it);
    // Caller holds m_mutex: a window started then is due a look at its end.
    void NoteWindowStartLocked(uint64_t startMs);
    static void Write(const std::vector<Summary>& summaries);

    const char* m_source;
    const uint32_t m_linesPerWindow;  // 0: ordinary lines are never held back
    const Clock m_clock;
    std::mutex m_mutex;
    Windows m_windows;                         // guarded by m_mutex
    Windows::iterator m_lastFound = m_windows.end();  // guarded by m_mutex: the window found last
    bool m_overflowOpen = false;               // guarded by m_mutex: drops of kinds past the cap
    Window m_overflow;                         // guarded by m_mutex
    uint64_t m_lastNowMs = 0;                  // guarded by m_mutex: the latest time given, for the destructor
    // Guarded by m_mutex: no window is over before m_nextDueMs while the clock
    // has not gone back past m_latestStartMs, so a drop need not walk them.
    uint64_t m_nextDueMs = UINT64_MAX;
    uint64_t m_latestStartMs = 0;
};
