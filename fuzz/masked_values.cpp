// The page's lines are masked by the values the client masked in what it
// handed out: any text, against any values a launcher chose. The automaton's
// masking equals a plain reading of the rule: every kept value that stands
// as whole words is masked, every 16-byte piece of a value wherever it
// stands, overlapping and touching ones as one, and the text's end when it
// starts a kept value (6 bytes or more unless cut). Held
// values mask as kept ones do. With the registry full, the values come
// after it filled (with those of the full-mode inputs before, since the
// last fill), and the text is read as a configuration field: "****" when it
// or one of its runs of 4 letters or digits is one of those values or their
// runs, else masked by the values kept before; nothing once those outgrew
// their bound.
//
// Input: byte 0's low bit says whether the text was cut, the next whether
// the values are held, the next whether the registry is full first; the
// rest is the values, one a line, then an empty line, then the text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log/CGLogMaskedValues.h"

namespace {

bool Word(const std::string& text, size_t at)
{
    return at < text.size() && CGLogIsWordByte(text[at]);
}

// Whether a value may start at `at`: a value that begins with a word's byte
// begins a word.
bool StartsAt(const std::string& text, const std::string& value, size_t at)
{
    return !CGLogIsWordByte(value.front()) || at == 0 || !Word(text, at - 1);
}

// Every run of a piece's length of the whole values, past their kept start too.
std::set<std::string> Pieces(const std::vector<std::string>& whole)
{
    std::set<std::string> pieces;
    for (const std::string& value : whole)
        for (size_t at = 0; at + kMaskedPieceBytes <= value.size(); ++at)
            pieces.insert(value.substr(at, kMaskedPieceBytes));
    return pieces;
}

std::string PlainMask(const std::string& text, const std::vector<std::string>& whole, bool cut,
                      const std::set<std::string>& pieces)
{
    // What the registry keeps of each: a longer value's start, matched as one.
    std::vector<std::string> values;
    for (const std::string& value : whole)
        values.push_back(value.substr(0, kMaxMaskedValueLength));
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t v = 0; v < values.size(); ++v) {
        const std::string& value = values[v];
        const bool open = whole[v].size() > kMaxMaskedValueLength;
        for (size_t at = 0; at + value.size() <= text.size(); ++at) {
            if (text.compare(at, value.size(), value) != 0 || !StartsAt(text, value, at))
                continue;
            const size_t end = at + value.size();
            if (!open && CGLogIsWordByte(value.back()) && Word(text, end))
                continue;
            found.emplace_back(at, end);
        }
    }
    // A value's piece wherever it stands, inside a word too.
    for (size_t at = 0; at + kMaskedPieceBytes <= text.size(); ++at)
        if (pieces.count(text.substr(at, kMaskedPieceBytes)) != 0)
            found.emplace_back(at, at + kMaskedPieceBytes);
    // The longest end of the text that starts a value: any when the text
    // was cut, else one of 6 bytes or more.
    for (size_t at = 0; at + (cut ? 1 : 6) <= text.size(); ++at) {
        const bool starts = std::any_of(values.begin(), values.end(), [&](const std::string& value) {
            return text.size() - at <= value.size() && value.compare(0, text.size() - at, text, at) == 0 &&
                   StartsAt(text, value, at);
        });
        if (starts) {
            found.emplace_back(at, text.size());
            break;
        }
    }
    std::sort(found.begin(), found.end());
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < found.size();) {
        size_t start = found[i].first;
        size_t end = found[i].second;
        for (++i; i < found.size() && found[i].first <= end; ++i)
            end = std::max(end, found[i].second);
        out.append(text, copied, start - copied);
        out += "****";
        copied = end;
    }
    out.append(text, std::min(copied, text.size()), std::string::npos);
    return out;
}

bool LetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Each run of 4 or more letters and digits of `text`.
std::vector<std::string> Runs(const std::string& text)
{
    std::vector<std::string> runs;
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        while (end < text.size() && LetterOrDigit(text[end]))
            ++end;
        if (end - at >= 4)
            runs.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return runs;
}

// Kept values that fill the registry's bytes exactly: one word each, with a
// shared start so the matcher stays small.
std::vector<std::string> FillValues()
{
    std::vector<std::string> fill;
    for (size_t n = 0; n < kMaxMaskedBytes / kMaxMaskedValueLength; ++n) {
        std::string value(kMaxMaskedValueLength - 4, 'F');
        value += std::to_string(1000 + n);
        fill.push_back(value);
    }
    return fill;
}

// The registry as full-mode inputs leave it: filled once (its largest
// matcher, which a run of inputs shares), and what each added since,
// remembered as the registry remembers what does not fit.
struct FullRegistry {
    bool filled = false;
    std::set<std::string> unfitted;

    void Remember(const std::string& value, const std::vector<std::string>& fill)
    {
        const std::string kept = value.substr(0, kMaxMaskedValueLength);
        if (std::find(fill.begin(), fill.end(), kept) != fill.end())
            return;
        unfitted.insert(kept);
        for (const std::string& text : {kept, value})
            for (const std::string& run : Runs(text))
                if (!CGLogIsOwnWord(run))
                    unfitted.insert(run);
    }
    // A field as the client's configuration line shows it.
    std::string Field(const std::string& text, const std::vector<std::string>& fill) const
    {
        bool holds = unfitted.count(text) != 0;
        for (const std::string& run : Runs(text))
            holds = holds || unfitted.count(run) != 0;
        static const std::set<std::string> fillPieces = Pieces(fill);
        return holds ? "****" : PlainMask(text, fill, false, fillPieces);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool cut = (data[0] & 1) != 0;
    const bool hold = (data[0] & 2) != 0;
    const bool full = (data[0] & 4) != 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = input.find("\n\n");
    if (split == std::string::npos)
        return 0;
    std::vector<std::string> values;
    for (size_t at = 0; at < split;) {
        const size_t end = std::min(input.find('\n', at), split);
        if (end > at)
            values.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    const std::string text = input.substr(split + 2);

    static const std::vector<std::string> fill = FillValues();
    static FullRegistry state;
    if (!full) {
        state.filled = false;
        CGLogForgetMaskedValues();
    } else if (!state.filled || state.unfitted.size() > kMaxUnfittedValueHashes) {
        CGLogForgetMaskedValues();
        CGLogAddMaskedValues(fill);
        state = FullRegistry{true, {}};
        values.insert(values.begin(), "FilledUp0");
    }
    hold ? CGLogHoldMaskedValues(values) : CGLogAddMaskedValues(values);
    // The registry keeps no value that could change the client's own words.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [](const std::string& value) {
                                    return value.size() < kMinMaskedValueBytes || CGLogIsOwnWord(value) ||
                                           std::none_of(value.begin(), value.end(), [](char c) {
                                               return std::isalnum(static_cast<unsigned char>(c)) != 0;
                                           });
                                }),
                 values.end());
    if (full) {
        for (const std::string& value : values)
            state.Remember(value, fill);
        std::string field = text;
        const bool told = CGLogMaskFieldValue(field);
        const bool tellable =
            text.size() <= kMaxMaskedValueLength && state.unfitted.size() <= kMaxUnfittedValueHashes;
        if (!CGLogMaskedValuesFull() || told != tellable)
            std::abort();
        if (told && field != state.Field(text, fill))
            std::abort();
        return 0;
    }
    std::string masked = text;
    if (!CGLogMaskKnownValues(masked, cut))
        std::abort(); // a fuzz input is far within the bounds
    if (masked != PlainMask(text, values, cut, Pieces(values)))
        std::abort();
    return 0;
}
