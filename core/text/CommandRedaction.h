#pragma once
// What a log line may show of a front-end command ("quorvella://name?k=v&..."):
// the command part, then each query key with its value only when the key is
// one whose values hold nothing secret. Tokens, signatures, stored values,
// shared texts and addresses all pass through commands, so every line that
// shows a command or one of its values goes through here. Any thread.
#include <cstddef>
#include <string>

// A longer line is cut to this many bytes and says how long the whole was:
// a line shows a command, it does not keep a page's flood of text.
constexpr size_t kMaxCommandLogBytes = 300;
std::string RedactCommandForLog(const std::string& command);
// A text cut to maxBytes (never inside a UTF-8 character) with its whole
// length said, "... (N bytes)", when it is longer.
std::string ShortenedForLog(std::string text, size_t maxBytes);
// A value taken from a command's loggable key as a log line may show it:
// "***" when it holds "?", "&" or "=", since the handlers' reader may take a
// secret key's value from inside it ("region=R?sas=S": S is the signature).
std::string LoggableFieldValue(const std::string& value);
// A query value as a log line may show it: the value itself for a loggable
// key, "***" for any other non-empty value, empty when the key is absent.
std::string RedactedCommandValue(const std::u16string& command, const char16_t* key);
// Start-up parameters (a command line, or a second start's hand-over) as they
// may be logged: the value after each "-AUTH_PASSWORD=" is masked up to the
// next tab, blank or line end, and each argument that holds an address
// ("--front-end=https://...", a deep link) shows it from its scheme on as
// URLForLog does, and nothing of the argument after it. A quoted argument
// ("...") is one argument, blanks and all.
std::string MaskStartupParamsForLog(const std::string& params);
