#include "core/text/CommandRedaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/log/CGLogMaskedValues.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

namespace {

constexpr char kMask[] = "****";
constexpr char kArgumentSeparators[] = "\t \r\n";

bool IsArgumentSeparator(char c) { return c != '\0' && std::strchr(kArgumentSeparators, c) != nullptr; }

// A character of a name (an option's, a parameter's) or of a word a masked
// value is remembered by: what no address, pair or quote is marked with.
bool IsNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsName(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsNameCharacter); }

bool IsLoggableKey(const std::string& key);

// What a value shown whole is.
enum class ValueKind {
    Secret,    // anything else: masked
    Text,      // a level, a name, a path on disk: shown when plain (IsPlainValue)
    Server,    // host[:port]: shown as an address's authority is
    Address,   // shown as every address is
};

// The client's options and start-up parameters whose values hold nothing
// secret (app/ClientOptions.cpp, and what the front end and the Epic sign-in
// read from the start-up text). "-AUTH_PASSWORD=" is the sign-in code itself.
struct ShownOption {
    const char* name;
    ValueKind kind;
};
constexpr ShownOption kShownOptions[] = {
    {"--front-end", ValueKind::Address},  {"--log-file", ValueKind::Text}, {"--log-level", ValueKind::Text},
    {"--browser", ValueKind::Text},       {"-localServer", ValueKind::Server},
    {"-AUTH_TYPE", ValueKind::Text},  // how the code is to be read ("exchangecode"), not the code
};

