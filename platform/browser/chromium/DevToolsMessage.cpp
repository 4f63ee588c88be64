/*
 * Turns the raw byte stream of the DevTools pipe into messages and reads the fields the backend
 * needs from them. Bytes go through DevToolsFraming::Append, which yields whole texts;
 * PeekBindingCall can read a binding call's envelope from such a text cheaply, while
 * ParseDevToolsMessage builds the full JSON and ReadBindingCall checks the call's parameters. Only
 * the framing keeps state between calls, so a stream's chunks must reach one framing object in
 * order. The Base64 pair at the end stands apart and converts binary fields.
 */
#include "platform/browser/chromium/DevToolsMessage.h"

#include <cstdint>
#include <cstring>

#include "core/log/CGLog.h"
#include "platform/browser/BrowserBackend.h"

// A chunk may end in the middle of a message or hold several. Each pass takes the bytes up to the
// next NUL, or all that remain, so m_partial carries an unfinished message over to the next call.
// Two NULs in a row yield an empty message.
void DevToolsFraming::Append(const char* data, size_t size, std::vector<std::string>& messages)
{
    while (size > 0) {
        const void* nul = std::memchr(data, '\0', size);
        const size_t take = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : size;
        if (!m_skipping) {
            // The cap is tested before the bytes are appended, so m_partial never grows past it.
            // With a cap of 10 and 8 bytes held, 2 more still fit, while 3 more drop the message.
            if (m_partial.size() + take > m_max) {
                CGLog(CGLOG_ERROR, "Browser pipe message longer than %zu bytes dropped", m_max);
                m_partial.clear();
                // clear() alone may keep the capacity, which can be close to the cap here.
                m_partial.shrink_to_fit();
                m_skipping = true;
                ++m_dropped;
            } else {
                m_partial.append(data, take);
            }
        }
        // No terminator yet: m_partial, or the skipping state, has to survive until the next
        // chunk.
        if (!nul)
            return;
        if (!m_skipping)
            messages.push_back(std::move(m_partial));
        // A moved-from string has an unspecified value, so it is emptied explicitly before the
        // next message begins.
        m_partial.clear();
        m_skipping = false;
        data += take + 1;
        size -= take + 1;
    }
}

// An id decides first: a text with both an id and a method is read as a response. A response
// carrying an error object still returns true, with failed set, so the caller must look at that
// flag before using result.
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
        // The bound is 2^53, below which a double holds every integer exactly. Testing before the
        // cast matters because converting an out-of-range double to an integer is undefined; the
        // negated form refuses NaN as well.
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

