// The service-domain setting, as read from the settings file: whatever the
// text, the list is bounded, and every entry is a plain host name or "*." and
// a domain of two labels or more, with no empty label.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/SceneConfig.h"

namespace {

bool PlainHost(const std::string& host)
{
    return !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos &&
           host.front() != '.' && host.back() != '.' && host.find("..") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> domains = ServiceDomainsFromSetting(text);
    if (domains.empty() || domains.size() > kMaxServiceDomains)
        std::abort();
    for (const std::string& entry : domains) {
        const bool below = entry.rfind("*.", 0) == 0;
        const std::string host = below ? entry.substr(2) : entry;
        if (!PlainHost(host) || (below && host.find('.') == std::string::npos))
            std::abort();
        // Every entry came from the text (lower-cased), or the text had none.
        const bool lowerCase = text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
        if (domains != DefaultServiceDomains() && lowerCase && text.find(entry) == std::string::npos)
            std::abort();
    }
    return 0;
}
