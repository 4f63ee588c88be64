#include "core/text/UrlText.h"

#include <algorithm>
#include <cctype>

#include "core/text/StringUtils.h"

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSchemeChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

template <typename Char>
bool HasSchemeOf(std::basic_string_view<Char> url, std::string_view scheme)
{
    if (scheme.empty() || url.size() <= scheme.size() || url[scheme.size()] != Char(':'))
        return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        const auto c = url[i];
        if (c > 0x7f || Lower(static_cast<char>(c)) != scheme[i])
            return false;
    }
    return true;
}

// `prefix` begins `text` and ends where a path part does.
bool PrefixEndsAtSeparator(std::string_view text, std::string_view prefix)
{
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    if (text.size() == prefix.size() || (!prefix.empty() && prefix.back() == '/'))
        return true;
    const char next = text[prefix.size()];
    return next == '/' || next == '?' || next == '#';
}


}  // namespace

size_t SchemeLength(std::string_view text)
{
    if (text.empty() || !IsAlpha(text[0]))
        return 0;
    size_t i = 1;
    while (i < text.size() && IsSchemeChar(text[i]))
        ++i;
    return i < text.size() && text[i] == ':' ? i : 0;
}

std::optional<ParsedAddress> ParseAddress(std::string_view url)
{
    ParsedAddress out;
    size_t at = SchemeLength(url);
    if (at > 0) {
        out.scheme.reserve(at);
        for (char c : url.substr(0, at))
            out.scheme += Lower(c);
        ++at;   // the ":"
    } else if (url.substr(0, 2) != "//") {
        return std::nullopt;
    }
    if (url.compare(at, 2, "//") == 0) {
        out.hasAuthority = true;
        at += 2;
        const size_t end = std::min(url.size(), url.find_first_of("/?#\\", at));
        std::string_view authority = url.substr(at, end - at);
        out.hostOffset = at;
        if (const size_t sign = authority.rfind('@'); sign != std::string_view::npos) {
            out.hasUserinfo = true;
            out.userinfo = std::string(authority.substr(0, sign));
            authority.remove_prefix(sign + 1);
            out.hostOffset = at + sign + 1;
        }
        std::string_view host = authority;
        std::string_view port;
        bool hasPort = false;
        if (!authority.empty() && authority.front() == '[') {
            out.ipv6 = out.bracketed = true;
            const size_t close = authority.find(']');
            if (close == std::string_view::npos) {
                host = authority.substr(1);
                out.wellFormed = false;
            } else {
                host = authority.substr(1, close - 1);
                const std::string_view after = authority.substr(close + 1);
                if (!after.empty() && after.front() == ':') {
                    hasPort = true;
                    port = after.substr(1);
                } else if (!after.empty()) {
                    out.wellFormed = false;
                }
            }
        } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
            if (authority.find(':', colon + 1) != std::string_view::npos) {
                // Several colons: an IPv6 literal written without brackets,
                // which has no port.
                out.ipv6 = true;
            } else {
                host = authority.substr(0, colon);
                hasPort = true;
                port = authority.substr(colon + 1);
            }
        }
        out.host = std::string(host);
        out.hasPort = hasPort;
        out.port = std::string(port);
        if (std::any_of(port.begin(), port.end(), [](char c) { return !IsDigit(c); }))
            out.wellFormed = false;
        at = end;
    } else {
        out.hostOffset = at;
    }
    const size_t pathEnd = std::min(url.size(), url.find_first_of("?#", at));
    out.path = std::string(url.substr(at, pathEnd - at));
    out.pathEnd = pathEnd;
    at = pathEnd;
    if (at < url.size() && url[at] == '?') {
        const size_t end = std::min(url.size(), url.find('#', at));
        out.hasQuery = true;
        out.query = std::string(url.substr(at + 1, end - at - 1));
        at = end;
    }
    if (at < url.size() && url[at] == '#') {
        out.hasFragment = true;
        out.fragment = std::string(url.substr(at + 1));
    }
    return out;
}

bool HasScheme(std::string_view url, std::string_view scheme) { return HasSchemeOf(url, scheme); }
bool HasScheme(std::u16string_view url, std::string_view scheme) { return HasSchemeOf(url, scheme); }
bool IsLocalAddress(std::string_view url) { return HasScheme(url, kLocalScheme); }
bool IsLocalAddress(std::u16string_view url) { return HasScheme(url, kLocalScheme); }

std::optional<std::string_view> LocalPagePath(std::string_view url)
{
    if (!IsLocalAddress(url) || url.substr(kLocalScheme.size() + 1, 3) != "///")
        return std::nullopt;
    return url.substr(kLocalScheme.size() + 4);
}

std::string LocalPageAddress(std::string_view path)
{
    std::string address(kLocalScheme);
    address += ":///";
    address += path;
    return address;
}

std::string HostOfURL(std::string_view url)
{
    std::optional<ParsedAddress> parsed = ParseAddress(url);
    if (!parsed || !parsed->hasAuthority)
        parsed = ParseAddress("//" + std::string(url));
    return parsed && parsed->wellFormed ? parsed->host : std::string();
}

