#include "core/log/CGLogMaskedValues.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/log/CGLog.h"

namespace {

constexpr std::string_view kMask = "****";
// A text its caller did not cut may still end inside a value (the page cut
// its own line there): its end is masked when it starts a value and is at
// least this long, since shorter ends ("to", "the") stand in ordinary lines.
constexpr size_t kMinMaskedEndBytes = 6;

// Texts are read as bytes with one more symbol where a word starts or ends,
// so a value found with its boundaries is found as whole words.
constexpr uint16_t kBoundary = 256;
constexpr size_t kSymbols = 257;

// Calls emit(symbol, at) for each symbol of `text`; `at` is the byte the
// symbol is, or the one a boundary stands before. A word that ends the text
// gets its closing boundary only with `close`.
template <typename Emit>
void ForEachSymbol(std::string_view text, bool close, Emit&& emit)
{
    bool inWord = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const bool word = CGLogIsWordByte(text[at]);
        if (word != inWord)
            emit(kBoundary, at);
        inWord = word;
        emit(static_cast<uint16_t>(static_cast<unsigned char>(text[at])), at);
    }
    if (inWord && close)
        emit(kBoundary, text.size());
}

struct KeptValue {
    std::string text;
    std::vector<uint64_t> pieces;  // the hashes of its runs of kMaskedPieceBytes (PieceHashes)
    bool open;  // cut to kMaxMaskedValueLength: matched as a start, with no end boundary
    bool held;  // the latest start-up text's only: goes when the next replaces it
};

// A polynomial hash over kMaskedPieceBytes bytes, rolled a byte at a time.
constexpr uint64_t kPieceBase = 0x100000001b3ull;

uint64_t PieceBasePower()
{
    uint64_t power = 1;
    for (size_t n = 0; n < kMaskedPieceBytes; ++n)
        power *= kPieceBase;
    return power;
}

// Calls take(hash, end) for each run of kMaskedPieceBytes bytes of `text`,
// `end` the byte after it.
template <typename Take>
void ForEachPiece(std::string_view text, Take&& take)
{
    static const uint64_t kDropped = PieceBasePower();
    uint64_t hash = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        hash = hash * kPieceBase + static_cast<unsigned char>(text[at]);
        if (at >= kMaskedPieceBytes)
            hash -= kDropped * static_cast<unsigned char>(text[at - kMaskedPieceBytes]);
        if (at + 1 >= kMaskedPieceBytes)
            take(hash, at + 1);
    }
}

std::vector<uint64_t> PieceHashes(std::string_view value)
{
    std::vector<uint64_t> pieces;
    if (value.size() < kMaskedPieceBytes)
        return pieces;
    pieces.reserve(value.size() - kMaskedPieceBytes + 1);
    ForEachPiece(value, [&](uint64_t hash, size_t) { pieces.push_back(hash); });
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    return pieces;
}

// An Aho-Corasick automaton over the kept values' symbols, and the kept
// values' piece hashes. Immutable once built, so any number of threads read
// it without a lock.
class Matcher {
public:
    explicit Matcher(const std::vector<KeptValue>& values);
    void Mask(std::string& text, bool cut) const;

private:
    struct State {
        uint32_t fail = 0;
        uint32_t depth = 0;     // symbols from the root
        uint32_t longest = 0;   // symbols of the longest value ending here (0: none)
        uint32_t edges = 0;     // first of its edges in m_edges, sorted by symbol
        uint32_t edgeCount = 0;
    };
    struct Edge {
        uint16_t symbol;
        uint32_t to;
    };

    uint32_t Child(uint32_t state, uint16_t symbol) const;
    uint32_t Step(uint32_t state, uint16_t symbol) const;

    std::vector<State> m_states;
    std::vector<Edge> m_edges;
    std::vector<uint64_t> m_pieces;  // sorted
    // One bit per hash's top kPieceFilterBits bits: most of a line's runs
    // are no piece and are told so without the search.
    static constexpr unsigned kPieceFilterBits = 20;
    std::vector<uint64_t> m_pieceFilter;
    bool MayBePiece(uint64_t hash) const
    {
        const uint64_t bit = hash >> (64 - kPieceFilterBits);
        return (m_pieceFilter[bit / 64] >> (bit % 64)) & 1;
    }
    std::array<uint32_t, kSymbols> m_root{};  // the root's edges, dense: most steps start there
};

