/*
 * Converts between UTF-8 and UTF-16, percent-encodes and decodes, reads parameters out of a URL
 * and escapes text for JSON. The URL and JSON helpers are built on the converters: percent escapes
 * work on bytes, so wide text goes to UTF-8, is encoded or decoded there and comes back, while
 * JSON escaping works on UTF-16 units, so narrow text takes the opposite trip. The typed parameter
 * readers all go through GetURLParameter and treat an empty result as absent.
 */
#include "core/text/StringUtils.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does no validation: the caller passes a code point that is neither a surrogate nor above
// U+10FFFF. Each continuation byte carries six bits, highest first: U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUTF8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUTF16(std::u16string& out, char32_t cp)
{
    if (cp > 0xFFFF) {
        out += static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10));
        // The low half needs no subtraction because 0x10000 has its low ten bits clear. U+1F600
        // gives D83D from the line above and DE00 here.
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

bool IsKeyStart(std::u16string_view url, size_t pos)
{
    if (pos == 0) return true;
    const char16_t before = url[pos - 1];
    if (before == u'&' || before == u'?') return true;
    // Only the scheme's "://" starts a key ("quorvella://server=..."): one
    // inside a value ("note=https://server=...") is part of that value.
    return pos >= 3 && url.substr(pos - 3, 3) == u"://" && url.find(u"://") == pos - 3 &&
           url.find_first_of(u"?&=") > pos;
}

}   // namespace

std::string UTF16ToUTF8(const char16_t* units, size_t count)
{
    std::string out;
    // A starting size only: one unit can need three bytes, so the string may still grow.
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit < 0xD800 || unit > 0xDFFF) {
            // The unit is outside the surrogate range, so it is already a whole code point.
            AppendUTF8(out, unit);
        } else if (unit <= 0xDBFF && i + 1 < count) {
            // A high surrogate always takes its follower along, paired or not.
            const char16_t low = units[++i];
            // D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 = U+1F600. If the follower
            // is no low surrogate, both units together become one U+FFFD, so D83D followed by "A"
            // loses the "A".
            if (low >= 0xDC00 && low <= 0xDFFF)
                AppendUTF8(out, 0x10000 + ((char32_t(unit & 0x3FF) << 10) | (low & 0x3FF)));
            else
                AppendUTF8(out, kReplacement);
        } else {
            // Reached by a low surrogate with no high one before it, and by a high surrogate that
            // is the last unit.
            AppendUTF8(out, kReplacement);
        }
    }
    return out;
}

int UTF8Lead(unsigned char lead, char32_t* bits)
{
    if (lead < 0x80) {
        *bits = lead;
        return 0;
    }
    // C0 and C1 are left out because they could only begin a longer form than an ASCII character
    // needs. On a -1 return `bits` is not written.
    if (lead >= 0xC2 && lead <= 0xDF) {
        *bits = lead & 0x1F;
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        *bits = lead & 0x0F;
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        *bits = lead & 0x07;
        return 3;
    }
    return -1;
}

bool UTF8WellFormed(char32_t cp, int following)
{
    static constexpr char32_t kShortestFrom[4] = {0, 0x80, 0x800, 0x10000};
    // The range test on `following` must come first, since it guards the array index. E0 80 80
    // decodes to 0 with two following bytes, below the 0x800 minimum, so it is refused; F4 90 80
    // 80 decodes to 0x110000 and fails the upper limit.
    return following >= 0 && following <= 3 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
           cp >= kShortestFrom[following];
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::u16string UTF8ToUTF16(const char* bytes, size_t count)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields
    // two.
    out.reserve(count);
    size_t i = 0;
    while (i < count) {
        const unsigned char lead = p[i++];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            continue;
        }
        char32_t cp;
        const int following = UTF8Lead(lead, &cp);
        if (following < 0) {
            out += static_cast<char16_t>(kReplacement);
            continue;
        }
        bool complete = true;
        for (int k = 0; k < following; ++k) {
            if (i >= count) {
                complete = false;
                break;
            }
            const unsigned char next = p[i++];   // a stray byte goes with the broken sequence
            // The byte has already been consumed, so E2 41 42 gives one U+FFFD and then "B"; the
            // "A" is gone.
            if ((next & 0xC0) != 0x80) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!complete || !UTF8WellFormed(cp, following))
            out += static_cast<char16_t>(kReplacement);
        else
            AppendUTF16(out, cp);
    }
    return out;
}

