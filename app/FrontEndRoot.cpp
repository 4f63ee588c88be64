#include "app/FrontEndRoot.h"

#include <cstring>

#include "core/log/CGLog.h"

namespace {

constexpr const char* kOption = "--front-end=";
constexpr const char* kHttps = "https://";
constexpr const char* kLocal = "ms-appx-web:///";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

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
    if (StartsWith(address, kHttps))
        return IsHttpsOrigin(address.substr(strlen(kHttps)));
    if (StartsWith(address, kLocal))
        return IsLocalPage(address.substr(strlen(kLocal)));
    return false;
}

std::string ChooseFrontEndRoot(int argc, const char* const* argv, const std::string& buildDefault)
{
    std::string chosen = buildDefault;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || !StartsWith(argv[i], kOption))
            continue;
        const std::string address = argv[i] + strlen(kOption);
        if (IsAcceptableFrontEndRoot(address)) {
            chosen = address;
            continue;
        }
        // Shown cut short: it may be long, and it is only a hint.
        std::string shown = address.substr(0, 120);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        CGLog(CGLOG_ERROR, "Front end refused: '%s' is neither an https origin nor a local page", shown.c_str());
    }
    return chosen;
}
