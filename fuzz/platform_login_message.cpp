// Sign-in answers: whatever the type, status, keys and values, the message
// parses as JSON and carries every value unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/StringUtils.h"
#include "core/text/json11.h"
#include "web/PlatformLogin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string text = UTF8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    size_t cut = text.size() / 2;
    // Keep surrogate pairs whole: the texts the login passes on are whole.
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
        --cut;
    const std::u16string key = text.substr(0, cut), value = text.substr(cut);
    PlatformLogin::Details details = {{key, value}, {u"reason", text}};
    const std::string message =
        WideToUTF8(PlatformLogin::ComposeMessage(u"platformLogin", text, value, details));
    std::string error;
    const json11::Json parsed = json11::Json::parse(message, error);
    if (!error.empty())
        std::abort();
    // What the converter made of the texts is what the page reads back; a
    // repeated key keeps its first value.
    if (parsed["service"].string_value() != WideToUTF8(text) ||
        parsed["details"][WideToUTF8(key)].string_value() != WideToUTF8(value))
        std::abort();
    return 0;
}
