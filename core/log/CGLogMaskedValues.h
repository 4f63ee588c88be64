#pragma once
// Values a log line showed masked once (a sign-in code, a deep link's token):
// every later line that carries one shows it masked too, whoever writes it
// (the page echoing its deep link, a record of it on its way to the event
// hub), since no shape tells that a page's own text holds one. The log
// applies it to each line's text before any destination sees the line.
// Any thread.
#include <cstddef>
#include <string>
#include <string_view>

// A value shorter than this is not kept: words that short ("true", "1234",
// "eu") stand in ordinary lines, which masking them would leave unreadable,
// and the line that masked the value first still masks it whatever its length.
constexpr size_t kMinMaskedValueBytes = 6;

// The registry keeps the newest values within both bounds, dropping the
// oldest first: a start-up line holds a few secrets, each kept in a few
// written forms and by its words, so this keeps those of several starts and
// hand-overs, while a hand-over of any size cannot grow it. A longer value
// than kMaxMaskedValueLength is not kept (its words may be, one by one).
constexpr size_t kMaxMaskedValues = 256;
constexpr size_t kMaxMaskedBytes = 16 * 1024;
constexpr size_t kMaxMaskedValueLength = 4 * 1024;

// Keeps `value` for CGLogMaskKnownValues.
void CGLogAddMaskedValue(std::string_view value);

// Masks with "****", in `text` from `from` on, every kept value, and the end
// of the text when it is the start of one of at least kMinMaskedValueBytes
// (the page cut its line there). Costs one atomic load while nothing is kept,
// and a pass over the text with a table look-up per byte otherwise.
void CGLogMaskKnownValues(std::string& text, size_t from = 0);

// Forgets every kept value: for tests, which share one process.
void CGLogForgetMaskedValues();
