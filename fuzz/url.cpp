// Session URLs and front-end parameters come from web pages: the getter,
// its number forms and the percent coder must take any text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The first line (when there is one) names the key; the rest is the url.
    const size_t newline = bytes.find('\n');
    const std::string name = newline == std::string::npos ? "server" : bytes.substr(0, newline);
    const std::string urlText = newline == std::string::npos ? bytes : bytes.substr(newline + 1);
    const std::u16string url = UTF8ToWide(urlText);
    const std::u16string key = UTF8ToWide(name);

    GetURLParameter(url, key);
    GetURLParameterInt(url, key, -1);
    GetURLParameterFloat(url, key, -1.0f);
    HasURLParameter(url, key);
    for (const char16_t* session : {u"server", u"port", u"control", u"gameid", u"sessionId", u"frameRate"})
        GetURLParameter(url, session);

    // Encoding then decoding gives back every byte.
    if (URLDecode(URLEncode(bytes)) != bytes)
        std::abort();
    // After one pass through UTF-16 the text is well formed and stays as it is.
    const std::string clean = WideToUTF8(UTF8ToWide(bytes));
    if (WideToUTF8(UTF8ToWide(clean)) != clean)
        std::abort();
    JSONEscape(bytes, size % 2 == 0);

    // The one parser of an address's authority: the host it reads never
    // holds what ends an authority or user information, and the answers
    // read from it agree with it.
    if (const std::optional<ParsedAddress> address = ParseAddress(bytes)) {
        if (address->host.find_first_of("/?#\\@") != std::string::npos ||
            (!address->hasAuthority && (!address->host.empty() || address->hasPort || address->hasUserinfo)))
            std::abort();
        const std::string origin = NormalizedOrigin(bytes);
        if (!origin.empty() && (origin.compare(0, address->scheme.size() + 3, address->scheme + "://") != 0 ||
                                !address->wellFormed || address->host.empty()))
            std::abort();
        // A log line shows no user information, nor an "@" that could end one.
        if (URLForLog(bytes).find('@') != std::string::npos)
            std::abort();
    }
    HostOfURL(bytes);
    ParseRootAddress(bytes).Holds(bytes);
    return 0;
}
