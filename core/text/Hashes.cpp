/*
 * Computes djb2 hashes of bytes, whole strings or a text's command part, and builds names by
 * seeding a small additive generator with the string hash. The clock readers and the clamp stand
 * apart from these.
 */
#include "core/text/Hashes.h"

#include <cstring>

uint32_t HashDJB2(const void* bytes, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t hash = 5381;
    for (size_t i = 0; i < length; ++i)
        hash = hash * 33u + p[i];
    return hash;
}

uint32_t HashDJB2String(const char* text)
{
    return HashDJB2(text, std::strlen(text));
}

uint32_t HashDJB2Command(const char* text)
{
    return HashDJB2(text, std::strcspn(text, "&=?"));
}

namespace {

// Index 0 and 15 are shorter than two letters on purpose: names vary in length.
const char* const kSyllables[32] = {
    "",   "le", "xe", "ge", "za", "ce", "bi", "so", "us", "es", "ar",
    "ma", "in", "di", "re", "a",  "er", "at", "en", "be", "ra", "la",
    "ve", "ti", "ed", "or", "qu", "an", "te", "is", "ri", "on",
};

}   // namespace

std::string GeneratePronounceableName(const char* text)
{
    const uint32_t hash = HashDJB2String(text);
    uint16_t w0 = static_cast<uint16_t>(hash >> 16);
    uint16_t w1 = 0xFFFF;
    uint16_t w2 = static_cast<uint16_t>(hash & 0xFFFF);
    // Read before the loop, which shifts the hash's high half out of w0.
    const bool isLong = (w0 & 0x40) != 0;

    std::string name;
    for (int i = 0; i < 3; ++i) {
        // Five bits keep the index inside the 32 entries. For "a" the hash is 0x2B606, so the
        // indexes are 22, 22 and 12, giving "vevein".
        name += kSyllables[(w2 >> 8) & 31];
        const uint16_t next = static_cast<uint16_t>(w0 + w1 + w2);
        w0 = w1;
        w1 = w2;
        w2 = next;
    }
    if (isLong)
        name += kSyllables[(w2 >> 8) & 31];
    return name;
}

void GetLocalTimeNow(struct tm* out)
{
    const time_t now = time(nullptr);
    // The _r form fills the caller's struct instead of a static buffer shared between threads.
    localtime_r(&now, out);
}

void GetUTCTimeNow(struct tm* out)
{
    const time_t now = time(nullptr);
    gmtime_r(&now, out);
}

int Clamp(int value, int minimum, int maximum)
{
    const int upper = value < maximum ? value : maximum;
    // Clamp(5, 10, 3) takes 3 first, then returns 10.
    return upper > minimum ? upper : minimum;
}
