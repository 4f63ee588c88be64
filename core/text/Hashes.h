#pragma once
// Small pure helpers: the djb2 string hash (the web command dispatcher and the
// localisation code switch over its constants, so its value is fixed for good),
// short pronounceable names derived from a text, calendar-time readers and an
// integer clamp. Stateless; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// djb2: h = h * 33 + byte from 5381, bytes unsigned, arithmetic modulo 2^32.
uint32_t HashDJB2(const void* bytes, size_t length);
uint32_t HashDJB2String(const char* text);
// Hashes up to the first '&', '=' or '?', so "cmd?x=1" hashes like "cmd".
uint32_t HashDJB2Command(const char* text);

// Three or four syllables chosen by the text's djb2 hash; at most 8 letters,
// possibly empty.
std::string GeneratePronounceableName(const char* text);

void GetLocalTimeNow(struct tm* out);
void GetUTCTimeNow(struct tm* out);

// min(value, maximum) first, then max(that, minimum): an inverted range gives minimum.
int Clamp(int value, int minimum, int maximum);