Matcher::Matcher(const std::vector<KeptValue>& values)
{
    for (const KeptValue& value : values)
        m_pieces.insert(m_pieces.end(), value.pieces.begin(), value.pieces.end());
    std::sort(m_pieces.begin(), m_pieces.end());
    m_pieces.erase(std::unique(m_pieces.begin(), m_pieces.end()), m_pieces.end());
    if (!m_pieces.empty()) {
        m_pieceFilter.assign((size_t{1} << kPieceFilterBits) / 64, 0);
        for (const uint64_t hash : m_pieces) {
            const uint64_t bit = hash >> (64 - kPieceFilterBits);
            m_pieceFilter[bit / 64] |= uint64_t{1} << (bit % 64);
        }
    }
    // The trie first, each state's edges in a list of its own.
    std::vector<std::vector<Edge>> children(1);
    std::vector<uint32_t> depth(1, 0);
    std::vector<bool> terminal(1, false);
    for (const KeptValue& value : values) {
        uint32_t state = 0;
        ForEachSymbol(value.text, !value.open, [&](uint16_t symbol, size_t) {
            std::vector<Edge>& edges = children[state];
            const auto it = std::find_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.symbol == symbol; });
            if (it != edges.end()) {
                state = it->to;
                return;
            }
            const auto next = static_cast<uint32_t>(children.size());
            edges.push_back({symbol, next});
            children.emplace_back();
            depth.push_back(depth[state] + 1);
            terminal.push_back(false);
            state = next;
        });
        terminal[state] = true;
    }
    m_states.resize(children.size());
    for (size_t s = 0; s < children.size(); ++s) {
        std::vector<Edge>& edges = children[s];
        std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.symbol < b.symbol; });
        m_states[s].edges = static_cast<uint32_t>(m_edges.size());
        m_states[s].edgeCount = static_cast<uint32_t>(edges.size());
        m_states[s].depth = depth[s];
        m_edges.insert(m_edges.end(), edges.begin(), edges.end());
        std::vector<Edge>().swap(edges);
    }
    for (uint32_t e = 0; e < m_states[0].edgeCount; ++e)
        m_root[m_edges[e].symbol] = m_edges[e].to;
    // Failure links breadth first: a state's link is shallower than it.
    std::vector<uint32_t> queue;
    queue.reserve(m_states.size());
    for (uint32_t e = 0; e < m_states[0].edgeCount; ++e)
        queue.push_back(m_edges[e].to);
    for (size_t head = 0; head < queue.size(); ++head) {
        const uint32_t s = queue[head];
        State& state = m_states[s];
        if (terminal[s])
            state.longest = state.depth;
        else
            state.longest = m_states[state.fail].longest;
        for (uint32_t e = 0; e < state.edgeCount; ++e) {
            const Edge edge = m_edges[state.edges + e];
            m_states[edge.to].fail = s == 0 ? 0 : Step(state.fail, edge.symbol);
            queue.push_back(edge.to);
        }
    }
}

uint32_t Matcher::Child(uint32_t state, uint16_t symbol) const
{
    const State& s = m_states[state];
    const Edge* begin = m_edges.data() + s.edges;
    const Edge* end = begin + s.edgeCount;
    const Edge* it = std::lower_bound(begin, end, symbol, [](const Edge& e, uint16_t v) { return e.symbol < v; });
    return it != end && it->symbol == symbol ? it->to : 0;
}

uint32_t Matcher::Step(uint32_t state, uint16_t symbol) const
{
    // Each failure step is shallower, and each symbol deepens by one at most:
    // a text's steps are at most twice its symbols.
    for (;;) {
        if (state == 0)
            return m_root[symbol];
        if (const uint32_t next = Child(state, symbol))
            return next;
        state = m_states[state].fail;
    }
}

