/*
 * Offers strict Unicode conversions, two character classifiers and a bounded printf-style
 * formatter. The conversions read one code point at a time, either through decodeUtf8 or by
 * joining surrogate pairs, check it, and append it in the target encoding to a local result. The
 * first bad sequence ends the call, and the local result is moved to the caller's string only
 * after the whole input has passed. Embedded NULs are ordinary characters in the conversions. No
 * state is shared between calls.
 */
#include "engine/base/TextUtils.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace engine2d {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;
// Up to this value one UTF-16 unit is enough; above it appendUtf16 writes a pair.
constexpr char32_t kMaxBmp = 0xFFFF;
constexpr char32_t kMaxLegal = 0x10FFFF;
constexpr char32_t kSurHighStart = 0xD800;
constexpr char32_t kSurHighEnd = 0xDBFF;
constexpr char32_t kSurLowStart = 0xDC00;
constexpr char32_t kSurLowEnd = 0xDFFF;

// One range test suffices because the high surrogates end at 0xDBFF and the low ones begin at
// 0xDC00.
bool isSurrogate(char32_t ch)
{
    return ch >= kSurHighStart && ch <= kSurLowEnd;
}

// Bytes that follow a lead byte (0 for ASCII and stray continuation bytes,
// which the legality check then refuses).
int trailingBytes(unsigned char lead)
{
    // The lead is classed by its high bits alone. Leads such as 0xC0 or 0xF8 get a count here and
    // are turned down in isLegalUtf8.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// The reference legality rules: lead 0xC2..0xF4, continuations 0x80..0xBF,
// and the narrower second-byte ranges after 0xE0, 0xED, 0xF0 and 0xF4.
bool isLegalUtf8(const unsigned char* s, int length)
{
    // Refusing lengths above 4 also keeps the index into kOffsets in decodeUtf8 within its four
    // entries.
    if (length < 1 || length > 4)
        return false;
    // Covers the third and fourth bytes; the second is tested below, where its range depends on
    // the lead.
    for (int i = length - 1; i >= 2; --i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return false;
    if (length >= 2) {
        const unsigned char a = s[1];
        if (a > 0xBF)
            return false;
        switch (s[0]) {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default: if (a < 0x80) return false; break;
        }
    }
    // Refuses a stray continuation byte as well as 0xC0 and 0xC1, which could only begin overlong
    // forms.
    if (s[0] >= 0x80 && s[0] < 0xC2)
        return false;
    return s[0] <= 0xF4;
}

// Reads one code point at s; advances s on success.
TextUtils::ConversionResult decodeUtf8(const unsigned char*& s, const unsigned char* end, char32_t& ch)
{
    // The caller must ensure s < end, since the lead is read at once.
    const int extra = trailingBytes(*s);
    // This has to precede the legality check, which reads all extra + 1 bytes. With one byte left
    // and a lead of 0xE2, extra is 2 and the call stops here.
    if (extra >= end - s)
        return TextUtils::ConversionResult::SourceExhausted;
    if (!isLegalUtf8(s, extra + 1))
        return TextUtils::ConversionResult::SourceIllegal;
    // Each entry is the sum that the marker bits of lead and continuation bytes add up to, so one
    // subtraction strips them. For C2 A9, (0xC2 << 6) + 0xA9 = 0x3129, and 0x3129 - 0x3080 = 0xA9.
    static const char32_t kOffsets[4] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080};
    char32_t value = 0;
    for (int i = 0; i <= extra; ++i) {
        value = (value << 6) + *s++;
    }
    ch = value - kOffsets[extra];
    return TextUtils::ConversionResult::Ok;
}

// Expects a checked code point: a surrogate would be written as it stands, and a value past
// U+10FFFF would not fit a pair.
void appendUtf16(std::u16string& out, char32_t ch)
{
    if (ch <= kMaxBmp) {
        out.push_back(static_cast<char16_t>(ch));
    } else {
        ch -= 0x10000;
        out.push_back(static_cast<char16_t>((ch >> 10) + kSurHighStart));
        out.push_back(static_cast<char16_t>((ch & 0x3FF) + kSurLowStart));
    }
}

// Picks the shortest form for the code point. It makes no checks, so callers must have ruled out
// surrogates and values past U+10FFFF.
void appendUtf8(std::string& out, char32_t ch)
{
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

}  // namespace

bool TextUtils::utf8ToUtf16(const std::string& utf8, std::u16string& out)
{
    std::u16string result;
    // Enough to avoid growth: a UTF-8 sequence never yields more UTF-16 units than it has bytes.
    result.reserve(utf8.size() * 2);
    auto s = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto end = s + utf8.size();
    while (s < end) {
        char32_t ch = 0;
        if (decodeUtf8(s, end, ch) != ConversionResult::Ok)
            return false;
        if (isSurrogate(ch) || ch > kMaxLegal)
            return false;
        appendUtf16(result, ch);
    }
    out = std::move(result);
    return true;
}

bool TextUtils::utf8ToUtf32(const std::string& utf8, std::u32string& out)
{
    std::u32string result;
    result.reserve(utf8.size());
    auto s = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto end = s + utf8.size();
    while (s < end) {
        char32_t ch = 0;
        if (decodeUtf8(s, end, ch) != ConversionResult::Ok)
            return false;
        if (isSurrogate(ch))
            return false;
        if (ch > kMaxLegal) {
            // The reference routine writes a replacement and reports the
            // source illegal; only the failure reaches the caller.
            result.push_back(kReplacementChar);
            return false;
        }
        result.push_back(ch);
    }
    out = std::move(result);
    return true;
}

bool TextUtils::utf16ToUtf8(const std::u16string& utf16, std::string& out)
{
    std::string result;
    // Enough to avoid growth: a single unit takes at most three bytes, and a pair takes four.
    result.reserve(utf16.size() * 4);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t ch = utf16[i];
        if (ch >= kSurHighStart && ch <= kSurHighEnd) {
            if (i + 1 >= utf16.size())
                return false;  // source exhausted: the pair is cut short
            const char32_t low = utf16[i + 1];
            if (low < kSurLowStart || low > kSurLowEnd)
                return false;
            // Example: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
            ch = ((ch - kSurHighStart) << 10) + (low - kSurLowStart) + 0x10000;
            ++i;
        } else if (ch >= kSurLowStart && ch <= kSurLowEnd) {
            // A low surrogate that follows a high one was skipped by the ++i above, so one met
            // here has no partner.
            return false;
        }
        appendUtf8(result, ch);
    }
    out = std::move(result);
    return true;
}

