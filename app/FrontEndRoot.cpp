#include "app/FrontEndRoot.h"

#include "core/text/UrlText.h"

namespace {

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "https://host[:port]" with an optional single "/" for its path: no user
// information, query or fragment, and a host of letters, digits, "-" and "."
// only (an IPv6 or percent-encoded host is read differently by each library).
bool IsHttpsOrigin(const ParsedAddress& address)
{
    if (address.scheme != "https" || !address.hasAuthority || address.hasUserinfo || !address.wellFormed ||
        address.hasQuery || address.hasFragment || !(address.path.empty() || address.path == "/"))
        return false;
    const std::string& host = address.host;
    if (host.empty() || host.front() == '.' || host.front() == '-' || address.ipv6)
        return false;
    for (char c : host)
        if (!IsHostChar(c))
            return false;
    if (!address.hasPort)
        return true;
    const std::string& port = address.port;
    return !port.empty() && port.size() <= 5 && std::stoi(port) > 0 && std::stoi(port) <= 65535;
}

// A relative file path beside the executable, optionally with a query; no
// way out of the executable's folder.
bool IsLocalPage(const std::string& rest)
{
    const std::string path = rest.substr(0, rest.find('?'));
    if (path.empty() || path.front() == '/' || path.back() == '/')
        return false;
    for (unsigned char c : rest)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '#')
            return false;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        at = end + 1;
    }
    return !PathClimbsOut(path);
}

}  // namespace

bool IsAcceptableFrontEndRoot(const std::string& address)
{
    if (address.size() > kMaxFrontEndRootLength)
        return false;
    // The scheme in any case, as the browser and every other layer read it.
    if (HasScheme(address, "https")) {
        const std::optional<ParsedAddress> parsed = ParseAddress(address);
        return parsed && IsHttpsOrigin(*parsed);
    }
    if (const std::optional<std::string_view> path = LocalPagePath(address))
        return IsLocalPage(std::string(*path));
    return false;
}
