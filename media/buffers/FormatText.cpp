/*
 * Reads comma-separated text into 64-bit integers for callers that parse format records.
 * SplitFormatFields cuts the text at its bounds and commas, and passes each non-empty piece it has
 * room for to ReadDecimal.
 */
#include "media/buffers/FormatText.h"

#include <limits>

namespace {

int64_t ReadDecimal(std::string_view field)
{
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\r' ||
                                field[i] == '\v' || field[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // Saturating keeps an absurd value absurd (and rejected) instead of
    // letting it wrap into range.
    constexpr int64_t kLimit = int64_t{1} << 40;
    int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        // Once the value reaches 2^40, further digits are consumed but not added, so the sum stays
        // far below the int64 limit.
        if (value < kLimit)
            value = value * 10 + (field[i] - '0');
    }
    // The result always fits 32 bits: "3000000000" reads as 2147483647 and "-3000000000" as
    // -2147483648.
    if (value > std::numeric_limits<int32_t>::max())
        value = negative ? int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
    else if (negative)
        value = -value;
    return value;
}

}  // namespace

int SplitFormatFields(std::string_view text, int64_t* fields, int maxFields)
{
    // The text is a C string on the wire: it ends at a zero byte.
    const size_t end = text.find('\0');
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    if (text.size() > kFormatTextMaxChars)
        text = text.substr(0, kFormatTextMaxChars);
    int count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos)
            comma = text.size();
        if (comma > pos) {
            if (count < maxFields)
                fields[count] = ReadDecimal(text.substr(pos, comma - pos));
            // Counting goes one past the array. With maxFields 8, a ninth field is not stored but
            // makes the result 9.
            ++count;
            if (count > maxFields)
                return count;
        }
        pos = comma + 1;
    }
    return count;
}
