#pragma once
// Payloads of the media benchmarks, made on the spot: a 640 x 480 RGBA game
// picture and a 256 KB byte stream, raw and in each stage's wire form.
#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace media_bench {

using Bytes = std::vector<uint8_t>;

inline uint32_t NextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Flat blocks, gradients and a little noise, as in a game's picture.
inline Bytes Picture(uint32_t seed = 1)
{
    constexpr int kWidth = 640, kHeight = 480;
    Bytes pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    uint32_t state = seed;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            if ((x / 64 + y / 48) % 3 == 0) {
                p[0] = 40;
                p[1] = 90;
                p[2] = 160;
            } else {
                p[0] = static_cast<uint8_t>(x + seed);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>((x + y) / 2 + (NextRandom(state) & 7));
            }
            p[3] = 255;
        }
    }
    return pixels;
}

// Text-like bytes with repeats and some noise.
inline Bytes ByteStream(size_t size = 256 * 1024, uint32_t seed = 2)
{
    static const char* const kWords[] = {"frame ", "stage ", "coder ", "packet ", "the ", "of ", "RTP ", "zlib "};
    Bytes bytes;
    bytes.reserve(size);
    uint32_t state = seed;
    while (bytes.size() < size) {
        const uint32_t r = NextRandom(state);
        if (r % 5 == 0) {
            bytes.push_back(static_cast<uint8_t>(r >> 4));
        } else {
            for (const char* c = kWords[r % 8]; *c && bytes.size() < size; ++c)
                bytes.push_back(static_cast<uint8_t>(*c));
        }
    }
    return bytes;
}

// Raw deflate ended with a sync flush: a streaming sender's packet.
inline Bytes DeflateRaw(const Bytes& data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

inline Bytes LZ4Block(const Bytes& data)
{
    Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    out.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                                        reinterpret_cast<char*>(out.data()),
                                                        static_cast<int>(data.size()), static_cast<int>(out.size()))));
    return out;
}

inline Bytes ZstdFrame(const Bytes& data)
{
    Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// The "LZ"/"Zs" frame around a payload.
inline Bytes Framed(uint8_t m0, uint8_t m1, const Bytes& payload, size_t decoded)
{
    Bytes frame = {m0, m1};
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(decoded >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline Bytes MoveToFrontEncode(const Bytes& data)
{
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    Bytes out;
    out.reserve(data.size());
    for (uint8_t v : data) {
        int index = 0;
        while (table[index] != v)
            ++index;
        out.push_back(static_cast<uint8_t>(index));
        std::memmove(table + 1, table, static_cast<size_t>(index));
        table[0] = v;
    }
    return out;
}

}  // namespace media_bench
