#include "media/stages/MoveToFrontDecode.h"

#include <immintrin.h>

#include <cstring>

// The vector kernels are compiled for their instruction sets function by
// function (no global -march), so only the dispatcher decides what runs.
#define QV_TARGET_AVX2 __attribute__((target("avx2")))
#define QV_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define QV_INLINE inline __attribute__((always_inline))

namespace {

// Independent chains per call. Four keep the byte permutes of one chain busy
// while the others wait on theirs; more spill the tables out of registers.
constexpr int kSegments = 4;
// Below this the re-mapping costs more than the overlap gains: one chain.
constexpr size_t kMinSegmentedBytes = 4096;

void ScalarDecode(const uint8_t* in, uint8_t* out, size_t n, uint8_t* finalTable)
{
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t m = in[i];
        const uint8_t value = table[m];
        out[i] = value;
        if (m != 0) {
            std::memmove(table + 1, table, m);
            table[0] = value;
        }
    }
    if (finalTable)
        std::memcpy(finalTable, table, sizeof table);
}

// Segment k of `count` over n bytes; the last one takes the remainder.
struct Segment {
    size_t begin;
    size_t end;
};

Segment SegmentOf(size_t n, int count, int k)
{
    const size_t length = n / static_cast<size_t>(count);
    const size_t begin = length * static_cast<size_t>(k);
    return {begin, k == count - 1 ? n : begin + length};
}

// Replaces every byte x by table[x].
using RemapFn = void (*)(uint8_t* data, size_t n, const uint8_t* table);

void RemapScalar(uint8_t* data, size_t n, const uint8_t* table)
{
    for (size_t i = 0; i < n; ++i)
        data[i] = table[data[i]];
}

// Every segment was decoded from the identity table and finals[k] is the
// table its decode ended with. Segment k > 0 really started from `start`, the
// table its predecessors left: its bytes become start[x], and the table after
// it is start[finals[k][j]]. finalTable (when not null) gets the table after
// the last segment.
void JoinSegments(uint8_t* out, size_t n, int count, const uint8_t (*finals)[256], RemapFn remap,
                  uint8_t* finalTable)
{
    uint8_t start[256];
    std::memcpy(start, finals[0], sizeof start);
    for (int k = 1; k < count; ++k) {
        const Segment s = SegmentOf(n, count, k);
        remap(out + s.begin, s.end - s.begin, start);
        MoveToFrontComposeTables(start, finals[k], start);
    }
    if (finalTable)
        std::memcpy(finalTable, start, sizeof start);
}

// ---- AVX2: each chain's table lives in memory; a step shifts the 32-byte
// blocks up to the one holding the index, one byte up, with a blend so the
// bytes past the index stay. Whole-block stores and loads at the same
// addresses keep store-to-load forwarding fast. ----

// Byte i is 0xFF for i < 256: read from 255 - m + 32 * block, it marks the
// lanes at or below index m.
struct LaneRamp {
    alignas(64) uint8_t bytes[512];
    LaneRamp()
    {
        for (int i = 0; i < 512; ++i)
            bytes[i] = i < 256 ? 0xFF : 0x00;
    }
};
const LaneRamp kRamp;

struct alignas(32) MemoryTable {
    uint8_t bytes[256];
};

QV_TARGET_AVX2 QV_INLINE void Avx2Step(MemoryTable& table, unsigned m, uint8_t* out)
{
    const uint8_t value = table.bytes[m];
    *out = value;
    const uint8_t* ramp = kRamp.bytes + 255 - m;
    const unsigned last = m >> 5;
    __m256i carry = _mm256_set1_epi8(static_cast<char>(value));
    unsigned block = 0;
    do {
        __m256i* at = reinterpret_cast<__m256i*>(table.bytes + 32 * block);
        const __m256i current = _mm256_load_si256(at);
        // One byte up across the 128-bit halves: the byte below comes from the
        // previous block (or is the moved value for block 0).
        const __m256i below = _mm256_permute2x128_si256(carry, current, 0x21);
        const __m256i shifted = _mm256_alignr_epi8(current, below, 15);
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ramp + 32 * block));
        _mm256_store_si256(at, _mm256_blendv_epi8(current, shifted, mask));
        carry = current;
    } while (block++ < last);
}