// All checks come before the first assignment to call, so a refused event leaves it in its default
// state.
bool ReadBindingCall(const json11::Json& params, const std::string& prefix, size_t maxPayload, BindingCall& call)
{
    call = BindingCall{};
    const json11::Json& name = params["name"];
    const json11::Json& payload = params["payload"];
    const json11::Json& context = params["executionContextId"];
    if (!name.is_string() || !payload.is_string() || !context.is_number())
        return false;
    const std::string& text = name.string_value();
    // A name equal to the prefix is refused too, since the function name left over would be empty.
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

// A forward-only walk over one JSON text that reads what the envelope needs
// and skips the rest (a string is passed over to its closing quote, never
// decoded). Any doubt ends the walk: the full parser decides then.
class EnvelopeWalk {
public:
    // Keeps a view, not a copy: the text must outlive the walk.
    explicit EnvelopeWalk(std::string_view text) : m_text(text) {}

    bool Read(BindingEnvelope& envelope)
    {
        // Context id 0 is a valid value, so whether one was read is tracked separately.
        bool isCall = false, hasContext = false;
        SkipBlanks();
        const bool read = Members([&](std::string_view key) {
            if (key == "method") {
                std::string_view method;
                // The shell writes the method first: any other ends here.
                isCall = PlainString(method) && method == "Runtime.bindingCalled";
                return isCall;
            }
            if (key == "sessionId") {
                std::string_view session;
                if (!PlainString(session))
                    return false;
                envelope.sessionId.assign(session);
                return true;
            }
            if (key == "params")
                return Params(envelope.contextId, hasContext, envelope.name);
            return key != "id" && SkipValue(0);   // an answer ends here
        });
        SkipBlanks();
        // Text left after the closing brace also fails the walk. The envelope may be partly filled
        // by then, so it means something only when this returns true.
        return read && isCall && hasContext && m_at == m_text.size();
    }

private:
    // Bounds the recursion of SkipValue, so deeply nested input cannot exhaust the stack.
    static constexpr int kMaxDepth = 16;

    void SkipBlanks()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool Take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // A string with no escapes in it (keys, the method, the session).
    bool PlainString(std::string_view& out)
    {
        // On failure m_at may already be past the opening quote; a caller that wants to try the
        // string another way must restore it.
        if (!Take('"'))
            return false;
        const size_t end = m_text.find_first_of("\"\\", m_at);
        if (end == std::string_view::npos || m_text[end] != '"')
            return false;
        out = m_text.substr(m_at, end - m_at);
        m_at = end + 1;
        return true;
    }
    // Any string, passed over: a quote ends it unless escaped.
    bool SkipString()
    {
        if (!Take('"'))
            return false;
        for (;;) {
            const size_t end = m_text.find_first_of("\"\\", m_at);
            if (end == std::string_view::npos)
                return false;
            if (m_text[end] == '"') {
                m_at = end + 1;
                return true;
            }
            if (end + 1 >= m_text.size())
                return false;
            // In "a\"b" the search stops at the backslash, jumps over the quote behind it, and
            // goes on at b.
            m_at = end + 2;   // the escaped character, whatever it is
        }
    }
    bool SkipValue(int depth)
    {
        if (depth > kMaxDepth || m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '"')
            return SkipString();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_at;
            for (bool first = true;; first = false) {
                SkipBlanks();
                if (Take(close))
                    return true;
                // After a comma a value or key must follow, so [1,] fails: the bracket is no start
                // of a value.
                if (!first && !(Take(',') && (SkipBlanks(), true)))
                    return false;
                if (c == '{' && !(SkipString() && (SkipBlanks(), Take(':')) && (SkipBlanks(), true)))
                    return false;
                if (!SkipValue(depth + 1))
                    return false;
            }
        }
        // A number or a literal: up to what may follow a value.
        const size_t end = m_text.find_first_of(",}] \t\n\r", m_at);
        // An empty token means a value is missing. The token's spelling is not examined, only
        // where it ends.
        if (end == m_at)
            return false;
        m_at = end == std::string_view::npos ? m_text.size() : end;
        return true;
    }
    // An object whose keys are plain strings: `member` reads each key's
    // value (false ends the walk).
    template <typename Member>
    bool Members(Member member)
    {
        if (!Take('{'))
            return false;
        for (bool first = true;; first = false) {
            SkipBlanks();
            if (Take('}'))
                return true;
            if (!first && !(Take(',') && (SkipBlanks(), true)))
                return false;
            std::string_view key;
            if (!PlainString(key) || !(SkipBlanks(), Take(':')))
                return false;
            SkipBlanks();
            if (!member(key))
                return false;
        }
    }
    bool Params(int& contextId, bool& hasContext, std::string& name)
    {
        return Members([&](std::string_view key) {
            if (key == "name" && m_at < m_text.size() && m_text[m_at] == '"') {
                // Left empty when escaped: the parse reads it then.
                std::string_view plain;
                const size_t at = m_at;
                if (PlainString(plain)) {
                    name.assign(plain);
                    return true;
                }
                // PlainString has moved past the opening quote, and SkipString needs to see it.
                m_at = at;
                name.clear();
                return SkipString();
            }
            if (key != "executionContextId")
                return SkipValue(1);
            // An integer in the range of a context id, nothing else.
            const size_t start = m_at;
            // For -5 the sign and digit advance m_at by 2, and taking off the sign leaves 1 digit.
            // A bare minus leaves 0 and is refused.
            const bool negative = Take('-');
            int64_t value = 0;
            // At most 12 characters are consumed, so value cannot overflow int64_t. A longer run
            // leaves a digit as the next character, which the terminator check below refuses, as
            // it does the point in 5.0.
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9' && m_at - start < 12)
                value = value * 10 + (m_text[m_at++] - '0');
            const size_t digits = m_at - start - (negative ? 1 : 0);
            if (digits == 0 ||
                (m_at < m_text.size() && std::string_view(",} \t\n\r").find(m_text[m_at]) == std::string_view::npos))
                return false;
            if (negative)
                value = -value;
            if (value < INT32_MIN || value > INT32_MAX)
                return false;
            contextId = static_cast<int>(value);
            hasContext = true;
            return true;
        });
    }

    std::string_view m_text;
    size_t m_at = 0;
};

}  // namespace

bool PeekBindingCall(std::string_view text, BindingEnvelope& envelope)
{
    envelope = BindingEnvelope{};
    return EnvelopeWalk(text).Read(envelope);
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::string& bytes)
{
    // Every started group of 3 bytes becomes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over their
        // neighbours.
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes remain, and the missing ones count as zero bits. The single byte 0x41
    // becomes 0x410000, whose first two digits are 16 and 16, giving QQ==.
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

// Works in groups of four digits, 24 bits at a time. The output is cleared first, so text and
// bytes must be different strings; after a false return bytes may hold the groups decoded so far.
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
        // Once padding has begun only more of it may follow: QQ=A fails at the A.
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
    // Padding was decoded as zero digits, so its bytes are cut off again: QQ== yields 41 00 00 and
    // keeps one byte. Padding is at most 2 and sits in a complete group of 3 bytes, so the
    // subtraction cannot wrap.
    bytes.resize(bytes.size() - padding);
    return true;
}
