#pragma once
// Setting a libcurl option with its result checked. Every option the client
// sets is one it relies on (verification, https only, time limits, where the
// answer goes): a handle whose option was refused is not used, so a request
// never goes out with less than the client asked for.
#include <curl/curl.h>

#include "core/log/CGLog.h"

template <typename Value>
bool SetCurlOption(CURL* curl, CURLoption option, Value value, const char* name)
{
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code == CURLE_OK)
        return true;
    CGLog(CGLOG_ERROR, "libcurl refused option %s: %s", name, curl_easy_strerror(code));
    return false;
}

// The option's own name goes into the log line.
#define QV_CURL_SET(curl, option, value) SetCurlOption((curl), (option), (value), #option)
