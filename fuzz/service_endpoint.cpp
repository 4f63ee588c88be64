// An endpoint the page names: for every address the check accepts, libcurl's
// own reading of the text (a fresh parse, as a transfer given the text would
// make) names the host the check named, so does its reading of the address
// handed on, and so does a browser's; the host is a service host and neither
// reader finds user information.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/SceneConfig.h"
#include "core/net/TransferAddress.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

namespace {

// libcurl's host for the text, read by a parse of its own.
std::optional<std::string> CurlHost(const std::string& text)
{
    CURLU* url = curl_url();
    std::optional<std::string> host;
    char* part = nullptr;
    if (url && curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
        host = ToLower(part);
    curl_free(part);
    curl_url_cleanup(url);
    return host;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool domains = [] {
        SetServiceDomains(DefaultServiceDomains());
        return true;
    }();
    (void)domains;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<TransferAddress> endpoint = ParseServiceEndpoint(text);
    if (!endpoint)
        return 0;
    const std::string host = ToLower(endpoint->Host());
    const std::optional<ParsedAddress> browser = ParseAddress(text);
    if (CurlHost(text) != host || CurlHost(endpoint->Text()) != host || !browser || ToLower(browser->host) != host ||
        browser->hasUserinfo || endpoint->HasUserinfo())
        std::abort();
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos ||
        !(host == "quorvella.com" || EndsWith(host, ".quorvella.com") || host == "quorvella.servicebus.windows.net"))
        std::abort();
    return 0;
}