void Matcher::Mask(std::string& text, bool cut) const
{
    constexpr uint32_t kBoundaryFlag = 0x80000000u;
    // Callers cut what they show far below this; a text this long is no
    // line and shows nothing.
    if (text.size() >= kBoundaryFlag) {
        text = kMask;
        return;
    }
    // Where each symbol read stands in the text, to map a match back.
    std::vector<uint32_t> at;
    at.reserve(text.size() + text.size() / 2 + 2);
    std::vector<std::pair<size_t, size_t>> masked;  // [start, end), in order, disjoint
    // Matches end in order: one may reach back over earlier ones, and
    // touching ones become one.
    const auto mask = [&](size_t start, size_t end) {
        while (!masked.empty() && start <= masked.back().second) {
            start = std::min(start, masked.back().first);
            masked.pop_back();
        }
        masked.emplace_back(start, end);
    };
    uint32_t state = 0;
    const auto read = [&](uint16_t symbol, size_t byte) {
        at.push_back(static_cast<uint32_t>(byte) | (symbol == kBoundary ? kBoundaryFlag : 0));
        state = Step(state, symbol);
        if (const uint32_t longest = m_states[state].longest)
            mask(at[at.size() - longest] & ~kBoundaryFlag, symbol == kBoundary ? byte : byte + 1);
    };
    ForEachSymbol(text, false, read);
    // The text was cut inside a value, by its caller or by whoever wrote it:
    // what is left of it goes.
    const uint32_t depth = m_states[state].depth;
    const size_t tail = depth == 0 ? text.size() : at[at.size() - depth] & ~kBoundaryFlag;
    if (text.size() - tail >= (cut ? 1 : kMinMaskedEndBytes))
        mask(tail, text.size());
    else if (!text.empty() && CGLogIsWordByte(text.back()))
        read(kBoundary, text.size());
    if (!m_pieces.empty()) {
        // A value's piece wherever it stands, inside a word too.
        std::vector<std::pair<size_t, size_t>> pieces;
        ForEachPiece(text, [&](uint64_t hash, size_t end) {
            if (!MayBePiece(hash) || !std::binary_search(m_pieces.begin(), m_pieces.end(), hash))
                return;
            const size_t start = end - kMaskedPieceBytes;
            if (!pieces.empty() && start <= pieces.back().second)
                pieces.back().second = end;
            else
                pieces.emplace_back(start, end);
        });
        if (!pieces.empty()) {
            std::vector<std::pair<size_t, size_t>> both;
            both.reserve(masked.size() + pieces.size());
            std::merge(masked.begin(), masked.end(), pieces.begin(), pieces.end(), std::back_inserter(both));
            masked.clear();
            for (const auto& [start, end] : both) {
                if (!masked.empty() && start <= masked.back().second)
                    masked.back().second = std::max(masked.back().second, end);
                else
                    masked.emplace_back(start, end);
            }
        }
    }
    if (masked.empty())
        return;
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (const auto& [start, end] : masked) {
        out.append(text, copied, start - copied);
        out += kMask;
        copied = end;
    }
    out.append(text, copied, std::string::npos);
    text.swap(out);
}

bool IsLetterOrDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls take(run) for each run of at least kMinMaskedValueBytes ASCII letters
// and digits in `text`, the whole text included when it is one.
template <typename Take>
void ForEachRun(std::string_view text, Take&& take)
{
    size_t end = 0;
    for (size_t at = 0; at < text.size(); at = end + 1) {
        end = at;
        while (end < text.size() && IsLetterOrDigit(text[end]))
            ++end;
        if (end - at >= kMinMaskedValueBytes)
            take(text.substr(at, end - at));
    }
}

