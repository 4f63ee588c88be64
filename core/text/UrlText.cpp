#include "core/text/UrlText.h"

#include <algorithm>
#include <cctype>

#include "core/text/StringUtils.h"

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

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

// The path of an address with an authority, without its query or fragment.
std::string_view PathOf(std::string_view url)
{
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::string_view();
    const size_t start = url.find_first_of("/?#", separator + 3);
    if (start == std::string_view::npos || url[start] != '/')
        return std::string_view();
    const size_t end = url.find_first_of("?#", start);
    return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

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

bool IsAddressUnderRoot(std::string_view root, std::string_view url)
{
    if (IsLocalAddress(root))
        return IsLocalAddress(url) &&
               PrefixEndsAtSeparator(url.substr(kLocalScheme.size()), root.substr(kLocalScheme.size()));
    const std::string origin = NormalizedOrigin(root);
    if (origin.empty() || origin != NormalizedOrigin(url))
        return false;
    std::string_view path = PathOf(root);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path.empty() || PrefixEndsAtSeparator(PathOf(url), path);
}

bool IsAddressUnderRoot(std::u16string_view root, std::u16string_view url)
{
    return IsAddressUnderRoot(WideToUTF8(root), WideToUTF8(url));
}

std::string NormalizedOrigin(std::string_view url)
{
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return std::string();
    std::string scheme;
    for (char c : url.substr(0, separator)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::string();
        scheme += Lower(c);
    }
    const size_t start = separator + 3;
    const size_t end = std::min(url.size(), url.find_first_of("/?#", start));
    std::string_view authority = url.substr(start, end - start);
    // Credentials are not part of an origin.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host holds colons of its own.
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return std::string();
    std::string origin = scheme + "://";
    for (char c : host)
        origin += Lower(c);
    // "0443" is port 443 too; an empty port ("host:") is the default.
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    const bool defaultPort = port.empty() || (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
    if (!defaultPort) {
        origin += ':';
        origin += port;
    }
    return origin;
}

std::u16string NormalizedOrigin(std::u16string_view url) { return UTF8ToWide(NormalizedOrigin(WideToUTF8(url))); }

std::string URLForLog(std::string_view url)
{
    std::string out(url);
    const size_t query = out.find_first_of("?#");
    if (query != std::string::npos)
        out = out.substr(0, query) + "?...";
    const size_t scheme = out.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    // An address inside this one (a redirect target) may carry user
    // information of its own, which the rule below would not find.
    if (const size_t nested = scheme == std::string::npos ? std::string::npos : out.find("://", hostStart);
        nested != std::string::npos)
        out = out.substr(0, nested) + "?...";
    const size_t hostEnd = out.find('/', hostStart);
    const size_t at = out.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart && (hostEnd == std::string::npos || at < hostEnd))
        out.erase(hostStart, at + 1 - hostStart);
    // A token written into the path is cut too: path parameters (";token="),
    // a pair after a "/" ("/&sig="), or an encoded query or fragment
    // ("%3Ftoken="). The address up to the first of them is enough to name it.
    const size_t pathStart = out.find('/', hostStart);
    if (pathStart == std::string::npos)
        return out;
    size_t cut = out.find_first_of(";&=", pathStart);
    for (const char* encoded : {"%3f", "%23", "%3b", "%26", "%3d"}) {
        for (size_t i = pathStart; i + 3 <= out.size() && i < cut; ++i) {
            if (out[i] == '%' && Lower(out[i + 1]) == encoded[1] && Lower(out[i + 2]) == encoded[2]) {
                cut = i;
                break;
            }
        }
    }
    if (cut != std::string::npos && cut < out.size() && out.compare(cut, std::string::npos, "?...") != 0)
        out = out.substr(0, cut) + "?...";
    return out;
}