template <int Count>
QV_TARGET_AVX2 void Avx2Chains(const uint8_t* in, uint8_t* out, size_t n, uint8_t (*finals)[256])
{
    MemoryTable tables[Count];
    for (auto& table : tables)
        for (int i = 0; i < 256; ++i)
            table.bytes[i] = static_cast<uint8_t>(i);
    const size_t length = n / Count;
    for (size_t i = 0; i < length; ++i) {
#pragma GCC unroll 4
        for (int k = 0; k < Count; ++k)
            Avx2Step(tables[k], in[k * length + i], out + k * length + i);
    }
    for (size_t i = Count * length; i < n; ++i)
        Avx2Step(tables[Count - 1], in[i], out + i);
    for (int k = 0; k < Count; ++k)
        std::memcpy(finals[k], tables[k].bytes, 256);
}

QV_TARGET_AVX2 void Avx2Decode(const uint8_t* in, uint8_t* out, size_t n, uint8_t* finalTable)
{
    uint8_t finals[kSegments][256];
    if (n < kMinSegmentedBytes) {
        Avx2Chains<1>(in, out, n, finals);
        if (finalTable)
            std::memcpy(finalTable, finals[0], 256);
        return;
    }
    Avx2Chains<kSegments>(in, out, n, finals);
    JoinSegments(out, n, kSegments, finals, RemapScalar, finalTable);
}

// ---- AVX-512 VBMI: each chain's table is four 64-byte registers. A step
// looks the value up with one two-register permute and shifts every block one
// byte up with a masked permute that pulls in the previous block's top byte;
// the masks keep the lanes past the index. No branches, no memory. ----

struct RegisterTable {
    __m512i block[4];
};

struct VbmiConstants {
    __m512i iota[4];    // lane numbers of each block: 64 * b + j
    __m512i shiftUp;    // lane 0 from the other operand's lane 63, lane j from j - 1
};

QV_TARGET_VBMI VbmiConstants MakeVbmiConstants()
{
    alignas(64) uint8_t lanes[256];
    for (int i = 0; i < 256; ++i)
        lanes[i] = static_cast<uint8_t>(i);
    alignas(64) uint8_t shift[64];
    shift[0] = 64 + 63;
    for (int j = 1; j < 64; ++j)
        shift[j] = static_cast<uint8_t>(j - 1);
    VbmiConstants c;
    for (int b = 0; b < 4; ++b)
        c.iota[b] = _mm512_load_si512(lanes + 64 * b);
    c.shiftUp = _mm512_load_si512(shift);
    return c;
}

// Row m rotates lanes 0..m of a block one up (lane 0 takes lane m) and keeps
// the lanes above: the whole step of an index below 64 as one permute.
struct SmallRotations {
    alignas(64) uint8_t rows[64][64];
    SmallRotations()
    {
        for (int m = 0; m < 64; ++m)
            for (int j = 0; j < 64; ++j)
                rows[m][j] = static_cast<uint8_t>(j == 0 ? m : j <= m ? j - 1 : j);
    }
};
const SmallRotations kSmallRotations;

QV_TARGET_VBMI QV_INLINE void VbmiStep(RegisterTable& t, unsigned m, uint8_t* out, const VbmiConstants& c)
{
    // Most indices of real streams are small: then only the first block
    // moves, the moved value ends in its lane 0, and the lookup, the mask and
    // the other three blocks cost nothing.
    if (m < 64) {
        const __m512i rotate = _mm512_load_si512(kSmallRotations.rows[m]);
        t.block[0] = _mm512_permutex2var_epi8(t.block[0], rotate, t.block[0]);
        *out = static_cast<uint8_t>(_mm512_cvtsi512_si32(t.block[0]));
        return;
    }
    const __m512i index = _mm512_set1_epi8(static_cast<char>(m));
    // Bit 7 of the index picks the upper two blocks; the permute takes bit 6
    // and the low six bits itself.
    const __mmask64 upper = _mm512_movepi8_mask(index);
    const __m512i value = _mm512_permutex2var_epi8(_mm512_mask_blend_epi8(upper, t.block[0], t.block[2]), index,
                                                   _mm512_mask_blend_epi8(upper, t.block[1], t.block[3]));
    *out = static_cast<uint8_t>(_mm512_cvtsi512_si32(value));
    // Highest block first: each shift reads the old block below it.
#pragma GCC unroll 4
    for (int b = 3; b >= 0; --b) {
        const __mmask64 moving = _mm512_cmple_epu8_mask(c.iota[b], index);
        t.block[b] = _mm512_mask_permutex2var_epi8(t.block[b], moving, c.shiftUp, b > 0 ? t.block[b - 1] : value);
    }
}