std::string WideToUTF8(std::u16string_view text)
{
    return UTF16ToUTF8(text.data(), text.size());
}

std::u16string UTF8ToWide(std::string_view text)
{
    return UTF8ToUTF16(text.data(), text.size());
}

bool IsURLUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
        || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string URLEncode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the unsigned cast, a byte from 0x80 up could be negative where char is signed,
        // and would be formatted as a sign-extended int instead of two digits.
        const auto byte = static_cast<unsigned char>(c);
        if (IsURLUnreserved(byte)) {
            out += c;
        } else {
            // Room for "%", two digits and the terminating null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            out += escape;
        }
    }
    return out;
}

std::u16string URLEncodeWide(std::u16string_view text)
{
    return UTF8ToWide(URLEncode(WideToUTF8(text)));
}

std::string URLDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" in the last two positions is copied as it
        // is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Skips the two digits; the loop's own increment passes the "%". Output is not
                // read again, so "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::u16string GetURLParameter(std::u16string_view url, std::u16string_view name)
{
    std::u16string needle(name);
    needle += u'=';
    // Only a match where a key can start counts: a name found inside another
    // key or inside a value (xserver=, a value holding "server=") could
    // otherwise redirect the connection.
    size_t pos = url.find(needle);
    // Resumes one unit past the rejected match, so a later occurrence that does start a key is
    // still found.
    while (pos != std::u16string_view::npos && !IsKeyStart(url, pos))
        pos = url.find(needle, pos + 1);
    if (pos == std::u16string_view::npos)
        return {};
    const size_t start = pos + needle.size();
    const size_t end = url.find(u'&', start);
    const std::u16string_view raw = url.substr(start, end == std::u16string_view::npos ? url.npos : end - start);
    // Decoding comes after the cut at "&", so an encoded one stays in the value: "a=x%26y&b=1"
    // gives "x&y" for "a". Going through UTF-8 lets "%C3%A9" join into the single unit U+00E9.
    return UTF8ToWide(URLDecode(WideToUTF8(raw)));
}

int GetURLParameterInt(std::u16string_view url, std::u16string_view name, int defaultValue)
{
    const std::u16string value = GetURLParameter(url, name);
    if (value.empty())
        return defaultValue;
    const std::string text = WideToUTF8(value);
    // The client was built where long is 32 bits, so out-of-range values
    // saturate rather than wrap.
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (parsed > INT_MAX) return INT_MAX;
    if (parsed < INT_MIN) return INT_MIN;
    return static_cast<int>(parsed);
}

float GetURLParameterFloat(std::u16string_view url, std::u16string_view name, float defaultValue)
{
    const std::u16string value = GetURLParameter(url, name);
    if (value.empty())
        return defaultValue;
    const std::string text = WideToUTF8(value);
    // Follows strtof: "1.5x" gives 1.5, and text that is no number gives 0 rather than the
    // default.
    return std::strtof(text.c_str(), nullptr);
}

bool HasURLParameter(std::u16string_view url, std::u16string_view name)
{
    // A key that is present with nothing after its "=" counts as missing.
    return !GetURLParameter(url, name).empty();
}

std::u16string JSONEscapeWide(std::u16string_view text, bool dropQuotes)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t unit : text) {
        if (unit == u'"' && dropQuotes)
            continue;
        // A character above U+FFFF arrives as two surrogate units and each is escaped by itself,
        // which is the pair form JSON expects. Units 128 to 255 pass through unescaped.
        if (unit == u'"' || unit == u'\\' || unit < 32 || unit >= 256) {
            out += u"\\u";
            out += kHex[(unit >> 12) & 0xF];
            out += kHex[(unit >> 8) & 0xF];
            out += kHex[(unit >> 4) & 0xF];
            out += kHex[unit & 0xF];
        } else {
            out += unit;
        }
    }
    return out;
}

std::string JSONEscape(std::string_view text, bool dropQuotes)
{
    return WideToUTF8(JSONEscapeWide(UTF8ToWide(text), dropQuotes));
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal. An
    // empty prefix matches any text.
    return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithWide(std::u16string_view text, std::u16string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view text, std::string_view needle)
{
    return text.find(needle) != std::string_view::npos;
}

std::string ToLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string MakeString(const char* text)
{
    return text ? std::string(text) : std::string();
}