bool TextUtils::utf32ToUtf16(const std::u32string& utf32, std::u16string& out)
{
    std::u16string result;
    result.reserve(utf32.size() * 2);
    for (char32_t ch : utf32) {
        // UTF-32 input has not been through a decoder, so both limits that appendUtf16 relies on
        // are enforced here.
        if (isSurrogate(ch) || ch > kMaxLegal)
            return false;
        appendUtf16(result, ch);
    }
    out = std::move(result);
    return true;
}

// Empty text also gives 0, so the result alone does not tell it from malformed text.
long TextUtils::utf8Length(const std::string& utf8)
{
    long count = 0;
    auto s = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto end = s + utf8.size();
    while (s < end) {
        char32_t ch = 0;
        if (decodeUtf8(s, end, ch) != ConversionResult::Ok)
            return 0;
        ++count;
    }
    return count;
}

// Wider than ideographs: kana, Hangul syllables, CJK punctuation and compatibility forms count
// too, and so do the symbols from U+1F004 to U+1F682, which include emoji such as U+1F600. Both
// ends of each range are included.
bool TextUtils::isCjkCharacter(char32_t ch)
{
    return (ch >= 0x4E00 && ch <= 0x9FBF) || (ch >= 0x2E80 && ch <= 0x2FDF) || (ch >= 0x2FF0 && ch <= 0x30FF) ||
           (ch >= 0x3100 && ch <= 0x31BF) || (ch >= 0x31C0 && ch <= 0x4DFF) || (ch >= 0xAC00 && ch <= 0xD7AF) ||
           (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFE30 && ch <= 0xFE4F) || (ch >= 0x1F004 && ch <= 0x1F682);
}

// The no-break spaces U+00A0 and U+202F count as spaces; the zero-width space U+200B does not.
bool TextUtils::isSpaceCharacter(char32_t ch)
{
    return (ch >= 0x0009 && ch <= 0x000D) || ch == 0x0020 || ch == 0x0085 || ch == 0x00A0 || ch == 0x1680 ||
           (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 || ch == 0x202F || ch == 0x205F ||
           ch == 0x3000;
}

std::string TextUtils::format(const char* fmt, ...)
{
    constexpr size_t kMaxFormatted = 100 * 1024;
    // The buffer lives on the heap, as 100 KB is much for a stack frame. If it cannot be
    // allocated, the caller gets an empty string.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMaxFormatted]);
    if (!buffer)
        return {};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer.get(), kMaxFormatted, fmt, args);
    va_end(args);
    // Copies up to the first NUL, so at most 102399 characters come back, and a NUL written
    // through %c ends the text early.
    return std::string(buffer.get());
}

}  // namespace engine2d