// The hashes of the values that did not fit (see kMaxUnfittedValueHashes):
// open addressing over twice as many slots as hashes, made at the first.
// A collision only masks a field that held no such value.
class UnfittedHashes {
public:
    // False when the hash did not fit: from then on nothing can be told.
    bool Add(std::string_view text)
    {
        if (m_overflowed)
            return false;
        if (!m_slots)
            m_slots = std::make_unique<uint64_t[]>(kSlots);
        const uint64_t hash = Hash(text);
        size_t slot = hash & (kSlots - 1);
        for (; m_slots[slot] != 0; slot = (slot + 1) & (kSlots - 1))
            if (m_slots[slot] == hash)
                return true;
        if (m_count == kMaxUnfittedValueHashes) {
            m_overflowed = true;
            return false;
        }
        m_slots[slot] = hash;
        ++m_count;
        return true;
    }
    bool Contains(std::string_view text) const
    {
        if (!m_slots)
            return false;
        const uint64_t hash = Hash(text);
        for (size_t slot = hash & (kSlots - 1); m_slots[slot] != 0; slot = (slot + 1) & (kSlots - 1))
            if (m_slots[slot] == hash)
                return true;
        return false;
    }
    bool Overflowed() const { return m_overflowed; }
    void Clear()
    {
        m_slots.reset();
        m_count = 0;
        m_overflowed = false;
    }

private:
    static constexpr size_t kSlots = 2 * kMaxUnfittedValueHashes;
    static_assert((kSlots & (kSlots - 1)) == 0, "slots are found by a mask");
    // 0 marks an empty slot.
    static uint64_t Hash(std::string_view text)
    {
        const uint64_t hash = std::hash<std::string_view>()(text);
        return hash == 0 ? 1 : hash;
    }

    std::unique_ptr<uint64_t[]> m_slots;
    size_t m_count = 0;
    bool m_overflowed = false;
};
static_assert(sizeof(size_t) == sizeof(uint64_t), "a value's hash is 64 bits");

struct MaskRegistry {
    std::mutex lock;  // the values, the hashes and the published matcher; a line takes it only after a publish
    std::vector<KeptValue> values;  // kept for the run, and the latest start-up text's held set
    std::unordered_set<std::string> seen;
    size_t bytes = 0;
    size_t pieces = 0;  // the kept values' piece hashes
    UnfittedHashes unfitted;
    std::shared_ptr<const Matcher> matcher;
    uint64_t generation = 0;           // the values' changes
    uint64_t published = 0;            // the generation the published matcher was built from
    std::atomic<uint64_t> version{0};  // bumped with each matcher published
    std::atomic<bool> full{false};
    std::unordered_set<std::string> ownWords;  // lower case; beside those CGLogIsOwnWord lists
};

// Created on first use and never destroyed, as the log's own registry is:
// threads that log during exit never meet it destroyed.
MaskRegistry& TheMaskRegistry()
{
    static MaskRegistry* registry = new MaskRegistry();
    return *registry;
}

// Each thread's copy of the matcher it last read: a line takes the lock only
// when a new matcher was published since.
struct SeenMatcher {
    uint64_t version = 0;
    std::shared_ptr<const Matcher> matcher;
};
thread_local SeenMatcher t_seen;

std::string Lowered(std::string_view word)
{
    std::string out(word);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The words every line of the client may hold, whatever it runs.
bool IsFixedOwnWord(const std::string& lowered)
{
    static constexpr std::string_view kWords[] = {
        // Log-level names, the client's and the page's.
        "none", "trace", "debug", "info", "warn", "warning", "important", "v_important", "error", "critical",
        "fatal", "maximum",
        // Values the client's messages and the page's commands hold.
        "true", "false", "null", "init",
        // The client's name and the schemes of the addresses its lines show.
        "quorvella", "http", "https",
    };
    return std::find(std::begin(kWords), std::end(kWords), lowered) != std::end(kWords);
}

bool HasLetterOrDigit(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsLetterOrDigit);
}

// Under the registry's lock.
bool IsOwnWordLocked(const MaskRegistry& registry, std::string_view word)
{
    const std::string lowered = Lowered(word);
    return IsFixedOwnWord(lowered) || registry.ownWords.count(lowered) != 0;
}

// Whether the registry takes `value` at all: what would change the client's
// own words is never kept. Under the registry's lock.
bool IsMaskableLocked(const MaskRegistry& registry, std::string_view value)
{
    return value.size() >= kMinMaskedValueBytes && HasLetterOrDigit(value) && !IsOwnWordLocked(registry, value);
}

