#pragma once
// What a log line may show of a front-end command ("quorvella://name?k=v&..."):
// the command part, then each query key with its value only when the key is
// one whose values hold nothing secret. Tokens, signatures, stored values,
// shared texts and addresses all pass through commands, so every line that
// shows a command or one of its values goes through here. Any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A longer line is cut to this many bytes and says how long the whole was:
// a line shows a command, it does not keep a page's flood of text. The
// values the client masked in what it handed out are masked in it as in the
// page's lines (MaskPageTextForLog).
constexpr size_t kMaxCommandLogBytes = 300;
// Its names are the client's words: the command's and the query's keys that
// the client reads (the loggable ones, and `ownKeys`, the names the
// command's handler reads) stay whole; values, and keys the client does not
// read, are masked as the page's lines are, and replaced with "***" when
// those values no longer fit their registry.
std::string RedactCommandForLog(const std::string& command, const std::vector<const char*>& ownKeys = {});
// A text cut to maxBytes (never inside a UTF-8 character) with its whole
// length said, "... (N bytes)", when it is longer.
std::string ShortenedForLog(std::string text, size_t maxBytes);
// A page's value (PageValue::ForLog) as a log line may quote it: at most
// maxBytes of it with its whole length when longer, every value the client
// masked in what it handed out masked in it as in the page's lines, and
// "(N bytes withheld ...)" instead when those values no longer fit their
// registry.
std::string PageValueForLog(std::string_view value, size_t maxBytes);
// A value taken from a command's loggable key as a log line may show it:
// "***" when it holds "?", "&" or "=", since the handlers' reader may take a
// secret key's value from inside it ("region=R?sas=S": S is the signature);
// a value the client masked in what it handed out is masked as in the
// page's lines. When those values no longer fit their registry the value
// is still shown, unless it is or holds one that did not fit ("****") or
// that cannot be told ("***"; CGLogMaskFieldValue).
std::string LoggableFieldValue(const std::string& value);
// An address the page configured (an endpoint's) as a log line may show it:
// as URLForLog shows every address, with the values the client masked in
// what it handed out masked in it as in a field (LoggableFieldValue), its
// host among them; "****" when that cannot be told.
std::string MaskedAddressForLog(const std::string& address);
// A query value as a log line may show it: the value itself for a loggable
// key, "***" for any other non-empty value, empty when the key is absent.
std::string RedactedCommandValue(const std::u16string& command, const char16_t* key);
// Start-up parameters (a command line, a second start's hand-over, a deep
// link) as a log line may show them: each argument by its shape, and a value
// only where its name is one whose values hold nothing secret and the value
// is of its kind. An option the client or its sign-in knows shows its name
// ("-localServer=", "--log-level"); any other word that begins with "-" is
// "****" (a token may begin with one, and a no-break space or a full-width
// "=" may join a value to an option's name); an address what
// URLForLog shows and its query's parameter names; a name=value word its
// name when listed (an unlisted "name" may be a secret: "dGVzdA==" is one). A
// value is shown whole when its name is listed (the client's own options
// such as "-localServer=", "--log-file=", "--log-level=", the command keys of
// RedactCommandForLog, a session URL's keys) and it is one plain word of its
// option's kind ("-AUTH_TYPE=" one of the sign-in's credential types,
// "--front-end=" an address); every other value is "****": a bare word, a
// "name:value" word, a "//host" with no scheme, the value after an option
// given as a word of its own (whatever it begins with, unless it is one of
// the client's known options), a quoted value. A quoted argument ("...", or
// a value -x="...") is one argument, blanks and all; a quote inside a word
// is a character of it; the shown text keeps its quotes in pairs.
// Pure: `masked` holds what the shown text hides, in the forms the page may
// echo it (whole, escaped, encoded and decoded, and each run of 4 letters or
// digits in it), for the one caller that keeps them (CGLogAddMaskedValues).
struct StartupParamsShape {
    std::string shown;
    std::vector<std::string> masked;
};
StartupParamsShape ShapeStartupParamsForLog(const std::string& params);
// The shown text alone.
std::string MaskStartupParamsForLog(const std::string& params);
// A page's own log text as a log line may show it: at most maxBytes of it,
// its words as they are (split at blanks, quotes and brackets), but every
// address and option in it shown as MaskStartupParamsForLog shows one, a
// name=value word masked unless its name is listed and a "name:value" word's
// value masked; a word the page percent-encoded is read decoded. Every value
// the client masked in what it handed out (CGLogMaskKnownValues) is masked
// as whole words, and the cut end when it starts one; when those values no
// longer fit their registry the text is withheld. `wholeBytes`, when larger
// than the text, says the text was cut to this before it came, and how long
// it was.
constexpr size_t kMaxPageLineBytes = 2048;
std::string MaskPageTextForLog(const std::string& text, size_t maxBytes = kMaxPageLineBytes, size_t wholeBytes = 0);