// The session URL keys whose values the session's own line shows
// (session/facade/NativeAC.cpp): a deep link may start a session.
bool IsSessionKey(std::string_view key)
{
    static constexpr std::string_view kKeys[] = {"server",    "port",        "gameId",       "frameRate",
                                                 "noaudio",   "novideo",     "showLagGraph", "showControllerDebug",
                                                 "controlEdit"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// An option's name with its dashes ("-x", "--x") or a parameter's name.
ValueKind KindOfValue(std::string_view name)
{
    for (const ShownOption& option : kShownOptions)
        if (name == option.name)
            return option.kind;
    const std::string key(name.substr(std::min(name.find_first_not_of('-'), name.size())));
    return IsLoggableKey(key) || IsSessionKey(key) ? ValueKind::Text : ValueKind::Secret;
}

// A value shown whole is one word (what follows a blank in a quoted run may
// be another argument, a secret among them) and holds nothing through which
// an address carries a secret: user information, a query, an encoded mark, a
// nested address.
bool IsPlainValue(std::string_view value)
{
    const auto control = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; };
    return value.find_first_of("\"@%?#&=") == std::string_view::npos &&
           value.find("://") == std::string_view::npos && std::none_of(value.begin(), value.end(), control);
}

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// How many levels of percent-encoding a page's word is looked through: a
// link passed through a redirect or two is encoded as many times.
constexpr int kMaxEncodingLevels = 4;

std::string FullyDecoded(std::string_view text)
{
    std::string level(text);
    for (int depth = 0; depth < kMaxEncodingLevels; ++depth) {
        std::string next = URLDecode(level);
        if (next == level)
            break;
        level = std::move(next);
    }
    return level;
}

// Reads one argument (start-up) or one word (a page's text) and says how a
// log line may show it. In start-up text every value is masked unless its
// name is one whose values hold nothing secret, and what is masked is kept
// (CGLogAddMaskedValue) for the lines after it; a page's plain words are
// shown, since no shape tells a page's secret from its prose.
class Shaper {
public:
    explicit Shaper(bool page) : m_page(page) {}

    std::string Word(std::string_view word);
    // Keeps what the argument showed masked: each value masked, and each
    // word of the argument (as written, without its quotes, and decoded)
    // the shown text does not hold.
    void Remember(std::string_view written, std::string_view bare, std::string_view shown);

private:
    std::string Masked(std::string_view value);
    std::string Value(std::string_view name, std::string_view value);
    std::string Address(std::string_view address);
    std::string Query(std::string_view query);

    bool m_page;
    std::vector<std::string> m_masked;
};

// A word some reader takes for an address with a host: a scheme a browser
// reads one after with or without "//" (HasSpecialScheme), a deep link or a
// local page with "//", a "//host" of its own, or user information before a
// host. Another scheme is no shape known to hold nothing secret: what stands
// where a scheme would may be a secret a quote glued to what follows it.
bool IsAddressWord(std::string_view word)
{
    const size_t scheme = SchemeLength(word);
    const bool route = (HasScheme(word, "quorvella") || IsLocalAddress(word)) && word.compare(scheme + 1, 2, "//") == 0;
    const bool hierarchical = HasSpecialScheme(word) || route;
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    const bool slashes = word.size() >= 2 && slash(word[0]) && slash(word[1]);
    const size_t at = word.find('@');
    return hierarchical || slashes || (at != std::string_view::npos && at < word.find_first_of("/?#"));
}

std::string PageTextForLog(std::string_view text);

std::string Shaper::Word(std::string_view word)
{
    if (word.empty())
        return std::string();
    if (m_page && URLDecode(word) != word) {
        // What a page encoded is read as it decodes (each level is shorter).
        return PageTextForLog(FullyDecoded(word));
    }
    const size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    // An option's name ("-x", "--x") is shown, with or without a value.
    if (word[0] == '-' && IsName(name)) {
        if (equals == std::string_view::npos)
            return std::string(word);
        return std::string(name) + '=' + Value(name, word.substr(equals + 1));
    }
    if (IsAddressWord(word)) {
        // What shows too little to read as an address again shows nothing.
        const std::string shown = Address(word);
        return IsAddressWord(shown) ? shown : Masked(word);
    }
    // "name:value": a name no browser reads a host after, which may itself
    // be a secret (the value after "-password"), as the value may be.
    if (SchemeLength(word) > 0)
        return m_page ? URLForLog(word) : Masked(word);
    // A pair shows its name only where its value could be shown: an unlisted
    // "name" may itself be a secret, as a token's base64 padding makes one.
    if (equals != std::string_view::npos) {
        if (IsName(name) && KindOfValue(name) != ValueKind::Secret)
            return std::string(name) + '=' + Value(name, word.substr(equals + 1));
        return Masked(word);
    }
    // A word of its own: a value after an option or a name, a header's
    // credentials.
    return m_page ? std::string(word) : Masked(word);
}

std::string Shaper::Masked(std::string_view value)
{
    if (value.empty())
        return std::string();
    if (!m_page)
        m_masked.emplace_back(value);
    return kMask;
}

std::string Shaper::Value(std::string_view name, std::string_view value)
{
    if (value.empty())
        return std::string();
    switch (KindOfValue(name)) {
    case ValueKind::Text: return IsPlainValue(value) ? std::string(value) : Masked(value);
    case ValueKind::Server: {
        // An authority on its own: "host:port" is no scheme and its value.
        std::string shown = URLForLog("//" + std::string(value));
        return shown.compare(0, 2, "//") == 0 ? shown.substr(2) : shown;
    }
    case ValueKind::Address: return Address(value);
    case ValueKind::Secret: break;
    }
    return Masked(value);
}

// The address as URLForLog shows it, and its query's parameter names, each
// with its value when the name is one whose values are shown.
std::string Shaper::Address(std::string_view address)
{
    const size_t query = address.find_first_of("?#");
    if (query == std::string_view::npos || address[query] == '#')
        return URLForLog(address);
    std::string shown = URLForLog(address.substr(0, query));
    // The query follows what is hidden of the path, which reads as a path
    // again: a second reading shows what this one did.
    if (EndsWith(shown, "?..."))
        shown[shown.size() - 4] = '/';
    const size_t fragment = std::min(address.find('#', query), address.size());
    shown += '?';
    shown += Query(address.substr(query + 1, fragment - query - 1));
    if (fragment < address.size())
        shown += "#...";
    return shown;
}

// Pairs joined by "&" or "?", the two marks before which the client's
// parameter reader starts a key.
std::string Shaper::Query(std::string_view query)
{
    std::string shown;
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find_first_of("&?", at), query.size());
        const std::string_view pair = query.substr(at, end - at);
        const size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        if (pair == "...")
            shown += pair;  // the mark of what an earlier reading hid
        else if (!IsName(name))
            shown += Masked(pair);
        else if (equals == std::string_view::npos)
            shown += KindOfValue(name) == ValueKind::Secret ? Masked(pair) : std::string(pair);
        else
            shown += std::string(name) + '=' + Value(name, pair.substr(equals + 1));
        if (end < query.size())
            shown += query[end];
        at = end + 1;
    }
    return shown;
}

