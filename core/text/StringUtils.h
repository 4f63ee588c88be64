#pragma once
// Text helpers shared by every layer. Narrow strings hold UTF-8; wide strings
// hold UTF-16 code units. Malformed input never fails: it becomes U+FFFD, a
// malformed escape stays literal, a missing parameter is empty. Stateless;
// callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>

std::string UTF16ToUTF8(const char16_t* units, size_t count);
std::u16string UTF8ToUTF16(const char* bytes, size_t count);
std::string WideToUTF8(std::u16string_view text);
std::u16string UTF8ToWide(std::string_view text);
// How UTF8ToUTF16 reads a sequence, for a reader that takes its bytes one by
// one: how many bytes follow a lead byte, with the lead's bits of the code
// point in `bits` (-1 for a byte that starts no sequence); and whether a code
// point read from a lead and `following` bytes is well formed (within
// Unicode, no surrogate, no longer form than it needs).
int UTF8Lead(unsigned char lead, char32_t* bits);
bool UTF8WellFormed(char32_t cp, int following);
// A hex digit's value (either case), -1 for any other byte.
int HexValue(char c);

// Percent-encodes every byte that is not unreserved, as "%XX" in upper case.
std::string URLEncode(std::string_view text);
std::u16string URLEncodeWide(std::u16string_view text);
// "%XX" (either case) becomes the byte; anything else, '+' included, is copied.
std::string URLDecode(std::string_view text);
bool IsURLUnreserved(unsigned char byte);

// Value of "name=" in a session URL, up to the next '&', percent-decoded.
// The key must start where a key can start: at the start of the url, right
// after "://", or right after '?' or '&'. The first such match wins; absent
// gives the empty string.
std::u16string GetURLParameter(std::u16string_view url, std::u16string_view name);
// Base-10 value (strtol rules, saturated to int); the default only when empty.
int GetURLParameterInt(std::u16string_view url, std::u16string_view name, int defaultValue);
float GetURLParameterFloat(std::u16string_view url, std::u16string_view name, float defaultValue);
// Any non-empty value counts, whatever it says.
bool HasURLParameter(std::u16string_view url, std::u16string_view name);

// Escapes for a JSON string body (no surrounding quotes): '"', '\\', units
// below 32 and units from 256 up become "\u" and four lower-case hex digits.
// With dropQuotes set quotation marks are left out instead.
std::u16string JSONEscapeWide(std::u16string_view text, bool dropQuotes);
std::string JSONEscape(std::string_view text, bool dropQuotes);

bool StartsWith(std::string_view text, std::string_view prefix);
bool StartsWithWide(std::u16string_view text, std::u16string_view prefix);
bool Contains(std::string_view text, std::string_view needle);
// Byte-wise tolower in the "C" locale.
std::string ToLower(std::string_view text);
// Null gives the empty string.
std::string MakeString(const char* text);
