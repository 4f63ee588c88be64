#pragma once
// Small address texts shared by every layer that compares or logs addresses.
#include <string>
#include <string_view>

// "scheme://host[:port]" of an absolute address with an authority, in the
// form browsers compare origins in: scheme and host lower case, the scheme's
// default port (80 for http, 443 for https) dropped, any "user@" removed.
// Empty when the address has no "scheme://" or no host.
std::string NormalizedOrigin(std::string_view url);
std::u16string NormalizedOrigin(std::u16string_view url);

// A URL as it may appear in a log line: the query and fragment, which may carry
// tokens, are replaced by "?...", as is the path from its first ";", "&" or
// "=" or encoded "?", "#", ";", "&" or "=" on, and user information is dropped.
// A second "://" (an address inside the address) is cut the same way.
std::string URLForLog(std::string_view url);
