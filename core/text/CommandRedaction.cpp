#include "core/text/CommandRedaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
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
    Text,      // a name, a path on disk: shown when plain (IsPlainValue)
    Choice,    // one of its option's listed values, in any case
    Server,    // host[:port]: shown as an address's authority is
    Address,   // an address with a scheme: shown as every address is
};

// The client's options and start-up parameters whose values hold nothing
// secret (app/ClientOptions.cpp, and what the front end and the Epic sign-in
// read from the start-up text), each with what its value may be.
// "-AUTH_PASSWORD=" is the sign-in code itself.
struct ShownOption {
    const char* name;
    ValueKind kind;
    std::initializer_list<std::string_view> choices;
};
const ShownOption kShownOptions[] = {
    {"--front-end", ValueKind::Address, {}},
    {"--log-file", ValueKind::Text, {}},
    {"--log-level", ValueKind::Choice, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    {"--browser", ValueKind::Choice, {"webkit", "chromium"}},
    {"-localServer", ValueKind::Server, {}},
    // How the code is to be read, not the code: the sign-in's credential types.
    {"-AUTH_TYPE", ValueKind::Choice,
     {"exchangecode", "password", "persistentauth", "devicecode", "developer", "refreshtoken", "accountportal",
      "externalauth"}},
};

// Every option the client or its sign-in reads, and those a launcher starts
// it with: a word after an option word is that option's value unless it is
// one of these (a token may well begin with "-").
constexpr std::string_view kKnownOptions[] = {
    "-h",          "--help",          "--front-end", "--log-file",  "--log-level",  "--browser",
    "-localServer", "-AUTH_LOGIN",    "-AUTH_PASSWORD", "-AUTH_TYPE", "-EpicPortal", "-epicapp",
    "-epicenv",    "-epicusername",   "-epicuserid", "-epiclocale", "-epicsandboxid", "-epicdeploymentid",
};

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsKnownOption(std::string_view word)
{
    const std::string_view name = word.substr(0, word.find('='));
    return std::any_of(std::begin(kKnownOptions), std::end(kKnownOptions),
                       [&](std::string_view known) { return EqualIgnoringCase(known, name); });
}

// How many bytes at the start of a text are a known option's name, dashes
// and all, when what follows is no character of a plain name: the client's
// own word before the mark that glues a value to it
// ("-localServer\xEF\xBC\x9AVALUE"), not part of the value.
size_t KnownOptionPrefixLength(std::string_view text)
{
    const size_t end = static_cast<size_t>(std::find_if(text.begin(), text.end(), [](char c) {
                                               return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' &&
                                                      c != '_';
                                           }) -
                                           text.begin());
    return end > 1 && text[0] == '-' && IsKnownOption(text.substr(0, end)) ? end : 0;
}

// An option's name in plain ASCII ("-verbose", "--no-sound"), which no
// blank-like mark joins to a value.
bool IsPlainOptionName(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// The session URL keys whose values the session's own line shows
// (session/facade/NativeAC.cpp): a deep link may start a session.
bool IsSessionKey(std::string_view key)
{
    static constexpr std::string_view kKeys[] = {"server",    "port",        "gameId",       "frameRate",
                                                 "noaudio",   "novideo",     "showLagGraph", "showControllerDebug",
                                                 "controlEdit"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

const ShownOption* ShownOptionNamed(std::string_view name)
{
    for (const ShownOption& option : kShownOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

// An option's name with its dashes ("-x", "--x") or a parameter's name.
ValueKind KindOfValue(std::string_view name)
{
    if (const ShownOption* option = ShownOptionNamed(name))
        return option->kind;
    const std::string key(name.substr(std::min(name.find_first_not_of('-'), name.size())));
    return IsLoggableKey(key) || IsSessionKey(key) ? ValueKind::Text : ValueKind::Secret;
}

bool IsChoiceOf(std::string_view name, std::string_view value)
{
    const ShownOption* option = ShownOptionNamed(name);
    return option && std::any_of(option->choices.begin(), option->choices.end(), [&](std::string_view choice) {
               return choice.size() == value.size() &&
                      std::equal(choice.begin(), choice.end(), value.begin(), [](char a, char b) {
                          return a == std::tolower(static_cast<unsigned char>(b));
                      });
           });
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
// name is one whose values hold nothing secret, and what is masked is
// collected for the caller to keep (StartupParamsShape::masked); a page's
// plain words are shown, since no shape tells a page's secret from its prose.
class Shaper {
public:
    explicit Shaper(bool page) : m_page(page) {}

    std::string Word(std::string_view word);
    // A value given as the word after its option's ("-token VALUE").
    std::string OptionValue(std::string_view option, std::string_view value) { return Value(option, value); }
    // Collects what the argument showed masked: each value masked, in the
    // forms a later text may carry it, and the words of what the shown text
    // hides (an address's path, user information, query values).
    void Collect(std::string_view written, std::string_view bare, std::string_view shown);
    std::vector<std::string> Taken() { return std::move(m_taken); }
    size_t TakenCount() const { return m_taken.size(); }
    // The values taken since `from` came after a control byte (a CR, a
    // LF): a page's JSON escapes it ("\r", "\u000d") and glues the escape's
    // letters to the value's first word, so that form is kept too.
    void GlueAfter(size_t from, std::string_view separators);

private:
    std::string Masked(std::string_view value);
    std::string Value(std::string_view name, std::string_view value);
    std::string Address(std::string_view address);
    std::string Query(std::string_view query);
    void TakeForms(std::string_view value);

    bool m_page;
    std::vector<std::string> m_masked;  // the current argument's
    std::vector<std::string> m_maskedWhole;  // the current argument's, kept without their pieces
    std::vector<std::string> m_taken;   // every argument's, to keep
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

// "//" with no scheme: a host only to a reader that guesses one, and no
// address the client is started with.
bool IsSchemelessAuthority(std::string_view word)
{
    return word.size() >= 2 && (word[0] == '/' || word[0] == '\\') && (word[1] == '/' || word[1] == '\\');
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
    // An option's name ("-x", "--x") is shown, with or without a value: in
    // start-up text only when it is one the client or its sign-in knows. Any
    // other dash-led word may be a token ("-ZQ18tok"), or an option glued to
    // its value by what is no blank or "=" (a no-break space, a full-width
    // "="): masked whole.
    if (word[0] == '-' && IsName(name)) {
        if (!m_page && !IsKnownOption(name)) {
            if (equals != std::string_view::npos)
                Masked(word.substr(equals + 1));
            if (!IsPlainOptionName(name))
                return Masked(word);
            // A token that begins with "-" looks like one: kept whole, and
            // without its dashes when it holds what an option's words
            // ("-verbose", "-step") do not: a digit or a capital.
            m_maskedWhole.emplace_back(word);
            const std::string_view bareName = name.substr(std::min(name.find_first_not_of('-'), name.size()));
            if (std::any_of(bareName.begin(), bareName.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c));
                }))
                m_maskedWhole.emplace_back(bareName);
            return kMask;
        }
        if (equals == std::string_view::npos)
            return std::string(word);
        return std::string(name) + '=' + Value(name, word.substr(equals + 1));
    }
    if (!m_page && IsSchemelessAuthority(word))
        return Masked(word);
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
        Masked(word.substr(equals + 1));  // the value may come back alone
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
    case ValueKind::Choice: return IsChoiceOf(name, value) ? std::string(value) : Masked(value);
    case ValueKind::Server: {
        // An authority on its own: "host:port" is no scheme and its value.
        std::string shown = URLForLog("//" + std::string(value));
        return shown.compare(0, 2, "//") == 0 ? shown.substr(2) : shown;
    }
    case ValueKind::Address:
        // Only an address is shown as one: a bare word would show whole
        // as the host a reader guesses (a token pasted into the option).
        if (SchemeLength(value) > 0 && IsAddressWord(value))
            return Address(value);
        break;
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
    if (EndsWith(shown, "/?..."))
        shown.erase(shown.size() - 4, 1);
    else if (EndsWith(shown, "?..."))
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

// Words shorter than this that a shown text hides are not kept: ordinary
// words that short ("true", "join", "eu") stand in the page's lines, which
// masking them would leave unreadable. A value masked whole is kept whatever
// its length (the registry keeps from 4 bytes: a PIN), and so is each word
// of at least kMinKeptPieceBytes of a value with blanks (a passphrase's
// words may come back one by one) and each run of at least that many letters
// and digits in it: a page cuts or decodes a value into such runs (at a CR
// its JSON glued to the next word, at a quote, a "+" it read as a blank, an
// HTML entity it decoded).
constexpr size_t kMinKeptWordBytes = 6;
constexpr size_t kMinKeptPieceBytes = 4;

bool IsLetterOrDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The names a secret is given by, beside the client's options: what a
// launcher or a sign-in link calls a credential ("-token X", "#access_token=").
constexpr std::string_view kCredentialNames[] = {"token", "access_token", "refresh_token", "id_token", "password",
                                                 "passwd"};

// Whether `piece` (a run of letters and digits, or a word, of `text`) is a
// word of a known option's or credential's name standing as a name: before
// what joins a value to it ("/token:X", "-token=X", "{\"token\":\"X\"}",
// "access_token=X", a zero-width space). A run kept from it would mask that
// name in every line, the client's among them; the same word where a value
// stands ("user:PASSWORD") is the value's.
bool IsNameWord(std::string_view text, std::string_view piece)
{
    const size_t after = static_cast<size_t>(piece.data() - text.data()) + piece.size();
    if (after >= text.size())
        return false;
    const char next = text[after];
    const bool joined = next == '=' || next == ':' || next == '_' || static_cast<unsigned char>(next) >= 0x80 ||
                        (next == '"' && after + 1 < text.size() && text[after + 1] == ':');
    if (!joined)
        return false;
    const auto holds = [&](std::string_view name) {
        size_t at = 0;
        while (at < name.size()) {
            while (at < name.size() && !IsLetterOrDigit(name[at]))
                ++at;
            size_t end = at;
            while (end < name.size() && IsLetterOrDigit(name[end]))
                ++end;
            if (end > at && EqualIgnoringCase(name.substr(at, end - at), piece))
                return true;
            at = end;
        }
        return EqualIgnoringCase(name.substr(std::min(name.find_first_not_of('-'), name.size())), piece);
    };
    return std::any_of(std::begin(kKnownOptions), std::end(kKnownOptions), holds) ||
           std::any_of(std::begin(kCredentialNames), std::end(kCredentialNames), holds);
}

// Calls take(run) for each run of ASCII letters and digits of at least
// kMinKeptPieceBytes in `text` that is not the whole of it nor a word of the
// option it begins with.
template <typename Take>
void ForEachRun(std::string_view text, Take&& take)
{
    // A known option's words before a glued value stand in every page's
    // line that names the option: kept, they would mask it there.
    const size_t ownWords = KnownOptionPrefixLength(text);
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !IsLetterOrDigit(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && IsLetterOrDigit(text[end]))
            ++end;
        if (end - at >= kMinKeptPieceBytes && end - at < text.size() && end > ownWords &&
            !IsNameWord(text, text.substr(at, end - at)))
            take(text.substr(at, end - at));
        at = end;
    }
}

// The words a text holds, as the registry matches them (CGLogIsWordByte):
// those a shown text holds, and those a hidden part is known by in the
// page's lines. With `valuesOnly`, a word that names a value (followed by
// "=" or ":" and a value: "session=x", "user:x") is left out: it is no
// secret, and the page's lines name it too.
std::vector<std::string_view> WordsOf(std::string_view text, bool valuesOnly)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = static_cast<size_t>(
            std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), CGLogIsWordByte) - text.begin());
        size_t end = start;
        while (end < text.size() && CGLogIsWordByte(text[end]))
            ++end;
        const bool name = end + 1 < text.size() && (text[end] == '=' || text[end] == ':') &&
                          (CGLogIsWordByte(text[end + 1]) || text[end + 1] == '"');
        if (end > start && !(valuesOnly && name))
            words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// The init message hands the page the start-up text without its double
// quotes (a quote inside a word too): "ab\"cd" reaches it as "abcd".
std::string WithoutQuotes(std::string_view text)
{
    std::string out(text);
    out.erase(std::remove(out.begin(), out.end(), '"'), out.end());
    return out;
}

// A masked value in the forms the page may carry it: as written, as a JSON
// text escapes it (the client's messages to the page), percent-encoded and
// decoded, without its quotes.
void Shaper::TakeForms(std::string_view value)
{
    m_taken.emplace_back(value);
    std::string escaped = JSONEscape(value, false);
    if (escaped != value)
        m_taken.push_back(std::move(escaped));
    // A control byte as "\u000d": how some pages' JSON writes one.
    std::string unicodeEscaped;
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            unicodeEscaped += "\\u00";
            unicodeEscaped += kHex[(c >> 4) & 0xf];
            unicodeEscaped += kHex[c & 0xf];
        } else {
            unicodeEscaped += c;
        }
    }
    if (unicodeEscaped != value && unicodeEscaped != escaped)
        m_taken.push_back(std::move(unicodeEscaped));
    std::string encoded = URLEncode(value);
    if (encoded != value)
        m_taken.push_back(std::move(encoded));
    std::string decoded = FullyDecoded(value);
    if (decoded != value)
        m_taken.push_back(std::move(decoded));
    std::string unquoted = WithoutQuotes(value);
    if (unquoted != value)
        m_taken.push_back(std::move(unquoted));
}

void Shaper::Collect(std::string_view written, std::string_view bare, std::string_view shown)
{
    if (m_page)
        return;
    if (!m_maskedWhole.empty()) {
        // An option's name and nothing else: no part of it hides a value.
        for (const std::string& value : m_maskedWhole)
            TakeForms(value);
        m_maskedWhole.clear();
        if (m_masked.empty())
            return;
    }
    for (const std::string& value : m_masked) {
        TakeForms(value);
        const std::string decoded = FullyDecoded(value);
        const std::string unquoted = WithoutQuotes(value);
        for (const std::string_view text :
             {std::string_view(value), std::string_view(decoded), std::string_view(unquoted)}) {
            size_t at = 0;
            while (at < text.size()) {
                const size_t start = std::min(text.find_first_not_of(kArgumentSeparators, at), text.size());
                const size_t end = std::min(text.find_first_of(kArgumentSeparators, start), text.size());
                if (end - start >= kMinKeptPieceBytes && end - start < text.size())
                    m_taken.emplace_back(text.substr(start, end - start));
                at = end;
            }
            // A value masked whole hides its names too ("dGVzdA==": a
            // token's padding makes a name of it).
            for (const std::string_view word : WordsOf(text, false))
                if (word.size() >= kMinKeptWordBytes && word.size() < text.size() && !IsNameWord(text, word))
                    m_taken.emplace_back(word);
            ForEachRun(text, [&](std::string_view run) { m_taken.emplace_back(run); });
        }
    }
    m_masked.clear();
    std::vector<std::string_view> words = WordsOf(shown, false);
    ForEachRun(shown, [&](std::string_view run) { words.push_back(run); });
    const std::unordered_set<std::string_view> kept(words.begin(), words.end());
    const std::string decoded = FullyDecoded(bare);
    for (const std::string_view text : {written, bare, std::string_view(decoded)}) {
        for (const std::string_view word : WordsOf(text, true))
            if (word.size() >= kMinKeptWordBytes && kept.count(word) == 0 && !IsNameWord(text, word))
                m_taken.emplace_back(word);
        // What the shown text hides (user information, a path) by its
        // runs; a name ("token=") is no secret.
        ForEachRun(text, [&](std::string_view run) {
            const size_t after = static_cast<size_t>(run.data() + run.size() - text.data());
            if (kept.count(run) == 0 && !(after < text.size() && text[after] == '='))
                m_taken.emplace_back(run);
        });
    }
}

void Shaper::GlueAfter(size_t from, std::string_view separators)
{
    const char control = separators.empty() ? '\0' : separators.back();
    if (control != '\r' && control != '\n' && control != '\t')
        return;
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string prefixes[] = {
        std::string(1, control == '\r' ? 'r' : control == '\n' ? 'n' : 't'),
        std::string("u00") + kHex[(control >> 4) & 0xf] + kHex[control & 0xf],
    };
    const size_t end = m_taken.size();
    for (size_t k = from; k < end; ++k)
        for (const std::string& prefix : prefixes)
            m_taken.push_back(prefix + m_taken[k]);
}

// An option word ("-x", "--x") with no value of its own: the next argument
// may be its value.
bool IsOptionWord(std::string_view word) { return word.size() > 1 && word[0] == '-' && IsName(word); }

// A double quote opens a quoted run where an argument or its value starts
// ("a b", -x="a b") and closes at the next one; any other is a character of
// its word, as a shell reads it: a token holding one leaves the arguments
// after it as they are.
bool OpensQuote(std::string_view text, size_t at, size_t argumentStart)
{
    return text[at] == '"' && (at == argumentStart || text[at - 1] == '=');
}

// The argument without the quotes that enclose a run of it; `open` is where
// the first run opened (npos: none).
std::string Unquoted(std::string_view argument, size_t& open)
{
    std::string bare;
    bool inQuotes = false;
    open = std::string_view::npos;
    for (size_t at = 0; at < argument.size(); ++at) {
        if (inQuotes ? argument[at] == '"' : OpensQuote(argument, at, 0)) {
            if (!inQuotes && open == std::string_view::npos)
                open = at;
            inQuotes = !inQuotes;
            continue;
        }
        bare += argument[at];
    }
    return bare;
}

// One start-up argument, quotes and all: what the quotes enclose is read
// without them, and the shown argument has its quotes in pairs, where the
// argument opened them, so the arguments after it read as they did.
// `option` is the option word before it, whose value it is unless it is an
// option the client knows; it becomes this argument when this is one.
std::string StartupArgumentForLog(std::string_view argument, Shaper& shaper, std::string& option)
{
    size_t quote = std::string_view::npos;
    const std::string bare = Unquoted(argument, quote);
    if (bare.empty()) {
        option.clear();
        return std::string(argument);
    }
    const std::string shown =
        !option.empty() && !IsKnownOption(bare) ? shaper.OptionValue(option, bare) : shaper.Word(bare);
    // An option word taken as a value may still be an option of its own,
    // whose value follows ("-x -token SECRET").
    // A quoted word is a value, never an option.
    option = quote == std::string_view::npos && IsOptionWord(bare) ? bare : std::string();
    shaper.Collect(argument, bare, shown);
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

// Text from outside as a line may show it, once shaped: at most maxBytes of
// it (never half a UTF-8 character), the values the client masked in what
// it handed out masked in it from `from` on (what stands before is the
// client's own words: a command's name), and the whole's length when it was
// cut. When the registry of those values is full the text from `from` on
// is withheld, the client's words before it kept.
template <typename Shape>
std::string OutsideTextForLog(std::string_view text, size_t maxBytes, Shape&& shape, size_t from = 0,
                              size_t wholeBytes = 0)
{
    size_t keep = std::min(text.size(), maxBytes);
    while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    // Cut here, or before it came (wholeBytes says how long it was).
    const size_t whole = std::max(text.size(), wholeBytes);
    const bool cut = keep < whole;
    std::string shown = shape(text.substr(0, keep));
    std::string outside = from < shown.size() ? shown.substr(from) : std::string();
    if (!CGLogMaskKnownValues(outside, cut)) {
        // Only the page's text goes: the client's words before it stay.
        const size_t own = std::min(from, shown.size());
        std::string withheld = shown.substr(0, own);
        withheld += own > 0 ? " (" : "(";
        withheld += std::to_string(whole > own ? whole - own : whole);
        withheld += " bytes withheld: no room to mask the client's values in them)";
        return withheld;
    }
    shown.replace(std::min(from, shown.size()), std::string::npos, outside);
    if (cut)
        shown += "... (" + std::to_string(whole) + " bytes)";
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

// Whether a loggable value the page encoded holds, decoded, a value the
// client masked in what it handed out: encoded, its hex digits glue to it
// ("%22SECRET" is one word), so the line's own pass would not find it.
bool HoldsKeptValue(const std::string& raw)
{
    if (raw.find_first_of("%+") == std::string::npos)
        return false;
    std::string decoded = FullyDecoded(raw);
    for (char& c : decoded)
        if (c == '+')
            c = ' ';
    const std::string before = decoded;
    return !CGLogMaskKnownValues(decoded, false) || decoded != before;
}

// A part of a command's query that is the page's own text (a value, a key
// the client does not read) as a line shows it: masked as the page's lines
// are, and replaced when those values no longer fit their registry.
std::string PagePartForLog(std::string part)
{
    return CGLogMaskKnownValues(part, false) ? part : std::string("***");
}

std::string RedactWholeCommand(const std::string& command, const std::vector<const char*>& ownKeys)
{
    const size_t cut = command.find_first_of("?&=");
    if (cut == std::string::npos)
        return command;
    const std::set<std::string>& loggable = LoggableKeys();
    // The names the client reads are its own words, never the page's.
    const auto own = [&](const std::string& key) {
        return loggable.count(key) != 0 ||
               std::any_of(ownKeys.begin(), ownKeys.end(), [&](const char* name) { return key == name; });
    };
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
        } else if (!ownValue && loggable.count(key) && !HoldsKeptValue(pair.substr(equals + 1))) {
            out += key + "=" + PagePartForLog(pair.substr(equals + 1));
        } else {
            // The reader takes a value up to the next "&" only, so a masked
            // value hides any "?key=" after it too ("sas=S?region=x": x is
            // part of the signature).
            out += ownValue ? "***" : (own(key) ? key : PagePartForLog(key)) + "=***";
            end = command.find('&', at + 1);
            if (end == std::string::npos)
                end = command.size();
        }
        at = end;
    }
    return out;
}

}  // namespace