std::string NormalizedOrigin(std::string_view url)
{
    const std::optional<ParsedAddress> parsed = ParseAddress(url);
    if (!parsed || parsed->scheme.empty() || !parsed->hasAuthority || parsed->host.empty() || !parsed->wellFormed ||
        (parsed->ipv6 && !parsed->bracketed))
        return std::string();
    std::string origin = parsed->scheme + "://";
    if (parsed->ipv6)
        origin += '[';
    for (char c : parsed->host)
        origin += Lower(c);
    if (parsed->ipv6)
        origin += ']';
    // "0443" is port 443 too; an empty port ("host:") is the default.
    std::string_view port = parsed->port;
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    const bool defaultPort = port.empty() || (parsed->scheme == "https" && port == "443") ||
                             (parsed->scheme == "http" && port == "80");
    if (!defaultPort) {
        origin += ':';
        origin += port;
    }
    return origin;
}

std::u16string NormalizedOrigin(std::u16string_view url) { return UTF8ToWide(NormalizedOrigin(WideToUTF8(url))); }

namespace {

bool IsSpecialScheme(std::string_view scheme)
{
    static constexpr std::string_view kSpecial[] = {"http", "https", "ws", "wss", "ftp", "file"};
    return std::any_of(std::begin(kSpecial), std::end(kSpecial), [&](std::string_view special) {
        return scheme.size() == special.size() &&
               std::equal(scheme.begin(), scheme.end(), special.begin(), [](char a, char b) { return Lower(a) == b; });
    });
}

// A character of a name a log line may show whole: a host name, a route's
// segment. Nothing in them can start user information, a port, a path
// parameter or an encoded mark.
bool IsPlainNameChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '.' || c == '-' || c == '_' || c == '~'; }

// host[:digits] or [IPv6][:digits], nothing else: no reader finds user
// information, a non-numeric "port" or an encoded host in it.
bool IsPlainAuthority(std::string_view authority)
{
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        const std::string_view literal = authority.substr(1, close - 1);
        if (!std::all_of(literal.begin(), literal.end(),
                         [](char c) { return HexValue(c) >= 0 || c == ':' || c == '.'; }))
            return false;
        port = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (!std::all_of(host.begin(), host.end(), IsPlainNameChar))
            return false;
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    return port.empty() || (port.front() == ':' && std::all_of(port.begin() + 1, port.end(), IsDigit));
}

size_t PlainNameLength(std::string_view text)
{
    return static_cast<size_t>(std::find_if_not(text.begin(), text.end(), IsPlainNameChar) - text.begin());
}

size_t PlainPathLength(std::string_view text)
{
    return static_cast<size_t>(
        std::find_if_not(text.begin(), text.end(), [](char c) { return c == '/' || IsPlainNameChar(c); }) -
        text.begin());
}

}  // namespace

bool IsClientRoute(std::string_view route)
{
    // The session's routes (session/facade/NativeAC.cpp): a server's and the
    // test card's.
    static constexpr std::string_view kRoutes[] = {"play", "noServer", "noServer_zyxgcgk"};
    return std::find(std::begin(kRoutes), std::end(kRoutes), route) != std::end(kRoutes);
}

bool HasSpecialScheme(std::string_view url)
{
    const size_t scheme = SchemeLength(url);
    return scheme > 0 && IsSpecialScheme(url.substr(0, scheme));
}

