#include "core/text/CommandRedaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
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

// Text that starts as an address does, with a scheme, and has something
// after the scheme's ":" ("Host:" alone is a word, not an address).
bool StartsAsAddress(std::string_view text)
{
    const size_t scheme = SchemeLength(text);
    return scheme > 0 && scheme + 2 <= text.size() && text[scheme + 1] != '"' &&
           !IsArgumentSeparator(text[scheme + 1]);
}

// Where the first address in `text` starts: at its start or after a
// character no scheme holds ("--front-end=quorvella:join", "\"https://").
size_t AddressStart(std::string_view text)
{
    for (size_t at = 0; at < text.size(); ++at) {
        if ((at == 0 || !IsSchemeCharacter(text[at - 1])) && StartsAsAddress(text.substr(at)))
            return at;
    }
    return std::string_view::npos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One level of percent-encoding undone; a "%" that starts no pair stays.
std::string PercentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// How many levels of percent-encoding are looked through for an address or a
// name=value pair: a link passed through a redirect or two is encoded as
// many times ("https%253A%252F%252F" is "https://" encoded twice).
constexpr int kMaxEncodingLevels = 4;
constexpr char kHidden[] = "?...";

bool EndsWithHidden(const std::string& text)
{
    const size_t n = sizeof kHidden - 1;
    return text.size() >= n && text.compare(text.size() - n, n, kHidden) == 0;
}

// The position of the "=" of a name=value pair: a "=" or an encoded one
// ("%3D", "%253D"); npos when there is none.
size_t PairEquals(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=')
            return i;
        if (text[i] == '%') {
            size_t j = i + 1;
            while (j + 1 < text.size() && text[j] == '2' && text[j + 1] == '5')
                j += 2;
            if (j + 1 < text.size() && text[j] == '3' && (text[j + 1] == 'd' || text[j + 1] == 'D'))
                return i;
        }
    }
    return std::string_view::npos;
}

bool IsLoggableKey(const std::string& key);

bool IsSwitchCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// Text before an address, or a whole argument with none, as a log line
// shows it: a switch's name ("-x=", "--front-end=") as it is, its value as a
// text of its own; a bare name=value ("token=...", "TOKEN%3D...") with its
// value masked unless the name is one of the keys whose values hold nothing
// secret, as a command's are.
std::string ShownPairs(const std::string& text)
{
    const size_t quotes = text.find_first_not_of('"');
    if (quotes == std::string::npos)
        return text;
    if (text[quotes] == '-') {
        // A switch's name is a plain word; anything else before an "="
        // (encoded or not) is read as a pair's name instead.
        const size_t value = text.find('=');
        const std::string_view name =
            std::string_view(text).substr(quotes, value == std::string::npos ? 0 : value - quotes);
        if (value != std::string::npos && std::all_of(name.begin(), name.end(), IsSwitchCharacter)) {
            std::string shown = text.substr(0, value + 1) + ShownPairs(text.substr(value + 1));
            // A value masked inside the switch's quotes closes them.
            if (shown != text && std::count(shown.begin(), shown.end(), '"') % 2 == 1)
                shown += '"';
            return shown;
        }
    }
    const size_t equals = PairEquals(text);
    if (equals == std::string::npos)
        return text;
    const std::string name = text.substr(quotes, equals - quotes);
    std::string shown = text.substr(0, equals);
    // A loggable key's value is shown when it is one plain word: an encoded
    // mark, a quote or a blank could start the next pair inside it.
    const std::string value = text.substr(equals + 1);
    if (text[equals] == '=' && IsLoggableKey(name) && value.find_first_of("%\"\t \r\n") == std::string::npos) {
        shown += '=' + LoggableFieldValue(value);
    } else {
        shown += '=';
        shown += kMask;
        // The mask ran to the argument's end, over any quote closing it.
        if (std::count(shown.begin(), shown.end(), '"') % 2 == 1)
            shown += '"';
    }
    return shown;
}

// The address found in one level of an argument's encoding, and the text
// before it.
struct FoundAddress {
    std::string text;   // the argument at the level the address was found
    size_t start;
    bool decoded;
};

std::optional<FoundAddress> FindAddress(const std::string& argument)
{
    std::string level = argument;
    for (int depth = 0; depth <= kMaxEncodingLevels; ++depth) {
        const size_t start = AddressStart(level);
        if (start != std::string::npos)
            return FoundAddress{level, start, depth > 0};
        std::string next = PercentDecoded(level);
        if (next == level)
            break;
        level = std::move(next);
    }
    return std::nullopt;
}

// One argument with an address in it: the address, from its scheme to the
// first quote or separator, is shown as URLForLog shows it, and anything of
// the argument after it (a blank inside quotes, say) is hidden as a query is.
// An address found only once percent-encoding is undone is shown decoded,
// cut the same way. The shown argument closes any quote it opened, so the
// arguments after it stay as they were.
std::string AddressArgumentForLog(const std::string& argument)
{
    const std::optional<FoundAddress> found = FindAddress(argument);
    if (!found)
        return ShownPairs(argument);
    const std::string& text = found->text;
    const size_t start = found->start;
    // A control byte (an encoded one, undone) ends the address as a blank does.
    auto ends = [](char c) {
        return c == '"' || IsArgumentSeparator(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    };
    size_t end = start;
    while (end < text.size() && !ends(text[end]))
        ++end;
    std::string address = text.substr(start, end - start);
    const bool moreAfter = text.find_first_not_of('"', end) != std::string::npos;
    if (moreAfter) {
        // An address cut short may be user information or a path parameter
        // whose rest follows: only a whole authority is shown.
        const std::optional<ParsedAddress> parsed = ParseAddress(address);
        const size_t schemeEnd = SchemeLength(address) + 1;
        if (parsed && !parsed->hasAuthority)
            address = address.substr(0, schemeEnd);
        else if (parsed && parsed->path.empty() && !parsed->hasQuery && !parsed->hasFragment)
            address = address.substr(0, schemeEnd + 2);
    }
    // What comes before the address is read as an argument of its own: it
    // may hold a pair, or an address only a deeper level of encoding shows
    // (each reading is of a shorter text, so this ends). When anything of
    // it is hidden, so is the rest.
    const std::string before = text.substr(0, start);
    std::string shown = AddressArgumentForLog(before);
    if (shown != before) {
        // A masked value ("****", or a loggable key's "***") already runs to
        // the argument's end; an address shown says that more is hidden,
        // inside any quote that closes it.
        if (shown.find("***") == std::string::npos) {
            if (!shown.empty() && shown.back() == '"')
                shown.pop_back();
            if (!EndsWithHidden(shown))
                shown += kHidden;
            if (std::count(shown.begin(), shown.end(), '"') % 2 == 1)
                shown += '"';
        }
        return shown;
    }
    if (found->decoded) {
        // Encoded control bytes stay out of the line, and so do quotes,
        // which would pair with others than they did here: both are shown
        // as blanks, which end an address as they did, so a second reading
        // of the line finds what this one did.
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"')
                c = ' ';
    }
    shown += URLForLog(address);
    if (moreAfter && !EndsWithHidden(shown))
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

bool IsLoggableKey(const std::string& key) { return LoggableKeys().count(key) != 0; }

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
