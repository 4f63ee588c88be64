// Statistics JSON as the streaming engine hands it to the diagnostics record,
// and addresses as the front end gives them to the connectivity tests. A
// statistics object always yields a record that is one valid JSON object with
// string values, and wraps into a valid metric.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/net/Diagnostics.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "core/text/json11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    HostOfURL(text);
    FindKnownDomain(UTF8ToWide(text));

    json11::Json statistics;
    if (!ValidateJSONMessage(text, &statistics))
        return 0;
    DiagnosticsRecordValues values;
    // The identity values come from the same outside text.
    values.userId = text.substr(0, 64);
    values.sessionId = text.substr(size / 2);
    values.timestamp = "2024-03-05T14:07:09";
    const std::string record = FormatDiagnosticsRecord(values, statistics);
    std::string error;
    const json11::Json parsed = json11::Json::parse(record, error);
    if (!parsed.is_object())
        std::abort();
    for (const auto& member : parsed.object_items()) {
        if (!member.second.is_string())
            std::abort();
    }
    if (parsed["userid"].string_value() != UTF16ToUTF8(UTF8ToWide(values.userId).data(),
                                                       UTF8ToWide(values.userId).size()))
        std::abort();
    // Record fields win over statistics of the same name.
    if (parsed["sessionid"].string_value() != UTF16ToUTF8(UTF8ToWide(values.sessionId).data(),
                                                          UTF8ToWide(values.sessionId).size()) ||
        parsed["timestamp"].string_value() != values.timestamp)
        std::abort();
    if (WrapClientStatsMetric(record).empty())
        std::abort();
    return 0;
}
