#pragma once
// Software decoders for compressed texture blocks: the renderer takes no
// compressed format, so ETC1, S3TC, ATC and PVRTC levels are decoded into
// plain pixels. Every decoder is told how many block bytes it holds and
// refuses a level they do not cover, so a container's header can never make
// it read past the file. Pure functions: safe on any thread.
#include <cstddef>
#include <cstdint>

namespace engine2d {

// Bytes of compressed data a level of this size needs.
size_t etc1EncodedDataSize(uint32_t width, uint32_t height);
size_t s3tcEncodedDataSize(uint32_t width, uint32_t height, int blockBytes);
// 0 for a level pvrtcDecompress refuses (a side that is not a power of two).
size_t pvrtcEncodedDataSize(uint32_t width, uint32_t height, bool do2bitMode);

// ETC1 blocks to RGB888 (pixelSize 3) or RGB565 (pixelSize 2, little-endian
// words) rows stride bytes apart; out holds height rows. 0, or -1 for another
// pixel size, a stride shorter than a row or blocks shorter than the level.
int etc1DecodeImage(const uint8_t* in, size_t inLen, uint8_t* out, uint32_t width, uint32_t height,
                    uint32_t pixelSize, uint32_t stride);

enum class S3TCDecodeFlag { DXT1 = 1, DXT3 = 3, DXT5 = 5 };
// Whole 4 x 4 blocks to RGBA bytes, rows width x 4 bytes apart. Pixels of
// partial blocks at the right and bottom edges are zero (transparent black).
// False, with out zeroed, when the blocks are short or the kind unknown.
bool s3tcDecode(const uint8_t* in, size_t inLen, uint8_t* out, int width, int height, S3TCDecodeFlag kind);

enum class ATITCDecodeFlag { ATC_RGB = 1, ATC_EXPLICIT_ALPHA = 3, ATC_INTERPOLATED_ALPHA = 5 };
// As s3tcDecode, for ATC blocks; bytes 0-2 of a pixel hold the colour's low,
// middle and high fields, byte 3 alpha.
bool atitcDecode(const uint8_t* in, size_t inLen, uint8_t* out, int width, int height, ATITCDecodeFlag kind);

// PVRTC words (twiddled order) to RGBA8888. Returns width x height / 2, or 0
// when a side is not a power of two or the words are short.
int pvrtcDecompress(const uint8_t* in, size_t inLen, bool do2bitMode, int width, int height, uint8_t* out);

} // namespace engine2d
