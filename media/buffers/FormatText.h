#pragma once
// Splitting of a format record's text form, shared by the video and audio
// records.
#include <cstdint>
#include <string_view>

// The text form is bounded: only the first 255 characters are read.
constexpr size_t kFormatTextMaxChars = 255;

// Splits at commas (empty fields skipped) and reads each field as a decimal
// integer with an optional sign; trailing junk in a field is ignored and a
// field without digits reads 0. Values beyond 32 bits saturate. Returns the
// number of fields found; at most maxFields are stored, and one more is
// counted so callers can tell "too many".
int SplitFormatFields(std::string_view text, int64_t* fields, int maxFields);
