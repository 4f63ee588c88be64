/*
 * Builds and parses the short texts that stand in for a page's call, pairing each writer with a
 * reader. Numbers go out through std::to_string and come back through ReadNumber, which accepts
 * nothing but decimal digits up to the end of the text. A reader sets its outputs only after the
 * entire form has matched.
 */
#include "app/ShapedCommand.h"

#include <limits>

namespace {

constexpr std::string_view kCutTextKey = "&textBytes=";

// The digits of a whole decimal number, or false (empty, other bytes, or
// more than 64 bits).
template <typename Text>
bool ReadNumber(const Text& text, size_t at, uint64_t* number)
{
    if (at >= text.size())
        return false;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const auto digit = text[at];
        if (digit < '0' || digit > '9')
            return false;
        const uint64_t add = static_cast<uint64_t>(digit - '0');
        // Tested before multiplying, so value never wraps. With value 1844674407370955161, a next
        // digit of 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - add) / 10)
            return false;
        value = value * 10 + add;
    }
    *number = value;
    return true;
}

}  // namespace

std::string ShapedCommand(std::string_view command, std::string_view key, uint64_t number)
{
    return std::string(command.substr(0, command.find_first_of("?&="))) + "?" + std::string(key) + "=" +
           std::to_string(number);
}

bool ReadShapedCommand(const std::u16string& command, std::string_view key, uint64_t* number)
{
    const size_t query = command.find_first_of(u"?&=");
    if (query == std::u16string::npos || command[query] != u'?')
        return false;
    size_t at = query + 1;
    for (char c : key)
        if (at >= command.size() || command[at++] != static_cast<char16_t>(c))
            return false;
    if (at >= command.size() || command[at++] != u'=')
        return false;
    return ReadNumber(command, at, number);
}

std::string CutTextCommand(std::string_view text, size_t keep)
{
    return std::string(text.substr(0, keep)) + std::string(kCutTextKey) + std::to_string(text.size());
}

bool ReadCutTextCommand(std::string_view text, std::string_view* cut, uint64_t* wholeBytes)
{
    const size_t at = text.rfind(kCutTextKey);
    uint64_t whole = 0;
    // The cut must have removed something: "ab&textBytes=3" is accepted because 3 exceeds the 2
    // bytes left, and "ab&textBytes=2" is not.
    if (at == std::string_view::npos || !ReadNumber(text, at + kCutTextKey.size(), &whole) || whole <= at)
        return false;
    *cut = text.substr(0, at);
    *wholeBytes = whole;
    return true;
}