std::string RedactCommandForLog(const std::string& command, const std::vector<const char*>& ownKeys)
{
    // Each part was masked by what it is; a page in a loop sends commands of
    // any size, so a line shows their start, and a part cut there is masked
    // as a cut end when it starts a value the client handed out.
    std::string shown = RedactWholeCommand(command, ownKeys);
    const size_t whole = shown.size();
    if (whole <= kMaxCommandLogBytes)
        return shown;
    shown = ShortenedForLog(std::move(shown), kMaxCommandLogBytes);
    shown.resize(shown.rfind("... ("));
    const size_t query = shown.find_first_of("?&=");
    const size_t last = shown.find_last_of("?&=");
    if (query != std::string::npos) {
        std::string end = shown.substr(last + 1);
        if (!CGLogMaskKnownValues(end, true))
            end = "***";
        shown.replace(last + 1, std::string::npos, end);
    }
    return shown + "... (" + std::to_string(whole) + " bytes)";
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

StartupParamsShape ShapeStartupParamsForLog(const std::string& params)
{
    Shaper shaper(false);
    std::string out;
    std::string option;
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
            if (inQuotes ? params[end] == '"' : OpensQuote(params, end, start))
                inQuotes = !inQuotes;
            else if (!inQuotes && IsArgumentSeparator(params[end]))
                break;
        }
        const size_t taken = shaper.TakenCount();
        out += StartupArgumentForLog(std::string_view(params).substr(start, end - start), shaper, option);
        shaper.GlueAfter(taken, std::string_view(params).substr(at, start - at));
        at = end;
    }
    return {std::move(out), shaper.Taken()};
}

