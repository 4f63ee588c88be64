#pragma once
// Values the client masked in what it was handed (start-up text, a second
// start's hand-over, a deep link): text that comes back from outside (the
// page's own lines and commands, which may echo what the client handed it)
// shows them masked, since no shape tells that a page's text holds one. The
// client's own lines never pass through here: they show outside values by
// their shape where they are written (core/text/CommandRedaction.h).
//
// Values are matched as whole words: a kept "session" masks "session" and
// "session." but not "sessionId". Masking costs one atomic load while the
// matcher is unchanged and a pass over the text (an automaton, O(length))
// whatever was kept; adding, holding or forgetting values builds a new
// matcher and publishes it, outside the registry's one lock.
//
// Threads: every function here may be called on any thread. An adder or a
// holder returns once its values are masked for every thread's next text,
// whichever of two adders of one value kept it first.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The registry keeps for the whole run the values of what the page was
// handed (CGLogAddMaskedValues): a value dropped could come back unmasked in
// the page's next line. The latest start-up text's values are held beside
// them (CGLogHoldMaskedValues), masked at once since the page could be
// handed that text at any time; the next text's set replaces them unless
// the page was handed them, so hand-overs the page never sees do not add up.
// Both bounds count the values kept and the set held. Once a value does not
// fit, the registry is full and the page's lines are withheld instead
// (logged once). A start-up text holds a few values, each kept in a few
// written forms; these hold hundreds of texts handed to the page, and a
// matcher of at most some MB.
constexpr size_t kMaxMaskedValues = 4096;
constexpr size_t kMaxMaskedBytes = 64 * 1024;
// Once full, the values that do not fit are still known by 64-bit hashes of
// each whole and of each of its runs of 4 letters or digits (a page cuts or
// decodes a value into such runs), so that the client's own configuration
// line can show a field that is none of them (CGLogMaskFieldValue). A 5 KB
// sign-in code takes some hundred; these hold hundreds of texts past the
// bound, in a table of 1 MB. Past them, no field can be told safe.
constexpr size_t kMaxUnfittedValueHashes = 64 * 1024;
// A longer value is kept as its first this many bytes, matched as a start: a
// page's line holds at most 4 KB of text, so no line can hold more of it.
constexpr size_t kMaxMaskedValueLength = 4 * 1024;
// A page may echo any piece of a long value, its end or its middle, inside a
// word of its own: every run of this many bytes of a value at least this
// long is known by a 64-bit hash, and a line's runs that hash alike are
// masked wherever they stand. The whole value counts, past
// kMaxMaskedValueLength too; the hashes of at most kMaxMaskedPieces runs are
// kept (2 MB with the values, as much again in the published matcher's
// sorted table and 128 KB for its filter: some sixty 4 KB values), and a
// value whose runs do not fit fills the registry as any value that does not
// fit.
constexpr size_t kMaskedPieceBytes = 16;
constexpr size_t kMaxMaskedPieces = 256 * 1024;

// What is kept never changes the client's own words: a value shorter than
// this (a seat's "1", a region's "eu") stands in ordinary lines and is not
// kept, nor is one with no letter or digit ("=", a token's "==" padding) or
// one of the client's own words (CGLogIsOwnWord). A PIN's four digits are.
constexpr size_t kMinMaskedValueBytes = 4;

// The client's own vocabulary, in any case: log-level names, "true",
// "false", "init", its name and its addresses' schemes, and what CGLogAddOwnWords added (the page's command
// names). A start-up word such as "-verbosity TRACE" masks no line with it.
bool CGLogIsOwnWord(std::string_view word);
// Adds to that vocabulary and forgets any kept value among the words. Any
// thread; called at start-up before the start-up text is kept.
void CGLogAddOwnWords(const std::vector<std::string>& words);

// The bytes words are made of, for the registry's whole-word match: letters,
// digits, "_" and every byte of a multi-byte character. "." and "-" part
// words, so "SECRET." at a sentence's end is "SECRET" followed by ".".
bool CGLogIsWordByte(char c);

// Keeps `values` for the rest of the run (those above are skipped, repeated
// ones kept once, held ones kept from now on): what the page was handed.
// Publishes one matcher for them all; returns once they are masked.
void CGLogAddMaskedValues(const std::vector<std::string>& values);

// Holds `values` (skipped as above) as the latest start-up text's own set,
// replacing the set held before: its values that were not kept since (the
// page was never handed them) are no longer counted, and are forgotten.
// Returns once the new set is masked.
void CGLogHoldMaskedValues(const std::vector<std::string>& values);

// Masks with "****" every kept or held value that stands in `text` as whole
// words, and the end of the text when it is the start of one: any such end
// when `cut` (the caller cut the text there), one of at least 6 bytes
// otherwise (the page may have cut its own text). False when the registry is
// full and the text is not empty: the text cannot be shown safely and the
// caller withholds it.
bool CGLogMaskKnownValues(std::string& text, bool cut);

// True once a value did not fit (see above).
bool CGLogMaskedValuesFull();

// A page's short value that the client's own line shows (a configuration
// field), which stays whole when the registry is full: kept values masked in
// it as CGLogMaskKnownValues masks them (not cut), and once full "****" for
// a text that is, or holds as a run of 4 letters or digits, a value that did
// not fit. False when that cannot be told (full, and the text is longer than
// kMaxMaskedValueLength or those values outgrew their hashes' bound): the
// caller withholds the text.
bool CGLogMaskFieldValue(std::string& text);

// Forgets every kept and held value, every hash of a value that did not fit
// and every word CGLogAddOwnWords added: for tests, which share one process.
void CGLogForgetMaskedValues();
