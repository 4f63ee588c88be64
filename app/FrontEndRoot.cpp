#include "app/FrontEndRoot.h"

#include "core/text/UrlText.h"

namespace {

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "host[:port]" with an optional single trailing "/".
bool IsHttpsOrigin(const std::string& rest)
{
    std::string authority = rest;
    if (!authority.empty() && authority.back() == '/')
        authority.pop_back();
    const size_t colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    if (host.empty() || host.front() == '.' || host.front() == '-')
        return false;
    for (char c : host)
        if (!IsHostChar(c))
            return false;
    if (colon == std::string::npos)
        return true;
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5)
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    return std::stoi(port) > 0 && std::stoi(port) <= 65535;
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
    return true;
}

}  // namespace

bool IsAcceptableFrontEndRoot(const std::string& address)
{
    if (address.size() > kMaxFrontEndRootLength)
        return false;
    // The scheme in any case, as the browser and every other layer read it.
    if (HasScheme(address, "https"))
        return address.compare(6, 2, "//") == 0 && IsHttpsOrigin(address.substr(8));
    if (const std::optional<std::string_view> path = LocalPagePath(address))
        return IsLocalPage(std::string(*path));
    return false;
}