std::string MaskStartupParamsForLog(const std::string& params) { return ShapeStartupParamsForLog(params).shown; }

std::string MaskPageTextForLog(const std::string& text, size_t maxBytes, size_t wholeBytes)
{
    return OutsideTextForLog(text, maxBytes, PageTextForLog, 0, wholeBytes);
}

std::string PageValueForLog(std::string_view value, size_t maxBytes)
{
    return OutsideTextForLog(value, maxBytes, [](std::string_view text) { return std::string(text); });
}

std::string LoggableFieldValue(const std::string& value)
{
    if (value.find_first_of("?&=") != std::string::npos)
        return "***";
    // The page's value: it may echo what the client handed it. No line
    // holds more of it than the log's own bound.
    constexpr size_t kMaxFieldBytes = 4096;
    const std::string shown =
        OutsideTextForLog(value, kMaxFieldBytes, [](std::string_view text) { return std::string(text); });
    if (!CGLogMaskedValuesFull())
        return shown;
    // A value that did not fit the registry could stand in it: those are
    // known by their hashes, so the client's own line stays whole.
    std::string field = value;
    return CGLogMaskFieldValue(field) ? field : "***";
}

std::string MaskedAddressForLog(const std::string& address)
{
    std::string shown = URLForLog(address);
    return CGLogMaskFieldValue(shown) ? shown : kMask;
}

std::string RedactedCommandValue(const std::u16string& command, const char16_t* key)
{
    const std::string value = WideToUTF8(GetURLParameter(command, key));
    if (value.empty())
        return value;
    return LoggableKeys().count(WideToUTF8(key)) ? LoggableFieldValue(value) : "***";
}
