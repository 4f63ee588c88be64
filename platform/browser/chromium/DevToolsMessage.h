#pragma once
// The DevTools pipe's messages: JSON texts, each ended by a NUL byte. Input
// from another process, so every size has a cap and a malformed message is
// dropped with a line, never trusted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json11.h"

// Splits the byte stream at NUL bytes. A message longer than the cap is
// dropped whole (up to its NUL) with a level-7 line.
class DevToolsFraming {
public:
    // A screencast frame of a large view in base64 stays well below this.
    static constexpr size_t kMaxMessageBytes = 64u * 1024 * 1024;

    explicit DevToolsFraming(size_t maxMessageBytes = kMaxMessageBytes) : m_max(maxMessageBytes) {}
    void Append(const char* data, size_t size, std::vector<std::string>& messages);
    size_t Dropped() const { return m_dropped; }

private:
    size_t m_max;
    std::string m_partial;
    bool m_skipping = false;
    size_t m_dropped = 0;
};

// One parsed message: a response (id set, result or error) or an event
// (method set, params).
// A page's call of a bound function (a Runtime.bindingCalled event).
struct BindingCall {
    std::string function;   // the name without the binding prefix
    std::string payload;
    int contextId = 0;
};

struct DevToolsMessage {
    int64_t id = -1;
    std::string method;
    std::string sessionId;
    json11::Json params;
    json11::Json result;
    bool failed = false;
    std::string error;
    // A Runtime.bindingCalled event's call, read where it arrived; its
    // params are dropped then, so the page's text is held once.
    BindingCall call;
};

// False (and nothing usable in message) for anything that is not a JSON
// object with a numeric id or a string method.
bool ParseDevToolsMessage(const std::string& text, DevToolsMessage& message);

// Reads the event's parameters: false for a malformed event, a binding
// without the prefix, an empty function name or a payload above the cap.
bool ReadBindingCall(const json11::Json& params, const std::string& prefix, size_t maxPayload, BindingCall& call);

// A Runtime.bindingCalled event's envelope, read without decoding its
// payload: the session and the script context that sent it, so a call can be
// judged before its text (up to the payload's cap) is parsed at all.
struct BindingEnvelope {
    std::string sessionId;
    int contextId = 0;
    std::string name;   // the binding's, when written plainly (else empty)
};
// True when the text is a binding call whose envelope could be read (its
// "method" first or among the top-level keys, plain strings, its context
// an integer); false for anything else, which the full parse then reads.
bool PeekBindingCall(std::string_view text, BindingEnvelope& envelope);

// Base64 for the pipe's binary fields (response bodies, screencast frames).
std::string Base64Encode(const std::string& bytes);
// False on any character outside the alphabet or a bad length; the decoded
// size is capped by the caller's input cap.
bool Base64Decode(const std::string& text, std::string& bytes);
