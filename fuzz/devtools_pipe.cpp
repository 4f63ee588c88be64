// The browser's pipe is another process's output: any bytes split into
// messages, a call's envelope read before the parse and agreeing with it,
// parsed, and read as binding calls and base64 bodies, and its
// context events kept in the arrival mirror that judges calls, without a
// crash, and within the caps.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/browser/BrowserBackend.h"
#include "platform/browser/chromium/DevToolsMessage.h"
#include "platform/browser/chromium/PageCallArrival.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks where the stream is cut between two reads.
    const size_t cut = data[0] % size;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    DevToolsFraming framing(4096);
    std::vector<std::string> messages;
    // The page's session and target as the client would have them, and the
    // front end's origin trusted.
    PageCallArrival arrival;
    arrival.Publish("S", "T");
    arrival.Trust("https://appx.invalid");
    framing.Append(bytes, cut < length ? cut : length, messages);
    if (cut < length)
        framing.Append(bytes + cut, length - cut, messages);
    for (const std::string& text : messages) {
        if (text.size() > 4096 || text.find('\0') != std::string::npos)
            std::abort();
        // A call's envelope, read before any parse, says what the parse
        // then reads, or nothing.
        BindingEnvelope envelope;
        const bool peeked = PeekBindingCall(text, envelope);
        DevToolsMessage message;
        // The walk reads less than the parse checks (escapes, control
        // characters): a text it read may still fail the parse, and is dropped.
        if (!ParseDevToolsMessage(text, message))
            continue;
        if (peeked && (message.method != "Runtime.bindingCalled" || message.sessionId != envelope.sessionId ||
                       !message.params["executionContextId"].is_number() ||
                       message.params["executionContextId"].int_value() != envelope.contextId))
            std::abort();
        if (message.id < 0 && message.method.empty())
            std::abort();
        const bool context = arrival.Track(message);
        // A call of the page's own session may pass, of no other; a context
        // event is never itself a call.
        const PageCallRefusal why = arrival.Judge(message);
        if (why == PageCallRefusal::kNone && message.sessionId != "S")
            std::abort();
        if (context && message.method.rfind("Runtime.executionContext", 0) != 0)
            std::abort();
        BindingCall call;
        if (ReadBindingCall(message.params, "__quorvella_", 64, call) &&
            (call.payload.size() > 64 || call.function.empty()))
            std::abort();
        std::string decoded;
        if (Base64Decode(message.params["data"].string_value(), decoded) &&
            Base64Encode(decoded).size() != message.params["data"].string_value().size())
            std::abort();
        NetErrorCode(message.result["errorText"].string_value());
    }
    return 0;
}
