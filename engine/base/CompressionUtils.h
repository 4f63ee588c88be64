#pragma once
// The engine's compressed containers (CCZ, gzip, zlib) and the keyed
// 32-bit-word key-stream routine shared by keyed CCZ files and the secure
// form of the local settings.
#include <cstddef>
#include <cstdint>

namespace engine2d {

class CompressionUtils {
public:
    // No inflated result may grow past this (the largest texture the renderer
    // takes is 8192 x 8192 x 4 bytes); the sizes come from files.
    static constexpr size_t kMaxInflatedSize = size_t{256} * 1024 * 1024;
    static constexpr size_t kDefaultInflateHint = 256 * 1024;

    static bool isCczBuffer(const unsigned char* bytes, ptrdiff_t length);
    static bool isGzipBuffer(const unsigned char* bytes, ptrdiff_t length);

    // Unpacks a CCZ container into a new malloc'ed buffer; returns the
    // uncompressed length or -1. A "CCZp" container is deciphered in the
    // caller's buffer first.
    static int inflateCczBuffer(unsigned char* bytes, ptrdiff_t length, unsigned char** out);
    // Inflates a zlib or gzip stream; returns the length, or 0 with *out null
    // on any failure (including output past the cap and input that ends early).
    static ptrdiff_t inflateMemory(const unsigned char* bytes, ptrdiff_t length, unsigned char** out);
    static ptrdiff_t inflateMemoryWithHint(const unsigned char* bytes, ptrdiff_t length, unsigned char** out,
                                           size_t firstSize, size_t limit = kMaxInflatedSize);

    static void setDecodeKey(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3);
    static void setDecodeKeyPart(int index, uint32_t word);
    // XORs count words in place with the key stream; running it twice restores them.
    // Process-wide and unlocked: one thread at a time keys and runs it.
    static void decodeKeyedWords(uint32_t* words, ptrdiff_t count);

    // The key stream's shape: 1024 words, the first 512 data words all
    // enciphered, then every 64th. Every user shares these.
    static constexpr int kKeyStreamWords = 1024;
    static constexpr int kFullyCoveredWords = 512;
    static constexpr int kStride = 64;
};

}  // namespace engine2d
