#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) over malloc'ed buffers that
// the caller frees; the settings file keeps binary values this way.
#include <cstddef>

namespace engine2d {

// Decodes length characters; characters outside the alphabet are skipped and
// the first "=" ends the input. Returns the decoded length and a new buffer of
// length / 4 x 3 + 1 bytes in *out, or 0 and null on malformed input (a lone
// trailing symbol before the padding) or when memory runs out.
int base64Decode(const unsigned char* in, unsigned int length, unsigned char** out);
// Returns the encoded length, (length + 2) / 3 x 4, and a zero-terminated
// text in *out (null and 0 when memory runs out).
int base64Encode(const unsigned char* in, unsigned int length, char** out);

}  // namespace engine2d