// Runs of name characters: the words a shown text holds, and those a
// masked value is known by in later lines, since the page may quote, escape
// or cut what surrounds them. With `valuesOnly`, a word that names a value
// (followed by "=" or ":" and a value: "session=x", "user:x") or a host
// (after "@" or "//") is left out, since masking it would mask the next
// line's "sessionId" or host; the whole masked value is kept all the same.
std::vector<std::string_view> WordsOf(std::string_view text, bool valuesOnly)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = static_cast<size_t>(
            std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), IsNameCharacter) - text.begin());
        size_t end = start;
        while (end < text.size() && IsNameCharacter(text[end]))
            ++end;
        const bool name = end + 1 < text.size() && (text[end] == '=' || text[end] == ':') &&
                          IsNameCharacter(text[end + 1]);
        const bool host =
            (start > 0 && text[start - 1] == '@') || (start > 1 && text.compare(start - 2, 2, "//") == 0);
        if (end > start && !(valuesOnly && (name || host)))
            words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// A masked value in the forms a later line may carry it: as written, as a
// JSON text escapes it (a message to the page), percent-encoded and decoded.
void RememberMasked(std::string_view value)
{
    CGLogAddMaskedValue(value);
    const std::string escaped = JSONEscape(value, false);
    if (escaped != value)
        CGLogAddMaskedValue(escaped);
    const std::string encoded = URLEncode(value);
    if (encoded != value)
        CGLogAddMaskedValue(encoded);
    const std::string decoded = FullyDecoded(value);
    if (decoded != value)
        CGLogAddMaskedValue(decoded);
}

void Shaper::Remember(std::string_view written, std::string_view bare, std::string_view shown)
{
    if (m_page)
        return;
    for (const std::string& value : m_masked)
        RememberMasked(value);
    m_masked.clear();
    const std::vector<std::string_view> words = WordsOf(shown, false);
    const std::unordered_set<std::string_view> kept(words.begin(), words.end());
    const std::string decoded = FullyDecoded(bare);
    for (const std::string_view text : {written, bare, std::string_view(decoded)})
        for (const std::string_view word : WordsOf(text, true))
            if (word.size() >= kMinMaskedValueBytes && kept.count(word) == 0)
                RememberMasked(word);
}

// One start-up argument, quotes and all: what the quotes enclose is read
// without them, and the shown argument has its quotes in pairs, where the
// argument opened them, so the arguments after it read as they did.
std::string StartupArgumentForLog(std::string_view argument, Shaper& shaper)
{
    std::string bare;
    for (char c : argument)
        if (c != '"')
            bare += c;
    if (bare.empty())
        return std::string(argument);
    const std::string shown = shaper.Word(bare);
    shaper.Remember(argument, bare, shown);
    const size_t quote = argument.find('"');
    if (quote == std::string_view::npos)
        return shown;
    const std::string_view before = argument.substr(0, quote);
    if (shown.compare(0, before.size(), before) == 0)
        return shown.substr(0, before.size()) + '"' + shown.substr(before.size()) + '"';
    return '"' + shown + '"';
}

// The page's text cut into words at blanks, quotes and brackets, which are
// shown as they are: what the page quotes is read word by word.
std::string PageTextForLog(std::string_view text)
{
    static constexpr char kBreaks[] = "\t \r\n\"'{}[](),<>";
    Shaper shaper(true);
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && (text[end] == '\0' || std::strchr(kBreaks, text[end]) == nullptr))
            ++end;
        out += shaper.Word(text.substr(at, end - at));
        if (end < text.size())
            out += text[end];
        at = end + 1;
    }
    return out;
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
    Shaper shaper(false);
    std::string out;
    size_t at = 0;
    while (at < params.size()) {
        const size_t start = params.find_first_not_of(kArgumentSeparators, at);
        out.append(params, at, std::min(start, params.size()) - at);
        if (start == std::string::npos)
            break;
        // Separators inside double quotes belong to the argument; a quote left
        // open runs to the end.
        size_t end = start;
        bool inQuotes = false;
        for (; end < params.size(); ++end) {
            if (params[end] == '"')
                inQuotes = !inQuotes;
            else if (!inQuotes && IsArgumentSeparator(params[end]))
                break;
        }
        out += StartupArgumentForLog(std::string_view(params).substr(start, end - start), shaper);
        at = end;
    }
    return out;
}

std::string MaskPageTextForLog(const std::string& text) { return PageTextForLog(text); }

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