// Remembers a value that did not fit by its hashes: `text`, as it would
// have been kept, and its runs (of the whole value when that was cut). An
// own word among the runs is left out, as it would be from the values.
// Under the registry's lock; true when the hashes overflowed here.
bool RememberUnfittedLocked(MaskRegistry& registry, std::string_view value, std::string_view text)
{
    const bool before = registry.unfitted.Overflowed();
    registry.unfitted.Add(text);
    const auto add = [&](std::string_view run) {
        if (!IsOwnWordLocked(registry, run))
            registry.unfitted.Add(run);
    };
    ForEachRun(text, add);
    if (value.size() > text.size())
        ForEachRun(value, add);
    return !before && registry.unfitted.Overflowed();
}

// Builds a matcher from `kept` and publishes it unless one from later values
// is out already (it holds these too). Outside the lock: a thread that meets
// a new version waits for the lock only as long as a pointer's copy takes.
void Publish(MaskRegistry& registry, const std::vector<KeptValue>& kept, uint64_t generation)
{
    auto matcher = std::make_shared<const Matcher>(kept);
    std::lock_guard<std::mutex> guard(registry.lock);
    if (generation > registry.published) {
        registry.matcher = std::move(matcher);
        registry.published = generation;
        registry.version.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace

bool CGLogIsOwnWord(std::string_view word)
{
    MaskRegistry& registry = TheMaskRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return IsOwnWordLocked(registry, word);
}

void CGLogAddOwnWords(const std::vector<std::string>& words)
{
    MaskRegistry& registry = TheMaskRegistry();
    std::vector<KeptValue> kept;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        for (const std::string& word : words)
            registry.ownWords.insert(Lowered(word));
        const auto stays = [&](const KeptValue& value) { return !IsOwnWordLocked(registry, value.text); };
        // Partitioned, not removed: the values that go are read below.
        const auto from = std::stable_partition(registry.values.begin(), registry.values.end(), stays);
        if (from == registry.values.end())
            return;
        for (auto it = from; it != registry.values.end(); ++it) {
            registry.seen.erase(it->text);
            registry.bytes -= it->text.size();
            registry.pieces -= it->pieces.size();
        }
        registry.values.erase(from, registry.values.end());
        kept = registry.values;
        generation = ++registry.generation;
    }
    Publish(registry, kept, generation);
}

bool CGLogIsWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

namespace {

// Keeps `values` for the run, or holds them as the latest start-up text's
// set in place of the one held before; returns once they are masked.
void TakeValues(const std::vector<std::string>& values, bool hold)
{
    MaskRegistry& registry = TheMaskRegistry();
    bool filled = false;
    bool overflowed = false;
    size_t count = 0;
    size_t bytes = 0;
    std::vector<KeptValue> kept;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        bool changed = false;
        std::unordered_set<std::string> handed;
        // Once full the matcher stands as it is: the page's lines are
        // withheld, and a field is told safe by the hashes as well.
        if (hold && !registry.full.load(std::memory_order_relaxed)) {
            std::unordered_set<std::string_view> next;
            for (const std::string& value : values)
                next.insert(std::string_view(value).substr(0, kMaxMaskedValueLength));
            const auto stays = [&](const KeptValue& value) { return !value.held || next.count(value.text) != 0; };
            // Partitioned, not removed: the values that go are read below.
            const auto from = std::stable_partition(registry.values.begin(), registry.values.end(), stays);
            for (auto it = from; it != registry.values.end(); ++it) {
                registry.seen.erase(it->text);
                registry.bytes -= it->text.size();
                registry.pieces -= it->pieces.size();
                changed = true;
            }
            registry.values.erase(from, registry.values.end());
        }
        for (const std::string& value : values) {
            if (!IsMaskableLocked(registry, value))
                continue;
            const bool open = value.size() > kMaxMaskedValueLength;
            std::string text = open ? value.substr(0, kMaxMaskedValueLength) : value;
            if (registry.seen.count(text) != 0) {
                if (!hold)
                    handed.insert(std::move(text));
                continue;
            }
            std::vector<uint64_t> pieces =
                registry.full.load(std::memory_order_relaxed) ? std::vector<uint64_t>() : PieceHashes(value);
            if (!registry.full.load(std::memory_order_relaxed) &&
                (registry.values.size() + 1 > kMaxMaskedValues || registry.bytes + text.size() > kMaxMaskedBytes ||
                 registry.pieces + pieces.size() > kMaxMaskedPieces)) {
                filled = true;
                registry.full.store(true, std::memory_order_release);
            }
            if (registry.full.load(std::memory_order_relaxed)) {
                overflowed = RememberUnfittedLocked(registry, value, text) || overflowed;
                continue;
            }
            registry.bytes += text.size();
            registry.pieces += pieces.size();
            registry.seen.insert(text);
            registry.values.push_back({std::move(text), std::move(pieces), open, hold});
            changed = true;
        }
        // Held values the page was handed now: kept from here on, in the
        // matcher already.
        if (!handed.empty())
            for (KeptValue& known : registry.values)
                if (known.held && handed.count(known.text) != 0)
                    known.held = false;
        if (changed)
            ++registry.generation;
        // A value this call found already kept may still be in a matcher
        // another adder is building: this one publishes it too, so no
        // adder returns before its values are masked.
        if (registry.published < registry.generation) {
            kept = registry.values;
            generation = registry.generation;
        }
        count = registry.values.size();
        bytes = registry.bytes;
    }
    if (generation != 0)
        Publish(registry, kept, generation);
    // Outside the lock: a destination's line may itself be masked.
    if (filled)
        CGLog(CGLOG_WARNING,
              "Masked values: no room for more (%zu values, %zu bytes kept); the page's lines are withheld from now on",
              count, bytes);
    if (overflowed)
        CGLog(CGLOG_WARNING,
              "Masked values: the values that did not fit outgrew their %zu hashes; the client's configuration "
              "fields are withheld from now on",
              kMaxUnfittedValueHashes);
}

}  // namespace

