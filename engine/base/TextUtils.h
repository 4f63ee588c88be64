#pragma once
// Unicode conversions, printf-style formatting and the character classes used
// by text layout. Text enters the engine as UTF-8 and is laid out as UTF-32.
#include <cstdarg>
#include <string>

namespace engine2d {

namespace TextUtils {

// Results of the strict conversion routines; only Ok counts as success.
enum class ConversionResult { Ok = 0, SourceExhausted = 1, TargetExhausted = 2, SourceIllegal = 3 };

// Each conversion writes its output only on success; empty input gives empty
// output and true. Strict: unpaired surrogates and encoded surrogate code
// points are refused.
bool utf8ToUtf16(const std::string& utf8, std::u16string& out);
bool utf8ToUtf32(const std::string& utf8, std::u32string& out);
bool utf16ToUtf8(const std::u16string& utf16, std::string& out);
bool utf32ToUtf16(const std::u32string& utf32, std::u16string& out);
// Code points in the text, or 0 when any sequence is cut short or illegal.
long utf8Length(const std::string& utf8);

bool isCjkCharacter(char32_t ch);
bool isSpaceCharacter(char32_t ch);

// Formats into a bounded buffer (102400 bytes, longer output is cut).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace TextUtils

}  // namespace engine2d
