// Log lines and the session values the front end sets, turned into event-hub
// line objects. A line escaped as the destination escapes it always gives a
// valid object; a raw line gives either nothing or an object whose members are
// only the known ones; the batch is always a valid JSON array.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/net/CGLogEventHubDestination.h"
#include "core/text/StringUtils.h"
#include "core/text/json11.h"

namespace {

const std::set<std::string> kKnownKeys = {
    "sessionid",   "userid",    "gameid",   "requestid", "clientrunid", "environment", "region",
    "deviceid",    "buildnumber", "buildhash", "logLevel", "service",     "message",
};

void CheckObject(const std::string& object)
{
    std::string error;
    const json11::Json parsed = json11::Json::parse(object, error);
    if (!parsed.is_object())
        std::abort();
    for (const auto& member : parsed.object_items()) {
        if (kKnownKeys.count(member.first) == 0 || !member.second.is_string())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fields separated by NUL bytes: line, then the ten values.
    std::vector<std::string> fields(11);
    size_t field = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && field + 1 < fields.size())
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    const int level = size > 0 ? data[0] % 12 : 0;
    auto format = [&](const std::string& line) {
        return FormatEventHubLogLine(line, level, fields[1], fields[2], fields[3], fields[4], fields[5], fields[6],
                                     fields[7], fields[8], fields[9], fields[10]);
    };
    const std::string escaped = format(JSONEscape(fields[0], false));
    if (escaped.empty())
        std::abort();
    CheckObject(escaped);
    const std::string raw = format(fields[0]);
    if (!raw.empty())
        CheckObject(raw);

    const std::string body = FormatEventHubBatch({escaped, raw});
    std::string error;
    const json11::Json batch = json11::Json::parse(body, error);
    if (!batch.is_array() || batch.array_items().size() != 2 || batch[0]["body"].string_value() != escaped)
        std::abort();
    return 0;
}
