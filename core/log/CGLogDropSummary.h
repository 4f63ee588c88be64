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
// Any thread; the windows are under one lock. A window's summary does not
// wait for the kind's next input: FlushAllDue, called by the frame loop,
// writes every live summary's windows that are over by the summary's own
// clock (the one its caller stamps inputs with), so a flood that stops is
// counted within a second of its first drop all the same.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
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
    std::string FirstWarning() const { return m_marked ? CGLogThreadMarkFirstWarning() : std::string(); }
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

    // `source` starts the summary line, as it starts the full lines.
    // The clock the caller stamps its inputs with; null: osa_get_monotonic_ms.
    using Clock = std::function<uint64_t()>;
    explicit CGLogDropSummary(const char* source, uint32_t linesPerWindow = 0, Clock clock = nullptr);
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
    void Finish(uint32_t kind, const std::string& name, CGLogLineHold& hold, uint64_t nowMs);
    // Counts an input of the kind whose line was left out because it only
    // repeated the one before (a set-up sent again unchanged); the kind's
    // summary says how many, at the summary's level (important).
    void CountRepeat(uint32_t kind, const std::string& name, uint64_t nowMs);
    // A drop whose only line is `text`, at any level (a failure the caller
    // reports below warning level is a drop all the same): written in full
    // when it opens its kind's window, counted otherwise. The window is
    // found or opened under the lock, so threads that drop at once cannot
    // each find no window yet and all write the flood's first line.
    void LogDrop(uint32_t kind, const std::string& name, int level, const std::string& text, uint64_t nowMs);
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
    struct Window {
        uint64_t startMs = 0;
        uint32_t dropped = 0;  // counted, not logged
        int level = 0;         // the highest level among their lines
        std::string name;
        bool repeats = false;  // counts repeats left unlogged, not drops
        bool ordinary = false; // counts ordinary inputs past the line budget
        uint32_t logged = 0;   // ordinary inputs logged in this window
    };
    using Key = std::pair<uint32_t, std::string>;  // the kind, the first warning's text
    struct Summary {
        int level;
        std::string text;
    };

    // Caller holds m_mutex: the key's window, a new one (*fresh), or the
    // overflow window once kMaxKinds kinds are followed.
    Window& WindowForLocked(Key key, const std::string& name, uint64_t nowMs, bool* fresh);
    // Caller holds m_mutex; the summaries are logged once it is released.
    // With `all`, windows not yet over are summarised (and closed) too.
    void CollectLocked(uint64_t nowMs, std::vector<Summary>* out, bool all = false);
    void SummariseLocked(const Key& key, const Window& window, uint64_t nowMs, std::vector<Summary>* out) const;
    static void Write(const std::vector<Summary>& summaries);

    const char* m_source;
    const uint32_t m_linesPerWindow;  // 0: ordinary lines are never held back
    const Clock m_clock;
    std::mutex m_mutex;
    std::map<Key, Window> m_windows;  // guarded by m_mutex
    bool m_overflowOpen = false;      // guarded by m_mutex: drops of kinds past the cap
    Window m_overflow;                // guarded by m_mutex
};
