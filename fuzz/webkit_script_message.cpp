// The WebKitGTK backend's script messages come from the page's process:
// any bytes parse or are refused without a crash, a parsed call stays
// within its caps, and a drop or refusal report is a count and nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/browser/webkit/WebKitBrowser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto isCount = [&text](char kind, uint64_t count) {
        return text.size() >= 2 && text.size() <= 17 && text[0] == kind &&
               text.find_first_not_of("0123456789", 1) == std::string::npos &&
               std::strtoull(text.c_str() + 1, nullptr, 10) == count;
    };
    uint64_t count = 0;
    if (WebKitBrowser::ReadLostCalls(text, &count)) {
        if (!isCount('d', count))
            abort();
        return 0;
    }
    if (WebKitBrowser::ReadRefusedCalls(text, &count)) {
        if (!isCount('r', count))
            abort();
        return 0;
    }
    WebKitBrowser::ScriptMessage message;
    if (!WebKitBrowser::ParseScriptMessage(text, message))
        return 0;
    if (message.kind == 'c' && (message.function.empty() || message.function.size() > WebKitBrowser::kMaxFunctionName ||
                                message.payload.size() > kMaxBindingPayload))
        abort();
    return 0;
}
