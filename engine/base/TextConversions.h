#pragma once
// UTF-8 <-> UTF-16 and UTF-8 -> the ANSI code page (Windows-1252), for the
// file system layer and the message box. Text ends at its first NUL, as a C
// string would. Invalid sequences are not refused: each becomes U+FFFD (or
// '?' in the code page). Reentrant.
#include <string>

namespace engine2d {

std::u16string utf8ToWideString(const std::string& text);
std::string wideToUtf8String(const std::u16string& text);
// Characters the code page lacks become '?'.
std::string utf8ToAnsiString(const std::string& text);

}  // namespace engine2d