template <int Count>
QV_TARGET_VBMI void VbmiChains(const uint8_t* in, uint8_t* out, size_t n, uint8_t (*finals)[256])
{
    const VbmiConstants c = MakeVbmiConstants();
    RegisterTable tables[Count];
    for (auto& table : tables)
        for (int b = 0; b < 4; ++b)
            table.block[b] = c.iota[b];
    const size_t length = n / Count;
    for (size_t i = 0; i < length; ++i) {
#pragma GCC unroll 4
        for (int k = 0; k < Count; ++k)
            VbmiStep(tables[k], in[k * length + i], out + k * length + i, c);
    }
    for (size_t i = Count * length; i < n; ++i)
        VbmiStep(tables[Count - 1], in[i], out + i, c);
    for (int k = 0; k < Count; ++k)
        for (int b = 0; b < 4; ++b)
            _mm512_storeu_si512(finals[k] + 64 * b, tables[k].block[b]);
}

QV_TARGET_VBMI void RemapVbmi(uint8_t* data, size_t n, const uint8_t* table)
{
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128);
    const __m512i t3 = _mm512_loadu_si512(table + 192);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i x = _mm512_loadu_si512(data + i);
        const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_storeu_si512(data + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
    }
    RemapScalar(data + i, n - i, table);
}

QV_TARGET_VBMI void VbmiDecode(const uint8_t* in, uint8_t* out, size_t n, uint8_t* finalTable)
{
    uint8_t finals[kSegments][256];
    if (n < kMinSegmentedBytes) {
        VbmiChains<1>(in, out, n, finals);
        if (finalTable)
            std::memcpy(finalTable, finals[0], 256);
        return;
    }
    VbmiChains<kSegments>(in, out, n, finals);
    JoinSegments(out, n, kSegments, finals, RemapVbmi, finalTable);
}

}  // namespace

bool MoveToFrontPathAvailable(MoveToFrontPath path)
{
    switch (path) {
    case MoveToFrontPath::Scalar:
        return true;
    case MoveToFrontPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case MoveToFrontPath::Avx512Vbmi:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }
    return false;
}

MoveToFrontPath MoveToFrontBestPath()
{
    static const MoveToFrontPath best = [] {
        if (MoveToFrontPathAvailable(MoveToFrontPath::Avx512Vbmi))
            return MoveToFrontPath::Avx512Vbmi;
        if (MoveToFrontPathAvailable(MoveToFrontPath::Avx2))
            return MoveToFrontPath::Avx2;
        return MoveToFrontPath::Scalar;
    }();
    return best;
}

const char* MoveToFrontPathName(MoveToFrontPath path)
{
    switch (path) {
    case MoveToFrontPath::Scalar:
        return "scalar";
    case MoveToFrontPath::Avx2:
        return "avx2";
    case MoveToFrontPath::Avx512Vbmi:
        return "avx512vbmi";
    }
    return "?";
}

bool MoveToFrontDecodeWith(MoveToFrontPath path, const uint8_t* in, uint8_t* out, size_t n)
{
    return MoveToFrontDecodeSymbolic(path, in, out, n, nullptr);
}

bool MoveToFrontDecodeSymbolic(MoveToFrontPath path, const uint8_t* in, uint8_t* out, size_t n, uint8_t* finalTable)
{
    if (!MoveToFrontPathAvailable(path))
        return false;
    switch (path) {
    case MoveToFrontPath::Scalar:
        ScalarDecode(in, out, n, finalTable);
        return true;
    case MoveToFrontPath::Avx2:
        Avx2Decode(in, out, n, finalTable);
        return true;
    case MoveToFrontPath::Avx512Vbmi:
        VbmiDecode(in, out, n, finalTable);
        return true;
    }
    return false;
}

bool MoveToFrontRemap(MoveToFrontPath path, uint8_t* data, size_t n, const uint8_t* table)
{
    if (!MoveToFrontPathAvailable(path))
        return false;
    if (path == MoveToFrontPath::Avx512Vbmi)
        RemapVbmi(data, n, table);
    else
        RemapScalar(data, n, table);
    return true;
}

void MoveToFrontComposeTables(const uint8_t* start, const uint8_t* symbolic, uint8_t* result)
{
    uint8_t composed[256];
    for (int j = 0; j < 256; ++j)
        composed[j] = start[symbolic[j]];
    std::memcpy(result, composed, sizeof composed);
}
