#pragma once
// Small address texts shared by every layer that compares or logs addresses.
#include <optional>
#include <string>
#include <string_view>

// The scheme of the client's local pages: "ms-appx-web:///<path>" names a
// file beside the executable. Every layer writes it through this name.
constexpr std::string_view kLocalScheme = "ms-appx-web";

// An address cut into the parts RFC 3986 names, the one reading of an
// address's authority every layer asks: an origin check, an endpoint check, a
// log line and a host lookup all see the same host, port and user
// information. Parts keep their text as written, except the scheme (lower
// case) and an IPv6 host (its brackets removed).
struct ParsedAddress {
    std::string scheme;          // lower case; empty for "//host..." (a host with no scheme)
    bool hasAuthority = false;   // "//" follows the scheme
    bool hasUserinfo = false;    // the authority holds an "@": what is before its last one
    std::string userinfo;
    std::string host;            // without an IPv6 literal's brackets
    bool ipv6 = false;           // the host is an IPv6 literal, with or without brackets
    bool bracketed = false;      // ... written in brackets, as addresses must
    bool hasPort = false;        // a ":" follows the host ("host:" has an empty port)
    std::string port;            // as written
    std::string path;
    bool hasQuery = false;
    std::string query;           // after "?", up to "#"
    bool hasFragment = false;
    std::string fragment;
    // False when the authority cannot be read as host[:port]: a port that is
    // not digits, a "[" without its "]", text after "]" other than a port.
    // The parts are still filled in as far as they go, for a log line.
    bool wellFormed = true;
    // Where the authority's host starts and the path ends in the text read
    // (so a log line can show the text as written, without user information).
    size_t hostOffset = 0;
    size_t pathEnd = 0;
};

// The length of the scheme that starts the text, "letter (letter|digit|+|-|.)*"
// followed by ":" (without it); 0 when the text starts with none.
size_t SchemeLength(std::string_view text);

// The address's parts, or nothing when the text does not start with a scheme
// ("letter (letter|digit|+|-|.)* :") nor with "//". The authority ends at the
// first "/", "?", "#" or "\" (which browsers read as "/"), so the host read
// here is the one a browser connects to; user information runs to the
// authority's last "@".
std::optional<ParsedAddress> ParseAddress(std::string_view url);

// True when the address's scheme is `scheme` (given in lower case): the
// letters before its first ":" compared case-insensitively, as RFC 3986 has
// schemes compared. The one scheme rule of every layer: "HTTPS://x" is https,
// "https-x:" and "https" (no ":") are not.
bool HasScheme(std::string_view url, std::string_view scheme);
bool HasScheme(std::u16string_view url, std::string_view scheme);
// True when the address's scheme is one a browser reads a host after however
// many "/" or "\" follow its ":", none included ("https:host" is
// "https://host"): http, https, ws, wss, ftp and file, in any case.
bool HasSpecialScheme(std::string_view url);
// A local page's address (any case of the scheme).
bool IsLocalAddress(std::string_view url);
bool IsLocalAddress(std::u16string_view url);
// The part of a local page's address after "ms-appx-web:///" (the file's
// path and any query), or nothing when the address is not written so.
std::optional<std::string_view> LocalPagePath(std::string_view url);
// The local page at `path` (relative to the executable's folder, with any
// query): "ms-appx-web:///<path>".
std::string LocalPageAddress(std::string_view path);

// The host of an address (the IPv6 literal without brackets); a text with
// no "://" is read as host[:port][/...]. Empty when there is none.
std::string HostOfURL(std::string_view url);

// "scheme://host[:port]" of an absolute address with an authority, in the
// form browsers compare origins in: scheme and host lower case, an IPv6 host
// in brackets, the scheme's default port (80 for http, 443 for https) dropped,
// any "user@" removed. Empty when the address has no "scheme://", no host, an
// authority that is not host[:port] or an IPv6 host without its brackets
// (which no browser loads).
std::string NormalizedOrigin(std::string_view url);
std::u16string NormalizedOrigin(std::u16string_view url);

// A URL as it may appear in a log line: its shape only. The scheme and the
// "/" or "\" after it as written; the host[:port] when the authority, read
// as widely as any reader reads it (libcurl to the first "/", "?" or "#",
// from the text's start when no "/" follows the ":"; a browser with "\" as
// "/" and any number of them after a special scheme's ":"), is a plain name
// or an IPv6 literal with a numeric port once user information is cut, else
// "****" (the whole authority when it holds a "\", where a browser and
// libcurl read different hosts); "****@" where any reader finds user
// information; none of the path but its first "/" (for a scheme other than
// http(s), ws(s), ftp and file: a local page's path as far as it is plain
// names, a deep link's route where a host would stand when it is one of the
// client's own (IsClientRoute), else "****", another scheme's first segment
// as far as it is a plain name); and "?..." when anything more was hidden.
// "name:value" (a scheme with no "/") shows "name:****". A text with no
// scheme is read as curl guesses one, host[:port][/...].
std::string URLForLog(std::string_view url);
// True for the routes of the client's own scheme that the client itself
// serves ("quorvella://play?...", the test card's): what a log line may show
// of a deep link's route.
bool IsClientRoute(std::string_view route);

// True when a segment of the path (split at "/" and "\") is "..", read at
// any depth of percent-encoding ("%2e%2e", ".%2E", "%252e%252e"): a browser
// resolves one level of it and a later reader may undo another, so a check
// that read the path only as written would let it climb out of its folder.
bool PathClimbsOut(std::string_view path);

// The front end's root, read once from the text the options give; the scene,
// the web view's trust and the resume check all read this one value.
struct RootAddress {
    std::string text;     // as given
    std::string origin;   // NormalizedOrigin; empty for a local root
    bool local = false;   // a page beside the executable
    std::string localPath;     // a local root's page, without query ("testfront/index.html")
    std::string localFolder;   // ... its folder with a final "/" ("testfront/"), empty at the top
    std::string webPath;       // an https root's path without its final "/" (empty for an origin)

    // True when `url` (an address as a browser reports it) is the root or an
    // address below it, however the root was written: an https root by its
    // origin (NormalizedOrigin) and, when it has one, its path as a prefix
    // ending at "/", "?" or "#"; a local root by its scheme in any case and
    // its folder, as file names are written: any page of the root's folder or
    // below it is the front end's own.
    bool Holds(std::string_view url) const;
    bool Holds(std::u16string_view url) const;
};
RootAddress ParseRootAddress(std::string_view text);

// IsAddressUnderRoot(root, url) is ParseRootAddress(root).Holds(url).
bool IsAddressUnderRoot(std::string_view root, std::string_view url);
bool IsAddressUnderRoot(std::u16string_view root, std::u16string_view url);
