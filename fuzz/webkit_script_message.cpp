// The WebKitGTK backend's script messages come from the page's process:
// any bytes parse or are refused without a crash, and a parsed call stays
// within its caps.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/browser/webkit/WebKitBrowser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    WebKitBrowser::ScriptMessage message;
    if (!WebKitBrowser::ParseScriptMessage(text, message))
        return 0;
    if (message.kind == 'c' && (message.function.empty() || message.function.size() > WebKitBrowser::kMaxFunctionName ||
                                message.payload.size() > kMaxBindingPayload))
        abort();
    return 0;
}
