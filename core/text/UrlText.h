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

// The address without its query and fragment: what a log line may show of
// an address that can carry tokens in its query.
std::string AddressWithoutQuery(std::string_view url);
