/*
 * Unpacks zlib-compressed data, either from CCZ containers, whose header states the unpacked size,
 * or from bare zlib and gzip streams of unknown size. Containers marked "CCZp" first pass through
 * decodeKeyedWords, which XORs them with a stream derived from the process-wide key, so the key
 * must be set before they are inflated. The stream is cached and rebuilt at the next use after a
 * key word changes. Successful calls hand over a malloc'ed buffer that the caller frees; on
 * failure *out is null, and the CCZ path returns -1 while the other returns 0.
 */
#include "engine/base/CompressionUtils.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace engine2d {

namespace {

// Four bytes of magic, type at 4, version at 6 and unpacked size at 12, all big-endian; the
// compressed stream follows.
constexpr size_t kCczHeaderSize = 16;

uint16_t readBe16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t readBe32(const unsigned char* p)
{
    // Widened before shifting: a byte of 0x80 or more moved up by 24 as a plain int would run into
    // the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct KeyStreamState {
    uint32_t key[4] = {};
    uint32_t stream[CompressionUtils::kKeyStreamWords] = {};
    bool valid = false;
};

// The one key and stream of the process, created on first use and shared by all callers.
KeyStreamState& keyState()
{
    static KeyStreamState state;
    return state;
}

// XXTEA (corrected block TEA) encipherment of one block of n words.
void xxteaEncipher(uint32_t* v, int n, const uint32_t key[4])
{
    constexpr uint32_t kDelta = 0x9E3779B9;
    // Short blocks get more rounds: 2 words take 32, while anything above 52 words takes 6.
    int rounds = 6 + 52 / n;
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    uint32_t y = 0;
    do {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        int p = 0;
        // Captures by reference, so each call sees the current y, z and sum. Words must be mixed
        // in order, because each takes its already changed left neighbour as z.
        auto mx = [&](int index) {
            return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(index & 3) ^ e] ^ z));
        };
        for (; p < n - 1; ++p) {
            y = v[p + 1];
            z = v[p] += mx(p);
        }
        // The last word's right neighbour is the first word, which this round has already changed.
        y = v[0];
        z = v[n - 1] += mx(p);
    } while (--rounds > 0);
}

}  // namespace

bool CompressionUtils::isCczBuffer(const unsigned char* bytes, ptrdiff_t length)
{
    // The length test comes first so that a short buffer is not read beyond its end.
    return length >= static_cast<ptrdiff_t>(kCczHeaderSize) &&
           (std::memcmp(bytes, "CCZ!", 4) == 0 || std::memcmp(bytes, "CCZp", 4) == 0);
}

bool CompressionUtils::isGzipBuffer(const unsigned char* bytes, ptrdiff_t length)
{
    return length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

int CompressionUtils::inflateCczBuffer(unsigned char* bytes, ptrdiff_t length, unsigned char** out)
{
    *out = nullptr;
    if (length < static_cast<ptrdiff_t>(kCczHeaderSize))
        return -1;
    // Type and version lie before byte 12, where the keyed part begins, so they can be read before
    // decoding.
    const uint16_t compressionType = readBe16(bytes + 4);
    const uint16_t version = readBe16(bytes + 6);
    if (std::memcmp(bytes, "CCZ!", 4) == 0) {
        if (version > 2 || compressionType != 0)
            return -1;
    } else if (std::memcmp(bytes, "CCZp", 4) == 0) {
        if (version != 0 || compressionType != 0)
            return -1;
        // Whole words only, in machine order; trailing bytes stay as they are.
        const ptrdiff_t words = (length - 12) / 4;
        // The copy gives decodeKeyedWords aligned words, which bytes + 12 need not be.
        uint32_t* scratch = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(words) * 4 + 4));
        if (scratch == nullptr)
            return -1;
        std::memcpy(scratch, bytes + 12, static_cast<size_t>(words) * 4);
        decodeKeyedWords(scratch, words);
        // Writes back into the caller's buffer, and the magic still says "CCZp". A second call on
        // the same buffer would apply the XOR again and undo the decoding, so inflate such a
        // buffer once.
        std::memcpy(bytes + 12, scratch, static_cast<size_t>(words) * 4);
        std::free(scratch);
    } else {
        return -1;
    }

    // Read only now, because in a "CCZp" buffer the size itself is keyed.
    const uint32_t expected = readBe32(bytes + 12);
    // The length comes from the file: refuse what no texture could need.
    if (expected == 0 || expected > kMaxInflatedSize || expected > 0x7FFFFFFFu)
        return -1;
    *out = static_cast<unsigned char*>(std::malloc(expected));
    if (*out == nullptr)
        return -1;
    // Goes in as the room available and comes back as the number of bytes written.
    uLongf produced = expected;
    const int rc = uncompress(*out, &produced, bytes + kCczHeaderSize,
                              static_cast<uLong>(length - static_cast<ptrdiff_t>(kCczHeaderSize)));
    // A stream shorter than its header claims would hand back uninitialised bytes.
    if (rc != Z_OK || produced != expected) {
        std::free(*out);
        *out = nullptr;
        return -1;
    }
    return static_cast<int>(expected);
}

