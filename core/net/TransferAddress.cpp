#include "core/net/TransferAddress.h"

#include <curl/curl.h>

#include "core/log/CGLog.h"
#include "core/net/CurlOption.h"

namespace {

// One part of the parse, or nothing when libcurl has none.
std::optional<std::string> Part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::optional<TransferAddress> TransferAddress::Parse(std::string_view text)
{
    // libcurl reads a C string: a NUL would end its reading where the text
    // read by anyone else goes on.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::shared_ptr<void> parse(curl_url(), [](void* url) { curl_url_cleanup(static_cast<CURLU*>(url)); });
    CURLU* url = static_cast<CURLU*>(parse.get());
    if (!url || curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::optional<std::string> host = Part(url, CURLUPART_HOST);
    std::optional<std::string> whole = Part(url, CURLUPART_URL);
    if (!host || host->empty() || !whole)
        return std::nullopt;
    TransferAddress address;
    address.m_parse = std::move(parse);
    address.m_host = std::move(*host);
    address.m_text = std::move(*whole);
    address.m_userinfo = Part(url, CURLUPART_USER) || Part(url, CURLUPART_PASSWORD) || Part(url, CURLUPART_OPTIONS);
    return address;
}

bool TransferAddress::ApplyTo(void* curlEasyHandle) const
{
    if (!m_parse) {
        CGLog(CGLOG_ERROR, "libcurl refused option CURLOPT_CURLU: no address");
        return false;
    }
    return QV_CURL_SET(static_cast<CURL*>(curlEasyHandle), CURLOPT_CURLU, static_cast<CURLU*>(m_parse.get()));
}
