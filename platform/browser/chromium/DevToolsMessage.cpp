#include "platform/browser/chromium/DevToolsMessage.h"

#include <cstring>

#include "core/log/CGLog.h"
#include "platform/browser/BrowserBackend.h"

void DevToolsFraming::Append(const char* data, size_t size, std::vector<std::string>& messages)
{
    while (size > 0) {
        const void* nul = std::memchr(data, '\0', size);
        const size_t take = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : size;
        if (!m_skipping) {
            if (m_partial.size() + take > m_max) {
                CGLog(CGLOG_ERROR, "Browser pipe message longer than %zu bytes dropped", m_max);
                m_partial.clear();
                m_partial.shrink_to_fit();
                m_skipping = true;
                ++m_dropped;
            } else {
                m_partial.append(data, take);
            }
        }
        if (!nul)
            return;
        if (!m_skipping)
            messages.push_back(std::move(m_partial));
        m_partial.clear();
        m_skipping = false;
        data += take + 1;
        size -= take + 1;
    }
}

bool ParseDevToolsMessage(const std::string& text, DevToolsMessage& message)
{
    message = DevToolsMessage{};
    std::string error;
    const json11::Json json = json11::Json::parse(text, error);
    if (!error.empty() || !json.is_object())
        return false;
    const json11::Json& id = json["id"];
    const json11::Json& method = json["method"];
    if (json["sessionId"].is_string())
        message.sessionId = json["sessionId"].string_value();
    if (id.is_number()) {
        const double value = id.number_value();
        if (!(value >= 0 && value < 9007199254740992.0))
            return false;
        message.id = static_cast<int64_t>(value);
        if (json["error"].is_object()) {
            message.failed = true;
            message.error = json["error"]["message"].string_value();
        }
        message.result = json["result"];
        return true;
    }
    if (method.is_string() && !method.string_value().empty()) {
        message.method = method.string_value();
        message.params = json["params"];
        return true;
    }
    return false;
}

bool ReadBindingCall(const json11::Json& params, const std::string& prefix, size_t maxPayload, BindingCall& call)
{
    call = BindingCall{};
    const json11::Json& name = params["name"];
    const json11::Json& payload = params["payload"];
    const json11::Json& context = params["executionContextId"];
    if (!name.is_string() || !payload.is_string() || !context.is_number())
        return false;
    const std::string& text = name.string_value();
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (!BindingPayloadFits(payload.string_value().size(), maxPayload))
        return false;
    const double id = context.number_value();
    if (!(id >= -2147483648.0 && id <= 2147483647.0))
        return false;
    call.function = text.substr(prefix.size());
    call.payload = payload.string_value();
    call.contextId = static_cast<int>(id);
    return true;
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    bytes.reserve(text.size() / 4 * 3);
    uint32_t value = 0;
    int bits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else if (c == '=' && i + 2 >= text.size()) {
            ++padding;
            digit = 0;
        } else
            return false;
        if (padding && c != '=')
            return false;
        value = (value << 6) | static_cast<uint32_t>(digit);
        bits += 6;
        if (bits == 24) {
            bytes += static_cast<char>((value >> 16) & 0xFF);
            bytes += static_cast<char>((value >> 8) & 0xFF);
            bytes += static_cast<char>(value & 0xFF);
            value = 0;
            bits = 0;
        }
    }
    bytes.resize(bytes.size() - padding);
    return true;
}
