#pragma once
// Move-to-front decoding kernels behind the "MFD" stage. The scalar loop is
// the reference; the vector paths produce byte-identical output and are picked
// at run time from the CPU's features, so the binary still runs on any x86-64.
//
// The vector paths split a long input into segments decoded side by side (each
// from the initial table) and then re-map every later segment through the
// table its predecessors left: decoding from a table t0 gives t0[x] wherever
// decoding from the identity gives x, so the chains are independent and the
// CPU can overlap them.
#include <cstddef>
#include <cstdint>

enum class MoveToFrontPath {
    Scalar,      // textbook loop, every x86-64
    Avx2,        // table in memory, shifted with 32-byte blends
    Avx512Vbmi,  // table in four 64-byte registers, shifted with byte permutes
};

// True when this CPU can run the path (Scalar always).
bool MoveToFrontPathAvailable(MoveToFrontPath path);
// The fastest available path; decided once.
MoveToFrontPath MoveToFrontBestPath();
const char* MoveToFrontPathName(MoveToFrontPath path);

// Decodes n move-to-front indices from in to out with a fresh table. in and
// out may be the same buffer but must not otherwise overlap. False (and
// nothing written) when the path is not available on this CPU.
bool MoveToFrontDecodeWith(MoveToFrontPath path, const uint8_t* in, uint8_t* out, size_t n);

// The decode of one segment on its own, as if its table started as the
// identity: finalTable (256 bytes, may be null) gets the table it ended with.
// Were the real start table t, every output byte x would be t[x] and the table
// after it t[finalTable[j]], so segments can be decoded independently and
// joined afterwards with MoveToFrontRemap and MoveToFrontComposeTables.
bool MoveToFrontDecodeSymbolic(MoveToFrontPath path, const uint8_t* in, uint8_t* out, size_t n, uint8_t* finalTable);
// Replaces every byte x of data by table[x] (256 bytes). False (nothing
// changed) when the path is not available on this CPU.
bool MoveToFrontRemap(MoveToFrontPath path, uint8_t* data, size_t n, const uint8_t* table);
// result[j] = start[symbolic[j]]: the table after a segment whose identity
// decode ended with `symbolic` when it really started from `start`. result may
// be either argument.
void MoveToFrontComposeTables(const uint8_t* start, const uint8_t* symbolic, uint8_t* result);
