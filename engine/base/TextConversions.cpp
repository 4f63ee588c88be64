/*
 * Converts text between UTF-8, UTF-16 and the Windows-1252 code page, with plain code points as
 * the meeting form. One decoder per source encoding yields a vector of code points, and an encoder
 * then writes each of them in the target form. Because the decoders replace bad input with U+FFFD,
 * the encoders need no error path. No state is kept between calls.
 */
#include "engine/base/TextConversions.h"

#include <cstdint>
#include <vector>

namespace engine2d {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 up to the first NUL. Each maximal ill-formed part becomes one
// U+FFFD, the substitution the system conversion makes.
std::vector<char32_t> DecodeUtf8(const std::string& text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    // Each pass consumes at least one byte, so bad input cannot stall the loop.
    while (i < size && bytes[i] != 0) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        // Only the first continuation byte has a range that depends on the lead; later ones use
        // 0x80-0xBF.
        unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;  // no overlong forms
            if (lead == 0xED)
                high = 0x9F;  // no encoded surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;  // nothing past U+10FFFF
        } else {
            // Stray continuation bytes and the leads 0xC0, 0xC1 and 0xF5-0xFF land here and are
            // replaced one byte at a time.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++next) {
            // Past the end a 0 stands in; it is below every minimum, so a sequence cut short fails
            // like a bad byte.
            const unsigned char byte = next < size ? bytes[next] : 0;
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (byte < min || byte > max) {
                complete = false;
                break;
            }
            code = (code << 6) | (byte & 0x3F);
        }
        out.push_back(complete ? code : kReplacement);
        // After a failure next still points at the offending byte, which is then decoded afresh.
        // For E2 82 41, the first two bytes give one U+FFFD and 41 comes out as 'A'.
        i = next;
    }
    return out;
}

// The Windows-1252 bytes 0x80-0x9F; 0 where the code page has no character
// (those five pass through as their C1 control codes).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// ASCII and 0xA0-0xFF have the same number in both sets. The rest is looked up by position: U+20AC
// sits at index 0 and becomes byte 0x80. U+FFFD is not in the table, so replaced input ends up as
// '?'.
char ToCp1252(char32_t code)
{
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<char>(code);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == code)
            return static_cast<char>(0x80 + i);
    return '?';
}

std::u16string ToUtf16(const std::vector<char32_t>& codes)
{
    std::u16string out;
    out.reserve(codes.size());
    for (char32_t code : codes) {
        if (code >= 0x10000) {
            // Example: U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give 0xD83D, its
            // lower ten 0x200 give 0xDC00 + 0x200 = 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Decodes UTF-16 up to the first NUL; an unpaired surrogate becomes U+FFFD.
std::vector<char32_t> DecodeUtf16(const std::u16string& text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        const char16_t unit = text[i];
        // The bounds test comes before the read of the next unit, so a high surrogate at the very
        // end counts as unpaired.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only this unit is consumed; whatever follows is decoded on its own.
            out.push_back(kReplacement);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

}  // namespace

std::u16string utf8ToWideString(const std::string& text) { return ToUtf16(DecodeUtf8(text)); }

std::string wideToUtf8String(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    // The decoder lets no surrogate through, so the three-byte branch never encodes one. Example:
    // U+20AC becomes E2 82 AC.
    for (char32_t code : DecodeUtf16(text)) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::string utf8ToAnsiString(const std::string& text)
{
    // Through UTF-16, as the system conversion goes.
    std::string out;
    // Works on code points, not UTF-16 units, so a character outside the BMP gives one '?' instead
    // of two.
    for (char32_t code : DecodeUtf16(utf8ToWideString(text)))
        out.push_back(ToCp1252(code));
    return out;
}

}  // namespace engine2d