void CGLogAddMaskedValues(const std::vector<std::string>& values) { TakeValues(values, false); }

void CGLogHoldMaskedValues(const std::vector<std::string>& values) { TakeValues(values, true); }

bool CGLogMaskKnownValues(std::string& text, bool cut)
{
    MaskRegistry& registry = TheMaskRegistry();
    if (text.empty())
        return true;
    if (registry.full.load(std::memory_order_acquire))
        return false;
    const uint64_t version = registry.version.load(std::memory_order_acquire);
    if (version != t_seen.version) {
        std::lock_guard<std::mutex> guard(registry.lock);
        t_seen.matcher = registry.matcher;
        t_seen.version = registry.version.load(std::memory_order_relaxed);
    }
    if (t_seen.matcher)
        t_seen.matcher->Mask(text, cut);
    return true;
}

bool CGLogMaskedValuesFull() { return TheMaskRegistry().full.load(std::memory_order_acquire); }

bool CGLogMaskFieldValue(std::string& text)
{
    if (CGLogMaskKnownValues(text, false))
        return true;
    MaskRegistry& registry = TheMaskRegistry();
    std::shared_ptr<const Matcher> matcher;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (text.size() > kMaxMaskedValueLength || registry.unfitted.Overflowed())
            return false;
        bool unfitted = registry.unfitted.Contains(text);
        ForEachRun(text, [&](std::string_view run) { unfitted = unfitted || registry.unfitted.Contains(run); });
        if (unfitted) {
            text = kMask;
            return true;
        }
        matcher = registry.matcher;
    }
    if (matcher)
        matcher->Mask(text, false);
    return true;
}

void CGLogForgetMaskedValues()
{
    MaskRegistry& registry = TheMaskRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.values.clear();
    registry.seen.clear();
    registry.bytes = 0;
    registry.pieces = 0;
    registry.unfitted.Clear();
    registry.ownWords.clear();
    registry.matcher.reset();
    registry.published = ++registry.generation;
    registry.full.store(false, std::memory_order_release);
    registry.version.fetch_add(1, std::memory_order_release);
}
