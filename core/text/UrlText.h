#pragma once
// Small address texts shared by every layer that compares or logs addresses.
#include <optional>
#include <string>
#include <string_view>

// The scheme of the client's local pages: "ms-appx-web:///<path>" names a
// file beside the executable.
constexpr std::string_view kLocalScheme = "ms-appx-web";

// True when the address's scheme is `scheme` (given in lower case): the
// letters before its first ":" compared case-insensitively, as RFC 3986 has
// schemes compared. The one scheme rule of every layer: "HTTPS://x" is https,
// "https-x:" and "https" (no ":") are not.
bool HasScheme(std::string_view url, std::string_view scheme);
bool HasScheme(std::u16string_view url, std::string_view scheme);
// A local page's address (any case of the scheme).
bool IsLocalAddress(std::string_view url);
bool IsLocalAddress(std::u16string_view url);
// The part of a local page's address after "ms-appx-web:///" (the file's
// path and any query), or nothing when the address is not written so.
std::optional<std::string_view> LocalPagePath(std::string_view url);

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

// True when `url` (an address as a browser reports it) is the front end's
// root or an address below it, however the root was written: an https root
// by its origin (NormalizedOrigin) and, when it has one, its path as a
// prefix ending at "/", "?" or "#"; a local root by its scheme in any case
// and its path exactly, as file names are.
bool IsAddressUnderRoot(std::string_view root, std::string_view url);
bool IsAddressUnderRoot(std::u16string_view root, std::u16string_view url);
