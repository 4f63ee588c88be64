/*
 * Converts between bytes and Base64 text, three bytes to four symbols of 6 bits each. One alphabet
 * string serves both directions: the encoder indexes it, and the decoder inverts it into a
 * 256-entry table on first use. Each public function allocates its result, and ownership passes to
 * the caller.
 */
#include "engine/base/Base64.h"

#include <cstdio>
#include <cstdlib>

namespace engine2d {

namespace {

// The padding sign sits at index 64, just past the real symbols, so the decode table maps it to
// kPad.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr unsigned char kNotInAlphabet = 0xFF;
constexpr unsigned char kPad = 64;

struct DecodeTable {
    unsigned char value[256];
    DecodeTable()
    {
        for (unsigned char& v : value)
            v = kNotInAlphabet;
        // Stops at 65 so that the string's terminating zero stays outside the alphabet.
        for (unsigned char i = 0; i < 65; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
};

// Returns the number of errors; *written gets the bytes produced.
int decodeInto(const unsigned char* in, unsigned int length, unsigned char* out, unsigned int* written)
{
    static const DecodeTable table;
    unsigned int pending = 0;
    unsigned char group[4] = {};
    unsigned int n = 0;
    for (unsigned int i = 0; i < length; ++i) {
        const unsigned char v = table.value[in[i]];
        if (v == kNotInAlphabet)
            continue;
        if (v == kPad) {
            // What the padding means depends on how many symbols of the last group came before it.
            // With none pending it simply ends the input.
            switch (pending) {
            case 1:
                std::fprintf(stderr, "base64Decode: encoding incomplete: at least 2 bits missing\n");
                *written = n;
                // One symbol holds 6 bits, too few for a byte.
                return 1;
            case 2:
                // Two symbols give 12 bits, so one byte and 4 spare bits: "QQ==" is 16 and 16,
                // which makes 64 | 1 = 65.
                out[n++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
                break;
            case 3:
                // Three symbols give 18 bits, so two bytes: "QUI=" is 16, 20, 8 and makes 65 and
                // 66.
                out[n++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
                out[n++] = static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2));
                break;
            default:
                break;
            }
            *written = n;
            return 0;
        }
        group[pending++] = v;
        if (pending == 4) {
            out[n++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
            out[n++] = static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2));
            out[n++] = static_cast<unsigned char>((group[2] << 6) | group[3]);
            pending = 0;
        }
    }
    // No padding: a partial group at the end is dropped without complaint.
    *written = n;
    return 0;
}

}  // namespace

// A result of 0 is ambiguous on its own: empty input also returns 0 but leaves a buffer in *out
// that must be freed, whereas failure leaves null.
int base64Decode(const unsigned char* in, unsigned int length, unsigned char** out)
{
    *out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) / 4 * 3 + 1));
    if (*out == nullptr)
        return 0;
    unsigned int written = 0;
    if (decodeInto(in, length, *out, &written) > 0) {
        std::printf("Base64Utils: error decoding\n");
        std::free(*out);
        *out = nullptr;
        return 0;
    }
    return static_cast<int>(written);
}

int base64Encode(const unsigned char* in, unsigned int length, char** out)
{
    // Rounds up to whole groups: 4 bytes give 6 / 3 x 4 = 8 characters.
    const size_t encoded = (static_cast<size_t>(length) + 2) / 3 * 4;
    *out = static_cast<char*>(std::malloc(encoded + 1));
    if (*out == nullptr)
        return 0;
    char* p = *out;
    unsigned int i = 0;
    // Comparing i + 2 avoids length - 2, which would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < length; i += 3) {
        const unsigned int v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    if (length - i == 1) {
        // The missing bytes count as zero bits: a single byte 65 gives 16 and 16, hence "QQ==".
        const unsigned int v = in[i] << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (length - i == 2) {
        const unsigned int v = (in[i] << 16) | (in[i + 1] << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    *p = '\0';
    // The terminating zero is not counted.
    return static_cast<int>(encoded);
}

}  // namespace engine2d