std::string URLForLog(std::string_view url)
{
    constexpr std::string_view kMask = "****";
    constexpr std::string_view kHidden = "?...";
    const size_t schemeEnd = SchemeLength(url);
    const size_t afterColon = schemeEnd > 0 ? schemeEnd + 1 : 0;
    size_t slashesEnd = afterColon;
    while (slashesEnd < url.size() && (url[slashesEnd] == '/' || url[slashesEnd] == '\\'))
        ++slashesEnd;
    // A text with no scheme is read as curl guesses one: host[:port][/...].
    const bool special = schemeEnd == 0 || IsSpecialScheme(url.substr(0, schemeEnd));
    // The authority as widely as any reader takes it. With no "/" after the
    // ":", libcurl guesses a scheme and reads the text from its start, the
    // "scheme" and all; it ends an authority only at "/", "?" or "#" (a
    // browser at "\" too), and user information runs to its last "@".
    const size_t authorityStart = slashesEnd > afterColon ? slashesEnd : 0;
    const size_t authorityEnd = std::min(url.size(), url.find_first_of("/?#", authorityStart));
    const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const size_t sign = authority.rfind('@');
    // With no "/" after the ":" and no "@", or in a scheme a browser reads no
    // host in without "//": "name:value", "quorvella:join".
    const bool opaque = schemeEnd > 0 && ((authorityStart == 0 && sign == std::string_view::npos) ||
                                          (authorityStart > 0 && !special && url.compare(afterColon, 2, "//") != 0));
    if (opaque) {
        // A browser reads a value with no host in it, libcurl a host and a
        // "port" (or user information) that may be a password.
        std::string out(url.substr(0, afterColon));
        if (afterColon < url.size())
            out += kMask;
        return out;
    }
    std::string out(url.substr(0, authorityStart));
    const std::string_view host = sign == std::string_view::npos ? authority : authority.substr(sign + 1);
    size_t shownEnd = authorityEnd;
    if (authority.find('\\') != std::string_view::npos) {
        // A browser ends the authority at a "\" and libcurl does not:
        // they connect to different hosts, and either may read a password
        // as the other's host or port.
        out += kMask;
    } else if (special) {
        if (sign != std::string_view::npos)
            out += "****@";
        out += IsPlainAuthority(host) ? host : kMask;
        // The host, not the path: any segment of it may be a token
        // ("/TOKEN/reset"), and the host tells which service it was.
        if (authorityEnd < url.size() && url[authorityEnd] == '/') {
            out += '/';
            shownEnd = authorityEnd + 1;
        }
    } else if (sign == std::string_view::npos && IsLocalAddress(url)) {
        // A local page is a file in the client's own folder: its path, as
        // far as it is plain names, tells the front end's pages apart.
        const size_t path = PlainPathLength(url.substr(authorityStart));
        out += url.substr(authorityStart, path);
        shownEnd = authorityStart + path;
    } else {
        // A deep link's route stands where a host would: shown when it is
        // one of the client's own (anything else a link carries there may be
        // a code), another scheme's first segment as far as it is a plain
        // name.
        if (sign != std::string_view::npos)
            out += "****@";
        const size_t segment = PlainNameLength(host);
        const bool shown = !HasScheme(url, "quorvella") || IsClientRoute(host.substr(0, segment));
        if (host.empty() || (segment > 0 && shown)) {
            out += host.substr(0, segment);
            shownEnd = authorityStart + (sign == std::string_view::npos ? 0 : sign + 1) + segment;
        } else {
            out += kMask;
        }
    }
    // A text with nothing of an address left to show is no address at all:
    // it shows nothing of itself, as any other such text in a log line.
    if (out == kMask)
        return out;
    if (shownEnd < url.size())
        out += kHidden;
    return out;
}

bool PathClimbsOut(std::string_view path)
{
    // Each level undone is at least two bytes shorter; past this many levels
    // no reader decodes, and a path still changing is refused rather than
    // read further.
    constexpr int kMaxDecodings = 8;
    std::string level(path);
    for (int depth = 0;; ++depth) {
        std::string decoded = URLDecode(level);
        const bool more = decoded != level;
        // "\\" is a separator to a browser reading a web address.
        for (size_t at = 0; at <= level.size();) {
            const size_t end = std::min(level.size(), level.find_first_of("/\\", at));
            if (level.compare(at, end - at, "..") == 0)
                return true;
            at = end + 1;
        }
        if (!more)
            return false;
        if (depth == kMaxDecodings)
            return true;
        level = std::move(decoded);
    }
}

namespace {

// A local page's path without its query or fragment, or nothing when the
// address is not a local page written "ms-appx-web:///path" or its path
// climbs out of a folder (the browser reports paths resolved, so only a
// forged one holds it).
std::optional<std::string_view> LocalFilePath(std::string_view url)
{
    std::optional<std::string_view> path = LocalPagePath(url);
    if (!path)
        return std::nullopt;
    path = path->substr(0, path->find_first_of("?#"));
    if (PathClimbsOut(*path))
        return std::nullopt;
    return path;
}

}  // namespace

RootAddress ParseRootAddress(std::string_view text)
{
    RootAddress root;
    root.text = std::string(text);
    root.local = IsLocalAddress(text);
    if (root.local) {
        // A local root's page is its path without query; its folder holds it.
        const std::optional<std::string_view> path = LocalFilePath(text);
        root.localPath = std::string(path.value_or(std::string_view()));
        const size_t slash = root.localPath.rfind('/');
        root.localFolder = slash == std::string::npos ? std::string() : root.localPath.substr(0, slash + 1);
        return root;
    }
    root.origin = NormalizedOrigin(text);
    if (const std::optional<ParsedAddress> parsed = ParseAddress(text)) {
        std::string_view path = parsed->path;
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        root.webPath = std::string(path);
    }
    return root;
}

bool RootAddress::Holds(std::string_view url) const
{
    if (local) {
        const std::optional<std::string_view> path = LocalFilePath(url);
        return !localPath.empty() && path && path->size() > localFolder.size() &&
               path->substr(0, localFolder.size()) == localFolder;
    }
    if (origin.empty() || origin != NormalizedOrigin(url))
        return false;
    if (webPath.empty())
        return true;
    const std::optional<ParsedAddress> parsed = ParseAddress(url);
    return parsed && !PathClimbsOut(parsed->path) && PrefixEndsAtSeparator(parsed->path, webPath);
}

bool RootAddress::Holds(std::u16string_view url) const { return Holds(WideToUTF8(url)); }

bool IsAddressUnderRoot(std::string_view root, std::string_view url) { return ParseRootAddress(root).Holds(url); }

bool IsAddressUnderRoot(std::u16string_view root, std::u16string_view url)
{
    return IsAddressUnderRoot(WideToUTF8(root), WideToUTF8(url));
}
