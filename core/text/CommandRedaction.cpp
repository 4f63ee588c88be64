#include "core/text/CommandRedaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

namespace {

// The value is a sign-in code: whoever reads the log could sign in with it.
constexpr const char kSecretSwitch[] = "-AUTH_PASSWORD=";
constexpr const char kMask[] = "****";
constexpr const char kArgumentSeparators[] = "\t \r\n";

bool IsArgumentSeparator(char c) { return c != '\0' && std::strchr(kArgumentSeparators, c) != nullptr; }

// One argument as it will be shown: the sign-in code runs to the argument's
// end, so a quoted code with blanks in it is hidden whole. The mask keeps the
// argument's quotes balanced, and a value of quotes only is no code.
std::string MaskSignInCode(const std::string& argument)
{
    const size_t found = argument.find(kSecretSwitch);
    if (found == std::string::npos)
        return argument;
    const size_t valueStart = found + sizeof kSecretSwitch - 1;
    const std::string_view value = std::string_view(argument).substr(valueStart);
    if (value.find_first_not_of('"') == std::string_view::npos)
        return argument;
    std::string masked = argument.substr(0, valueStart) + kMask;
    if (std::count(value.begin(), value.end(), '"') % 2 == 1)
        masked += '"';
    return masked;
}

bool IsSchemeCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// One argument with an address in it: the address, from its scheme to the
// first quote or separator, is shown as URLForLog shows it, and anything of
// the argument after it (a blank inside quotes, say) is hidden as a query is.
// The shown argument closes any quote it opened, so the arguments after it
// stay as they were.
std::string AddressArgumentForLog(const std::string& argument)
{
    const size_t separator = argument.find("://");
    if (separator == std::string::npos)
        return argument;
    size_t start = separator;
    while (start > 0 && IsSchemeCharacter(argument[start - 1]))
        --start;
    size_t end = start;
    while (end < argument.size() && argument[end] != '"' && !IsArgumentSeparator(argument[end]))
        ++end;
    std::string_view address = std::string_view(argument).substr(start, end - start);
    const bool moreAfter = argument.find_first_not_of('"', end) != std::string::npos;
    // An authority cut short may be user information whose rest follows.
    const size_t hostStart = separator - start + 3;
    if (moreAfter && address.find_first_of("/?#", hostStart) == std::string_view::npos)
        address = address.substr(0, hostStart);
    std::string shown = argument.substr(0, start) + URLForLog(address);
    constexpr std::string_view kHidden = "?...";
    if (moreAfter && (shown.size() < kHidden.size() || shown.compare(shown.size() - kHidden.size(), kHidden.size(),
                                                                     kHidden) != 0))
        shown += kHidden;
    if (std::count(shown.begin(), shown.end(), '"') % 2 == 1)
        shown += '"';
    return shown;
}

// Query keys whose values may be logged; every other value is masked.
const std::set<std::string>& LoggableKeys()
{
    static const std::set<std::string> keys = {
        "level", "control", "mode", "requestId", "slot", "region", "dpadPreference", "rumble", "transparency",
        "deadzone", "volume", "cancel", "timeout", "position", "language", "environment", "buildNumber",
        "buildHash", "logLevel", "appear", "show", "disappear", "autorelease", "challengeStyle", "role",
        "waitForStart", "noVblank", "metricsFormat",
    };
    return keys;
}

std::string RedactWholeCommand(const std::string& command)
{
    const size_t cut = command.find_first_of("?&=");
    if (cut == std::string::npos)
        return command;
    const std::set<std::string>& loggable = LoggableKeys();
    std::string out = command.substr(0, cut);
    // The command part is followed by its query: key=value pairs joined by
    // "&" or "?", the two marks before which the handlers' parameter reader
    // starts a key ("slot=2?token=..." holds a token).
    size_t at = cut;
    while (at < command.size()) {
        const char separator = command[at];
        size_t end = command.find_first_of("&?", at + 1);
        if (end == std::string::npos)
            end = command.size();
        const std::string pair = command.substr(at + 1, end - at - 1);
        const size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        out += separator == '=' ? '?' : separator;
        const bool ownValue = separator == '=' && at == cut;
        if (!ownValue && equals == std::string::npos) {
            out += loggable.count(key) ? key : "***";
        } else if (!ownValue && loggable.count(key)) {
            out += pair;
        } else {
            // The reader takes a value up to the next "&" only, so a masked
            // value hides any "?key=" after it too ("sas=S?region=x": x is
            // part of the signature).
            out += ownValue ? "***" : key + "=***";
            end = command.find('&', at + 1);
            if (end == std::string::npos)
                end = command.size();
        }
        at = end;
    }
    return out;
}

}  // namespace

std::string RedactCommandForLog(const std::string& command)
{
    // A page in a loop sends commands of any size: a line shows their start.
    return ShortenedForLog(RedactWholeCommand(command), kMaxCommandLogBytes);
}

std::string ShortenedForLog(std::string text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t keep = maxBytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;   // never half a UTF-8 character
    const size_t total = text.size();
    text.resize(keep);
    text += "... (" + std::to_string(total) + " bytes)";
    return text;
}

std::string MaskStartupParamsForLog(const std::string& params)
{
    std::string out;
    size_t at = 0;
    while (at < params.size()) {
        const size_t start = params.find_first_not_of(kArgumentSeparators, at);
        out.append(params, at, std::min(start, params.size()) - at);
        if (start == std::string::npos)
            break;
        // Separators inside double quotes belong to the argument; a quote left
        // open runs to the end, so nothing after it is shown unmasked.
        size_t end = start;
        bool inQuotes = false;
        for (; end < params.size(); ++end) {
            if (params[end] == '"')
                inQuotes = !inQuotes;
            else if (!inQuotes && IsArgumentSeparator(params[end]))
                break;
        }
        // The address first: what it shows of a code is masked after it.
        out += MaskSignInCode(AddressArgumentForLog(params.substr(start, end - start)));
        at = end;
    }
    return out;
}

std::string LoggableFieldValue(const std::string& value)
{
    return value.find_first_of("?&=") == std::string::npos ? value : "***";
}

std::string RedactedCommandValue(const std::u16string& command, const char16_t* key)
{
    const std::string value = WideToUTF8(GetURLParameter(command, key));
    if (value.empty())
        return value;
    return LoggableKeys().count(WideToUTF8(key)) ? LoggableFieldValue(value) : "***";
}