ptrdiff_t CompressionUtils::inflateMemory(const unsigned char* bytes, ptrdiff_t length, unsigned char** out)
{
    return inflateMemoryWithHint(bytes, length, out, kDefaultInflateHint);
}

ptrdiff_t CompressionUtils::inflateMemoryWithHint(const unsigned char* bytes, ptrdiff_t length, unsigned char** out,
                                                  size_t firstSize, size_t limit)
{
    *out = nullptr;
    if (bytes == nullptr || length <= 0 || firstSize == 0 || length > 0x7FFFFFFF)
        return 0;
    // The first buffer obeys the limit too.
    size_t capacity = firstSize < limit ? firstSize : limit;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    if (buffer == nullptr)
        return 0;

    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(capacity);
    // 15 + 32: detect a zlib or gzip header by itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) {
        std::free(buffer);
        return 0;
    }

    bool ok = false;
    for (;;) {
        const int rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        // These codes are final. Any other result falls through to the checks on remaining room.
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
            break;
        // Room left yet no end: the input ran out early. Growing would never help.
        if (stream.avail_out != 0)
            break;
        // Output that would need more than limit bytes is refused as a whole, not cut short.
        if (capacity >= limit)
            break;
        // Doubles up to the limit: a first size of 30 with limit 100 goes 30, 60, 100.
        const size_t grown = capacity * 2 < limit ? capacity * 2 : limit;
        auto* bigger = static_cast<unsigned char*>(std::realloc(buffer, grown));
        if (bigger == nullptr)
            break;
        buffer = bigger;
        // realloc may have moved the block, so the output pointer is rebuilt at the old capacity,
        // where the written bytes end.
        stream.next_out = buffer + capacity;
        stream.avail_out = static_cast<uInt>(grown - capacity);
        capacity = grown;
    }
    // Covers all rounds, as the output is contiguous: capacity 60 with 10 bytes unused means 50
    // produced.
    const size_t produced = capacity - stream.avail_out;
    inflateEnd(&stream);
    if (!ok) {
        std::free(buffer);
        return 0;
    }
    *out = buffer;
    return static_cast<ptrdiff_t>(produced);
}

void CompressionUtils::setDecodeKey(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3)
{
    setDecodeKeyPart(0, k0);
    setDecodeKeyPart(1, k1);
    setDecodeKeyPart(2, k2);
    setDecodeKeyPart(3, k3);
}

void CompressionUtils::setDecodeKeyPart(int index, uint32_t word)
{
    if (index < 0 || index > 3)
        return;
    KeyStreamState& state = keyState();
    // Setting the same word again keeps the cached stream, so repeating a key costs no new
    // encipherment.
    if (state.key[index] != word) {
        state.key[index] = word;
        state.valid = false;
    }
}

// XOR is its own inverse, so the same call both encodes and decodes: 5 ^ 3 = 6 and 6 ^ 3 = 5. The
// words are changed in place.
void CompressionUtils::decodeKeyedWords(uint32_t* words, ptrdiff_t count)
{
    if (words == nullptr || count <= 0)
        return;
    KeyStreamState& state = keyState();
    if (!state.valid) {
        // Always from zero, so a key gives the same stream whatever was keyed
        // before it in this process (values written in one run read back in the next).
        std::memset(state.stream, 0, sizeof(state.stream));
        xxteaEncipher(state.stream, kKeyStreamWords, state.key);
        state.valid = true;
    }
    int streamIndex = 0;
    // Every word up to kFullyCoveredWords is keyed, or all of them when count is smaller.
    const ptrdiff_t full = count < kFullyCoveredWords ? count : kFullyCoveredWords;
    for (ptrdiff_t i = 0; i < full; ++i) {
        words[i] ^= state.stream[streamIndex];
        streamIndex = (streamIndex + 1) % kKeyStreamWords;
    }
    // Beyond that only one word in each kStride is keyed and those between stay as they are.
    // streamIndex carries on from the first loop; restarting it would give different output.
    for (ptrdiff_t i = kFullyCoveredWords; i < count; i += kStride) {
        words[i] ^= state.stream[streamIndex];
        streamIndex = (streamIndex + 1) % kKeyStreamWords;
    }
}

}  // namespace engine2d
