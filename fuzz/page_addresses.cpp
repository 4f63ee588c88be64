// Addresses and keys the page names: an address accepted for the system
// browser is an absolute web address without blanks or control characters; an
// accepted storage key is short and none of the client's own (the endpoints
// have a target of their own: service_endpoint).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/SceneConfig.h"
#include "core/text/LocalSettings.h"
#include "core/net/Diagnostics.h"
#include "core/text/UrlText.h"

namespace {

bool HasControl(const std::string& text)
{
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (IsOpenableUrl(text)) {
        if (HasControl(text) || text.size() > 2048 || text[0] == '-')
            std::abort();
        std::string scheme = text.substr(0, 8);
        for (char& c : scheme)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (scheme.compare(0, 7, "http://") != 0 && scheme != "https://")
            std::abort();
    }
    if (IsFrontEndStorageKey(text)) {
        if (!IsStorableSettingsKey(text) || text.size() > 64 || HasControl(text) || text == "DeviceUuid" ||
            text == "InstallEvent" || text == kServiceDomainsKey)
            std::abort();
    }
    return 0;
}
