// Session URLs and front-end parameters come from web pages: the getter,
// its number forms and the percent coder must take any text, and a log line
// of an address shows no password under any reader's reading of it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "tests/support/AddressReaders.h"

namespace {

// A password the fuzzer's own bytes never hold (each copy in them is broken),
// so finding it in a log line means the line showed it.
const std::string kCanary = "Qv7UrlCanaryZ";

// A log line shows no password: nothing of the canary put in the text, when
// a reader takes the canary for user information (before the authority's
// last "@") or for a port (after a ":" of the host), whatever the text
// around it; and a second reading of the line finds nothing more to hide.
void CheckLogForm(std::string text, uint8_t where)
{
    for (size_t at = text.find(kCanary); at != std::string::npos; at = text.find(kCanary, at))
        text[at] = 'q';
    const size_t at = text.empty() ? 0 : where % (text.size() + 1);
    text.insert(at, kCanary);
    bool secret = false;
    for (const ReaderAuthority& reading : AuthorityUnderEachReader(text)) {
        if (at < reading.start || at + kCanary.size() > reading.end)
            continue;
        const std::string_view authority = std::string_view(text).substr(reading.start, reading.end - reading.start);
        const size_t sign = authority.rfind('@');
        const size_t host = sign == std::string_view::npos ? reading.start : reading.start + sign + 1;
        const size_t colon = authority.front() == '[' ? std::string_view::npos : text.find(':', host);
        secret = secret || at < host || (colon < reading.end && at > colon);
    }
    const std::string shown = URLForLog(text);
    if (secret && shown.find(kCanary) != std::string::npos)
        std::abort();
    if (URLForLog(shown) != shown)
        std::abort();
}

}  // namespace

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
    }
    HostOfURL(bytes);
    ParseRootAddress(bytes).Holds(bytes);
    CheckLogForm(bytes, size > 0 ? data[0] : 0);
    return 0;
}
